#!/usr/bin/env bash
# Checks the packages that the package workflows write: their checksums, the Debian packages' and
# the RPMs' fields and files and what lintian and rpmlint say of them, the tarballs' and the zip's
# files, and that the program unpacked from each runs under its target's emulator and the manual page
# shows. Nothing is installed into the system: each package is unpacked into a scratch folder, and
# the host's RPM installed into a scratch root.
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
targets="$scripts/../../cmake/targets.txt"
# Every package must carry the version and date that CHANGELOG.md gives this tree.
read -r version release_date release_epoch < <(cmake -P "$scripts/../../cmake/release.cmake")
entry_time=$(date --utc --date="@$release_epoch" +%Y-%m-%dT%H:%M:%S)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

fail() { echo "FAILED: $*" >&2; exit 1; }

expect_field() {  # expect_field PACKAGE FIELD EXTENDED-REGEX
    local value
    value=$(dpkg-deb --field "$1" "$2")
    [[ $value =~ $3 ]] || fail "$2 is '$value'; expected it to match '$3'"
    echo "$2: ${value%%$'\n'*}"
}

in_name_order() {  # in_name_order: the paths read, sorted as GNU tar's --sort=name stores them, a
    # folder just before what it holds: as text, with "/" ranked below every other character
    sed 's|/|\x01|g' | LC_ALL=C sort -u | sed 's|\x01|/|g'
}

entries_for() {  # entries_for FILE...: the files and every folder above each, as archive entries
    printf '%s\n' "$@" | awk -F/ '{
        for (i = 1; i < NF; i++) { folder = folder $i "/"; print folder }
        folder = ""; print
    }' | in_name_order
}

# expect_entries WHAT LISTING FILE...: LISTING holds one line per archive entry, in the archive's
# order: mode, owner, time, path. The entries must be exactly these files and the folders above
# them (none for a zip, which stores none), in name order; each owned by root by number and not by
# name, with mode 755 (folders and programs) or 644, and dated the release date.
expect_entries() {
    local what=$1 listing=$2 expected actual wrong
    shift 2
    actual=$(awk '{ print $4 }' <<<"$listing")
    if [[ $what == *.zip || $what == *.rpm ]]; then  # they store no folder but those named
        expected=$(printf '%s\n' "$@" | in_name_order)
    else
        expected=$(entries_for "$@")
    fi
    [[ $actual == "$expected" ]] ||
        fail "$what: the entries, in order, differ; expected:"$'\n'"$expected"$'\n'"got:"$'\n'"$actual"
    wrong=$(awk -v time="$entry_time" '{
        mode = $4 ~ /\/$/ || $4 ~ /\/bin\/[^\/]+$/ ? "rwxr-xr-x" : "rw-r--r--"
        if (substr($1, 2) != mode) print $4 ": mode " $1 ", expected " mode
        if ($2 != "0/0") print $4 ": owner " $2 ", expected 0/0 (root, by number alone)"
        if ($3 != time) print $4 ": time " $3 ", expected " time
    }' <<<"$listing")
    [[ -z $wrong ]] || fail "$what: entries not as every package has them:"$'\n'"$wrong"
    echo "$what: $(wc -l <<<"$listing") entries in name order, root's, conventional modes, dated $entry_time"
}

# expect_canonical_tar WHAT: the tar archive on standard input is exactly what GNU tar writes with
# the packages' options from what it holds, so no header field escapes the checks: no owner but 0,
# by number and by name, no pax header (which would carry the builder's access and change times),
# entries in name order.
expect_canonical_tar() {
    local folder="$scratch/canonical-tar" root
    rm -rf "$folder"
    mkdir -p "$folder/tree"
    cat >"$folder/archive.tar"
    root=$(tar --list --file="$folder/archive.tar" | sed -n 1p)
    tar --extract --file="$folder/archive.tar" --directory="$folder/tree" --same-permissions --same-owner --numeric-owner
    (cd "$folder/tree" && tar --create --file=- --sort=name --format=gnu --owner=0 --group=0 --numeric-owner "${root%/}") \
        >"$folder/canonical.tar"
    cmp --quiet "$folder/archive.tar" "$folder/canonical.tar" ||
        fail "$1: its tar headers are not those GNU tar writes for the packages (--format=gnu, owner and group 0 by number, name order)"
    rm -rf "$folder"
}

