#!/usr/bin/env bash
# Proves the packages reproducible. reprotest builds every package twice, varying all it can here,
# from an export of this source whose files have the modes a `git archive` export gets under umask
# 002 (0664 and 0775), each time from a folder whose path has a blank, an accent and apostrophes.
# Its first build must then equal, byte for byte, the packages already built from this checkout:
# that adds what reprotest cannot vary, the modes of the checkout's files and its folder's name.
# Each of reprotest's builds sets SOURCE_DATE_EPOCH to its own clock, which reprotest moves, while
# the checkout's build had none: the packages' time stamps must come from the project alone. They
# also run with CMAKE_INSTALL_MODE, GZIP, TAR_OPTIONS and DEB_HOST_ARCH set as a builder's shell may
# have them, which the checkout's build had not: nothing of that may reach the packages.
# With --sealed, it proves the sealed build instead: releases/checksums build, of this checkout's
# commit and the host's own target, run from a shell that holds all a builder's may (another
# compiler, a wrapper first on PATH, a toolchain file, gzip's and tar's options, a home folder with
# rpm settings, CMake's install mode, another Debian architecture) must make, byte for byte, the
# host's packages already built from this checkout, which had none of it. It runs as a maintainer
# runs it, with sudo from a clone of their own (another user's, here), whose configuration names an
# fsmonitor, hooks and a textconv driver: root runs none of them. Then, on a nearly full file
# system, it must stop saying "No space left on device", and leave nothing there.
# Usage: tests/scripts/check_reproducible.sh [--sealed] PACKAGE-FOLDER SCRATCH-FOLDER
#        tests/scripts/check_reproducible.sh --build-every-package   (reprotest's build command)
set -euo pipefail
# Nothing the caller's shell exports may change what the commands below print.
unset CDPATH GREP_OPTIONS GREP_COLOR GREP_COLORS SOURCE_DATE_EPOCH

if [[ ${1:-} == --build-every-package ]]; then
    # In reprotest's copy of the export: copied on, modes kept, into the unusual folder, built there,
    # and the packages put where reprotest collects them. A caller's SOURCE_DATE_EPOCH, as a build
    # service would set it, differs from build to build. The builds keep the locale that reprotest
    # gives them, which it varies.
    SOURCE_DATE_EPOCH=$(date +%s)
    export SOURCE_DATE_EPOCH
    unusual="unusual/Projets été d'O'Brien/parent demo"
    mkdir -p "$unusual"
    tar --create --file=- --exclude=./unusual . | tar --extract --same-permissions --file=- --directory="$unusual"
    # The unusual folder's blanks send the RPMs' staging to the temporary folder: this copy's own.
    export TMPDIR="$PWD/temporary"
    mkdir -p "$TMPDIR"
    cd "$unusual"
    mapfile -t workflows < <(releases/targets.py workflows)
    # What a builder's shell may hold and cpack sets aside: the packages must not change for it.
    for workflow in "${workflows[@]}"; do
        CMAKE_INSTALL_MODE=ABS_SYMLINK GZIP=--rsyncable TAR_OPTIONS='--exclude=*.gz' DEB_HOST_ARCH=x32 \
            cmake --workflow --preset "$workflow" >/dev/null
    done
    cd - >/dev/null
    mkdir -p build
    mv "$unusual/build/packages" build/packages
    exit 0
fi

