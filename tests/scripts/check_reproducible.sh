#!/usr/bin/env bash
# Builds every package twice, in this checkout and in another checkout of the same source (a clone
# in another folder), and compares the two package folders: any file that differs in name or in a
# single byte fails the check. SOURCE_DATE_EPOCH is cleared first, so the time stamps must come from
# the project itself.
# Usage: tests/scripts/check_reproducible.sh OTHER-CHECKOUT
set -euo pipefail
# Nothing the caller's shell exports may change what the commands below print.
unset CDPATH GREP_OPTIONS GREP_COLOR GREP_COLORS SOURCE_DATE_EPOCH
export LC_ALL=C

if (($# != 1)) || [[ ! -f $1/CMakePresets.json ]]; then
    echo "usage: $0 OTHER-CHECKOUT (another clone of this repository)" >&2
    exit 2
fi
here=$(cd -- "$(dirname -- "$0")/../.." && pwd)
other=$(cd -- "$1" && pwd)
if [[ $here == "$other" ]]; then
    echo "usage: $0 OTHER-CHECKOUT: it must be another folder than $here" >&2
    exit 2
fi

build_every_package() {  # build_every_package CHECKOUT: runs each package workflow afresh
    local workflows
    cd -- "$1"
    mapfile -t workflows < <(cmake --workflow --list-presets | sed -n 's/^ *"\(package[^"]*\)".*/\1/p')
    rm -rf build/packages
    for workflow in "${workflows[@]}"; do
        echo "== $1: cmake --workflow --preset $workflow"
        cmake --workflow --preset "$workflow" --fresh >/dev/null
    done
}
(build_every_package "$here")
(build_every_package "$other")

# The packages themselves, leaving out CPack's staging folder.
cd -- "$here/build/packages"
mapfile -t files < <(find . -path ./_CPack_Packages -prune -o -type f -print | sort)
diff --brief -r --exclude=_CPack_Packages . "$other/build/packages" ||
    { echo "FAILED: the packages differ between $here and $other" >&2; exit 1; }
echo "${#files[@]} files are identical in both checkouts:"
printf '  %s\n' "${files[@]#./}"
