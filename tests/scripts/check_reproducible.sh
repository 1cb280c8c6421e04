#!/usr/bin/env bash
# Proves the packages reproducible: reprotest builds every package twice, varying all it can here,
# from an export of this source whose files have the modes a `git archive` export gets under umask
# 002 (0664, 0775); then its first build must equal, byte for byte, the packages already built from
# this checkout, which adds what reprotest cannot vary: the checkout's file modes and its folder.
# SOURCE_DATE_EPOCH is cleared first, so the time stamps must come from the project itself.
# Usage: tests/scripts/check_reproducible.sh PACKAGE-FOLDER SCRATCH-FOLDER
set -euo pipefail
# Nothing the caller's shell exports may change what the commands below print.
unset CDPATH GREP_OPTIONS GREP_COLOR GREP_COLORS SOURCE_DATE_EPOCH
export LC_ALL=C

if (($# != 2)) || [[ ! -d $1 ]]; then
    echo "usage: $0 PACKAGE-FOLDER SCRATCH-FOLDER (PACKAGE-FOLDER: the packages built from this checkout)" >&2
    exit 2
fi
packages=$(cd -- "$1" && pwd)
scratch=$2
here=$(cd -- "$(dirname -- "$0")/../.." && pwd)
rm -rf "$scratch"
mkdir -p "$scratch/source"
scratch=$(cd -- "$scratch" && pwd)

# Every variation but those it cannot apply here, each named with its reason.
variations=+all,-user_group
echo "not varied: user_group, since the other user's build could not vary the file order (/dev/fuse"
echo "  is root's alone here), and Debian 12's sudo refuses reprotest's 'sudo -h localhost' (the"
echo "  packages name no user, as owner or otherwise)"
if ! unshare --user true 2>/dev/null; then
    echo "not varied: domain_host, since it needs a user namespace, which the kernel refuses here (a chroot)"
    variations+=,-domain_host
fi

tar --create --file=- --exclude=./build --exclude=./.git --directory="$here" . |
    (umask 002 && tar --extract --no-same-permissions --file=- --directory="$scratch/source")
mapfile -t workflows < <(cd -- "$here" && cmake --workflow --list-presets | sed -n 's/^ *"\(package[^"]*\)".*/\1/p')
artifacts='build/packages/*.deb build/packages/*.tar.gz build/packages/*.zip build/packages/*.sha256'
(cd -- "$scratch/source" &&
    reprotest --min-cpus=1 "--vary=$variations" --store-dir "$scratch/store" \
        -c "for workflow in ${workflows[*]}; do cmake --workflow --preset \$workflow >/dev/null; done" \
        . "$artifacts")

built="$scratch/store/control/source-root/build/packages"
diff --recursive --brief --exclude=_CPack_Packages "$built" "$packages" ||
    { echo "FAILED: the packages built from an export at mode 0664 differ from those in $packages" >&2; exit 1; }
echo "the packages built here and from the export are identical: $(find "$built" -type f | wc -l) files"
