#!/usr/bin/env python3
"""Validates each package's bill of materials (<package>.cdx.json) against CycloneDX's own JSON
schema, strictly: every rule of the schema, and each format the validator can check. The schema comes at test time from the CycloneDX project's package on the npm
registry, at the version and integrity pinned here, and nothing it refers to is fetched. Then plants
a fault in a copy of the host's .deb's bill of materials, one at a time, and sees the schema or the
package check (check_packages.py) refuse each.
Without npm, the registry or a validator (on Debian: apt-get install npm python3-jsonschema), the
check reports itself skipped, and fails where PARENT_DEMO_STRICT_CHECKS is 1. A package that npm
fetches but refuses, or whose integrity is not the pinned one, fails it. Nothing is written outside
SCRATCH-FOLDER.

Usage: tests/scripts/check_bills_of_materials.py PACKAGE-FOLDER SCRATCH-FOLDER
"""

import base64
import copy
import hashlib
import json
import os
import pathlib
import re
import subprocess
import sys
import tarfile
import warnings
from typing import Callable, NamedTuple

sys.dont_write_bytecode = True  # no __pycache__ left in the source tree
import check_packages  # noqa: E402  (beside this file: what a bill of materials must say of its package)
import targets  # noqa: E402  (check_packages puts releases/ on the path)
from check_packages import Failure, fail  # noqa: E402
from scratch import fresh_scratch  # noqa: E402

SCHEMA_PACKAGE = "@cyclonedx/cyclonedx-library@10.5.1"
SCHEMA_INTEGRITY = "sha512-qI9SP3s0OmEaRdNbdcvwJ3POKXtKX8EJJdmUqhil2TrUNA3xN20Yc8sM73LcnzRHfiFcJVEY0WOmfNj9ZktesA=="
# The schema and the two it refers to, by the address each reference names
SCHEMA = "package/res/schema/bom-1.6.SNAPSHOT.schema.json"
REFERRED = ("spdx.SNAPSHOT.schema.json", "jsf-0.82.SNAPSHOT.schema.json")


def skip(reason):
    if os.environ.get("PARENT_DEMO_STRICT_CHECKS") == "1":
        fail(f"PARENT_DEMO_STRICT_CHECKS is 1 and the bills of materials cannot be validated: {reason}")
    print(f"SKIPPED: the bills of materials are not validated: {reason}")
    sys.exit(0)


def schema_validator(scratch):
    """The validator of CycloneDX 1.6, from the pinned package."""
    try:
        import jsonschema
    except ImportError:
        skip("no jsonschema for this Python (apt-get install python3-jsonschema)")
    try:
        result = subprocess.run(["npm", "pack", "--ignore-scripts", "--pack-destination", str(scratch),
                                 SCHEMA_PACKAGE], cwd=scratch, capture_output=True, text=True,
                                env={**os.environ, "npm_config_cache": str(scratch / "npm-cache")})
    except FileNotFoundError:
        skip("no npm (apt-get install npm)")
    packed = list(scratch.glob("*.tgz"))
    # What the registry gave and npm refused is a fault; not reaching it at all, a missing tool.
    if re.search(r"^npm (ERR!|error) code EINTEGRITY$", result.stderr, re.MULTILINE):
        fail(f"npm refused what the registry gave for {SCHEMA_PACKAGE}:\n{result.stderr.strip()}")
    if result.returncode != 0 or len(packed) != 1:
        skip(f"npm cannot fetch {SCHEMA_PACKAGE}:\n{result.stderr.strip()}")
    data = packed[0].read_bytes()
    integrity = "sha512-" + base64.b64encode(hashlib.sha512(data).digest()).decode()
    if integrity != SCHEMA_INTEGRITY:
        fail(f"npm gave {SCHEMA_PACKAGE} with the integrity {integrity}, not the pinned {SCHEMA_INTEGRITY}")
    with tarfile.open(packed[0]) as archive:
        def member(name):
            return json.loads(archive.extractfile(name).read().decode("utf-8"))
        schema = member(SCHEMA)
        base = schema["$id"].rsplit("/", 1)[0]
        store = {f"{base}/{name}": member(f"package/res/schema/{name}") for name in REFERRED}

    def refuse(address):
        fail(f"the schema refers to {address}, which is not in {SCHEMA_PACKAGE}")
    with warnings.catch_warnings():  # newer jsonschema has another resolver; Debian 12's, this one
        warnings.simplefilter("ignore", DeprecationWarning)
        resolver = jsonschema.RefResolver(schema["$id"], schema, store=store,
                                          handlers={"http": refuse, "https": refuse})
    validator_class = jsonschema.validators.validator_for(schema)
    validator_class.check_schema(schema)
    print(f"CycloneDX 1.6's schema, from {SCHEMA_PACKAGE} ({integrity}), validated by jsonschema of "
          f"{pathlib.Path(jsonschema.__file__).parent}")
    return validator_class(schema, resolver=resolver, format_checker=jsonschema.FormatChecker())


def schema_errors(validator, document):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", DeprecationWarning)
        return [f"{'/'.join(map(str, error.absolute_path)) or '(the document)'}: {error.message}"
                for error in validator.iter_errors(document)]


# --- Faults planted in a copy of a bill of materials -------------------------------------------

def library(document, name):
    return next(component for component in document["components"] if component["name"] == name)


def without_library(document, name):
    document["components"].remove(library(document, name))
    dependencies = document["dependencies"]
    dependencies[:] = [entry for entry in dependencies if entry["ref"] != f"library:{name}"]
    dependencies[0]["dependsOn"].remove(f"library:{name}")