tar_entries() {  # tar_entries: a tar archive on standard input as expect_entries reads it
    TZ=UTC tar --list --verbose --full-time --file=- |
        awk '{ path = $6; for (i = 7; i <= NF; i++) path = path " " $i; print $1, $2, $4 "T" $5, path }'
}

zip_entries() {  # zip_entries ZIP: as expect_entries reads it; a zip stores no owner, so an entry
    # with none (no extra field, where Info-ZIP keeps one) is given as 0/0
    TZ=UTC zipinfo -v "$1" | awk '/^Central directory entry #/ { getline; getline; getline; path = $0; sub(/^ +/, "", path) }
        /^  length of extra field:/ { extra = $5 }
        /^  Unix file attributes/ { print path "\t" extra "\t" $NF }' |
    while IFS=$'\t' read -r path extra mode; do
        local owner="0/0"
        [[ $extra == 0 ]] || owner="extra-field-of-$extra-bytes"
        echo "$mode $owner $(TZ=UTC zipinfo -T "$1" "$path" |
            awk '{ print substr($7, 1, 4) "-" substr($7, 5, 2) "-" substr($7, 7, 2) "T" substr($7, 10, 2) ":" substr($7, 12, 2) ":" substr($7, 14, 2) }') $path"
    done
}

expect_checksum() {  # expect_checksum PACKAGE: the .sha256 beside it verifies
    [[ -f $1 ]] || fail "no $1"
    (cd -- "$(dirname -- "$1")" && sha256sum --check --strict "$(basename -- "$1").sha256")
}

toolchain_setting() {  # toolchain_setting PRESET VARIABLE: what the table of targets gives the preset
    local column
    case $2 in
        CMAKE_SYSTEM_NAME) column=2 ;;
        CMAKE_SYSTEM_PROCESSOR) column=3 ;;
        cross_triplet) column=4 ;;
        CMAKE_CXX_COMPILER) column=5 ;;
        CMAKE_CROSSCOMPILING_EMULATOR) column=6 ;;
    esac
    awk -v preset="$1" -v column="$column" '$1 == preset { print $column }' "$targets"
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
    local top triplet architecture rpm_architecture
    top="parent-demo-${version}-$(platform_of "$1")"
    triplet=$(triplet_of "$1")
    if [[ $(platform_of "$1") == win64 ]]; then
        echo "check_zip $top.zip $triplet -"
    else
        architecture=$(debian_architecture_of "$1") || fail "dpkg knows no Debian architecture for $1"
        echo "check_debian_package parent-demo_${version}_${architecture}.deb $triplet $architecture"
        rpm_architecture=$(rpm_architecture_of "$1") || fail "rpm knows no architecture for $1"
        echo "check_rpm parent-demo-${version}-1.$rpm_architecture.rpm $triplet $architecture"
        echo "check_tarball $top.tar.gz $triplet $architecture"
    fi
}

