#!/usr/bin/env bash
# Builds every package in this checkout and in other checkouts of the same source (a clone in
# another folder, an export whose files have other modes), and compares the package folders: any
# file that differs in name or in a single byte fails the check. SOURCE_DATE_EPOCH is cleared
# first, so the time stamps must come from the project itself.
# Usage: tests/scripts/check_reproducible.sh OTHER-CHECKOUT...
set -euo pipefail
# Nothing the caller's shell exports may change what the commands below print.
unset CDPATH GREP_OPTIONS GREP_COLOR GREP_COLORS SOURCE_DATE_EPOCH
export LC_ALL=C

here=$(cd -- "$(dirname -- "$0")/../.." && pwd)
(($#)) || { echo "usage: $0 OTHER-CHECKOUT... (other checkouts of this repository)" >&2; exit 2; }
others=()
for other; do
    [[ -f $other/CMakePresets.json ]] || { echo "usage: $0 OTHER-CHECKOUT...: $other is none" >&2; exit 2; }
    others+=("$(cd -- "$other" && pwd)")
    [[ ${others[-1]} != "$here" ]] || { echo "usage: $0 OTHER-CHECKOUT...: not $here itself" >&2; exit 2; }
done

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
for other in "${others[@]}"; do
    (build_every_package "$other")
done

# The packages themselves, leaving out CPack's staging folder.
cd -- "$here/build/packages"
mapfile -t files < <(find . -path ./_CPack_Packages -prune -o -type f -print | sort)
for other in "${others[@]}"; do
    diff --brief -r --exclude=_CPack_Packages . "$other/build/packages" ||
        { echo "FAILED: the packages differ between $here and $other" >&2; exit 1; }
done
echo "${#files[@]} files are identical in all $((${#others[@]} + 1)) checkouts:"
printf '  %s\n' "${files[@]#./}"
