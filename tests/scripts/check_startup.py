#!/usr/bin/env python3
"""Checks that bench/startup gives no figure for a program it must refuse. Each case builds a static
program in SCRATCH-FOLDER (emptied first) with its compiler, from the program's own source or from
one planted here, and runs the benchmark on it: status 1, and on standard error exactly the case's
one line. A case whose compiler or emulator is missing reports itself skipped, or fails where
PARENT_DEMO_STRICT_CHECKS is 1.

Usage: tests/scripts/check_startup.py SCRATCH-FOLDER
"""

import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

from scratch import fresh_scratch

HERE = Path(__file__).resolve().parent.parent.parent
BENCH = HERE / "bench" / "startup"
MAIN = (HERE / "src" / "main.cpp").read_text(encoding="utf-8")
# Six writes of one wrong line: fewer instructions, system calls and pages than /bin/true, and six
# writes, so the wrong lines alone can fail it.
WRONG = """#include <unistd.h>
int main() {
    for (int i = 0; i < 6; ++i) {
        if (write(1, "wrong\\n", 6) != 6) {
            return 1;
        }
    }
    return 0;
}
"""
# name, compiler, source, the benchmark's options, the line it must write after "bench/startup: ",
# in which PROGRAM stands for the program's path and HOST for what this host's /bin/true is
CASES = [
    ("a static program that writes 'wrong' six times", "g++", WRONG, [],
     "PROGRAM, run under valgrind, wrote line 1 as 'wrong', not 'Parent A'"),
    ("parent-demo for i386, measured on this host", "i686-linux-gnu-g++", MAIN, [],
     "PROGRAM is no program of this host (HOST, as /bin/true): its ELF header says 32-bit little-endian i386"),
    ("parent-demo for armel, measured as armhf", "arm-linux-gnueabi-g++", MAIN,
     ["--emulator", "qemu-arm", "--architecture", "armhf"],
     "PROGRAM is no program of armhf (32-bit little-endian ARM hard-float): its ELF header says 32-bit "
     "little-endian ARM soft-float"),
]


def main():
    if len(sys.argv) != 2:
        sys.exit(f"usage: {sys.argv[0]} SCRATCH-FOLDER")
    scratch = fresh_scratch(sys.argv[1])
    strict = os.environ.get("PARENT_DEMO_STRICT_CHECKS") == "1"
    failures, skipped = [], []
    for number, (name, compiler, source, options, reason) in enumerate(CASES):
        emulator = options[options.index("--emulator") + 1] if "--emulator" in options else None
        missing = [tool for tool in (compiler, emulator) if tool and not shutil.which(tool)]
        if missing:
            needs = f"{name}: needs {', '.join(missing)}"
            if strict:
                failures.append(f"PARENT_DEMO_STRICT_CHECKS is 1 and this case cannot run: {needs}")
            else:
                skipped.append(needs)
            continue
        folder = scratch / str(number)
        folder.mkdir()
        (folder / "main.cpp").write_text(source, encoding="utf-8")
        program = folder / "program"
        built = subprocess.run([compiler, "-std=c++20", "-O2", "-static", "-iquote", str(HERE / "src"),
                                str(folder / "main.cpp"), "-o", str(program)],
                               capture_output=True, text=True, errors="replace")
        if built.returncode != 0:
            failures.append(f"{name}: {compiler} failed ({built.returncode}):\n{built.stdout}{built.stderr}")
            continue
        expected = re.escape(f"{BENCH}: {reason}\n").replace("HOST", "[^()]+")
        expected = expected.replace("PROGRAM", re.escape(str(program)))
        result = subprocess.run([str(BENCH), *options, str(program)], capture_output=True, text=True, errors="replace")
        if result.returncode != 1 or not re.fullmatch(expected, result.stderr):
            failures.append(f"{name}: expected status 1 and {reason!r} on standard error; got status "
                            f"{result.returncode} and:\n{result.stdout}{result.stderr}")
    if failures:
        print("FAILED: bench/startup took what it must refuse, or could not be asked:\n    "
              + "\n    ".join(failures), file=sys.stderr)
        sys.exit(1)
    print(f"bench/startup refused the program of {len(CASES) - len(skipped)} cases, each naming its fault")
    for case in skipped:
        print(f"SKIPPED: {case}")


if __name__ == "__main__":
    main()
