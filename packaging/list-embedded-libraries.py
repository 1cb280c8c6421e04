#!/usr/bin/env python3
"""Run after the static program's link: names, from the linker's map and dpkg's database, every
library whose code the link copied into the program, and gathers the notices that their licences
ask to ship with it. The one source of truth for what the program embeds: the Debian fields, the
notices and the package checks all derive from LIST.

Usage: list-embedded-libraries.py --map MAP --build-dir BUILD-TREE --system CMAKE_SYSTEM_NAME
                                  [--sysroot SYSROOT] [--objdump OBJDUMP --nm NM]
                                  --list LIST --notices NOTICES --full-texts FULL_TEXTS
LIST gets one line per library, in the format embedded_libraries.py defines. A library whose
definition gives its objects their own licences gets theirs: each object the link took from it is
known by the source file that its debug information names, which the target's OBJDUMP reads (and
its NM, where an archive holds two members of one name).
SYSROOT is the target's own libraries, as cmake/target-sysroots.py unpacked them with a dpkg
database of their own, which names the files the link took from there.
NOTICES gets NOTICE.txt and each source package's Debian copyright file (copyright-<source>.txt);
FULL_TEXTS gets common-licenses/<name>, the full texts those files point to, for the packages
that go to systems without /usr/share/common-licenses.
Without dpkg, or with a toolchain that no Debian package holds, it warns and writes nothing: the
program still builds for local use, and cpack refuses to package it (generator-settings.cmake).
Any other failure stops the build, with status 1.
"""

import argparse
import os
import pathlib
import re
import shutil
import subprocess
import sys

sys.dont_write_bytecode = True  # the build writes nothing into the source tree
import embedded_libraries  # noqa: E402  (the definitions and the list's format)

# What holds a sysroot to the .debs of Debian's archive that it was unpacked from.
SYSROOTS_TOOL = str(pathlib.Path(__file__).resolve().parent.parent / "cmake" / "target-sysroots.py")

NOTICE = """\
The parent-demo program is linked statically: it contains these libraries, built by Debian.

{listing}
Their copyright and licence terms are in the copyright files named above, beside this notice, as
Debian ships them. Where one points to /usr/share/common-licenses/<name>, a Debian system has the
full text there; other packages of parent-demo carry it beside this notice, in common-licenses/.
The GCC Runtime Library Exception is in the copyright file of GCC's source package.

Debian's archive keeps the source of each library at the version named above (apt-get source
<package>=<version>, or https://snapshot.debian.org/package/<package>/<version>/). parent-demo's
own source is its repository: to relink the program with a changed library, install that library
in place of Debian's and build the program from the source (cmake --workflow --preset package).
"""


class GiveUp(Exception):
    """Why the libraries cannot be named here: the program still builds, and is not packaged."""


def remove(path):
    if os.path.isdir(path) and not os.path.islink(path):
        shutil.rmtree(path)
    elif os.path.lexists(path):
        os.remove(path)


def used_files(link_map, build_dir):
    """What the link used: the archive members it pulled in, by archive, each with the symbol that
    pulled it in; and the objects it loaded whole. The start files it loads whole (crt1.o, crti.o,
    crtbegin.o and the like) come from the packages of those archives, and their names alone would
    misname one: riscv64's crti.o is GCC's, though glibc's crti.o shares its name. The published
    packages were named from the members alone; the objects loaded whole count only towards the
    licence of a library already named."""
    build_tree = pathlib.PurePath(os.path.normpath(build_dir))
    members, whole = {}, {}  # each once, in the map's order
    lines = [os.fsdecode(map_line) for map_line in pathlib.Path(link_map).read_bytes().splitlines()]
    for number, map_line in enumerate(lines):
        named = re.match(r"(/[^(]*[.]a)[(]([^)]*)[)]", map_line)
        loaded = re.fullmatch(r"LOAD (/.*)", map_line)
        if loaded and loaded.group(1).endswith(".a"):
            continue
        path = os.path.realpath((named or loaded).group(1)) if named or loaded else None
        if path is None or pathlib.PurePath(path).is_relative_to(build_tree):
            continue
        if loaded:
            whole[path] = None
            continue
        # The symbol ends the entry's line, or the next one where the names are long.
        reason = re.search(r" [(]([^()]*)[)]$", map_line) or (
            number + 1 < len(lines) and re.search(r"^\s+\S.* [(]([^()]*)[)]$", lines[number + 1]))
        members.setdefault(path, {})[(named.group(2), reason.group(1) if reason else None)] = None
    if not members:
        sys.exit(f"{link_map} names no library that the link used")
    return {path: list(taken) for path, taken in members.items()}, list(whole)


