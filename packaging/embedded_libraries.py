#!/usr/bin/env python3
"""What the static program embeds: the libraries' definitions (embedded-libraries.json) and the list
that the build writes after each link (list-embedded-libraries.py), whose format is defined here
alone, one line per library, fields separated by single blanks:
  <library> <version> <binary package> <its version> <source package> <its version> <SPDX licence expression>
where a library's version is its binary package's without an epoch, Debian revision included.
Whether a library's source goes into Built-Using is the definitions' to say, by library.

Run by CPack's scripts, it prints the fields that name what the program contains:
  embedded_libraries.py debian-fields LIST SYSTEM
      the Debian control fields: Built-Using, where a library's definition asks for it, then
      Static-Built-Using, a line each
  embedded_libraries.py rpm-fields LIST
      the RPM's License, then its Provides, a line each
A list that is missing, names no library or holds a line that is not a library's fails, with status 1.
"""

import argparse
import json
import pathlib
import re
import sys
from typing import NamedTuple

DEFINITIONS = pathlib.Path(__file__).resolve().parent / "embedded-libraries.json"
LINE = re.compile(r"([^ ]+) ([^ ]+) ([^ ]+) ([^ ]+) ([^ ]+) ([^ ]+) ([^ ].*)")


class Definition(NamedTuple):
    name: str
    files: str  # the pattern of its files' names
    licence: str
    built_using: bool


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
    return [Definition(library["name"], library["files"], library["licence"], library["built-using"])
            for library in libraries if system in library["systems"]]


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


def main():
    parser = argparse.ArgumentParser(description="The fields that name what the static program contains.")
    commands = parser.add_subparsers(dest="command", required=True)
    debian = commands.add_parser("debian-fields")
    debian.add_argument("list")
    debian.add_argument("system")
    rpm = commands.add_parser("rpm-fields")
    rpm.add_argument("list")
    arguments = parser.parse_args()
    try:
        if arguments.command == "debian-fields":
            print(debian_fields(arguments.list, arguments.system), end="")
        else:
            print(*rpm_fields(arguments.list), sep="\n")
    except (ListError, OSError, UnicodeDecodeError) as error:
        sys.exit(str(error))


if __name__ == "__main__":
    main()