# What the target's program must contain, asked of its compiler and of dpkg rather than of the
# build: one line per library, "LIBRARY BINARY-PACKAGE SOURCE-PACKAGE SOURCE-VERSION UPSTREAM-VERSION"
# (the binary package's version without epoch or Debian revision), each found through one file of it
# that every static link of a C++ program takes.
embedded_libraries() {  # embedded_libraries PRESET
    local compiler=c++ runtime_files library file path package
    runtime_files=("glibc libc.a" "libstdc++ libstdc++.a" "libgcc libgcc.a")
    if [[ $1 != release ]]; then
        compiler=$(toolchain_setting "$1" CMAKE_CXX_COMPILER)
    fi
    if [[ $(platform_of "$1") == win64 ]]; then
        runtime_files=("mingw-w64-crt libmingw32.a" "winpthreads libpthread.a" "libstdc++ libstdc++.a" "libgcc libgcc.a")
    fi
    for library_file in "${runtime_files[@]}"; do
        read -r library file <<<"$library_file"
        path=$(realpath -e "$("$compiler" -print-file-name="$file")") || fail "$compiler has no $file"
        package=$(dpkg-query --search "$path" | sed -n 's/^\([^:, ]*\)[^ ]* .*/\1/p')
        [[ -n $package ]] || fail "no Debian package holds $path"
        local binary_version
        binary_version=$(dpkg-query --show --showformat='${Version}' "$package")
        binary_version=${binary_version#*:}
        echo "$library $package $(dpkg-query --show --showformat='${source:Package} ${source:Version}' "$package") ${binary_version%-*}"
    done
}

# The notices in a package's documentation folder DOC: NOTICE.txt names each library the program
# contains with its source package's version, and each source package's Debian copyright file is
# there as Debian ships it; with --full-texts, so is every licence text those files point to.
# Prints the files it expects there, for expect_entries.
expect_notices() {  # expect_notices PRESET DOC [--full-texts]
    local library package source source_version copyright reference full_text
    local -A expected=()
    local embedded
    embedded=$(embedded_libraries "$1")
    [[ -f $2/NOTICE.txt ]] || fail "no NOTICE.txt in $2"
    expected[NOTICE.txt]=1
    while read -r library package source source_version upstream_version; do
        grep -qF "  $library $upstream_version (" "$2/NOTICE.txt" || fail "NOTICE.txt does not name $library $upstream_version"
        grep -qF "source package $source, version $source_version:" "$2/NOTICE.txt" ||
            fail "NOTICE.txt does not give $library's source, $source $source_version"
        copyright=$(realpath -e "/usr/share/doc/$package/copyright")
        [[ -f $2/copyright-$source.txt ]] || fail "no copyright file of $library (copyright-$source.txt) in $2"
        cmp "$copyright" "$2/copyright-$source.txt" || fail "copyright-$source.txt is not $copyright"
        expected[copyright-$source.txt]=1
        [[ ${3:-} == --full-texts ]] || continue
        local references
        mapfile -t references < <(grep -o '/usr/share/common-licenses/[A-Za-z0-9.+_-]*[A-Za-z0-9+]' "$copyright" | sort -u)
        for reference in "${references[@]}"; do
            full_text=$(realpath -e "$reference")
            cmp "$full_text" "$2/common-licenses/${full_text##*/}" ||
                fail "$2/common-licenses/ lacks $full_text, to which $library's copyright file points"
            expected[common-licenses/${full_text##*/}]=1
        done
    done <<<"$embedded"
    grep -q 'GCC RUNTIME LIBRARY EXCEPTION' "$2"/copyright-*.txt || fail "no copyright file in $2 gives the GCC Runtime Library Exception"
    printf '%s\n' "${!expected[@]}"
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
    # What the program contains, by source package and exact version, as this machine's toolchain
    # gives it; Built-Using keeps the source of the one under a licence that asks for it (glibc's LGPL).
    local embedded static_built_using
    embedded=$(embedded_libraries "$1")
    static_built_using=$(awk '{ print $3 " (= " $4 ")" }' <<<"$embedded" | sort -u)
    [[ $(dpkg-deb --field "$deb" Static-Built-Using | sed 's/, /\n/g' | sort) == "$static_built_using" ]] ||
        fail "Static-Built-Using is '$(dpkg-deb --field "$deb" Static-Built-Using)'; the link used:"$'\n'"$static_built_using"
    echo "Static-Built-Using: ${static_built_using//$'\n'/, }"
    expect_field "$deb" Built-Using "^$(awk '$1 == "glibc" { print $3 " \\(= " $4 "\\)" }' <<<"$embedded" | sed 's/[.+]/\\&/g')\$"
    dpkg-deb -x "$deb" "$unpacked"
    local notices
    notices=$(expect_notices "$1" "$unpacked/usr/share/doc/parent-demo")
    mapfile -t notices <<<"$notices"
    dpkg-deb --ctrl-tarfile "$deb" | expect_canonical_tar "$deb (control)"
    dpkg-deb --fsys-tarfile "$deb" | expect_canonical_tar "$deb"
    expect_entries "$deb (control)" "$(dpkg-deb --ctrl-tarfile "$deb" | tar_entries)" ./control ./md5sums
    expect_entries "$deb" "$(dpkg-deb --fsys-tarfile "$deb" | tar_entries)" \
        ./usr/bin/parent-demo ./usr/share/man/man1/parent-demo.1.gz \
        ./usr/share/doc/parent-demo/changelog.gz ./usr/share/lintian/overrides/parent-demo \
        "${notices[@]/#/./usr/share/doc/parent-demo/}"
    # The package's own members too, as binutils' deterministic mode writes them: in dpkg's order,
    # mode 644, owned by root, dated 0.
    [[ $(ar tv "$deb" | awk '{ print $1, $2, $4, $5, $6, $7, $8 }') == "$(printf 'rw-r--r-- 0/0 Jan 1 00:00 1970 %s\n' \
        debian-binary control.tar.gz data.tar.gz)" ]] ||
        fail "the members of $deb are not debian-binary, control.tar.gz and data.tar.gz, mode 644, root's, dated 0:"$'\n'"$(ar tv "$deb")"
    check_unpacked_tree "$1" "$unpacked/usr"
    # The copyright file waits for the owner's choice of a licence. The one override gives the reason
    # for the static link, under lintian's tag for this link: a static-pie program is an ELF shared
    # object to it.
    # A lintian that does not know Debian policy's Static-Built-Using yet (Debian 12's) names it unknown.
    local link_tag=statically-linked-binary report expected_report unknown_field=""
    [[ $(readelf --file-header "$unpacked/usr/bin/parent-demo") =~ Type:\ +DYN ]] && link_tag=shared-library-lacks-prerequisites
    grep -qx 'Static-Built-Using' /usr/share/lintian/data/fields/binary-fields ||
        unknown_field=$'\n'"W: parent-demo: unknown-field Static-Built-Using"
    expected_report="E: parent-demo: no-copyright-file$unknown_field"$'\n'"O: parent-demo: $link_tag [usr/bin/parent-demo]"
    report=$(lintian --pedantic --display-info --show-overrides "$deb" 2>/dev/null | grep -v '^N:') || true
    [[ $report == "$expected_report" ]] ||
        fail "lintian on $deb expected:"$'\n'"$expected_report"$'\n'"it says:"$'\n'"$report"
    echo "lintian: no-copyright-file${unknown_field:+, unknown-field Static-Built-Using} and the override of $link_tag alone"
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
    local configuration
    configuration=$(rpm --eval '%{_rpmconfigdir}') || return 1
    grep -Eq "^arch_canon:[[:space:]]+$processor:" "$configuration/rpmrc" || return 1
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

check_rpm() {  # check_rpm PRESET RPM
    local architecture deb package=$2
    architecture=$(rpm_architecture_of "$1") || fail "rpm knows no architecture for $1"
    deb="$packages/parent-demo_${version}_$(debian_architecture_of "$1").deb"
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
    # The licences are those the notice gives each library, each once, in the notice's order.
    local licences
    licences=$(dpkg-deb --fsys-tarfile "$deb" | tar -xOf - ./usr/share/doc/parent-demo/NOTICE.txt |
        sed -n 's/^  [^ ]* [^ ]* (\(.*\))$/\1/p' | awk '!seen[$0]++ { print ($0 ~ / OR / ? "(" $0 ")" : $0) }' |
        paste -sd'\t' | sed 's/\t/ AND /g')
    [[ -n $licences ]] || fail "the Debian package's NOTICE.txt names no licence"
    expect_rpm_tag "$package" LICENSE "^LicenseRef-parent-demo-licence-not-chosen-yet AND ${licences//+/\\+}\$"
    # Each library the program contains, at the version the link used, and nothing more.
    local provides expected_provides requires
    provides=$(rpm -qp --provides "$package" | grep -v "^parent-demo\(([^)]*)\)\? = $version_pattern-" | sort)
    expected_provides=$(embedded_libraries "$1" | awk '{ print "bundled(" $1 ") = " $5 }' | sort)
    [[ $provides == "$expected_provides" ]] ||
        fail "the RPM provides:"$'\n'"$provides"$'\n'"expected, from the toolchain here:"$'\n'"$expected_provides"
    echo "Provides: ${provides//$'\n'/, }"
    # Static: nothing required but what rpm itself provides.
    requires=$(rpm -qp --requires "$package")
    ! grep -v '^rpmlib(' <<<"$requires" || fail "the static program's RPM requires more than rpm itself"
    # Made on no builder's clock or host: the release date, every file's time too.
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
    # The files and the package's own folders alone (the others are the system's), owned by root with
    # the Debian package's modes, dated the release. rpm names the owner, root, where the archives
    # give its number.
    rpm -qplv "$package"
    mkdir -p "$unpacked"
    rpm2archive - <"$package" | tar -xzf - -C "$unpacked"
    local notices
    notices=$(expect_notices "$1" "$unpacked/usr/share/doc/parent-demo" --full-texts)
    mapfile -t notices <<<"$notices"
    expect_entries "$package" "$(rpm -qp --queryformat '[%{FILEMODES:perms} %{FILEUSERNAME}/%{FILEGROUPNAME} %{FILEMTIMES} %{FILENAMES}\n]' "$package" |
        awk '{ if ($2 == "root/root") $2 = "0/0"; $3 = strftime("%Y-%m-%dT%H:%M:%S", $3, 1); if ($1 ~ /^d/) $4 = $4 "/"; print }')" \
        /usr/bin/parent-demo /usr/share/man/man1/parent-demo.1.gz /usr/share/doc/parent-demo/ \
        /usr/share/doc/parent-demo/common-licenses/ "${notices[@]/#//usr/share/doc/parent-demo/}"
    check_rpmlint "$package"
    dpkg-deb --fsys-tarfile "$deb" | tar -xOf - ./usr/bin/parent-demo | cmp - "$unpacked/usr/bin/parent-demo" ||
        fail "the RPM's program is not the Debian package's"
    check_unpacked_tree "$1" "$unpacked/usr"
    if [[ $1 == release ]]; then
        check_rpm_installs "$package"
    fi
}

check_rpmlint() {  # check_rpmlint PACKAGE: nothing but what the repository's configuration accepts
    local configuration="$scripts/../../packaging/rpm/rpmlint.toml" report
    report=$(rpmlint --config "$configuration" "$1" 2>&1) || true
    if grep -E ': [EW]: ' <<<"$report" || ! grep -q ' 0 errors, 0 warnings' <<<"$report"; then
        fail "rpmlint on $1 reports what packaging/rpm/rpmlint.toml does not accept:"$'\n'"$report"
    fi
    echo "rpmlint: nothing but what packaging/rpm/rpmlint.toml accepts"
}

check_rpm_installs() {  # check_rpm_installs PACKAGE: installed in a scratch root, verified, run, erased
    if ((EUID != 0)); then  # rpm gives the files their owner, root
        cmake -DCHECK="the RPM installed in a scratch root" -DMISSING="root's rights" \
            -P "$scripts/run_check.cmake"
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

check_tarball() {  # check_tarball PRESET TARBALL
    local tarball=$2 top
    top=$(basename -- "$tarball" .tar.gz)
    echo "== $tarball"
    expect_checksum "$tarball"
    tar -xzf "$tarball" -C "$scratch"
    local notices
    notices=$(expect_notices "$1" "$scratch/$top/share/doc/parent-demo" --full-texts)
    mapfile -t notices <<<"$notices"
    gzip --decompress --stdout "$tarball" | expect_canonical_tar "$tarball"
    expect_entries "$tarball" "$(gzip --decompress --stdout "$tarball" | tar_entries)" \
        "$top/bin/parent-demo" "$top/share/man/man1/parent-demo.1.gz" "${notices[@]/#/$top/share/doc/parent-demo/}"
    check_unpacked_tree "$1" "$scratch/$top"
}

check_zip() {  # check_zip PRESET ZIP
    local zip=$2 top
    top=$(basename -- "$zip" .zip)
    echo "== $zip"
    expect_checksum "$zip"
    unzip -q "$zip" -d "$scratch"
    local notices
    notices=$(expect_notices "$1" "$scratch/$top" --full-texts)
    mapfile -t notices <<<"$notices"
    expect_entries "$zip" "$(zip_entries "$zip")" "$top/bin/parent-demo.exe" "$top/README.txt" "${notices[@]/#/$top/}"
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
    [[ -n $(toolchain_setting "$preset" CMAKE_SYSTEM_NAME) ]] || fail "no packages are made for the preset '$preset'"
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
