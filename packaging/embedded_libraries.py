#!/usr/bin/env python3
"""What the static program embeds: the libraries' definitions (embedded-libraries.json) and the list
that the build writes after each link (list-embedded-libraries.py), whose format is defined here
alone, one line per library, fields separated by single blanks:
  <library> <version> <binary package> <its version> <source package> <its version> <SPDX licence expression>
where a library's version is its binary package's without an epoch, Debian revision included, and
its licence is its definition's, or, where the definition gives its objects theirs, that of each
object the link took from it (linked_licence). Whether a library's source goes into Built-Using is
the definitions' to say, by library.

Run by CPack's scripts, it prints the fields that name what the program contains:
  embedded_libraries.py debian-fields LIST SYSTEM
      the Debian control fields: Built-Using, where a library's definition asks for it, then
      Static-Built-Using, a line each
  embedded_libraries.py rpm-fields LIST
      the RPM's License, then its Provides, a line each
  embedded_libraries.py bill-of-materials LIST PACKAGE KIND VERSION ARCHITECTURE STAGING EPOCH CMAKE-VERSION
      the package's software bill of materials, CycloneDX 1.6 JSON, on standard output: the package
      (its file's name; KIND: deb, rpm, tarball or zip; ARCHITECTURE as the package names it), the
      program inside it as CPack staged it in STAGING, and each library the program embeds; dated
      EPOCH, the release
A list that is missing, names no library or holds a line that is not a library's fails, with status 1.
"""

import argparse
import hashlib
import json
import pathlib
import re
import sys
import time
import urllib.parse
import uuid
from typing import NamedTuple

DEFINITIONS = pathlib.Path(__file__).resolve().parent / "embedded-libraries.json"
LINE = re.compile(r"([^ ]+) ([^ ]+) ([^ ]+) ([^ ]+) ([^ ]+) ([^ ]+) ([^ ].*)")


class Definition(NamedTuple):
    name: str
    files: str  # the pattern of its files' names
    licence: str  # None where its objects have their own
    built_using: bool
    source: str  # the pattern of the name of the Debian source package whose code it is
    objects: tuple = ()  # (the pattern of a Files: stanza, its licence), in the copyright file's order


class Library(NamedTuple):  # a line of the list
    library: str
    version: str
    binary: str
    binary_version: str
    source: str
    source_version: str
    licence: str


class ListError(Exception):
    pass


def definitions(system):
    """The libraries linked on that system, in the order their patterns are tried."""
    libraries = json.loads(DEFINITIONS.read_text(encoding="utf-8"))["libraries"]
    return [Definition(library["name"], library["files"], library.get("licence"), library["built-using"],
                       library["source"],
                       tuple((entry["files"], entry["licence"]) for entry in library.get("objects", [])))
            for library in libraries if system in library["systems"]]


def files_pattern(pattern):
    """A pattern of a copyright file's Files: field as a regular expression: * stands for any text,
    / included, and ? for one character."""
    return "".join(".*" if character == "*" else "." if character == "?" else re.escape(character)
                   for character in pattern)


def object_attributions(definition, name):
    """The places of the entries that give the object its licence: the last whose pattern matches it,
    as Debian's copyright format reads one, and any that names it alone. mingw-w64's names
    mingw_pformat.c under Lucent's terms before mingw_pformat.* gives it Keith Marshall's: it carries
    both notices."""
    matching = [place for place, (files, _) in enumerate(definition.objects)
                if re.fullmatch(files_pattern(files), name)]
    return sorted({matching[-1]} | {place for place in matching if definition.objects[place][0] == name}) \
        if matching else []


def linked_licence(definition, names):
    """The library's licence: its definition's, or the conjunction of the licences its objects' entries
    give the objects the link took, each licence once, in the order the entries first name them."""
    if not definition.objects:
        return definition.licence
    taken = set()
    for name in names:
        found = object_attributions(definition, name)
        if not found:
            raise ListError(f"the link took {name} from {definition.name}, to which no entry of its objects in "
                            f"{DEFINITIONS.name} gives a licence: add one")
        taken.update(definition.objects[place][1] for place in found)
    return " AND ".join(licence for licence in dict.fromkeys(licence for _, licence in definition.objects)
                        if licence in taken)


