#!/usr/bin/env bash
# Checks the packages that `cpack --preset release` writes: the Debian package's fields and files, the
# tarball's files, and that the program and manual page unpacked from each work. Nothing is installed
# into the system; each package is unpacked into a scratch folder.
# Usage: tests/scripts/check_packages.sh PACKAGE-FOLDER
set -euo pipefail
# Nothing the caller's shell exports may change what the commands below print.
unset CDPATH GREP_OPTIONS GREP_COLOR GREP_COLORS
export LC_ALL=C

if (($# != 1)) || [[ ! -d $1 ]]; then
    echo "usage: $0 PACKAGE-FOLDER (where cpack wrote the packages)" >&2
    exit 2
fi
packages=$1
scripts=$(cd -- "$(dirname -- "$0")" && pwd)
version=$(sed -n 's/^project(parent-demo VERSION \([0-9.]*\) .*/\1/p' "$scripts/../../CMakeLists.txt")
architecture=$(dpkg --print-architecture)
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

check_unpacked_tree() {  # check_unpacked_tree PREFIX: the program runs and man shows the page
    cmake -DPROGRAM="$1/bin/parent-demo" -DWORK_DIR="$scratch" -P "$scripts/check_output.cmake"
    cmake -DMAN_DIR="$1/share/man" -DEXPECTED="$1/share/man/man1/parent-demo.1.gz" \
        -P "$scripts/man_shows_page.cmake"
}

deb="$packages/parent-demo_${version}_${architecture}.deb"
echo "== $deb"
[[ -f $deb ]] || fail "no $deb"
expect_field "$deb" Package '^parent-demo$'
expect_field "$deb" Version "^${version//./\\.}$"
expect_field "$deb" Architecture "^${architecture}$"
expect_field "$deb" Section '^utils$'
expect_field "$deb" Maintainer '^[^<]+ <[^@ ]+@[^> ]+>$'
expect_field "$deb" Description $'^[^\n]+\n [^\n]+'
# The release binary is static, so what dpkg-shlibdeps found for it is nothing.
expect_field "$deb" Depends '^$'
expect_files "$(dpkg-deb --contents "$deb")" ./usr/bin/parent-demo ./usr/share/man/man1/parent-demo.1.gz
dpkg-deb -x "$deb" "$scratch/deb"
readelf --dynamic "$scratch/deb/usr/bin/parent-demo" | grep -q 'no dynamic section' ||
    fail "the packaged program is not statically linked"
gzip --test "$scratch/deb/usr/share/man/man1/parent-demo.1.gz"
check_unpacked_tree "$scratch/deb/usr"

tarball="$packages/parent-demo-${version}-Linux.tar.gz"
top="parent-demo-${version}-Linux"
echo "== $tarball"
[[ -f $tarball ]] || fail "no $tarball"
expect_files "$(tar -tzvf "$tarball")" "$top/bin/parent-demo" "$top/share/man/man1/parent-demo.1.gz"
tar -xzf "$tarball" -C "$scratch"
check_unpacked_tree "$scratch/$top"

echo "both packages are as expected"