export LC_ALL=C
sealed=false
[[ ${1:-} == --sealed ]] && { sealed=true; shift; }
if (($# != 2)) || [[ ! -d $1 ]]; then
    echo "usage: $0 [--sealed] PACKAGE-FOLDER SCRATCH-FOLDER (PACKAGE-FOLDER: the packages built from this checkout)" >&2
    exit 2
fi
packages=$(cd -- "$1" && pwd)
scratch=$2
here=$(cd -- "$(dirname -- "$0")/../.." && pwd)
# A scratch folder is emptied only where a check made it (its mark, as scratch.py writes it).
if [[ -L $scratch || (-e $scratch && ! -d $scratch) ]] ||
    [[ -d $scratch && -n $(ls -A -- "$scratch") && ! -f $scratch/.parent-demo-scratch ]]; then
    echo "$0: $scratch holds files and no check made it (no .parent-demo-scratch in it); it deletes nothing there" >&2
    exit 2
fi
rm -rf "$scratch"
mkdir -p "$scratch/source"
echo "A check's scratch folder: each run of it empties it." >"$scratch/.parent-demo-scratch"
scratch=$(cd -- "$scratch" && pwd)

check="reproducible check"
$sealed && check="sealed build's check"
skip() {  # skip NEED: what is missing, under the project's one rule: skipped, or failed where required
    if [[ ${PARENT_DEMO_STRICT_CHECKS:-} == 1 ]]; then
        echo "FAILED: PARENT_DEMO_STRICT_CHECKS is 1 and the $check cannot run; it needs $1" >&2
        exit 1
    fi
    echo "SKIPPED: the $check needs $1"
    exit 0
}

if $sealed; then
    ((EUID == 0)) || skip "root, as the sealed build makes a Debian root and builds in it"
    # The packages here name the checkout's changes; the sealed build takes the commit alone.
    version=$(cmake -P "$here/cmake/release.cmake" | cut -d ' ' -f 1)
    [[ $version != *.dirty ]] || skip "the checkout's changes committed, as the sealed build builds its commit alone"
    getent hosts deb.debian.org >/dev/null ||
        skip "Debian's archive (deb.debian.org), from which mmdebstrap makes the sealed build's root"
    # A maintainer's clone, owned by another user, in a folder that user can reach; its
    # configuration names commands that leave a marker, with the id of whoever runs them.
    maintainer=nobody
    id -u "$maintainer" >/dev/null 2>&1 || skip "the user $maintainer, who owns the maintainer's clone"
    own=$(mktemp -d)
    trap 'rm -rf -- "$own"' EXIT
    chmod 755 "$own"
    git clone --quiet --no-hardlinks -- "$here" "$own/clone"
    marker=$("$here/tests/scripts/planted_git_commands.py" "$own/clone" "$own/planted")
    mkdir "$own/packages"  # where the maintainer may write the packages
    chown -R "$maintainer:" "$own/clone" "$own/packages"

    # What a builder's shell may hold: each would change the packages if it reached the build.
    mkdir -p "$scratch/bin" "$scratch/home" "$scratch/temporary"
    for compiler in c++ g++; do
        printf '#!/bin/sh\nexec /usr/bin/%s "$@" -Wl,-z,execstack\n' "$compiler" >"$scratch/bin/$compiler"
        chmod +x "$scratch/bin/$compiler"
    done
    echo 'set(CMAKE_EXE_LINKER_FLAGS_RELEASE_INIT -Wl,-z,execstack)' >"$scratch/toolchain.cmake"
    echo '%_binary_filedigest_algorithm 1' >"$scratch/home/.rpmmacros"
    PATH="$scratch/bin:$PATH" HOME="$scratch/home" CXX=clang++ CMAKE_TOOLCHAIN_FILE="$scratch/toolchain.cmake" \
        GZIP=--rsyncable TAR_OPTIONS='--exclude=*.gz' CMAKE_INSTALL_MODE=ABS_SYMLINK DEB_HOST_ARCH=x32 \
        TMPDIR="$scratch/temporary" SUDO_UID=$(id -u "$maintainer") SUDO_GID=$(id -g "$maintainer") \
        "$own/clone/releases/checksums" build "$own/packages" --preset release
    if [[ -e $marker ]] && grep ' 0$' "$marker" >&2; then
        echo "FAILED: the sealed build ran, as root, commands that the maintainer's clone names (above)" >&2
        exit 1
    fi
    # Exactly the host's packages, their bills of materials and the packages' .sha256 files, each
    # equal to the one built here.
    mapfile -t wanted < <("$here/releases/targets.py" packages release | while read -r name; do
        echo "$name"
        [[ $name == *.cdx.json ]] || echo "$name.sha256"
    done | sort)
    ((${#wanted[@]})) || { echo "FAILED: releases/targets.py names no package of the host's target" >&2; exit 1; }
    made=$(find "$own/packages" -mindepth 1 -maxdepth 1 -printf '%f %u\n' | sort)
    [[ $made == "$(printf "%s $maintainer\n" "${wanted[@]}")" ]] ||
        { echo "FAILED: the sealed build made other files than the host's packages, or not the maintainer's:"$'\n'"$made" >&2; exit 1; }
    for name in "${wanted[@]}"; do
        cmp -- "$own/packages/$name" "$packages/$name" ||
            { echo "FAILED: the sealed build's $name is not the one built here" >&2; exit 1; }
    done
    echo "the sealed build, from a shell holding a builder's settings and another user's clone with sudo, made the" \
        "${#wanted[@]} files built here, byte for byte, and ran nothing the clone names as root"

    # A file system that holds the root's downloads but not their unpacked files, so dpkg stops
    # short (Debian 12 and 13 alike), unmounted however the check ends. A mount namespace of its
    # own cannot be had in CI's Debian root, whose / is no mount point.
    mkdir "$scratch/small"
    mount -t tmpfs -o size=500m tmpfs "$scratch/small"
    trap 'umount -- "$scratch/small"; rm -rf -- "$own"' EXIT
    status=0
    TMPDIR="$scratch/small" "$here/releases/checksums" build "$scratch/small-packages" --preset release \
        >"$scratch/small.log" 2>&1 || status=$?
    find "$scratch/small" -mindepth 1 -maxdepth 1 -printf 'left behind: %p\n' >>"$scratch/small.log"
    grep -F " $scratch/small/" /proc/self/mountinfo | sed 's/^/left mounted: /' >>"$scratch/small.log" || true
    if ((status != 1)); then
        tail -n 10 "$scratch/small.log" >&2
        echo "FAILED: the sealed build on a 500 MB file system exited with status $status, not 1" >&2
        exit 1
    fi
    if ! grep -v '^left ' "$scratch/small.log" | tail -n 10 | grep -F 'No space left on device' >/dev/null ||
        grep -E '^left (behind|mounted): ' "$scratch/small.log" >&2; then
        tail -n 10 "$scratch/small.log" >&2
        echo "FAILED: on a full file system, the sealed build's last lines do not say so, or it left something behind" >&2
        exit 1
    fi
    echo "on a full file system, the sealed build ends saying so: $(grep -F 'No space left on device' "$scratch/small.log" | tail -n 1)"
    exit 0
fi

# reprotest varies the locale to an Estonian one, whose sort order and names of days and months
# differ from C's; where it is not installed, the build would quietly fall back to C. Missing, it is
# a missing tool under the project's one rule: skipped, or failed where every check is required.
# grep reads the whole list: one that stopped at the first match would leave locale writing to a
# closed pipe, which pipefail counts as a failure.
if ! locale -a | grep -ix 'et_EE\.utf-\?8' >/dev/null; then
    skip "the locale et_EE.UTF-8, to which reprotest varies the builds' locale (apt-get install locales-all)"
fi

# Every variation but those it cannot apply here, each named with its reason.
variations=+all,-user_group
echo "not varied: user_group, since the other user's build could not vary the file order (/dev/fuse"
echo "  is root's alone here), and Debian 12's sudo refuses reprotest's 'sudo -h localhost' (the"
echo "  packages name no user, as owner or otherwise)"
if ! unshare --user true 2>/dev/null; then
    echo "not varied: domain_host, since it needs a user namespace, which the kernel refuses here (a chroot)"
    variations+=,-domain_host
fi

# The export: group-writable, as git archive writes it and umask 002 keeps it; no build tree. The
# repository goes along, from which the builds name their version as this checkout's is named.
tar --create --file=- --mode=g+w --exclude=./build --exclude-tag-all=CMakeCache.txt \
    --directory="$here" . |
    (umask 002 && tar --extract --no-same-permissions --file=- --directory="$scratch/source")
not_group_writable=$(find "$scratch/source" ! -perm -g+w)
[[ -z $not_group_writable ]] || { echo "FAILED: the export is not group-writable:"$'\n'"$not_group_writable" >&2; exit 1; }

artifacts='build/packages/*.deb build/packages/*.rpm build/packages/*.tar.gz build/packages/*.zip build/packages/*.sha256 build/packages/*.cdx.json'
(cd -- "$scratch/source" &&
    reprotest --min-cpus=1 "--vary=$variations" --store-dir "$scratch/store" \
        --diffoscope-arg=--max-text-report-size=262144 \
        -c "bash tests/scripts/check_reproducible.sh --build-every-package" . "$artifacts")

built="$scratch/store/control/source-root/build/packages"
diff --recursive --brief --exclude=_CPack_Packages "$built" "$packages" ||
    { echo "FAILED: the packages built from the export at mode 0664 differ from those in $packages" >&2; exit 1; }
echo "the packages built here and from the export are identical: $(find "$built" -type f | wc -l) files"
