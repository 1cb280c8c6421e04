#!/usr/bin/env bash
# Plants the faults that releases/checksums must catch and sees each caught. It works on a copy of
# the files the script reads (the changelog, the presets, cmake/, tests/scripts/), made a release,
# with stand-ins for the packages named as the package workflows name them, and records into the
# copy: nothing is written outside SCRATCH-FOLDER, which it empties first.
# Usage: tests/scripts/check_checksums.sh SCRATCH-FOLDER
set -euo pipefail
# Nothing the caller's shell exports may change what the commands below print.
unset CDPATH GREP_OPTIONS GREP_COLOR GREP_COLORS
export LC_ALL=C

if (($# != 1)); then
    echo "usage: $0 SCRATCH-FOLDER" >&2
    exit 2
fi
here=$(cd -- "$(dirname -- "$0")/../.." && pwd)
rm -rf -- "$1"
mkdir -p -- "$1"
scratch=$(cd -- "$1" && pwd)
fail() { echo "FAILED: $*" >&2; exit 1; }

# The base every case starts from: the project's files, its changelog with no unreleased entry, one
# stand-in for each package (its own name as its bytes) with CPack's .sha256 and working folder
# beside it, and a record made from them.
base="$scratch/base"
mkdir -p "$base/project/releases" "$base/project/tests" "$base/packages/_CPack_Packages" "$base/record"
cp -R "$here/CHANGELOG.md" "$here/CMakePresets.json" "$here/cmake" "$base/project/"
cp -R "$here/tests/scripts" "$base/project/tests/"
cp "$here/releases/checksums" "$here/releases/targets.py" "$base/project/releases/"
sed -i '/^## \[Unreleased\]/,/^## \[[0-9]/ { /^## /!d }' "$base/project/CHANGELOG.md"
# "FILE-NAME TRIPLET DEBIAN-ARCHITECTURE" a line, as releases/checksums reads the table of targets
names=$(python3 -B - "$base/project/releases" <<'EOF'
import sys
sys.path.insert(0, sys.argv[1])
import targets
for package in targets.release_packages(targets.this_release().version):
    print(package.file, package.target.triplet, package.target.debian or "-")
EOF
)
count=$(wc -l <<<"$names")
while read -r file _; do
    echo "$file" >"$base/packages/$file"
    (cd "$base/packages" && sha256sum "$file" >"$file.sha256")
done <<<"$names"
"$base/project/releases/checksums" record "$base/packages" "$base/record"
mapfile -t files < <(cut -d' ' -f1 <<<"$names" | sort)
[[ $(cat "$base"/record/*.sha256) == $(cd "$base/packages" && sha256sum "${files[@]}") ]] ||
    fail "record did not write the checksum of each package, sorted by name"
build_triplet=$(dpkg-architecture --query DEB_BUILD_GNU_TYPE)
host_deb=$(awk -v triplet="$build_triplet" '$2 == triplet && /\.deb /{ print $1 }' <<<"$names")
host_tarball=$(awk -v triplet="$build_triplet" '$2 == triplet && /\.tar\.gz /{ print $1 }' <<<"$names")
other_package=$(awk -v triplet="$build_triplet" '$2 != triplet { print $1; exit }' <<<"$names")
[[ -n $host_deb && -n $host_tarball && -n $other_package ]] ||
    fail "the package workflows make no Debian package and tarball for this machine and no other package:"$'\n'"$names"
stale_deb=${host_deb/_*_/_0.0.1_}

# What a case's fault is planted with, in the case's copy (the current folder).
append_byte() { for file; do printf x >>"packages/$file"; done; }
set_recorded() {  # set_recorded PACKAGE VERSION: the record names another version of it
    grep -Eq "^ $1(:[a-z0-9]+)? \(= " record/*.buildinfo || fail "the record names no $1 to change"
    sed -Ei "s/^ ($1(:[a-z0-9]+)?) \(= [^)]*\)/ \1 (= $2)/" record/*.buildinfo
}
add_recorded() {  # add_recorded PACKAGE VERSION: the record names one package more
    sed -i "/^Installed-Build-Depends:\$/a \\ $1 (= $2)," record/*.buildinfo
}

# run_case NAME ACTION STATUS FAULT PATTERN...: in a fresh copy of the base, with the fault planted,
# `releases/checksums ACTION` exits with STATUS and prints a line matching each extended regular
# expression. A refused record leaves the record as it was.
cases_run=0
run_case() {
    local name=$1 action=$2 status=$3 fault=$4 output actual=0 pattern
    shift 4
    local work="$scratch/case-$cases_run"
    cp -R "$base" "$work"
    (cd "$work" && eval "$fault")
    output=$("$work/project/releases/checksums" "$action" "$work/packages" "$work/record" 2>&1) || actual=$?
    echo "== $name: $action exits with status $actual"
    printf '%s\n' "$output" | sed 's/^/    /'
    ((actual == status)) || fail "$name: $action exited with status $actual, not $status"
    for pattern; do
        grep -Eq -- "$pattern" <<<"$output" || fail "$name: $action printed no line matching: $pattern"
    done
    if ((status != 0)) && [[ $action == record ]]; then
        diff -r "$base/record" "$work/record" || fail "$name: a refused record changed the record"
    fi
    cases_run=$((cases_run + 1))
}

quoted() { printf '%s\n' "$1" | sed 's/[]*.^$+?(){}|\\[]/\\&/g'; }  # a name, as a literal regular expression
#        the fault                          action status  planted as
run_case "the same packages, but dpkg and zip here differ from the record" verify 0 \
    'set_recorded dpkg 0-planted; set_recorded zip 0-planted' \
    "^$count of the $count packages are those published"
run_case "one byte appended to this machine's tarball; the record names debug symbols and documentation more" verify 1 \
    "append_byte $host_tarball; add_recorded libctf0-dbg 0-planted; add_recorded libctf-doc 0-planted" \
    "^ +differs: $(quoted "$host_tarball"), though its target's toolchain here is the recorded one"
run_case "that byte, with the record naming another libc6-dev" verify 0 \
    "append_byte $host_tarball; set_recorded libc6-dev 0-planted" \
    "^not comparable: $(quoted "$host_tarball") " "^ +libc6-dev(:[a-z0-9]+)?: recorded 0-planted, here .* \(newer here\)$" \
    "^verified: $(quoted "$host_deb")$" "^$((count - 1)) of the $count packages are those published.*: $(quoted "$host_tarball")$"
run_case "that byte, with the record naming a later libc6-dev and a gcc not installed, and without binutils" verify 0 \
    "append_byte $host_tarball; set_recorded libc6-dev 99:planted; add_recorded gcc-99 0-planted; sed -Ei '/^ binutils(:[a-z0-9]+)? /d' record/*.buildinfo" \
    "^ +libc6-dev(:[a-z0-9]+)?: recorded 99:planted, here .* \(older here\)$" "^ +gcc-99: recorded 0-planted, not installed here$" \
    "^ +binutils(:[a-z0-9]+)?: not recorded, here " "^$((count - 1)) of the $count packages are those published"
run_case "a byte appended to another target's package, with the record naming another libc6-dev" verify 1 \
    "append_byte $other_package; set_recorded libc6-dev 0-planted" "^ +differs: $(quoted "$other_package"),"
run_case "every package differs, and so does the CMake that packed them all" verify 0 \
    "append_byte $(cut -d' ' -f1 <<<"$names" | tr '\n' ' '); set_recorded cmake 0-planted" \
    "^SKIPPED: nothing was compared: every package differs from those published"
run_case "a package missing, another unexpected" verify 1 \
    "rm packages/$host_tarball; cp packages/$host_deb packages/$stale_deb" \
    "^ +missing: $(quoted "$host_tarball")$" "^ +unexpected: $(quoted "$stale_deb")$"
run_case "a stale package of an older version" record 1 "cp packages/$host_deb packages/$stale_deb" \
    "^stray: +$(quoted "$stale_deb")$"
run_case "a target's tarball missing" record 1 "rm packages/$host_tarball" "^missing: $(quoted "$host_tarball")$"
between_releases='sed -i "/^## \[Unreleased\]/a - A planted change." project/CHANGELOG.md'
run_case "a tree between releases" verify 0 "$between_releases" \
    "^SKIPPED: nothing was compared: [^ ]+\+unreleased is between releases"
run_case "a tree between releases" record 1 "$between_releases" "^FAILED: [^ ]+\+unreleased is not a release"
echo "releases/checksums caught each of the $cases_run planted faults"
