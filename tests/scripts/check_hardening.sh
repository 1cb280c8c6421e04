#!/usr/bin/env bash
# Proves a release program hardened. First, that it is built with its build's flags alone: each
# command that compiles or links it carries exactly the flags that its build lists for it
# (program-flags.txt, which cmake/program-flags.cmake writes), whatever a flag may be, so that one
# that reached a command by a route the build did not take fails (check_program_flags.py). Then
# what the compiler made of them: every object calls the stack protector (the target's own nm reads
# it), which a GCC driver file or anything else that drops it unseen in the commands cannot hide.
# On Linux, as Debian builds its own programs: blhc, Debian's
# checker of build logs, finds nothing to report in the commands that build it (Ninja's record of
# them), for the target's Debian architecture, with immediate binding required and, for a
# static-pie link, PIE too; -g alone is not asked for, as the program is stripped as it links. No
# flag in them may weaken one. Then what the program itself shows: read-only relocations
# (GNU_RELRO) and, linked static-pie, a PIE bound at once (hardening-check, readelf). A static
# program has no dynamic section and, stripped, no symbols: the rest cannot be read from it. On
# Windows, which Debian's flags do not reach: the stack protector, _FORTIFY_SOURCE and format
# errors in every command that builds it, none taken back, GCC's libssp in its link (the linker's
# map), and what the linker gives it: relocations, a randomised high-entropy address and no
# executable data (its PE headers).
# Usage: tests/scripts/check_hardening.sh BUILD-DIR PROGRAM COMPILER NINJA
#   NINJA: the ninja that built BUILD-DIR, whose record of the commands blhc reads
set -euo pipefail
# Nothing the caller's shell exports may change what the commands below print.
unset CDPATH GREP_OPTIONS GREP_COLOR GREP_COLORS
export LC_ALL=C