def code_source(definition, source, source_version, built_using):
    """(the Debian source package whose code the library is, its version): the package's own source
    where the definition names it, else the one its Built-Using names, as a cross or MinGW
    toolchain's package says which source it was built from (cross-toolchain-base 66 holds glibc
    2.36-8); None where neither is."""
    if re.search(definition.source, source):
        return source, source_version
    used = [(name, version) for name, version in re.findall(r"([a-z0-9][a-z0-9+.-]+) \(= ([^)]+)\)", built_using)
            if re.search(definition.source, name)]
    return used[0] if len(used) == 1 else None


def line(library):
    return " ".join(library)


def read(path):
    """The list's libraries, in its order; fails on a line that is not a library's, or on an empty
    list."""
    try:
        text = pathlib.Path(path).read_text(encoding="utf-8")
    except FileNotFoundError:
        raise ListError(f"no list of the libraries the program embeds, {path}: the build could not name "
                        "the libraries linked into the program (its warning says why)") from None
    libraries = []
    for text_line in text.splitlines():
        fields = LINE.fullmatch(text_line)
        if not fields:
            raise ListError(f"not a library's line in {path}: {text_line}")
        libraries.append(Library(*fields.groups()))
    if not libraries:
        raise ListError(f"{path} names no library")
    return libraries


def debian_fields(path, system):
    """The Debian control fields that name what the program contains: Static-Built-Using every source
    package of its code, Built-Using those of the libraries whose definition asks for it."""
    asking = {definition.name for definition in definitions(system) if definition.built_using}
    static_built_using, built_using = {}, {}  # each relation once, in the list's order
    for library in read(path):
        relation = f"{library.source} (= {library.source_version})"
        static_built_using[relation] = None
        if library.library in asking:
            built_using[relation] = None
    fields = f"Static-Built-Using: {', '.join(static_built_using)}\n"
    if built_using:
        fields = f"Built-Using: {', '.join(built_using)}\n" + fields
    return fields


def rpm_fields(path):
    """The RPM's License, our own part's (not chosen yet) and each embedded library's, each once; and
    its Provides, each library as RPM distributions name bundled code."""
    provides, licences = [], {}
    for library in read(path):
        provides.append(f"bundled({library.library}) = {library.version}")
        # AND binds more tightly than OR
        licences[f"({library.licence})" if " OR " in library.licence else library.licence] = None
    return f"LicenseRef-parent-demo-licence-not-chosen-yet AND {' AND '.join(licences)}", ", ".join(provides)


# What the packages are, for CycloneDX's Package URLs: neither is Debian's or a distribution's own,
# so each names the project as its vendor.
VENDOR = "parent-demo"
PROGRAM = re.compile(r"(usr/)?bin/parent-demo(\.exe)?")


def purl_part(text):
    return urllib.parse.quote(text, safe="")


def debian_release(os_release="/etc/os-release"):
    """The Debian release whose security data applies to the libraries: VERSION_ID of a Debian
    system (12, 13); None on testing and unstable, which name none, and off Debian."""
    fields = dict(re.findall(r'^([A-Z_]+)="?([^"\n]*)"?$', pathlib.Path(os_release).read_text(encoding="utf-8"), re.M))
    return fields.get("VERSION_ID") if fields.get("ID") == "debian" else None


def library_purl(library, release):
    """The Debian source package whose code it is, as Static-Built-Using names it and Debian's
    security tracker knows it, in the Debian release whose advisories apply."""
    distro = f"&distro=debian-{purl_part(release)}" if release else ""
    return f"pkg:deb/debian/{purl_part(library.source)}@{purl_part(library.source_version)}?arch=source{distro}"


def package_identity(file, kind, version, architecture):
    """(the version the package gives itself, its Package URL)."""
    if kind == "deb":
        return version, f"pkg:deb/{VENDOR}/parent-demo@{purl_part(version)}?arch={purl_part(architecture)}"
    if kind == "rpm":  # every release's RPM is its first build (Release: 1)
        return f"{version}-1", f"pkg:rpm/{VENDOR}/parent-demo@{purl_part(version)}-1?arch={purl_part(architecture)}"
    return version, f"pkg:generic/{VENDOR}/parent-demo@{purl_part(version)}?file_name={purl_part(file)}"


def staged_program(staging, kind):
    """(the program's path in the package, as an installed system or the archive names it; its file)."""
    staging = pathlib.Path(staging)
    found = [path for path in staging.rglob("*")
             if path.is_file() and PROGRAM.fullmatch(path.relative_to(staging).as_posix())]
    if len(found) != 1:
        raise ListError(f"not one program in {staging}: {', '.join(map(str, found)) or 'none'}")
    inside = found[0].relative_to(staging).as_posix()
    # CPack packs an archive's files in a folder named as the staging folder is
    return (f"/{inside}" if kind in ("deb", "rpm") else f"{staging.name}/{inside}"), found[0]


