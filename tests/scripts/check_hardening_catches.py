#!/usr/bin/env python3
"""Plants the faults that the hardening check (check_hardening.sh) must catch, each in a copy of a
release build's record of its commands (build.ninja and its rules), its list of the program's flags,
its objects and its program, and sees each caught by the part of the check that must catch it: a
flag that the build does not list, whatever it is and wherever in the commands it stands, a listed
one missing, the compiler run through another program, and an object that its compiler left without
the stack protector though its command is the build's own. The copy unplanted passes the check.
Nothing is written outside SCRATCH-FOLDER, which it empties first.

Usage: tests/scripts/check_hardening_catches.py BUILD-DIR PROGRAM COMPILER NINJA SCRATCH-FOLDER
"""

import shlex
import shutil
import subprocess
import sys
from pathlib import Path
from typing import NamedTuple

sys.dont_write_bytecode = True  # a check writes nothing into the source tree, not even __pycache__
from scratch import fresh_scratch  # noqa: E402  (beside this file)

CHECK = Path(__file__).resolve().parent / "check_hardening.sh"
# A GCC driver file that appends to what its C++ compiler proper is given: the protector and
# fortification off. The option that hands GCC such a file is named as GCC names it.
WEAK_DRIVER_FILE = "*cc1plus:\n+ -fno-stack-protector -U_FORTIFY_SOURCE\n\n"
WEAK_DRIVER = "-specs={scratch}/weak-driver-file"
NOT_LISTED = "has flags that its build does not list: {planted}"


class Plant(NamedTuple):
    where: str  # compile or link: the flags of that command; drop: the compile's, less the text;
    #             argument, launcher: the compile rule, after or before its compiler;
    #             object: the object, made again with the text
    text: str  # what is planted, word by word ({scratch} is the scratch folder)
    caught: str  # what the check's output must say; {planted} the planted words, as it names them


PLANTS = [
    Plant("compile", WEAK_DRIVER, NOT_LISTED),
    Plant("compile", "-include {scratch}/planted.h", NOT_LISTED),
    Plant("compile", "-fno-stack-protector", NOT_LISTED),
    Plant("compile", "-fno-omit-frame-pointer", NOT_LISTED),
    Plant("compile", "-fplanted-flag-that-no-one-knows", NOT_LISTED),
    Plant("drop", "-fstack-protector-strong", "lacks flags that its build lists: {planted}"),
    Plant("link", WEAK_DRIVER, "the link " + NOT_LISTED),
    Plant("link", "-Wl,-z,lazy", "the link " + NOT_LISTED),
    Plant("link", "{scratch}/planted.o", "the link " + NOT_LISTED),
    Plant("argument", "-fno-stack-protector", NOT_LISTED),  # as CXX="c++ -fno-stack-protector" gives it
    Plant("launcher", "env", "the compiler is run through {planted}"),
    Plant("object", WEAK_DRIVER, "calls no stack protector"),
]


def run_check(build, program, compiler, ninja):
    result = subprocess.run([CHECK, build, program, compiler, ninja], stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, text=True, check=False)
    return result.returncode, result.stdout


def copy_build(build, copy, program):
    """What the check reads of a build, in a folder of its own."""
    copy.mkdir()
    for name in ("build.ninja", "CMakeFiles/rules.ninja", "CMakeCache.txt", "program-flags.txt", program.name):
        (copy / name).parent.mkdir(parents=True, exist_ok=True)
        shutil.copy2(build / name, copy / name)
    shutil.copytree(build / "CMakeFiles/parent-demo.dir", copy / "CMakeFiles/parent-demo.dir")


def edit_line(path, marker, after, change):
    """Changes the first line that starts with `after`, following the first that holds `marker`."""
    lines = path.read_text(encoding="utf-8").split("\n")
    first = next(index for index, line in enumerate(lines) if marker in line)
    index = next(index for index in range(first, len(lines)) if lines[index].startswith(after))
    changed = change(lines[index])
    if changed == lines[index]:
        sys.exit(f"nothing to plant in {path}: {lines[index]}")
    lines[index] = changed
    path.write_text("\n".join(lines), encoding="utf-8")