def object_sources(path, taken, objdump, nm):
    """The name each object the link took from an archive (or the object loaded whole) is known by:
    the source file that its debug information names, as the source package lays it out, or, for
    one that names none (an import library's stub), archive(member). Two members of one name (gdtoa's
    strtof.c and stdio's) are told apart by the symbol that pulled one in."""
    if not objdump or not nm:
        sys.exit(f"the licences of {path}'s objects are read from their debug information: give the target's "
                 "objdump and nm (--objdump, --nm)")
    untranslated = {**os.environ, "LC_ALL": "C"}  # reprotest varies the locale, and binutils speaks many
    dump = subprocess.run([objdump, "--dwarf=info", "--dwarf-depth=1", path], capture_output=True, text=True,
                          env=untranslated)
    if dump.returncode != 0:
        sys.exit(f"{objdump} cannot read {path}: {dump.stderr}")
    members = []  # [member, source], in the archive's order
    in_unit = False
    for dump_line in dump.stdout.splitlines():
        header = re.fullmatch(r"(\S.*?):\s+file format \S+", dump_line)
        if header:
            members.append([os.path.basename(header.group(1)), None])
        elif "(DW_TAG_compile_unit)" in dump_line and members:
            in_unit = members[-1][1] is None
        elif in_unit and (name := re.match(r"\s*<[0-9a-f]+>\s+DW_AT_name\s*:\s*(?:[(][^)]*[)]:\s*)?(\S.*)$",
                                           dump_line)):
            members[-1][1], in_unit = name.group(1), False
    defined = None
    names = []
    for member, symbol in taken or [(os.path.basename(path), None)]:
        found = [index for index, (name, _) in enumerate(members) if name == member]
        if len(found) > 1:
            if defined is None:
                listing = subprocess.run([nm, "--defined-only", path], capture_output=True, text=True,
                                         env=untranslated).stdout
                defined = [set(re.findall(r"^[0-9a-fA-F]* *[A-Za-z] (\S+)$", block, re.M))
                           for block in re.split(r"^\n(?=\S.*:$)", listing, flags=re.M) if block.strip()]
                if len(defined) != len(members):
                    sys.exit(f"{nm} and {objdump} do not agree on the members of {path}")
            found = [index for index in found if symbol in defined[index]]
        if len(found) != 1:
            sys.exit(f"cannot tell which member {member} of {path} the link took")
        source = members[found[0]][1]
        names.append(os.path.normpath(source) if source else f"{os.path.basename(path)}({member})")
    return names


def owning_libraries(used, system, sysroot, objdump, nm):
    """The libraries that own the files, sorted, each once; and each source package once, with the
    copyright file of a binary package of it."""
    taken, whole = used
    files = list(taken)
    # Which library each file of the toolchain belongs to, by its name (embedded-libraries.json).
    candidates = embedded_libraries.definitions(system)
    dpkg_query = shutil.which("dpkg-query")
    if not dpkg_query:
        raise GiveUp("there is no dpkg-query to ask which package holds each")
    # Files in the sysroot are named by its own database, as installed there; the rest by the host's.
    in_sysroot = [file for file in files if sysroot and pathlib.PurePath(file).is_relative_to(sysroot)]
    owners = []
    for root, asked in ((sysroot, in_sysroot), ("/", [file for file in files if file not in in_sysroot])):
        if not asked:
            continue
        database = [f"--admindir={root}/var/lib/dpkg"] if root != "/" else []
        inside = ["/" + str(pathlib.PurePath(file).relative_to(root)) for file in asked]
        search = subprocess.run([dpkg_query, *database, "--search", *inside], capture_output=True, text=True)
        if search.returncode != 0:
            raise GiveUp(f"no Debian package holds some of the toolchain's files: {search.stderr}")
        if root != "/":  # a sysroot's files are named for what the archive's signed packages hold
            verify = subprocess.run([sys.executable, SYSROOTS_TOOL, "--verify", root], capture_output=True, text=True)
            if verify.returncode != 0:
                sys.exit(verify.stderr.strip() or f"{SYSROOTS_TOOL} cannot verify {root}")
        owners += [(root, database, owner) for owner in search.stdout.split("\n")]

    libraries = set()
    copyright_of = {}  # source package: a copyright file that a binary package of it ships
    objects = {}  # library: the names of the objects the link took from it
    for root, database, owner in owners:
        owned = re.fullmatch(r"([^ :,]+(:[a-z0-9-]+)?): (/.*)", owner)
        if not owned:
            continue  # a diversion's note, or the last empty line
        package, path = owned.group(1), owned.group(3)
        name = os.path.basename(path)
        library = next((candidate for candidate in candidates if re.search(candidate.files, name)), None)
        if library is None:
            sys.exit(f"the link used {path} ({package}), which {embedded_libraries.DEFINITIONS} "
                     "does not attribute to a library: add it there")
        shown = subprocess.run([dpkg_query, *database, "--show",
                                "--showformat=${Package} ${Version} ${source:Package} ${source:Version}\n${Built-Using}",
                                package], capture_output=True, text=True)
        # A library's version is its package's, Debian revision included, which tells a security update
        # (2.36-9+deb12u15) from the release's first build (2.36-8cross1); an epoch says nothing more.
        fields = re.fullmatch(r"([^ ]+) (([0-9]+:)?(.+-[^-]+)) ([^ ]+) ([^ ]+)\n(.*)", shown.stdout)
        if shown.returncode != 0 or not fields:
            sys.exit(f"dpkg-query cannot describe {package}: {shown.stdout}")
        binary = fields.group(1)
        # Named by the source of its code, which Debian's security tracker knows, not the toolchain's.
        code = embedded_libraries.code_source(library, fields.group(5), fields.group(6), fields.group(7))
        if code is None:
            sys.exit(f"{package}, from Debian's source package {fields.group(5)}, names no one source of "
                     f"{library.name} ({library.source}) in its Built-Using: {fields.group(7) or 'none'}")
        source, source_version = code
        described = (library.name, fields.group(4), binary, fields.group(2), source, source_version)
        libraries.add(described)
        if library.objects:
            archive = os.path.join(root, path.lstrip("/"))
            objects.setdefault(described, []).extend(object_sources(archive, taken[archive], objdump, nm))
        copyright_of.setdefault(source, os.path.join(root, f"usr/share/doc/{binary}/copyright"))
    named = {}
    for described in libraries:
        library = next(candidate for candidate in candidates if candidate.name == described[0])
        if library.objects:
            for path in whole:
                if next((candidate for candidate in candidates if re.search(candidate.files, os.path.basename(path))),
                        None) == library:
                    objects[described] += object_sources(path, None, objdump, nm)
        try:
            licence = embedded_libraries.linked_licence(library, objects.get(described, []))
        except embedded_libraries.ListError as error:
            sys.exit(str(error))
        named[embedded_libraries.Library(*described, licence)] = None
    return sorted(named, key=embedded_libraries.line), copyright_of


