#!/usr/bin/env python3
"""Each check script that empties a scratch folder, given a folder that holds someone's file and no
check's mark, refuses it and deletes nothing. Nothing else is written outside SCRATCH-FOLDER.

Usage: tests/scripts/check_scratch_folders.py SCRATCH-FOLDER
"""

import subprocess
import sys
from pathlib import Path

sys.dont_write_bytecode = True
from scratch import fresh_scratch  # noqa: E402  (beside this file)

SOURCE = Path(__file__).resolve().parent.parent.parent
SCRIPTS = SOURCE / "tests" / "scripts"
REFUSAL = "holds files and no check made it"

# Each script as its check calls it, with {victim} for the folder it would empty; {empty} is an
# empty folder, for a script that takes another folder first.
CALLS = {
    "build_elsewhere.cmake": ["cmake", f"-DSOURCE_DIR={SOURCE}", "-DWORK_DIR={victim}", "-DGENERATOR=Ninja",
                              "-DEXCLUDE_LABELS=none", "-P", f"{SCRIPTS}/build_elsewhere.cmake"],
    "build_preset.cmake": ["cmake", f"-DSOURCE_DIR={SOURCE}", "-DPRESET=release", "-DWORK_DIR={victim}/..",
                           "-P", f"{SCRIPTS}/build_preset.cmake"],
    "check_changelog.py": [f"{SCRIPTS}/check_changelog.py", f"{SOURCE}/cmake/release.cmake", "{victim}"],
    "check_documented_checks.cmake": ["cmake", f"-DDOCUMENT={SOURCE}/HACKING.md", f"-DCI_SCRIPT={SOURCE}/.ci/run",
                                      f"-DSOURCE_DIR={SOURCE}", "-DBUILD_DIR={empty}", "-DPRESET=none",
                                      "-DWORK_DIR={victim}", "-P", f"{SCRIPTS}/check_documented_checks.cmake"],
    "copy_source.cmake": ["cmake", f"-DFROM={SOURCE}", "-DTO={victim}", "-P", f"{SCRIPTS}/copy_source.cmake"],
    "check_checksums.py": [f"{SCRIPTS}/check_checksums.py", "{victim}"],
    "check_version_names.py": [f"{SCRIPTS}/check_version_names.py", "{victim}"],
    "check_startup.py": [f"{SCRIPTS}/check_startup.py", "{victim}"],
    "check_archives.py": [f"{SCRIPTS}/check_archives.py", "{victim}"],
    "check_bills_of_materials.py": [f"{SCRIPTS}/check_bills_of_materials.py", "{empty}", "{victim}"],
    "check_reproducible.sh": ["bash", f"{SCRIPTS}/check_reproducible.sh", "{empty}", "{victim}"],
    "check_hardening_catches.py": [f"{SCRIPTS}/check_hardening_catches.py", "{empty}", "{empty}/parent-demo", "c++",
                                   "ninja", "{victim}"],
}


def main():
    if len(sys.argv) != 2:
        print(f"usage: {sys.argv[0]} SCRATCH-FOLDER", file=sys.stderr)
        sys.exit(2)
    scratch = fresh_scratch(sys.argv[1])
    failures = []
    for name, call in CALLS.items():
        case = scratch / name
        victim, empty = case / "build", case / "empty"
        victim.mkdir(parents=True)
        empty.mkdir()
        (victim / "thesis.txt").write_text("years of work\n")
        result = subprocess.run([word.format(victim=victim, empty=empty) for word in call], stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT, text=True, timeout=300)
        left = sorted(path.name for path in victim.iterdir())
        said = " ".join(result.stdout.split())  # CMake folds its messages
        print(f"== {name}: status {result.returncode}, the folder holds {left}")
        if result.returncode == 0 or REFUSAL not in said or left != ["thesis.txt"] \
                or (victim / "thesis.txt").read_text() != "years of work\n":
            failures.append(f"{name} did not refuse the folder, or changed it:\n{result.stdout}")
    if failures:
        print("FAILED: " + "\n".join(failures), file=sys.stderr)
        sys.exit(1)
    print(f"each of the {len(CALLS)} scripts refused a folder no check made, and deleted nothing in it")


if __name__ == "__main__":
    main()