def plant(copy, scratch, compiler, ninja, fault):
    words = [word.format(scratch=scratch) for word in fault.text.split(" ")]
    text = shlex.join(words)  # for the shell that Ninja runs a command with
    build_ninja = copy / "build.ninja"
    if fault.where == "drop":
        edit_line(build_ninja, ": CXX_COMPILER__parent-demo_", "  FLAGS = ", lambda line: line.replace(f" {text}", "", 1))
    elif fault.where == "compile":
        edit_line(build_ninja, ": CXX_COMPILER__parent-demo_", "  FLAGS = ", lambda line: f"{line} {text}")
    elif fault.where == "link":
        edit_line(build_ninja, ": CXX_EXECUTABLE_LINKER__parent-demo_", "  LINK_FLAGS = ", lambda line: f"{line} {text}")
    elif fault.where in ("argument", "launcher"):
        # Every compile rule of the program: CMake 3.28 and later write one that scans for modules too.
        replacement = f"{compiler} {text} " if fault.where == "argument" else f"{text} {compiler} "
        rules = copy / "CMakeFiles/rules.ninja"
        lines, rule, planted = rules.read_text(encoding="utf-8").split("\n"), "", 0
        for index, line in enumerate(lines):
            rule = line if line.startswith("rule ") else rule
            if rule.startswith("rule CXX_COMPILER__parent-demo_") and line.startswith("  command = ") \
                    and f"{compiler} " in line:
                lines[index] = line.replace(f"{compiler} ", replacement, 1)
                planted += 1
        if not planted:
            sys.exit(f"nothing to plant in {rules}: no compile rule of parent-demo runs {compiler}")
        rules.write_text("\n".join(lines), encoding="utf-8")
    else:
        # The object is made again by its own command, with a driver file that its command does not show.
        [compile_command] = [line for line in subprocess.run(
            [ninja, "-C", str(copy), "-t", "commands", "parent-demo"], stdout=subprocess.PIPE, text=True,
            check=True).stdout.splitlines() if " -c " in line]
        subprocess.run(shlex.split(compile_command) + words, cwd=copy, check=True)


def main(build, program, compiler, ninja, scratch):
    build, program, scratch = Path(build).absolute(), Path(program), fresh_scratch(scratch)
    compiler = shutil.which(compiler) or compiler
    (scratch / "weak-driver-file").write_text(WEAK_DRIVER_FILE, encoding="utf-8")
    (scratch / "planted.h").write_text("", encoding="utf-8")
    (scratch / "planted.o").write_text("", encoding="utf-8")

    failures = []
    unplanted = scratch / "unplanted"
    copy_build(build, unplanted, program)
    status, output = run_check(unplanted, unplanted / program.name, compiler, ninja)
    if status != 0:
        failures.append(f"the check fails on an unplanted copy of {build} (status {status}):\n{output}")
    for number, fault in enumerate(PLANTS, 1):
        copy = scratch / str(number)
        copy_build(build, copy, program)
        plant(copy, scratch, compiler, ninja, fault)
        status, output = run_check(copy, copy / program.name, compiler, ninja)
        words = [word.format(scratch=scratch) for word in fault.text.split(" ")]
        caught = fault.caught.format(planted=shlex.join(sorted(words)))
        described = f"{fault.where} {shlex.join(words)}"
        if status == 0 or caught not in output:
            failures.append(f"planted: {described}; the check, status {status}, does not say '{caught}':\n{output}")
        else:
            print(f"caught: {described}")
    if failures:
        sys.exit("\n".join(failures))
    print(f"the check passes the unplanted copy and catches all {len(PLANTS)} planted faults")


if __name__ == "__main__":
    if len(sys.argv) != 6:
        sys.exit(f"usage: {sys.argv[0]} BUILD-DIR PROGRAM COMPILER NINJA SCRATCH-FOLDER")
    main(*sys.argv[1:])