def gather_notices(libraries, copyright_of, notices, full_texts):
    """The notices: each source package's copyright file as Debian ships it, the full texts it points
    to, and a short notice naming each library, its version, its source and how to relink."""
    listing = "".join(f"  {library.library} {library.version} ({library.licence})\n"
                      f"    from Debian's source package {library.source}, version {library.source_version}:\n"
                      f"    copyright-{library.source}.txt\n" for library in libraries)
    os.makedirs(notices, exist_ok=True)
    os.makedirs(os.path.join(full_texts, "common-licenses"), exist_ok=True)
    for source, shipped in copyright_of.items():
        copyright_file = os.path.realpath(shipped)
        if not os.path.exists(copyright_file):
            raise GiveUp(f"{shipped} is missing")
        shutil.copy(copyright_file, os.path.join(notices, f"copyright-{source}.txt"))
        text = pathlib.Path(copyright_file).read_bytes()
        for reference in re.findall(rb"/usr/share/common-licenses/[A-Za-z0-9.+_-]*[A-Za-z0-9+]", text):
            full_text = os.path.realpath(os.fsdecode(reference))  # GPL is GPL-3, and so on
            if not os.path.exists(full_text):
                raise GiveUp(f"{os.fsdecode(reference)}, which {copyright_file} names, is missing")
            shutil.copy(full_text, os.path.join(full_texts, "common-licenses", os.path.basename(full_text)))
    pathlib.Path(notices, "NOTICE.txt").write_text(NOTICE.format(listing=listing), encoding="utf-8", newline="\n")


def main():
    parser = argparse.ArgumentParser(description="Names the libraries linked into the static program.")
    for option in ("--map", "--build-dir", "--system", "--list", "--notices", "--full-texts"):
        parser.add_argument(option, required=True)
    parser.add_argument("--sysroot", default="")
    parser.add_argument("--objdump", default="")
    parser.add_argument("--nm", default="")
    arguments = parser.parse_args()
    unfinished = arguments.list + ".new"

    for path in (arguments.list, arguments.notices, arguments.full_texts):
        remove(path)  # nothing an earlier build named may outlive a failure
    try:
        libraries, copyright_of = owning_libraries(used_files(arguments.map, arguments.build_dir), arguments.system,
                                                   os.path.realpath(arguments.sysroot) if arguments.sysroot else "",
                                                   arguments.objdump, arguments.nm)
        pathlib.Path(unfinished).write_text("".join(embedded_libraries.line(library) + "\n" for library in libraries),
                                            encoding="utf-8", newline="\n")
        gather_notices(libraries, copyright_of, arguments.notices, arguments.full_texts)
    except GiveUp as reason:
        for path in (arguments.notices, arguments.full_texts, unfinished):
            remove(path)
        print(f"{sys.argv[0]}: warning: the libraries linked into the program cannot be named: {reason}. "
              "It runs, but cpack will not package it.", file=sys.stderr)
        return
    os.replace(unfinished, arguments.list)  # only once the notices are whole


if __name__ == "__main__":
    main()