if (($# != 4)); then
    echo "usage: $0 BUILD-DIR PROGRAM COMPILER NINJA" >&2
    exit 2
fi
build=$1 program=$2 compiler=$3 ninja=$4
fail() { echo "FAILED: $*" >&2; exit 1; }

log=$(mktemp)
trap 'rm -f "$log"' EXIT
mingw=false
[[ $("$compiler" -dumpmachine) == *-mingw32 ]] && mingw=true
if ! $mingw; then
    architecture=$(dpkg-architecture --force --host-type "$("$compiler" -dumpmachine)" --query DEB_HOST_ARCH 2>/dev/null) ||
        fail "$compiler builds for no Debian architecture"
fi
# blhc reads the architecture from dpkg-buildpackage's line, and commands only after it.
{
    $mingw || echo "dpkg-buildpackage: info: host architecture $architecture"
    "$ninja" -C "$build" -t commands parent-demo
} >"$log"
grep -q -- ' -c .*/src/main[.]cpp.\?$' "$log" || fail "no compile command of src/main.cpp in:"$'\n'"$(cat "$log")"
grep -q -- ' -o parent-demo\(.exe\)\?\( \|$\)' "$log" || fail "no link command of parent-demo in:"$'\n'"$(cat "$log")"
objects=$(python3 "$(dirname "$0")/check_program_flags.py" "$build/program-flags.txt" "$log" \
    "$(command -v "$compiler")" "${program##*/}") || fail "the commands that build $program are not its build's alone"
echo "the commands that build $program: the flags its build lists for it (program-flags.txt), no other"
# Each object that goes into the program calls the stack protector's handler when a canary is
# overwritten, as -fstack-protector-strong makes it: __stack_chk_fail (32-bit x86's position-
# independent code calls __stack_chk_fail_local).
nm=$("$compiler" -print-prog-name=nm)
while read -r object; do
    [[ $object == /* ]] || object=$build/$object
    symbols=$("$nm" --undefined-only "$object") || fail "$nm cannot read $object"
    awk '$1 == "U" && $2 ~ /^__stack_chk_fail(_local)?$/ {found = 1} END {exit !found}' <<<"$symbols" ||
        fail "$object calls no stack protector (__stack_chk_fail): its compiler did not protect it"
    echo "$object: stack protector called ($nm)"
done <<<"$objects"
# Any later flag may take one back (blhc asks only that the flags are there).
# A weaker stack protector, fortification lowered or undone, format findings no longer errors, lazy
# binding and no RELRO each count.
# The preprocessor's own options count through -Wp, too (and -U apart from its macro), -w silences
# the format errors, and -O0 turns _FORTIFY_SOURCE off.
undoing=$(grep -oE -- ' (-fno-stack-protector[a-z-]*|-fstack-protector(-explicit)?|-fno-stack-clash-protection|-fcf-protection=(none|branch|return)|(-Wp,)?(-U ?_FORTIFY_SOURCE|-D ?_FORTIFY_SOURCE=[01])|-O0|-w|-Wno-error(=format[a-z-]*)?|-Wno-format[a-z-]*|-Wformat=0|-Wl,-z,(lazy|norelro)|-no-pie|-nopie)( |$)' "$log" |
    sort -u) || true
[[ -z $undoing ]] || fail "the release build's commands take hardening back:"$'\n'"$undoing"

if $mingw; then
    for flag in -D_FORTIFY_SOURCE=2 -fstack-protector-strong -Werror=format-security; do
        grep -q -- " $flag .*-c .*/src/main[.]cpp" "$log" || fail "the compile command of src/main.cpp lacks $flag"
    done
    grep -q -- ' -fstack-protector-strong .*-o parent-demo.exe' "$log" || fail "the link of parent-demo.exe lacks -fstack-protector-strong"
    grep -q '/libssp\.a(ssp\.o)' "$build/parent-demo.map" || fail "the link did not take GCC's stack protector (libssp's ssp.o)"
    echo "the commands that build $program: -D_FORTIFY_SOURCE=2 -fstack-protector-strong -Werror=format-security, libssp linked"
    objdump=$("$compiler" -print-prog-name=objdump)
    headers=$("$objdump" --private-headers --section-headers "$program") || fail "$objdump cannot read $program"
    characteristics=$(sed -n '/^DllCharacteristics/,/^[A-Z]/p' <<<"$headers")
    for flag in HIGH_ENTROPY_VA DYNAMIC_BASE NX_COMPAT; do
        grep -qw "$flag" <<<"$characteristics" || fail "$program lacks $flag:"$'\n'"$characteristics"
    done
    grep -q ' \.reloc ' <<<"$headers" || fail "$program has no .reloc section, so it cannot be moved"
    echo "$program: relocations, dynamic base with high-entropy addresses, no executable data (NX)"
    exit 0
fi
# How the build meant it to link (it links static-pie where its linker check passed), and the
# program must show it: a static-pie program is an ELF shared object.
link=static
grep -Eq '^PARENT_DEMO_STATIC_PIE_LINKS:INTERNAL=(1|ON|TRUE)$' "$build/CMakeCache.txt" && link=static-pie
shown=static
[[ $(readelf --file-header "$program") =~ Type:\ +DYN ]] && shown=static-pie
[[ $shown == "$link" ]] || fail "$program is linked $shown, though its build links it $link"
options=(--bindnow --ignore-flag=-g)
# blhc asks some flags of more architectures than dpkg-buildflags gives them to (Debian 13's blhc
# asks -fstack-clash-protection of s390x, i386 and riscv64, which dpkg leaves out there): what is
# checked is Debian's hardening as dpkg-buildflags gives it for this architecture.
debian_flags=$(env -i "PATH=$PATH" DEB_BUILD_MAINT_OPTIONS=hardening=+all \
    dpkg-architecture --host-arch "$architecture" --command dpkg-buildflags --get CXXFLAGS 2>/dev/null) ||
    fail "dpkg-buildflags gives no flags for $architecture"
for flag in -fstack-clash-protection -fcf-protection -mbranch-protection=standard; do
    [[ " $debian_flags " == *" $flag "* ]] || options+=("--ignore-flag=$flag")
done
[[ $link == static-pie ]] && options+=(--pie)
blhc "${options[@]}" "$log" || fail "blhc ${options[*]} finds flags missing in the release build's commands"
echo "blhc ${options[*]} ($architecture): every compile and link command has the hardening flags"
# grep reads all of readelf's output: one that stopped early would fail the pipeline (pipefail).
readelf --wide --program-headers "$program" | grep '\<GNU_RELRO\>' >/dev/null || fail "$program has no GNU_RELRO segment"
echo "$program: read-only relocations (GNU_RELRO)"
if [[ $link == static-pie ]]; then
    report=$(hardening-check "$program") || true  # it fails on what a stripped static program cannot show
    for feature in "Read-only relocations" "Immediate binding"; do
        grep -q "^ $feature: yes" <<<"$report" || fail "hardening-check does not find '$feature' in $program:"$'\n'"$report"
    done
    # hardening-check calls a PIE without an interpreter a shared library; its dynamic flags say PIE.
    readelf --dynamic "$program" | grep '(FLAGS_1) *Flags:.*\<PIE\>' >/dev/null || fail "$program is not marked PIE"
    echo "$program: read-only relocations, immediate binding (hardening-check), PIE (readelf)"
fi