def bill_of_materials(path, file, kind, version, architecture, staging, epoch, cmake_version):
    """The CycloneDX 1.6 document, as text: its serial number is derived from all the rest, so the
    same package gives the same bytes."""
    package_version, purl = package_identity(file, kind, version, architecture)
    location, program = staged_program(staging, kind)
    libraries = sorted(read(path))  # by name
    refs = {library.library: f"library:{library.library}" for library in libraries}
    release = debian_release()
    # Scanners take the release from an operating-system component that the package depends on,
    # and that depends on the libraries, as their own documents link them.
    system = [{"type": "operating-system", "bom-ref": "operating-system", "name": "debian", "version": release}] \
        if release else []
    head = {"$schema": "http://cyclonedx.org/schema/bom-1.6.schema.json", "bomFormat": "CycloneDX",
            "specVersion": "1.6"}
    body = {
        "version": 1,
        "metadata": {
            "timestamp": time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(int(epoch))),
            "tools": {"components": [
                {"type": "application", "name": "cpack", "version": cmake_version},
                {"type": "application", "name": "parent-demo packaging/embedded_libraries.py", "version": version},
            ]},
            "component": {
                "type": "application", "bom-ref": "package", "name": "parent-demo", "version": package_version,
                "purl": purl,
                "properties": [{"name": "parent-demo:package:file", "value": file},
                               {"name": "parent-demo:package:kind", "value": kind},
                               {"name": "parent-demo:package:architecture", "value": architecture}],
                "components": [{
                    "type": "application", "bom-ref": "program", "name": "parent-demo", "version": version,
                    "hashes": [{"alg": "SHA-256", "content": hashlib.sha256(program.read_bytes()).hexdigest()}],
                    "evidence": {"occurrences": [{"location": location}]},
                }],
            },
        },
        # A library is named by its code's source package, as scanners look advisories up; the
        # library and the binary package that held it are properties, which they do not read.
        "components": system + [{
            "type": "library", "bom-ref": refs[library.library], "name": library.source,
            "version": library.source_version, "purl": library_purl(library, release),
            "licenses": [{"expression": library.licence}],
            "properties": [{"name": "parent-demo:library", "value": library.library},
                           {"name": "parent-demo:library:binary-package", "value": library.binary},
                           {"name": "parent-demo:library:binary-package:version", "value": library.binary_version}],
        } for library in libraries],
        "dependencies": [{"ref": "package", "dependsOn": ["operating-system", "program"] if release else ["program"]}]
                        + ([{"ref": "operating-system", "dependsOn": list(refs.values())}] if release else [])
                        + [{"ref": "program", "dependsOn": list(refs.values())}]
                        + [{"ref": ref, "dependsOn": []} for ref in refs.values()],
    }
    serial = uuid.uuid5(uuid.NAMESPACE_URL, json.dumps({**head, **body}, sort_keys=True, separators=(",", ":")))
    return json.dumps({**head, "serialNumber": f"urn:uuid:{serial}", **body}, indent=2) + "\n"


def main():
    parser = argparse.ArgumentParser(description="The fields that name what the static program contains.")
    commands = parser.add_subparsers(dest="command", required=True)
    debian = commands.add_parser("debian-fields")
    debian.add_argument("list")
    debian.add_argument("system")
    rpm = commands.add_parser("rpm-fields")
    rpm.add_argument("list")
    sbom = commands.add_parser("bill-of-materials")
    for argument in ("list", "package", "kind", "version", "architecture", "staging", "epoch", "cmake_version"):
        sbom.add_argument(argument)
    arguments = parser.parse_args()
    try:
        if arguments.command == "debian-fields":
            print(debian_fields(arguments.list, arguments.system), end="")
        elif arguments.command == "bill-of-materials":
            print(bill_of_materials(arguments.list, arguments.package, arguments.kind, arguments.version,
                                    arguments.architecture,
                                    arguments.staging, arguments.epoch, arguments.cmake_version),
                  end="")
        else:
            print(*rpm_fields(arguments.list), sep="\n")
    except (ListError, OSError, UnicodeDecodeError) as error:
        sys.exit(str(error))


if __name__ == "__main__":
    main()
