#!/usr/bin/env bash
# Checks the packages that the package workflows write: their checksums, the Debian packages' and
# the RPMs' fields and files and what lintian and rpmlint say of them, the tarballs' and the zip's
# files, and that the program unpacked from each runs under its target's emulator and the manual page
# shows. Nothing is installed into the system: each package is unpacked into a scratch folder, and
# the host's RPM installed into a scratch root.
# Usage: tests/scripts/check_packages.sh PACKAGE-FOLDER [PRESET...]
#   PRESET: release (the host's packages) or a cross preset; by default, every preset that a package
#   workflow packages, each of whose packages must be there.
set -euo pipefail
# Nothing the caller's shell exports may change what the commands below print.
unset CDPATH GREP_OPTIONS GREP_COLOR GREP_COLORS
export LC_ALL=C

if (($# < 1)) || [[ ! -d $1 ]]; then
    echo "usage: $0 PACKAGE-FOLDER [PRESET...] (where cpack wrote the packages)" >&2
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

check_debian_package() {  # check_debian_package PRESET
    local architecture
    architecture=$(debian_architecture_of "$1") || fail "dpkg knows no Debian architecture for $1"
    local deb="$packages/parent-demo_${version}_${architecture}.deb"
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

# RPM's name of the target's processor: the kernel's (the tarball's), with an h for 32-bit ARM's
# hard-float ABI (GNU's gnueabihf), and one that rpm's own table knows.
rpm_architecture_of() {  # rpm_architecture_of PRESET
    local processor
    processor=$(platform_of "$1")
    processor=${processor#Linux-}
    if [[ $1 != release && $(toolchain_setting "$1" cross_triplet) == *-gnueabihf ]]; then
        processor=${processor%l}hl
    fi
    grep -Eq "^arch_canon:[[:space:]]+$processor:" "$(rpm --eval '%{_rpmconfigdir}')/rpmrc" || return 1
    echo "$processor"
}

expect_rpm_tag() {  # expect_rpm_tag PACKAGE TAG EXTENDED-REGEX
    local value
    value=$(rpm --query --package --queryformat "%{$2}" "$1")
    [[ $value =~ $3 ]] || fail "$2 is '$value'; expected it to match '$3'"
    echo "$2: ${value%%$'\n'*}"
}

rpm_version_order() {  # rpm_version_order A B: rpm's ordering of two versions, -1, 0 or 1
    rpm --eval "%{lua:print(rpm.vercmp('$1', '$2'))}"
}

check_rpm() {  # check_rpm PRESET
    local architecture deb
    architecture=$(rpm_architecture_of "$1") || fail "rpm knows no architecture for $1"
    deb="$packages/parent-demo_${version}_$(debian_architecture_of "$1").deb"
    local candidates=("$packages/parent-demo-$version-"*".$architecture.rpm")
    [[ ${#candidates[@]} == 1 && -f ${candidates[0]} ]] ||
        fail "expected one parent-demo-$version-<release>.$architecture.rpm in $packages; its RPMs:" \
            "$(find "$packages" -maxdepth 1 -name '*.rpm' -printf '%f ')"
    local package=${candidates[0]}
    local unpacked="$scratch/$1-rpm"
    echo "== $package"
    expect_checksum "$package"
    expect_rpm_tag "$package" NAME '^parent-demo$'
    local version_pattern=${version//./\\.}
    expect_rpm_tag "$package" VERSION "^${version_pattern//+/\\+}$"
    expect_rpm_tag "$package" ARCH "^$architecture$"
    [[ $(basename -- "$package") == $(rpm -qp --queryformat '%{NAME}-%{VERSION}-%{RELEASE}.%{ARCH}.rpm' "$package") ]] ||
        fail "$package is not named name-version-release.architecture.rpm after its own header"
    # Between releases, rpm orders the version after the release and before the next, as dpkg does.
    local release=${version%%+*}
    if [[ $version != "$release" ]]; then
        local next_patch=${release%.*}.$((${release##*.} + 1))
        [[ $(rpm_version_order "$version" "$release") == 1 && $(rpm_version_order "$version" "$next_patch") == -1 ]] ||
            fail "rpm does not order $version between $release and $next_patch"
    fi
    # The summary, the description and the packager are the Debian package's.
    local deb_description
    deb_description=$(dpkg-deb --field "$deb" Description)
    [[ $(rpm -qp --queryformat '%{SUMMARY}' "$package") == "${deb_description%%$'\n'*}" ]] ||
        fail "the RPM's summary is not the Debian package's"
    [[ $(rpm -qp --queryformat '%{DESCRIPTION}' "$package") == "$(tail -n +2 <<<"$deb_description" | sed 's/^ //; s/^\.$//')" ]] ||
        fail "the RPM's description is not the Debian package's"
    [[ $(rpm -qp --queryformat '%{PACKAGER}' "$package") == "$(dpkg-deb --field "$deb" Maintainer)" ]] ||
        fail "the RPM's packager is not the Debian package's maintainer"
    # Our own part's licence is not chosen yet; the libraries copied into the program have theirs,
    # each named as a bundled library.
    expect_rpm_tag "$package" LICENSE '^LicenseRef-[[:alnum:].-]*not-chosen[[:alnum:].-]*( AND (\([^()]+\)|[[:alnum:].+-]+( WITH [[:alnum:].+-]+)?))+$'
    local provides requires
    provides=$(rpm -qp --provides "$package" | grep -v "^parent-demo\(([^)]*)\)\? = $version_pattern-")
    echo "Provides: ${provides//$'\n'/, }"
    ! grep -Ev '^bundled\([^ ()]+\) = [0-9][^ ]*$' <<<"$provides" || fail "the RPM provides more than its bundled libraries"
    grep -q '^bundled(glibc) = ' <<<"$provides" || fail "the RPM does not name the C library it bundles"
    # Static: nothing required but what rpm itself provides.
    requires=$(rpm -qp --requires "$package")
    ! grep -v '^rpmlib(' <<<"$requires" || fail "the static program's RPM requires more than rpm itself"
    # Made on no builder's clock or host: the release date, every file's time too.
    local release_epoch
    release_epoch=$(date --utc --date="$release_date" +%s)
    expect_rpm_tag "$package" BUILDTIME "^$release_epoch$"
    [[ $(rpm -qp --queryformat '%{BUILDHOST}' "$package") != "$(hostname)" ]] || fail "the RPM names the builder's host"
    # The changelog of this version, dated the release, with the Debian changelog's entries.
    [[ $(date --utc --date="@$(rpm -qp --queryformat '%{CHANGELOGTIME}' "$package")" +%F) == "$release_date" ]] ||
        fail "the RPM's changelog is not dated $release_date"
    [[ $(rpm -qp --queryformat '%{CHANGELOGNAME}' "$package") == *" - $version-"* ]] ||
        fail "the RPM's changelog is not of version $version"
    local deb_changes
    deb_changes=$(dpkg-deb --fsys-tarfile "$deb" | tar -xOf - ./usr/share/doc/parent-demo/changelog.gz | zcat |
        sed -n 's/^  \* /- /p; s/^    /  /p')
    [[ $(rpm -qp --queryformat '%{CHANGELOGTEXT}' "$package") == "$deb_changes" ]] ||
        fail "the RPM's changelog entries are not the Debian changelog's"
    # The files alone, owned by root with the Debian package's modes, dated the release: no folder.
    local listing
    rpm -qplv "$package"
    listing=$(rpm -qp --queryformat '[%{FILEMODES:perms} %{FILEUSERNAME} %{FILEGROUPNAME} %{FILEMTIMES} %{FILENAMES}\n]' "$package")
    expect_files "$listing" /usr/bin/parent-demo /usr/share/man/man1/parent-demo.1.gz
    expect_conventional_modes "$listing"
    local wrong
    wrong=$(awk -v time="$release_epoch" '$2 != "root" || $3 != "root" || $4 != time' <<<"$listing")
    [[ -z $wrong ]] || fail "entries not owned by root or not dated the release ($release_epoch):"$'\n'"$wrong"
    check_rpmlint "$package"
    mkdir -p "$unpacked"
    rpm2archive - <"$package" | tar -xzf - -C "$unpacked"
    dpkg-deb --fsys-tarfile "$deb" | tar -xOf - ./usr/bin/parent-demo | cmp - "$unpacked/usr/bin/parent-demo" ||
        fail "the RPM's program is not the Debian package's"
    check_unpacked_tree "$1" "$unpacked/usr"
    if [[ $1 == release ]]; then
        check_rpm_installs "$package"
    fi
}

check_rpmlint() {  # check_rpmlint PACKAGE: nothing but what the repository's configuration accepts
    local configuration="$scripts/../../cmake/rpm/rpmlint.toml" report
    report=$(rpmlint --config "$configuration" "$1" 2>&1) || true
    if grep -E ': [EW]: ' <<<"$report" || ! grep -q ' 0 errors, 0 warnings' <<<"$report"; then
        fail "rpmlint on $1 reports what cmake/rpm/rpmlint.toml does not accept:"$'\n'"$report"
    fi
    echo "rpmlint: nothing but what cmake/rpm/rpmlint.toml accepts"
}

check_rpm_installs() {  # check_rpm_installs PACKAGE: installed in a scratch root, verified, run, erased
    if ((EUID != 0)); then  # rpm gives the files their owner, root
        cmake -DCHECK="the RPM installed in a scratch root" -DMISSING="root's rights" \
            -P "$scripts/run_check.cmake" -- true
        return
    fi
    local root="$scratch/rpm-root" database=/var/lib/rpm
    local rpm_in_root=(rpm --root "$root" --dbpath "$database")
    mkdir -p "$root"
    "${rpm_in_root[@]}" --initdb
    "${rpm_in_root[@]}" --install "$1"
    "${rpm_in_root[@]}" --verify parent-demo || fail "rpm --verify finds the installed package changed"
    check_program release "$root/usr/bin/parent-demo"
    "${rpm_in_root[@]}" --erase parent-demo
    local left
    left=$(cd -- "$root" && find . ! -type d ! -path ".$database/*")
    [[ -z $left ]] || fail "rpm --erase left files behind:"$'\n'"$left"
    echo "rpm: installed in a scratch root, verified, run and erased, leaving no file"
}

check_tarball() {  # check_tarball PRESET
    local top
    top="parent-demo-${version}-$(platform_of "$1")"
    local tarball="$packages/$top.tar.gz"
    echo "== $tarball"
    expect_checksum "$tarball"
    local contents
    contents=$(tar -tzvf "$tarball")
    expect_files "$contents" "$top/bin/parent-demo" "$top/share/man/man1/parent-demo.1.gz"
    expect_conventional_modes "$contents"
    tar -xzf "$tarball" -C "$scratch"
    check_unpacked_tree "$1" "$scratch/$top"
}

check_zip() {  # check_zip PRESET
    local top
    top="parent-demo-${version}-$(platform_of "$1")"
    local zip="$packages/$top.zip"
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
    if [[ $(platform_of "$preset") == win64 ]]; then
        check_zip "$preset"
    else
        check_debian_package "$preset"
        check_rpm "$preset"
        check_tarball "$preset"
    fi
done
echo "the packages of ${presets[*]} are as expected"