def program(document):
    return document["metadata"]["component"]["components"][0]


class Plant(NamedTuple):
    name: str
    plant: Callable[[dict], None]
    caught_by: str  # "schema", or "package" for the package check


PLANTS = [
    Plant("a wrong library version", lambda document: library(document, "glibc").update(version="2.36-9+deb12u1"),
          "package"),
    Plant("a missing component", lambda document: without_library(document, "libgcc"), "package"),
    Plant("a program hash that does not match the package",
          lambda document: program(document)["hashes"][0].update(content="0" * 64), "package"),
    Plant("a licence that is not the one in Debian's copyright file",
          lambda document: library(document, "glibc").update(licenses=[{"expression": "MIT"}]), "package"),
    Plant("a serial number not derived from what it describes",
          lambda document: document.update(serialNumber="urn:uuid:00000000-0000-0000-0000-000000000000"), "package"),
    Plant("a field the schema forbids", lambda document: library(document, "glibc").update(colour="blue"), "schema"),
    Plant("a library type the schema does not know", lambda document: library(document, "glibc").update(type="lib"),
          "schema"),
]


def check_plants(validator, packages, scratch, release):
    """Each plant is refused by what must catch it, which accepts the copy without a plant."""
    row = targets.target("release")
    deb = next(package.file for package in targets.packages_of(row, release.version) if package.kind == "deb")
    unpacked = scratch / "deb"
    check_packages.run(["dpkg-deb", "-x", packages / deb, unpacked])
    contents = check_packages.Contents(check_packages.debian_control_field(packages / deb, "Version"),
                                       check_packages.debian_control_field(packages / deb, "Architecture"),
                                       "/usr/bin/parent-demo", unpacked / "usr/bin/parent-demo")
    libraries = check_packages.embedded_libraries(row)
    expected = check_packages.expected_bill_of_materials(release, deb, "deb", contents, libraries)
    original = json.loads((packages / f"{deb}.cdx.json").read_text(encoding="utf-8"))

    def refusal(document, by):
        if by == "schema":
            errors = schema_errors(validator, document)
            return errors[0] if errors else None
        planted = scratch / f"planted-{deb}.cdx.json"
        planted.write_text(json.dumps(document, indent=2), encoding="utf-8")
        try:
            check_packages.expect_bill_of_materials(planted, expected)
        except Failure as failure:  # the lines that differ
            lines = str(failure).splitlines()
            return " ".join([line.strip() for line in lines if line[:1] in "+-" and line[:3] not in ("+++", "---")]
                            or lines[:1])
        return None

    for by in ("schema", "package"):
        if (reason := refusal(original, by)) is not None:
            fail(f"without a plant, the {by} check refuses {deb}.cdx.json: {reason}")
    for plant in PLANTS:
        document = copy.deepcopy(original)
        plant.plant(document)
        # Sealed anew, as a forger would, unless the plant is the seal: the other checks must catch it.
        if document["serialNumber"] == original["serialNumber"]:
            document["serialNumber"] = check_packages.serial_number(
                {key: value for key, value in document.items() if key != "serialNumber"})
        reason = refusal(document, plant.caught_by)
        if reason is None:
            fail(f"{plant.name}: the {plant.caught_by} check accepts it")
        print(f"{plant.name}: refused by the {plant.caught_by} check: {reason}")

    # The licence each gives is its library's definition's, which the package check holds to the
    # words of Debian's copyright file that give the library its licence.
    libstdcxx = next(library for library in libraries if library.name == "libstdc++")
    copyright_file = pathlib.Path(os.path.realpath(f"/usr/share/doc/{libstdcxx.package}/copyright"))
    unlisted = scratch / "copyright-without-libstdc++"
    unlisted.write_text(re.sub(r"^[ \t]+- libstdc\+\+-v3\n", "", copyright_file.read_text(encoding="utf-8"),
                               flags=re.MULTILINE), encoding="utf-8")
    for name, licence, file in (("a definition that gives libstdc++ glibc's licence", "LGPL-2.1-or-later",
                                 copyright_file),
                                ("a copyright file that lists libstdc++ among no runtime libraries", libstdcxx.licence,
                                 unlisted)):
        try:
            check_packages.expect_licence_in_debian_copyright(libstdcxx.name, licence, file)
        except Failure as failure:
            print(f"{name}: refused by the package check: {failure}")
            continue
        fail(f"{name}: the package check accepts it")


def main(arguments):
    if len(arguments) != 2 or not os.path.isdir(arguments[0]):
        print(f"usage: {sys.argv[0]} PACKAGE-FOLDER SCRATCH-FOLDER", file=sys.stderr)
        return 2
    os.environ["LC_ALL"] = "C"
    sys.stdout.reconfigure(line_buffering=True)
    packages, scratch = pathlib.Path(arguments[0]), fresh_scratch(arguments[1])
    release = targets.this_release()
    validator = schema_validator(scratch)
    for package in (package for row in targets.targets() for package in targets.packages_of(row, release.version)):
        path = packages / f"{package.file}{targets.BILL_OF_MATERIALS}"
        if not path.is_file():
            fail(f"no bill of materials beside {package.file}: {path}")
        document = check_packages.strict_json(path)
        errors = schema_errors(validator, document)
        if errors:
            fail(f"{path} is not valid CycloneDX 1.6:\n" + "\n".join(errors))
        print(f"valid CycloneDX 1.6: {path.name}")
    check_plants(validator, packages, scratch, release)
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main(sys.argv[1:]))
    except Failure as failure:
        sys.stdout.flush()
        print(f"FAILED: {failure}", file=sys.stderr)
        sys.exit(1)
