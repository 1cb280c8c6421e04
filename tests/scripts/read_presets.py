#!/usr/bin/env python3
"""What the docs check (check_documented_checks.cmake) reads in CMakePresets.json, in the file's
order, one line each, its fields separated by blanks:

    test <test preset> <its configure preset>     each test preset people run (not hidden)
    cross <configure preset>                      each that inherits the hidden preset "cross"
    package <workflow> <each step's preset>...    each package workflow

Usage: tests/scripts/read_presets.py CMakePresets.json
"""

import json
import re
import sys
from pathlib import Path

presets = json.loads(Path(sys.argv[1]).read_text(encoding="utf-8"))
for test in presets["testPresets"]:
    if not test.get("hidden"):
        print("test", test["name"], test["configurePreset"])
for configure in presets["configurePresets"]:
    if configure.get("inherits") == "cross":
        print("cross", configure["name"])
for workflow in presets["workflowPresets"]:
    if re.match("package(-|$)", workflow["name"]):
        print("package", workflow["name"], *(step["name"] for step in workflow["steps"]))
