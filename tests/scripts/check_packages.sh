#!/usr/bin/env bash
# Checks the packages that the package workflows write: their checksums, the Debian packages'
# fields and files and what lintian says of them, the tarballs' and the zip's files, and that the
# program unpacked from each runs under its target's emulator and the manual page shows. Nothing is installed into the system;
# each package is unpacked into a scratch folder.
# Usage: tests/scripts/check_packages.sh PACKAGE-FOLDER [PRESET...]
#        tests/scripts/check_packages.sh --names [PRESET...]
#   PRESET: release (the host's packages) or a cross preset; by default, every preset that a package
#   workflow packages, each of whose packages must be there.
#   --names: checks nothing; prints each package that the presets' workflows make, one a line: its
#   file name, its target's GNU triplet, and Debian's name of the target's architecture (- for
#   Windows). The one list of the packages' names, which releases/checksums reads too.
set -euo pipefail
# Nothing the caller's shell exports may change what the commands below print.
unset CDPATH GREP_OPTIONS GREP_COLOR GREP_COLORS
export LC_ALL=C

if (($# < 1)) || [[ $1 != --names && ! -d $1 ]]; then
    echo "usage: $0 PACKAGE-FOLDER|--names [PRESET...] (PACKAGE-FOLDER: where cpack wrote the packages)" >&2
    exit 2
fi
packages=$1
shift
scripts=$(cd -- "$(dirname -- "$0")" && pwd)
toolchains="$scripts/../../cmake/toolchains"
# Every package must carry the version and date that CHANGELOG.md gives this tree.
read -r version release_date < <(cmake -P "$scripts/../../cmake/release.cmake")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

fail() { echo "FAILED: $*" >&2; exit 1; }

expect_field() {  # expect_field PACKAGE FIELD EXTENDED-REGEX
    local value
    value=$(dpkg-deb --field "$1" "$2")
    [[ $value =~ $3 ]] || fail "$2 is '$value'; expected it to match '$3'"
    echo "$2: ${value%%$'\n'*}"
}

expect_files() {  # expect_files LISTING FILE... : the listing names these files, and no others
    local actual expected
    actual=$(grep -v '/$' <<<"$1" | awk '{ print $NF }' | sort)
    expected=$(printf '%s\n' "${@:2}" | sort)
    [[ $actual == "$expected" ]] || fail "files differ; expected:"$'\n'"$expected"$'\n'"got:"$'\n'"$actual"
}

expect_conventional_modes() {  # expect_conventional_modes LISTING: as ls -l shows them, mode first, path last
    local wrong
    wrong=$(awk '/^[-d]/ {
        expected = $NF ~ /\/$/ ? "drwxr-xr-x" : ($NF ~ /\/bin\/[^\/]+$/ ? "-rwxr-xr-x" : "-rw-r--r--")
        if ($1 != expected) print $1 " " $NF " (expected " expected ")"
    }' <<<"$1")
    [[ -z $wrong ]] || fail "entries without the conventional mode:"$'\n'"$wrong"
}

expect_checksum() {  # expect_checksum PACKAGE: the .sha256 beside it verifies
    [[ -f $1 ]] || fail "no $1"
    (cd -- "$(dirname -- "$1")" && sha256sum --check --strict "$(basename -- "$1").sha256")
}

toolchain_setting() {  # toolchain_setting PRESET VARIABLE: what the preset's toolchain file sets
    sed -n "s/^set($2 \(.*\))\$/\1/p" "$toolchains/$1.cmake"
}

emulator_of() {  # emulator_of PRESET: the command that runs its programs here, if any
    [[ $1 == release ]] || toolchain_setting "$1" CMAKE_CROSSCOMPILING_EMULATOR
}

# What a preset's packages are named for: Debian's name of the target's architecture, as dpkg itself
# gives it for the cross compiler's GNU triplet, and the tarball's system and processor.
debian_architecture_of() {  # debian_architecture_of PRESET
    if [[ $1 == release ]]; then
        dpkg --print-architecture
    else
        dpkg-architecture --host-type "$(toolchain_setting "$1" cross_triplet)" --query DEB_HOST_ARCH 2>/dev/null
    fi
}
platform_of() {  # platform_of PRESET
    if [[ $1 == release ]]; then
        echo "Linux-$(uname -m)"
    elif [[ $(toolchain_setting "$1" CMAKE_SYSTEM_NAME) == Windows ]]; then
        echo win64
    else
        echo "Linux-$(toolchain_setting "$1" CMAKE_SYSTEM_PROCESSOR)"
    fi
}

triplet_of() {  # triplet_of PRESET: the GNU triplet of the target its compiler builds for
    if [[ $1 == release ]]; then
        dpkg-architecture --query DEB_HOST_GNU_TYPE
    else
        toolchain_setting "$1" cross_triplet
    fi
}

packages_of() {  # packages_of PRESET: each package its workflow makes, as "CHECK FILE-NAME TRIPLET ARCHITECTURE"
    local top triplet architecture
    top="parent-demo-${version}-$(platform_of "$1")"
    triplet=$(triplet_of "$1")
    if [[ $(platform_of "$1") == win64 ]]; then
        echo "check_zip $top.zip $triplet -"
    else
        architecture=$(debian_architecture_of "$1") || fail "dpkg knows no Debian architecture for $1"
        echo "check_debian_package parent-demo_${version}_${architecture}.deb $triplet $architecture"
        echo "check_tarball $top.tar.gz $triplet $architecture"
    fi
}

check_program() {  # check_program PRESET BINARY [TARGET_SYSTEM]: six lines under the emulator
    cmake -DPROGRAM="$2" -DWORK_DIR="$scratch" -DLAUNCHER="$(emulator_of "$1")" \
        -DTARGET_SYSTEM="${3:-Linux}" -P "$scripts/check_output.cmake"
}

check_unpacked_tree() {  # check_unpacked_tree PRESET PREFIX: the program runs and man shows the page
    # Static or static-pie: an ELF program with no program interpreter and no shared library (ELF's
    # own names), stripped of its symbol table.
    local headers
    headers=$(readelf --wide --program-headers --dynamic --section-headers "$2/bin/parent-demo") ||
        fail "readelf cannot read the packaged program $2/bin/parent-demo"
    ! grep -E '\<INTERP\>|\(NEEDED\)' <<<"$headers" || fail "the packaged program is not statically linked"
    ! grep -F '.symtab' <<<"$headers" || fail "the packaged program is not stripped"
    check_program "$1" "$2/bin/parent-demo"
    gzip --test "$2/share/man/man1/parent-demo.1.gz"
    local page_date page_version
    page_date=$(zcat "$2/share/man/man1/parent-demo.1.gz" | sed -n 's/^\.TH [^ ]* [0-9] \([^ ]*\) .*/\1/p')
    page_version=$(zcat "$2/share/man/man1/parent-demo.1.gz" | sed -n 's/^\.TH .*"parent\\-demo \([^"]*\)".*/\1/p')
    [[ $page_date == "$release_date" ]] || fail "the manual page is dated '$page_date', not $release_date"
    [[ $page_version == "$version" ]] || fail "the manual page gives version '$page_version', not $version"
    cmake -DMAN_DIR="$2/share/man" -DEXPECTED="$2/share/man/man1/parent-demo.1.gz" \
        -P "$scripts/man_shows_page.cmake"
}

check_debian_package() {  # check_debian_package PRESET DEB
    local architecture
    architecture=$(debian_architecture_of "$1") || fail "dpkg knows no Debian architecture for $1"
    local deb=$2
    local unpacked="$scratch/$1-deb"
    echo "== $deb"
    expect_checksum "$deb"
    expect_field "$deb" Package '^parent-demo$'
    local version_pattern=${version//./\\.}
    expect_field "$deb" Version "^${version_pattern//+/\\+}$"
    expect_field "$deb" Architecture "^${architecture}$"
    expect_field "$deb" Section '^utils$'
    expect_field "$deb" Maintainer '^[^<]+ <[^@ ]+@[^> ]+>$'
    expect_field "$deb" Description $'^[^\n]+\n [^\n]+'
    # The release binary is static, so what dpkg-shlibdeps found for it is nothing.
    expect_field "$deb" Depends '^$'
    local contents
    contents=$(dpkg-deb --contents "$deb")
    expect_files "$contents" ./usr/bin/parent-demo ./usr/share/man/man1/parent-demo.1.gz \
        ./usr/share/doc/parent-demo/changelog.gz ./usr/share/lintian/overrides/parent-demo
    expect_conventional_modes "$contents"
    # The package's own members too: mode 644 and owned by root.
    [[ $(ar tv "$deb" | awk '{ print $1, $2 }' | sort -u) == "rw-r--r-- 0/0" ]] ||
        fail "the members of $deb are not all mode 644 and owned by root:"$'\n'"$(ar tv "$deb")"
    dpkg-deb -x "$deb" "$unpacked"
    check_unpacked_tree "$1" "$unpacked/usr"
    # The copyright file waits for the owner's choice of a licence. The one override gives the reason
    # for the static link, under lintian's tag for this link: a static-pie program is an ELF shared
    # object to it.
    local link_tag=statically-linked-binary report
    [[ $(readelf --file-header "$unpacked/usr/bin/parent-demo") =~ Type:\ +DYN ]] && link_tag=shared-library-lacks-prerequisites
    report=$(lintian --pedantic --display-info --show-overrides "$deb" 2>/dev/null | grep -v '^N:') || true
    [[ $report == "E: parent-demo: no-copyright-file"$'\n'"O: parent-demo: $link_tag [usr/bin/parent-demo]" ]] ||
        fail "lintian on $deb expected no-copyright-file and the override of $link_tag alone; it says:"$'\n'"$report"
    echo "lintian: no-copyright-file and the override of $link_tag alone"
    local changelog="$unpacked/usr/share/doc/parent-demo/changelog.gz"
    [[ $(dpkg-parsechangelog -l "$changelog" -S Version) == "$version" ]] ||
        fail "the Debian changelog's version is not $version"
    local changelog_date
    changelog_date=$(date --utc --date="@$(dpkg-parsechangelog -l "$changelog" -S Timestamp)" +%F)
    [[ $changelog_date == "$release_date" ]] ||
        fail "the Debian changelog is dated $changelog_date, not $release_date"
}

check_tarball() {  # check_tarball PRESET TARBALL
    local tarball=$2 top
    top=$(basename -- "$tarball" .tar.gz)
    echo "== $tarball"
    expect_checksum "$tarball"
    local contents
    contents=$(tar -tzvf "$tarball")
    expect_files "$contents" "$top/bin/parent-demo" "$top/share/man/man1/parent-demo.1.gz"
    expect_conventional_modes "$contents"
    tar -xzf "$tarball" -C "$scratch"
    check_unpacked_tree "$1" "$scratch/$top"
}

check_zip() {  # check_zip PRESET ZIP
    local zip=$2 top
    top=$(basename -- "$zip" .zip)
    echo "== $zip"
    expect_checksum "$zip"
    expect_files "$(unzip -Z1 "$zip")" "$top/bin/parent-demo.exe" "$top/README.txt"
    local listing
    listing=$(zipinfo "$zip")
    expect_conventional_modes "$listing"
    unzip -q "$zip" -d "$scratch"
    local program="$scratch/$top/bin/parent-demo.exe" readme="$scratch/$top/README.txt"
    # What every version of file says of it, in whatever words: PE32+, console, x86-64.
    [[ $(file --brief "$program") =~ ^PE32\+\ executable.*\(console\).*x86-64 ]] ||
        fail "$program is not a 64-bit console program: $(file --brief "$program")"
    grep -q "Version $version" "$readme" || fail "README.txt does not give version $version"
    [[ $(grep -c $'\r$' "$readme") == $(wc -l <"$readme") ]] || fail "README.txt has lines not ended by CR LF"
    check_program "$1" "$program" Windows
}

presets=("$@")
if ((${#presets[@]} == 0)); then
    # The configure preset of each package workflow: "package" packages "release", "package-X" X.
    mapfile -t presets < <(cd -- "$scripts/../.." && cmake --workflow --list-presets |
        sed -n 's/^ *"package"$/release/p; s/^ *"package-\([^"]*\)"$/\1/p')
    ((${#presets[@]})) || fail "no package workflow in CMakePresets.json"
fi
for preset in "${presets[@]}"; do
    [[ $preset == release || -f $toolchains/$preset.cmake ]] || fail "no packages are made for the preset '$preset'"
done
for preset in "${presets[@]}"; do
    made=$(packages_of "$preset")
    if [[ $packages == --names ]]; then
        while read -r _ package; do echo "$package"; done <<<"$made"
        continue
    fi
    while read -r check file _ <&3; do
        "$check" "$preset" "$packages/$file"
    done 3<<<"$made"
done
[[ $packages != --names ]] || exit 0
echo "the packages of ${presets[*]} are as expected"
