#!/usr/bin/env python3
"""Checks the packages that the package workflows write.

Their checksums, the Debian packages' and the RPMs' fields and files and what lintian and rpmlint
say of them, the tarballs' and the zip's files, every archive's headers, and that the program
unpacked from each runs under its target's emulator and the manual page shows. Nothing is installed
into the system: each package is unpacked into a scratch folder, and the host's RPM installed into a
scratch root (as root only; otherwise that part reports itself skipped). The .debs' ar, and the gzip
and tar of the .debs and the tarballs, manual pages and changelogs included, are read by archives.py
(tarfile and zlib), a package before any tool unpacks it: it refuses what no packing tool of ours
writes, and reads no more than a package of ours can hold.

Usage: tests/scripts/check_packages.py PACKAGE-FOLDER [PRESET...]
  PRESET: a preset of the table of targets (cmake/targets.txt); by default every one, each of whose
  packages must be there.
A failure prints "FAILED: ..." on standard error and exits with status 1; a usage error exits with 2.
"""

import collections
import difflib
import hashlib
import json
import os
import pathlib
import re
import shutil
import stat
import struct
import subprocess
import sys
import tarfile
import tempfile
import time
import urllib.parse
import uuid
import zipfile
from typing import NamedTuple

SCRIPTS = pathlib.Path(__file__).resolve().parent
PROJECT = SCRIPTS.parent.parent
EMBEDDED_LIBRARIES = PROJECT / "packaging" / "embedded-libraries.json"
RPMLINT_CONFIGURATION = PROJECT / "packaging" / "rpm" / "rpmlint.toml"

sys.dont_write_bytecode = True  # a check writes nothing into the source tree, not even __pycache__
sys.path.insert(0, str(PROJECT / "releases"))
import targets  # noqa: E402  (the one list of the packages' names)
sys.path.insert(0, str(SCRIPTS))
import archives  # noqa: E402  (the one reader of the packages' ar, gzip and tar)


class Failure(Exception):
    """What the check found wrong: printed as the FAILED line."""


def fail(message):
    raise Failure(message)


def run(command, *, stdin=None, cwd=None, binary=False, failure=None, quiet_errors=False):
    """The command's standard output; its failure is the check's, with `failure` as the message."""
    try:
        result = subprocess.run([str(part) for part in command], input=stdin, cwd=cwd, capture_output=True,
                                check=False)
    except OSError as error:
        fail(failure or f"cannot run {command[0]}: {error}")
    if result.returncode != 0:
        errors = "" if quiet_errors else result.stderr.decode(errors="replace")
        fail(failure or f"{' '.join(map(str, command))} failed ({result.returncode}):\n{errors}".rstrip())
    return result.stdout if binary else result.stdout.decode(errors="replace")


def run_shown(what, command):
    """Runs a command whose report is part of the check's own (the CMake scripts)."""
    result = subprocess.run([str(part) for part in command], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                            check=False)
    output = result.stdout.decode(errors="replace").rstrip("\n")
    if result.returncode != 0:
        fail(f"{what} ({result.returncode}):\n{output}")
    if output:
        print(output)


def literal(text):
    """An extended regular expression that matches the text alone, as a message shows it."""
    return re.sub(r"[][.+*?(){}|^$\\]", r"\\\g<0>", text)


def expect_match(name, value, pattern):
    """The value of a field or tag must match the pattern; the first line of it is shown."""
    if not re.search(pattern, value):
        fail(f"{name} is '{value}'; expected it to match '{pattern}'")
    print(f"{name}: {value.split(chr(10))[0]}")


def differences(expected, actual):
    """What one list has that the other lacks, counting repeats: "missing: ...; extra: ..."."""
    missing = collections.Counter(expected) - collections.Counter(actual)
    extra = collections.Counter(actual) - collections.Counter(expected)
    return "; ".join(f"{word}: {', '.join(sorted(counter.elements()))}"
                     for word, counter in (("missing", missing), ("extra", extra)) if counter)


def utc(seconds):
    return time.strftime("%Y-%m-%dT%H:%M:%S", time.gmtime(seconds))


# --- The archives' entries, as every package has them -------------------------------------------

class Entry(NamedTuple):
    path: str  # folders end with "/"
    mode: str  # the permission bits as ls shows them: rw-r--r--
    owner: str  # as tar --list --verbose shows it: the names where the archive has them, else numbers
    time: str  # UTC, YYYY-MM-DDTHH:MM:SS


def in_name_order(paths):
    """As GNU tar's --sort=name stores them, a folder just before what it holds: "/" ranks lowest."""
    return sorted(set(paths), key=lambda path: path.replace("/", "\x01").encode())


def entries_for(files):
    """The files and every folder above each, as archive entries."""
    paths = set()
    for file in files:
        parts = file.split("/")
        paths.update("/".join(parts[:depth]) + "/" for depth in range(1, len(parts)))
        paths.add(file)
    return in_name_order(paths)


def expect_entries(what, entries, expected, entry_time):
    """The entries must be exactly the expected ones, in that order; each owned by root by number
    and not by name, mode 755 (folders and programs) or 644, dated the release date."""
    actual = [entry.path for entry in entries]
    if actual != expected:
        difference = differences(expected, actual)
        if not difference:
            place = next(index for index, (ours, theirs) in enumerate(zip(actual, expected)) if ours != theirs)
            difference = f"the same entries, not in name order: {actual[place]} where {expected[place]} belongs"
        fail(f"{what}: the entries, in order, differ ({difference}); expected:\n" + "\n".join(expected)
             + "\ngot:\n" + "\n".join(actual))
    wrong = []
    for entry in entries:
        mode = "rwxr-xr-x" if entry.path.endswith("/") or re.search(r"/bin/[^/]+$", entry.path) else "rw-r--r--"
        if entry.mode != mode:
            wrong.append(f"{entry.path}: mode {entry.mode}, expected {mode}")
        if entry.owner != "0/0":
            wrong.append(f"{entry.path}: owner {entry.owner}, expected 0/0 (root, by number alone)")
        if entry.time != entry_time:
            wrong.append(f"{entry.path}: time {entry.time}, expected {entry_time}")
    if wrong:
        fail(f"{what}: entries not as every package has them:\n" + "\n".join(wrong))
    print(f"{what}: {len(entries)} entries in name order, root's, conventional modes, dated {entry_time}")


# What a package's gzip streams may hold, uncompressed: many times what they do, and no bomb.
TAR_LIMIT = 32 << 20  # the largest tar of the packages holds 2.2 MiB
SMALL_FILE_LIMIT = 1 << 20  # a manual page, a changelog


def gunzipped_tar(what, package, member, tar):
    """Writes the tar archive that a gzip stream of the package holds (an ar member of it, or all of
    it where member is None) to the file tar, and returns its entries as Python's tarfile reads
    them, after archives.py's checks."""
    with open(package, "rb") as source, open(tar, "wb") as sink:
        if member is not None:
            source.seek(member.offset)
        archives.gunzip(what, source, member and member.size, sink, TAR_LIMIT)
    return archives.tar_entries(what, tar)


def tar_entry(info):
    """An entry as expect_entries reads it: the owner's names where the archive has them."""
    owner = f"{info.uname or info.uid}/{info.gname or info.gid}"
    mode = stat.filemode(stat.S_IFREG | info.mode & 0o7777)[1:]
    return Entry(archives.entry_path(info), mode, owner, utc(int(info.mtime)))


def expect_plain_gzip(what, path):
    """What a small gzip file holds, read as archives.gunzip reads every gzip stream of the packages:
    no builder's file name or clock in its header (gzip -n), whole, nothing after it."""
    return archives.gunzip_small(what, path, SMALL_FILE_LIMIT)


TAR_HEADER_FIELDS = ("name", "mode", "uid", "gid", "size", "mtime", "type", "linkname", "uname", "gname",
                     "devmajor", "devminor")


def header_differences(start, archive, canonical):
    """The runs of bytes in which the 512-byte headers at `start` of two archives differ, with both
    values: what shows where tarfile reads both alike (a ustar magic, a field's spelling)."""
    blocks = []
    for path in (archive, canonical):
        with open(path, "rb") as file:
            file.seek(start)
            blocks.append(file.read(512))
    ours, theirs = blocks
    # tarfile reads a GNU and a POSIX header alike; the magic, where its frombuf looks, tells them apart.
    formats = [{tarfile.GNU_MAGIC: "GNU", tarfile.POSIX_MAGIC: "POSIX (ustar or pax)"}.get(block[257:265], "v7")
               for block in blocks]
    kind = f"a {formats[0]} header where GNU tar writes a {formats[1]} one; " if formats[0] != formats[1] else ""
    runs = []
    for index in (index for index in range(512) if ours[index:index + 1] != theirs[index:index + 1]):
        if runs and index - runs[-1][1] <= 4:
            runs[-1][1] = index
        else:
            runs.append([index, index])
    return kind + ", ".join(f"bytes {first}-{last} of it {ours[first:last + 1]!r} where GNU tar writes "
                     f"{theirs[first:last + 1]!r}" for first, last in runs)


def where_in_tar(offset, ours, theirs, archive, canonical):
    """Names the entry whose header or data a byte of the archive belongs to and, in a header, each
    field tarfile reads otherwise in GNU tar's archive, with both values; else the bytes there."""
    for index, entry in enumerate(ours):
        if entry.offset <= offset < entry.offset_data:
            other = theirs[index] if index < len(theirs) else None
            fields = [f"{field} {getattr(entry, field)!r} where GNU tar writes {getattr(other, field, None)!r}"
                      for field in TAR_HEADER_FIELDS if getattr(entry, field) != getattr(other, field, None)]
            block = offset - (offset - entry.offset) % 512
            return f"in the header of {archives.entry_path(entry)}: " + (
                ", ".join(fields) or header_differences(block, archive, canonical))
        if entry.offset_data <= offset < entry.offset_data + (entry.size + 511) // 512 * 512:
            return f"in the data of {archives.entry_path(entry)}"
    sizes = os.path.getsize(archive), os.path.getsize(canonical)
    return f"past its entries (the archive has {sizes[0]} bytes, GNU tar's {sizes[1]})"


def first_difference(first, second):
    """The offset of the first byte where two files differ, or None where they do not."""
    with open(first, "rb") as one, open(second, "rb") as other:
        offset = 0
        while True:
            ours, theirs = one.read(archives.CHUNK), other.read(archives.CHUNK)
            if ours != theirs:
                return offset + next((index for index, (a, b) in enumerate(zip(ours, theirs)) if a != b),
                                     min(len(ours), len(theirs)))
            if not ours:
                return None
            offset += len(ours)


def expect_canonical_tar(what, archive, entries, scratch):
    """The tar archive is exactly what GNU tar writes with the packages' options from what it holds,
    so no header field escapes the checks: no owner but 0, by number and by name, no pax header
    (which would carry the builder's access and change times), entries in name order."""
    folder = scratch / "canonical-tar"
    shutil.rmtree(folder, ignore_errors=True)
    (folder / "tree").mkdir(parents=True)
    root = archives.entry_path(entries[0]).rstrip("/") or "." if entries else "."
    # Not --same-owner: the owner is given anew below, and an ordinary user could not set it.
    run(["tar", "--extract", f"--file={archive}", f"--directory={folder / 'tree'}", "--same-permissions",
         "--numeric-owner"])
    canonical = folder / "canonical.tar"
    run(["tar", "--create", f"--file={canonical}", "--sort=name", "--format=gnu", "--owner=0", "--group=0",
         "--numeric-owner", root], cwd=folder / "tree")
    offset = first_difference(archive, canonical)
    if offset is not None:
        where = where_in_tar(offset, entries, archives.tar_entries(f"GNU tar's {what}", canonical), archive, canonical)
        fail(f"{what}: its tar headers are not those GNU tar writes for the packages (--format=gnu, owner and "
             f"group 0 by number, name order): byte {offset} differs, {where}")
    shutil.rmtree(folder)


def zip_entries(path):
    """A zip's entries as expect_entries reads them. A zip stores no owner: an entry with none (no
    extra field, where Info-ZIP keeps one), in the central directory and in its local header, is
    given as 0/0."""
    entries = []
    with zipfile.ZipFile(path) as archive, open(path, "rb") as raw:
        for info in archive.infolist():
            raw.seek(info.header_offset)
            local_header = raw.read(30)
            if local_header[:4] != b"PK\3\4":
                fail(f"{path}: no local header for {info.filename} at byte {info.header_offset}")
            local_extra = struct.unpack("<28xH", local_header)[0]
            owner = "0/0"
            if info.extra or local_extra:
                owner = f"extra-field-of-{len(info.extra)}-bytes"
                if local_extra != len(info.extra):
                    owner += f"-and-{local_extra}-in-its-local-header"
            if info.create_system == 3:  # Unix
                mode = stat.filemode(info.external_attr >> 16)[1:]
            else:
                mode = f"none (made on system {info.create_system}, not Unix)"
            entries.append(Entry(info.filename, mode, owner, "%04d-%02d-%02dT%02d:%02d:%02d" % info.date_time))
    return entries


def rpm_entries(package):
    listing = run(["rpm", "--query", "--package", "--queryformat",
                   "[%{FILEMODES:perms}\t%{FILEUSERNAME}/%{FILEGROUPNAME}\t%{FILEMTIMES}\t%{FILENAMES}\n]", package])
    entries = []
    for line in listing.splitlines():
        mode, owner, mtime, path = line.split("\t")
        # rpm names the owner, root, where the archives give its number
        entries.append(Entry(path + "/" if mode.startswith("d") else path, mode[1:],
                             "0/0" if owner == "root/root" else owner, utc(int(mtime))))
    return entries


# --- What the program contains, asked of the target's compiler and of dpkg ----------------------

# Each library's licence, and the words of Debian's copyright file of its source that give the library
# that licence, in the free-form files of glibc (before Debian 13) and GCC and in the machine-readable
# ones: the definitions must name that licence, and the file must still say so. A library with no
# entry here cannot be checked, and fails. Each pattern reads a stanza or list a whole line at a
# time, and a line only one way, so a file that no longer matches fails at once.
GCC_RUNTIME_LIBRARY = (r"^The following runtime libraries are licensed under the terms of the\nGNU General Public "
                       r"License \(v3 or later\) with version 3\.1 of the GCC\nRuntime Library Exception \(included "
                       r"in this file\):\n\n(?:[ \t][^\n]*\n)*?[ \t]+- {}(?:[ (][^\n]*)?\n")
# A machine-readable file's stanza whose Files field names the files and whose License is the licence;
# a line of blanks alone ends a stanza, as an empty one does.
LINE_IN_STANZA = r"[ \t]*[^ \t\n][^\n]*\n"
FILES_STANZA = (r"^Files:(?: {0}\n| [^\n]*\n(?:" + LINE_IN_STANZA + r")*?[ \t]+{0}\n)(?:" + LINE_IN_STANZA
                + r")*?License: {1}\n")
LICENCE_IN_DEBIAN_COPYRIGHT = {
    "glibc": ("LGPL-2.1-or-later", [
        r"Most of the GNU C library is under the following copyright:\s+Copyright \(C\) [^\n]*\s+The GNU C Library is "
        r"free software; you can redistribute it and/or\s+modify it under the terms of the GNU Lesser General "
        r"Public\s+License as published by the Free Software Foundation; either\s+version 2\.1 of the License, or "
        r"\(at your option\) any later version\.|" + FILES_STANZA.format(r"\*", r"LGPL-2\.1\+")]),
    "libstdc++": ("GPL-3.0-or-later WITH GCC-exception-3.1", [GCC_RUNTIME_LIBRARY.format(r"libstdc\+\+-v3")]),
    "libgcc": ("GPL-3.0-or-later WITH GCC-exception-3.1", [GCC_RUNTIME_LIBRARY.format("libgcc")]),
    "libssp": ("GPL-3.0-or-later WITH GCC-exception-3.1", [GCC_RUNTIME_LIBRARY.format("libssp")]),
}


def expect_licence_in_debian_copyright(name, licence, copyright_file):
    """The library's licence is the one its Debian copyright file gives it; its source goes into
    Built-Using exactly where the licence is of the GPL family with no exception (what Debian's
    policy asks of a statically linked library). Returns whether it does."""
    if name not in LICENCE_IN_DEBIAN_COPYRIGHT:
        fail(f"the check cannot find {name}'s licence in a Debian copyright file")
    given, words = LICENCE_IN_DEBIAN_COPYRIGHT[name]
    if licence != given:
        fail(f"{EMBEDDED_LIBRARIES.name} gives {name} the licence {licence}; Debian's copyright file of it, "
             f"{copyright_file}, gives {given}")
    text = copyright_file.read_text(encoding="utf-8", errors="replace")
    for passage in words:
        if not re.search(passage, text, re.MULTILINE):
            fail(f"Debian's copyright file of {name}, {copyright_file}, no longer gives it {given} in the words "
                 f"the check knows: {passage}")
    return asks_for_source(licence)


def asks_for_source(licence):
    """Whether a term of the licence is of the GPL family with no exception."""
    terms = re.split(r"\s+(?:AND|OR)\s+", licence.replace("(", "").replace(")", ""))
    return any(re.match(r"L?GPL-", term) and " WITH " not in term for term in terms)


# --- A library whose files have licences of their own, object by object --------------------------

# The SPDX identifier of each licence that a machine-readable Debian copyright file gives the source
# of an object that a library linked object by object contributes; LicenseRef- where SPDX's list
# (spdx-license-ids 3.0.23, as Debian's nodejs ships it) has none. A licence named otherwise fails.
SPDX_OF_DEBIAN_LICENCE = {
    "ZPL-2.1": "ZPL-2.1",
    "public-domain": "LicenseRef-public-domain",
    "Lucent": "LicenseRef-Lucent",
    "David-Gay": "LicenseRef-David-Gay",
    "Keith-Marshall": "LicenseRef-Keith-Marshall",
    "expat": "MIT",
    "BSD-3-clause": "BSD-3-Clause",
}
# The program the check links for itself, as the release presets compile and link it for MinGW-w64
# (BUILDING.md, Hardening), with the libraries CMake gives every link there, in its order, which
# decides whose import stub the link takes where two import libraries have one for a symbol.
OWN_LINK = ["-std=c++20", "-O3", "-DNDEBUG", "-D_FORTIFY_SOURCE=2", "-fstack-protector-strong",
            f"-I{PROJECT / 'src'}", str(PROJECT / "src" / "main.cpp"), "-static", "-Wl,--gc-sections",
            *(f"-l{library}" for library in ("kernel32", "user32", "gdi32", "winspool", "shell32", "ole32", "oleaut32",
                                             "uuid", "comdlg32", "advapi32"))]


class LinkedObject(NamedTuple):
    where: str  # archive(member), or the object loaded whole
    name: str  # as the definitions know it: its source, or archive(member) where it names none
    dll: str  # an import library's stub's DLL, whose module-definition file is its source; else None


def copyright_stanzas(copyright_file):
    """A machine-readable copyright file's Files: stanzas, in its order: (the patterns, the licence
    named on the License: line)."""
    stanzas = []
    for paragraph in re.split(r"\n[ \t]*\n", copyright_file.read_text(encoding="utf-8", errors="replace")):
        files = re.search(r"^Files:((?:[^\n]*)(?:\n[ \t]+[^\n]*)*)", paragraph, re.MULTILINE)
        licence = re.search(r"^License: *([^\n]*?) *$", paragraph, re.MULTILINE)
        if files and licence:
            stanzas.append((files.group(1).split(), licence.group(1)))
    return stanzas


def pattern_matches(pattern, path):
    """Whether a pattern of a Files: field matches the file: * any text, / too; ? one character."""
    return re.fullmatch("".join({"*": ".*", "?": "."}.get(part, re.escape(part)) for part in pattern), path)


def stanzas_giving(stanzas, path):
    """The places of the stanzas that give a file its licence, as the copyright format reads them:
    the last that matches it; and any that names the file itself, as mingw-w64's names
    mingw_pformat.c among Lucent's files before mingw_pformat.* gives it Keith Marshall's terms: its
    source carries both notices."""
    matching = [place for place, (patterns, _) in enumerate(stanzas)
                if any(pattern_matches(pattern, path) for pattern in patterns)]
    return sorted({matching[-1], *(place for place in matching if path in stanzas[place][0])}) if matching else []


def module_definition_files(stanzas, dll):
    """Where a DLL's module-definition file may be, in mingw-w64's folders for them, and any file a
    stanza names for it by its own name (moldname-msvcrt.def)."""
    named = {pattern for patterns, _ in stanzas for pattern in patterns
             if re.fullmatch(rf"mingw-w64-crt/[^/*?]+/{re.escape(dll)}([-_][^/*?]*)?\.def(\.in)?", pattern)}
    return sorted(named | {f"mingw-w64-crt/{folder}/{dll}.{suffix}" for folder in ("lib-common", "lib64")
                           for suffix in ("def", "def.in")})


def object_dump(objdump, path):
    """Each object in an archive (or the object itself), in its order: (its name, the source file its
    debug information names or None, the symbols it defines, whether it has an import table's
    sections), as the target's objdump reads a PE object."""
    dump = run([objdump, "--section-headers", "--syms", "--dwarf=info", "--dwarf-depth=1", path])
    objects = []
    for block in re.split(r"^(?=\S[^\n]*:\s+file format )", dump, flags=re.MULTILINE)[1:]:
        name = os.path.basename(block.split(":", 1)[0])
        unit = re.search(r"\(DW_TAG_compile_unit\)\n(?:[ \t]+<[^\n]*\n)*?[ \t]+<[0-9a-f]+>\s+DW_AT_name\s*:"
                         r"\s*(?:\([^)\n]*\):\s*)?([^\n]*\S)", block)
        defined = set(re.findall(r"^\[ *[0-9]+\]\(sec +[1-9][0-9]*\)[^\n]*\(scl +2\) \(nx [0-9]+\) 0x[0-9a-f]+ (\S+)$",
                                 block, re.MULTILINE))
        objects.append((name, unit.group(1) if unit else None, defined, bool(re.search(r"^ +[0-9]+ \.idata\$", block,
                                                                                      re.MULTILINE))))
    return objects


LINKED_OBJECTS = {}  # by preset: one link each, however many libraries ask


def linked_objects(row, scratch):
    """What the target's link takes from each library that the definitions give its objects'
    licences, as the map of the check's own link of the program shows it: every archive member, and
    every object loaded whole, that such a library owns by its file's name. The link is made in a
    folder of the scratch folder, removed once read. Not the build's map: whatever the build got
    wrong, it would agree with. An object is known by the source file its debug information names;
    an import library's stub, which names none and has an import table's sections, by the
    module-definition file of its DLL."""
    definitions = [library for library in json.loads(EMBEDDED_LIBRARIES.read_text(encoding="utf-8"))["libraries"]
                   if row.system in library["systems"]]
    if not any("objects" in library for library in definitions):
        return {}
    if row.preset in LINKED_OBJECTS:
        return LINKED_OBJECTS[row.preset]
    folder = pathlib.Path(scratch) / f"{row.preset}-own-link"
    folder.mkdir()
    run([row.compiler, *OWN_LINK, f"-Wl,-Map={folder / 'program.map'}", "-o", folder / "program.exe"],
        failure=f"{row.compiler} cannot link the program in the check's scratch folder")
    text = (folder / "program.map").read_text(encoding="utf-8", errors="replace")
    shutil.rmtree(folder)
    included = text[text.index("Archive member included"):text.index("\nMemory Configuration")]
    # archive(member), then the file that referred to it and the symbol, on the same line or the next
    members = re.findall(r"^(/[^(\n]*\.a)\(([^)\n]+)\)\s+[^\n]*? \(([^()\n]+)\)$", included, re.MULTILINE)
    whole = [path for path in re.findall(r"^LOAD (/\S+)$", text, re.MULTILINE) if not path.endswith(".a")]
    objdump = f"{row.triplet}-objdump"
    dumps, linked = {}, {}
    for archive, member, symbol in [(path, None, None) for path in whole] + members:
        path = os.path.realpath(archive)
        owner = next((library for library in definitions if re.search(library["files"], os.path.basename(path))), None)
        if owner is None or "objects" not in owner:
            continue
        if path not in dumps:
            dumps[path] = object_dump(objdump, path)
        candidates = [entry for entry in dumps[path] if member is None or entry[0] == member]
        if len(candidates) > 1:  # two of one name: the one that defines what the link looked for
            candidates = [entry for entry in candidates if symbol in entry[2]]
        if len(candidates) != 1:
            fail(f"the check cannot tell which {member} of {path} its own link took, for {symbol}")
        name, source, _, import_table = candidates[0]
        where = f"{os.path.basename(path)}({name})" if member else path
        if source:
            source = os.path.normpath(source)
            if not re.fullmatch(r"[^/.][^/]*(/[^/]+)+", source):
                fail(f"{where}'s debug information names {source}, not a file of its source package")
            linked.setdefault(owner["name"], []).append(LinkedObject(where, source, None))
        elif import_table and member:
            dll = re.fullmatch(r"lib(.+)\.a", os.path.basename(path)).group(1)
            linked.setdefault(owner["name"], []).append(LinkedObject(where, where, dll))
        else:
            fail(f"{where} names no source file in its debug information and is no import library's stub: the check "
                 "cannot tell its licence")
    LINKED_OBJECTS[row.preset] = linked
    return linked


def expect_object_licences(definition, objects, copyright_file):
    """The library's licence, from the objects the link takes: each object's is the one Debian's
    copyright file gives its source, as SPDX names it, and must be the one the definitions give it;
    the library's is theirs, each once, in the order of the file's stanzas that give them. And each
    entry of the definitions must be a stanza's pattern, with that stanza's licence, in the words of
    the file."""
    name = definition["name"]
    text = copyright_file.read_text(encoding="utf-8", errors="replace")
    debian_name = {spdx: debian for debian, spdx in SPDX_OF_DEBIAN_LICENCE.items()}
    for entry in definition["objects"]:
        if entry["licence"] not in debian_name:
            fail(f"{EMBEDDED_LIBRARIES.name} gives {name}'s files {entry['files']} the licence {entry['licence']}, "
                 "which the check knows no Debian name of")
        if not re.search(FILES_STANZA.format(re.escape(entry["files"]), re.escape(debian_name[entry["licence"]])), text,
                         re.MULTILINE):
            fail(f"{EMBEDDED_LIBRARIES.name} gives {name}'s files {entry['files']} the licence {entry['licence']}; "
                 f"Debian's copyright file of it, {copyright_file}, has no Files: stanza naming {entry['files']} "
                 f"with License: {debian_name[entry['licence']]}")
    if not objects:
        fail(f"the check's own link takes nothing from {name}")
    stanzas = copyright_stanzas(copyright_file)
    entries = [([entry["files"]], entry["licence"]) for entry in definition["objects"]]
    given = {}  # the place of the stanza that gives a licence first: how many objects have it
    for linked in objects:
        sources = module_definition_files(stanzas, linked.dll) if linked.dll else [linked.name]
        # each source, the stanzas that give it its licence and their patterns that match it
        giving = {source: [(place, [pattern for pattern in stanzas[place][0] if pattern_matches(pattern, source)])
                           for place in stanzas_giving(stanzas, source)] for source in sources}
        licences = {tuple(stanzas[place][1] for place, _ in found) for found in giving.values()}
        if len(licences) != 1 or not next(iter(licences)):
            fail(f"Debian's copyright file of {name}, {copyright_file}, gives {linked.where} no one licence: "
                 + "; ".join(f"{source}: {', '.join(stanzas[place][1] for place, _ in found) or 'none'}"
                             for source, found in giving.items()))
        places = giving[sources[0]]
        unknown = [stanzas[place][1] for place, _ in places if stanzas[place][1] not in SPDX_OF_DEBIAN_LICENCE]
        if unknown:
            fail(f"Debian's copyright file of {name} gives {linked.where} ({sources[0]}) the licence {unknown[0]}, "
                 "of which the check knows no SPDX identifier: add it to SPDX_OF_DEBIAN_LICENCE")
        wanted = sorted({SPDX_OF_DEBIAN_LICENCE[stanzas[place][1]] for place, _ in places})
        defined = sorted({entries[place][1] for place in stanzas_giving(entries, linked.name)})
        if defined != wanted:
            fail(f"{EMBEDDED_LIBRARIES.name} gives {linked.where} ({linked.name}) of {name} the licence "
                 f"{' AND '.join(defined) or 'none'}; Debian's copyright file of it, {copyright_file}, gives "
                 f"{sources[0]} {' AND '.join(wanted)} ("
                 + "; ".join(f"Files: {' '.join(patterns)}, License: {stanzas[place][1]}" for place, patterns in places)
                 + ")")
        for place, licence in ((place, stanzas[place][1]) for place, _ in places):
            first = next(earlier for earlier, (_, other) in enumerate(stanzas) if other == licence)
            given[first] = given.get(first, 0) + 1
    licence = " AND ".join(SPDX_OF_DEBIAN_LICENCE[stanzas[place][1]] for place in sorted(given))
    print(f"{name}: {len(objects)} objects of the check's own link, each with the licence Debian's copyright file "
          f"gives its source: " + ", ".join(f"{SPDX_OF_DEBIAN_LICENCE[stanzas[place][1]]} {given[place]}"
                                            for place in sorted(given)))
    return licence


class Library(NamedTuple):
    name: str
    package: str  # the binary package that holds its sample file
    source: str
    source_version: str
    version: str  # the binary package's version without epoch, Debian revision included
    licence: str
    built_using: bool
    binary_version: str  # the binary package's version as dpkg gives it


def target_sysroot(row):
    """For a Linux cross target, the sysroot of its architecture's own C and C++ libraries that
    cmake/target-sysroots.py made (with its dpkg database), or None where the archive serves the
    architecture none and the target links its cross toolchain's own; else None."""
    if row.system != "Linux" or not row.emulator:
        return None
    sysroot = targets.sysroot(row)
    multiarch = run([row.compiler, "-print-multiarch"]).strip()
    gcc_major = run([row.compiler, "-dumpversion"]).strip()
    if (sysroot / "var/lib/dpkg/status").is_file() and (sysroot / f"usr/lib/{multiarch}/libc.a").is_file() \
            and (sysroot / f"usr/lib/gcc/{row.triplet}/{gcc_major}/libstdc++.a").is_file():
        # Each file as the archive's signed .debs hold it.
        verified = subprocess.run([sys.executable, str(PROJECT / "cmake" / "target-sysroots.py"), "--verify",
                                   str(sysroot)], capture_output=True, text=True)
        if verified.returncode != 0:
            fail(f"{verified.stderr.strip()} {row.preset}")
        return sysroot
    if (sysroot / "unserved").is_file():  # a note of the tool's own, which it holds to its forms
        verified = subprocess.run([sys.executable, str(PROJECT / "cmake" / "target-sysroots.py"), "--verify",
                                   str(sysroot)], capture_output=True, text=True)
        if verified.returncode != 0:
            fail(f"{verified.stderr.strip()} {row.preset}")
        return None
    fail(f"no sysroot of {row.debian}'s own libraries for GCC {gcc_major} in {sysroot}, which {row.preset} links: "
         f"run cmake/target-sysroots.py {row.preset}")


def embedded_libraries(row, scratch):
    """Each library packaging/embedded-libraries.json names for the target's system, found through its
    sample file, which every static link of a C++ program takes, in the target's compiler; its
    versions are dpkg's, not the build's, and its licence that of its Debian copyright file, or, where
    the definitions give its objects theirs, that of each object the check's own link (in the
    scratch folder) takes from it.
    A Linux cross target with a sysroot must take every library from it, as its dpkg database names
    them."""
    libraries = []
    sysroot = target_sysroot(row)
    prefixes = []
    if sysroot:
        multiarch = run([row.compiler, "-print-multiarch"]).strip()
        gcc_dir = sysroot / f"usr/lib/gcc/{row.triplet}/{run([row.compiler, '-dumpversion']).strip()}"
        prefixes = [f"--sysroot={sysroot}", f"-B{gcc_dir}/", f"-B{sysroot}/usr/lib/{multiarch}/"]
    for library in json.loads(EMBEDDED_LIBRARIES.read_text(encoding="utf-8"))["libraries"]:
        if row.system not in library["systems"]:
            continue
        printed = run([row.compiler, *prefixes, f"-print-file-name={library['sample']}"],
                      failure=f"{row.compiler} has no {library['sample']}").strip()
        path = os.path.realpath(printed)
        if not os.path.isabs(printed) or not os.path.isfile(path):
            fail(f"{row.compiler} has no {library['sample']}")
        root, database = pathlib.Path("/"), []
        if sysroot:
            if not pathlib.Path(path).is_relative_to(os.path.realpath(sysroot)):
                fail(f"{row.preset}'s compiler takes {library['sample']} from {path}, outside its sysroot {sysroot}")
            root, database = sysroot, [f"--admindir={sysroot}/var/lib/dpkg"]
            path = "/" + str(pathlib.Path(path).relative_to(os.path.realpath(sysroot)))
        owners = run(["dpkg-query", *database, "--search", path], failure=f"no Debian package holds {path}",
                     quiet_errors=True)
        # "package[:architecture][, package...]: path" a line, and diversions' notes
        found = [line.split(": ", 1)[0].split(", ")[0] for line in owners.splitlines()
                 if ": " in line and not line.startswith("diversion ")]
        if not found:
            fail(f"no Debian package holds {path}")
        package = found[0]
        version, source, source_version, built_using = run(
            ["dpkg-query", *database, "--show",
             "--showformat=${Version}\n${source:Package}\n${source:Version}\n${Built-Using}\n", package]
        ).split("\n")[:4]
        # A cross or MinGW toolchain's package is built from another source's code, as its Built-Using says.
        if not re.search(library["source"], source):
            used = [relation for relation in built_using.split(", ") if re.search(library["source"], relation.split(" ")[0])]
            if len(used) != 1 or not re.fullmatch(r"[^ ]+ \(= [^ )]+\)", used[0]):
                fail(f"{package} ({source}) names no one source of {library['name']} in its Built-Using: {built_using}")
            source, source_version = re.fullmatch(r"([^ ]+) \(= ([^ )]+)\)", used[0]).groups()
        without_epoch = version.split(":", 1)[-1]
        copyright_file = pathlib.Path(os.path.realpath(root / f"usr/share/doc/{package.split(':')[0]}/copyright"))
        if not copyright_file.is_file():
            fail(f"no Debian copyright file of {package}, to check {library['name']}'s licence against")
        if "objects" in library:
            objects = linked_objects(row, scratch).get(library["name"], [])
            licence = expect_object_licences(library, objects, copyright_file)
            built_using = asks_for_source(licence)
        else:
            licence = library["licence"]
            built_using = expect_licence_in_debian_copyright(library["name"], licence, copyright_file)
        if library["built-using"] != built_using:
            fail(f"{EMBEDDED_LIBRARIES.name} says {library['name']}'s source goes into Built-Using: "
                 f"{str(library['built-using']).lower()}; its licence, {licence}, says {str(built_using).lower()}")
        libraries.append(Library(library["name"], package.split(":")[0], source, source_version, without_epoch,
                                 licence, built_using, version))
    if not libraries:
        fail(f"{EMBEDDED_LIBRARIES} names no library for {row.system}")
    return libraries


# NOTICE.txt's words around its list of libraries, as a reader is to see them.
NOTICE_OPENING = "The parent-demo program is linked statically: it contains these libraries, built by Debian.\n\n"
NOTICE_CLOSING = """
Their copyright and licence terms are in the copyright files named above, beside this notice, as
Debian ships them. Where one points to /usr/share/common-licenses/<name>, a Debian system has the
full text there; other packages of parent-demo carry it beside this notice, in common-licenses/.
The GCC Runtime Library Exception is in the copyright file of GCC's source package.

Debian's archive keeps the source of each library at the version named above (apt-get source
<package>=<version>, or https://snapshot.debian.org/package/<package>/<version>/). parent-demo's
own source is its repository: to relink the program with a changed library, install that library
in place of Debian's and build the program from the source (cmake --workflow --preset package).
"""


def expected_notice(libraries):
    """The whole NOTICE.txt: nothing may be added, and no library named otherwise."""
    listing = "".join(f"  {library.name} {library.version} ({library.licence})\n"
                      f"    from Debian's source package {library.source}, version {library.source_version}:\n"
                      f"    copyright-{library.source}.txt\n"
                      for library in sorted(libraries, key=lambda library: library.name))
    return NOTICE_OPENING + listing + NOTICE_CLOSING


def expect_notices(libraries, doc, full_texts):
    """NOTICE.txt names each library the program contains with its licence and its source package's
    version, and each source package's Debian copyright file is there as Debian ships it; with
    full_texts, so is every licence text those files point to. Returns the files expected there."""
    notice = doc / "NOTICE.txt"
    if not notice.is_file():
        fail(f"no NOTICE.txt in {doc}")
    text = notice.read_text(encoding="utf-8", errors="replace")
    expected = {"NOTICE.txt"}
    if text != expected_notice(libraries):
        fail("NOTICE.txt is not the expected text:\n" + "".join(difflib.unified_diff(
            expected_notice(libraries).splitlines(keepends=True), text.splitlines(keepends=True),
            "expected", "NOTICE.txt")))
    for library in libraries:
        named = re.search(rf"^  {re.escape(library.name)} {re.escape(library.version)} \((.*)\)$", text,
                          re.MULTILINE)
        if not named:
            fail(f"NOTICE.txt does not name {library.name} {library.version}")
        if named.group(1) != library.licence:
            fail(f"NOTICE.txt gives {library.name} the licence '{named.group(1)}', not the one "
                 f"{EMBEDDED_LIBRARIES.name} gives it, '{library.licence}'")
        if f"source package {library.source}, version {library.source_version}:" not in text:
            fail(f"NOTICE.txt does not give {library.name}'s source, {library.source} {library.source_version}")
        shipped = pathlib.Path(f"/usr/share/doc/{library.package}/copyright")
        copyright_file = pathlib.Path(os.path.realpath(shipped))
        if not copyright_file.is_file():
            fail(f"no {shipped} on this machine, to compare {library.name}'s notice with")
        name = f"copyright-{library.source}.txt"
        if not (doc / name).is_file():
            fail(f"no copyright file of {library.name} ({name}) in {doc}")
        if (doc / name).read_bytes() != copyright_file.read_bytes():
            fail(f"{name} is not {copyright_file}")
        expected.add(name)
        if not full_texts:
            continue
        references = set(re.findall(r"/usr/share/common-licenses/[A-Za-z0-9.+_-]*[A-Za-z0-9+]",
                                    copyright_file.read_text(encoding="latin-1")))
        for reference in sorted(references):
            full_text = pathlib.Path(os.path.realpath(reference))  # GPL is GPL-3, and so on
            copy = doc / "common-licenses" / full_text.name
            if not full_text.is_file() or not copy.is_file() or copy.read_bytes() != full_text.read_bytes():
                fail(f"{doc}/common-licenses/ lacks {full_text}, to which {library.name}'s copyright file points")
            expected.add(f"common-licenses/{full_text.name}")
    if any("GCC-exception" in library.licence for library in libraries):
        if not any(b"GCC RUNTIME LIBRARY EXCEPTION" in path.read_bytes() for path in doc.glob("copyright-*.txt")):
            fail(f"no copyright file in {doc} gives the GCC Runtime Library Exception")
    return sorted(expected)


# --- The checks of each kind of package ---------------------------------------------------------

class Contents(NamedTuple):  # what a package's bill of materials describes, as the package gives it
    version: str
    architecture: str
    location: str  # the program's path in it
    program: pathlib.Path  # unpacked


class Context(NamedTuple):
    packages: pathlib.Path
    scratch: pathlib.Path
    release: targets.Release
    entry_time: str


def expect_checksum(package):
    """The .sha256 beside it verifies."""
    if not package.is_file():
        fail(f"no {package}")
    result = subprocess.run(["sha256sum", "--check", "--strict", f"{package.name}.sha256"], cwd=package.parent,
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, check=False)
    report = result.stdout.decode(errors="replace").rstrip()
    if result.returncode != 0:
        fail(f"the checksum of {package} does not verify against {package.name}.sha256:\n{report}")
    print(report)


def check_program(context, row, program, system="Linux"):
    """Six lines under the target's emulator."""
    run_shown(f"{program} under {row.emulator or 'no emulator'} does not do as it must",
              ["cmake", f"-DPROGRAM={program}", f"-DWORK_DIR={context.scratch}", f"-DLAUNCHER={row.emulator}",
               f"-DTARGET_SYSTEM={system}", "-P", SCRIPTS / "check_output.cmake"])


def check_unpacked_tree(context, row, prefix):
    """The program is static or static-pie (an ELF program with no program interpreter and no
    shared library, ELF's own names), stripped of its symbol table, and runs; man shows the page."""
    program = prefix / "bin" / "parent-demo"
    headers = run(["readelf", "--wide", "--program-headers", "--dynamic", "--section-headers", program],
                  failure=f"readelf cannot read the packaged program {program}")
    if re.search(r"\bINTERP\b|\(NEEDED\)", headers):
        fail(f"the packaged program is not statically linked: {program}")
    if ".symtab" in headers:
        fail(f"the packaged program is not stripped: {program}")
    check_program(context, row, program)
    page = prefix / "share" / "man" / "man1" / "parent-demo.1.gz"
    text = expect_plain_gzip(f"the manual page {page}", page).decode(errors="replace")
    page_date = "\n".join(re.findall(r"^\.TH [^ ]* [0-9] ([^ ]*) ", text, re.MULTILINE))
    page_version = "\n".join(re.findall(r'^\.TH .*"parent\\-demo ([^"]*)"', text, re.MULTILINE))
    if page_date != context.release.date:
        fail(f"the manual page is dated '{page_date}', not {context.release.date}")
    if page_version != context.release.version:
        fail(f"the manual page gives version '{page_version}', not {context.release.version}")
    run_shown("man does not show the manual page",
              ["cmake", f"-DMAN_DIR={prefix / 'share' / 'man'}", f"-DEXPECTED={page}", "-P",
               SCRIPTS / "man_shows_page.cmake"])


# A Debian package's own members, as binutils' deterministic mode writes them, in dpkg's order.
DEB_MEMBERS = ("debian-binary", "control.tar.gz", "data.tar.gz")


def expect_deb_members(deb, members):
    """Each of DEB_MEMBERS once, in order, nothing else: mode 644, owned by root, dated 0."""
    kinds = {}
    for member in members:
        kind = member.name.split(".")[0]  # control.tar.gz and control.tar.xz are both the control archive
        if kind in kinds:
            fail(f"{deb}: a second {kind} member, {member.name}, after {kinds[kind]}")
        kinds[kind] = member.name
    names = [member.name for member in members]
    if names != list(DEB_MEMBERS):
        fail(f"{deb}: its ar members are {', '.join(names)}; expected {', '.join(DEB_MEMBERS)}, in that order")
    wrong = [f"{member.name} mode {member.mode & 0o7777:o}, owner {member.uid}/{member.gid}, dated {member.mtime}"
             for member in members if (member.mode & 0o7777, member.uid, member.gid, member.mtime) != (0o644, 0, 0, 0)]
    if wrong:
        fail(f"{deb}: its ar members are not mode 644, root's, dated 0: {'; '.join(wrong)}")


def debian_control_field(deb, field):
    return run(["dpkg-deb", "--field", deb, field]).rstrip("\n")


def check_debian_package(context, row, deb, libraries):
    version = context.release.version
    unpacked = context.scratch / f"{row.preset}-deb"
    print(f"== {deb}")
    expect_checksum(deb)
    # Read by the check's own reader before any tool unpacks it: its members, and the tar archive
    # each of the two gzip streams holds, into the scratch folder.
    members = archives.ar_members(str(deb), deb)
    expect_deb_members(deb, members)
    tars = {}
    for member in members[1:]:
        tar = context.scratch / f"{row.preset}-{member.name.removesuffix('.gz')}"
        tars[member.name] = (tar, gunzipped_tar(f"{deb} ({member.name})", deb, member, tar))
    fields = (("Package", "^parent-demo$"), ("Version", f"^{literal(version)}$"),
              ("Architecture", f"^{literal(row.debian)}$"), ("Section", "^utils$"),
              ("Maintainer", r"^[^<]+ <[^@ ]+@[^> ]+>$"), ("Description", r"^[^\n]+\n [^\n]+"),
              # The release binary is static, so what dpkg-shlibdeps found for it is nothing.
              ("Depends", "^$"))
    for field, pattern in fields:
        expect_match(field, debian_control_field(deb, field), pattern)
    # What the program contains, by source package and exact version, as this machine's toolchain
    # gives it; Built-Using keeps the sources whose licence asks for it (embedded-libraries.json).
    static_built_using = sorted({f"{library.source} (= {library.source_version})" for library in libraries})
    value = debian_control_field(deb, "Static-Built-Using")
    if sorted(value.split(", ") if value else []) != static_built_using:
        fail(f"Static-Built-Using is '{value}'; the link used:\n" + "\n".join(static_built_using))
    print(f"Static-Built-Using: {', '.join(static_built_using)}")
    built_using = sorted({f"{library.source} (= {library.source_version})" for library in libraries
                          if library.built_using})
    value = debian_control_field(deb, "Built-Using")
    if sorted(value.split(", ") if value else []) != built_using:
        fail(f"Built-Using is '{value}'; expected '{', '.join(built_using)}', the sources of the libraries whose "
             "licence asks for it")
    print(f"Built-Using: {value}")

    run(["dpkg-deb", "-x", deb, unpacked])
    doc = "./usr/share/doc/parent-demo/"
    notices = expect_notices(libraries, unpacked / doc, full_texts=False)
    for what, member, files in (
            (f"{deb} (control)", "control.tar.gz", ["./control", "./md5sums"]),
            (str(deb), "data.tar.gz",
             ["./usr/bin/parent-demo", "./usr/share/man/man1/parent-demo.1.gz", f"{doc}changelog.gz",
              "./usr/share/lintian/overrides/parent-demo"] + [doc + notice for notice in notices])):
        tar, entries = tars[member]
        expect_entries(what, [tar_entry(entry) for entry in entries], entries_for(files), context.entry_time)
        expect_canonical_tar(what, tar, entries, context.scratch)
    check_unpacked_tree(context, row, unpacked / "usr")

    # The copyright file waits for the owner's choice of a licence. The one override gives the reason
    # for the static link, under lintian's tag for this link: a static-pie program is an ELF shared
    # object to it. A lintian that does not know Debian policy's Static-Built-Using yet (Debian 12's)
    # names it unknown.
    header = run(["readelf", "--file-header", unpacked / "usr/bin/parent-demo"])
    link_tag = "shared-library-lacks-prerequisites" if re.search(r"Type: +DYN", header) else "statically-linked-binary"
    try:
        known_fields = pathlib.Path("/usr/share/lintian/data/fields/binary-fields").read_text().splitlines()
    except OSError:
        known_fields = []
    unknown_field = [] if "Static-Built-Using" in known_fields else ["W: parent-demo: unknown-field Static-Built-Using"]
    expected_report = ["E: parent-demo: no-copyright-file", *unknown_field,
                       f"O: parent-demo: {link_tag} [usr/bin/parent-demo]"]
    # lintian leaves temporary files behind: they go to the scratch folder. Only lintian's: Wine, for
    # one, keeps the caller's temporary folder, where its runs stood proven.
    temporary = context.scratch / "lintian-tmp"
    temporary.mkdir(exist_ok=True)
    result = subprocess.run(["lintian", "--pedantic", "--display-info", "--show-overrides", str(deb)],
                            env={**os.environ, "TMPDIR": str(temporary)},
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, check=False)
    report = [line for line in result.stdout.decode(errors="replace").splitlines() if not line.startswith("N:")]
    if report != expected_report:
        fail(f"lintian on {deb} expected:\n" + "\n".join(expected_report) + "\nit says:\n" + "\n".join(report))
    print(f"lintian: no-copyright-file{', unknown-field Static-Built-Using' if unknown_field else ''} and the "
          f"override of {link_tag} alone")

    changelog = unpacked / doc / "changelog.gz"
    expect_plain_gzip(f"the Debian changelog {changelog}", changelog)
    if run(["dpkg-parsechangelog", "-l", changelog, "-S", "Version"]).strip() != version:
        fail(f"the Debian changelog's version is not {version}")
    changelog_date = time.strftime("%Y-%m-%d", time.gmtime(
        int(run(["dpkg-parsechangelog", "-l", changelog, "-S", "Timestamp"]))))
    if changelog_date != context.release.date:
        fail(f"the Debian changelog is dated {changelog_date}, not {context.release.date}")
    return Contents(debian_control_field(deb, "Version"), debian_control_field(deb, "Architecture"),
                    "/usr/bin/parent-demo", unpacked / "usr/bin/parent-demo")


def rpm_tag(package, tag):
    return run(["rpm", "--query", "--package", "--queryformat", f"%{{{tag}}}", package])


def rpm_version_order(first, second):
    """rpm's ordering of two versions: -1, 0 or 1."""
    return int(run(["rpm", "--eval", f"%{{lua:print(rpm.vercmp('{first}', '{second}'))}}"]))


def check_rpm(context, row, package, libraries):
    version, release = context.release.version, context.release
    deb = context.packages / next(made.file for made in targets.packages_of(row, version) if made.kind == "deb")
    unpacked = context.scratch / f"{row.preset}-rpm"
    debian_tree = context.scratch / f"{row.preset}-rpm-deb"  # what the RPM is compared with
    print(f"== {package}")
    expect_checksum(package)
    # rpm reads a path as a pattern and takes its quotes away: it is given a link in the scratch
    # folder instead, named as the package is.
    link = context.scratch / "rpm-packages" / package.name
    link.parent.mkdir(exist_ok=True)
    link.symlink_to(package.resolve())
    package = link
    for tag, pattern in (("NAME", "^parent-demo$"), ("VERSION", f"^{literal(version)}$"),
                         ("ARCH", f"^{literal(row.rpm)}$")):
        expect_match(tag, rpm_tag(package, tag), pattern)
    named = run(["rpm", "--query", "--package", "--queryformat", "%{NAME}-%{VERSION}-%{RELEASE}.%{ARCH}.rpm", package])
    if package.name != named:
        fail(f"{package} is not named name-version-release.architecture.rpm after its own header")
    # Between releases, rpm orders the version after the release and before the next, as dpkg does.
    released = version.split("+")[0]
    if version != released:
        next_patch = re.sub(r"[0-9]+$", lambda patch: str(int(patch.group()) + 1), released)
        if rpm_version_order(version, released) != 1 or rpm_version_order(version, next_patch) != -1:
            fail(f"rpm does not order {version} between {released} and {next_patch}")
    # The summary, the description and the packager are the Debian package's.
    summary, *description = debian_control_field(deb, "Description").split("\n")
    description = "\n".join("" if line == " ." else line.removeprefix(" ") for line in description)
    for tag, expected, what in (("SUMMARY", summary, "summary is not the Debian package's"),
                                ("DESCRIPTION", description, "description is not the Debian package's"),
                                ("PACKAGER", debian_control_field(deb, "Maintainer"),
                                 "packager is not the Debian package's maintainer")):
        if rpm_tag(package, tag) != expected:
            fail(f"the RPM's {what}")
    # Our own part's licence is not chosen yet; the libraries copied into the program have theirs,
    # each named as a bundled library: those the notice gives each library, each once, in its order.
    run(["dpkg-deb", "-x", deb, debian_tree])
    notice = (debian_tree / "usr/share/doc/parent-demo/NOTICE.txt").read_text(errors="replace")
    licences = []
    for licence in re.findall(r"^  [^ ]* [^ ]* \((.*)\)$", notice, re.MULTILINE):
        licence = f"({licence})" if " OR " in licence else licence
        if licence not in licences:
            licences.append(licence)
    if not licences:
        fail("the Debian package's NOTICE.txt names no licence")
    expect_match("LICENSE", rpm_tag(package, "LICENSE"),
                 f"^{literal(' AND '.join(['LicenseRef-parent-demo-licence-not-chosen-yet', *licences]))}$")
    # Each library the program contains, at the version the link used, and nothing more.
    own = re.compile(rf"^parent-demo(\([^)]*\))? = {literal(version)}-")
    provides = sorted(line for line in run(["rpm", "-qp", "--provides", package]).splitlines() if not own.match(line))
    expected_provides = sorted(f"bundled({library.name}) = {library.version}" for library in libraries)
    if provides != expected_provides:
        fail(f"the RPM provides ({differences(expected_provides, provides)}):\n" + "\n".join(provides)
             + "\nexpected, from the toolchain here:\n" + "\n".join(expected_provides))
    print(f"Provides: {', '.join(provides)}")
    # Static: nothing required but what rpm itself provides.
    requires = [line for line in run(["rpm", "-qp", "--requires", package]).splitlines()
                if not line.startswith("rpmlib(")]
    if requires:
        fail("the static program's RPM requires more than rpm itself:\n" + "\n".join(requires))
    # Made on no builder's clock or host: the release date, every file's time too.
    expect_match("BUILDTIME", rpm_tag(package, "BUILDTIME"), f"^{release.epoch}$")
    if rpm_tag(package, "BUILDHOST") == os.uname().nodename:
        fail("the RPM names the builder's host")
    expect_match("BUILDHOST", rpm_tag(package, "BUILDHOST"), "^reproducible$")
    # The changelog of this version, dated the release, with the Debian changelog's entries.
    if time.strftime("%Y-%m-%d", time.gmtime(int(rpm_tag(package, "CHANGELOGTIME")))) != release.date:
        fail(f"the RPM's changelog is not dated {release.date}")
    if f" - {version}-" not in rpm_tag(package, "CHANGELOGNAME"):
        fail(f"the RPM's changelog is not of version {version}")
    debian_changes = expect_plain_gzip("the Debian changelog", debian_tree / "usr/share/doc/parent-demo/changelog.gz")
    changes = []
    for line in debian_changes.decode(errors="replace").splitlines():
        if line.startswith("  * "):
            changes.append("- " + line[4:])
        elif line.startswith("    "):
            changes.append("  " + line[4:])
    if rpm_tag(package, "CHANGELOGTEXT").rstrip("\n") != "\n".join(changes).rstrip("\n"):
        fail("the RPM's changelog entries are not the Debian changelog's")

    # The files and the package's own folders alone (the others are the system's), owned by root with
    # the Debian package's modes, dated the release.
    print(run(["rpm", "-qplv", package]).rstrip())
    unpacked.mkdir(parents=True)
    with open(package, "rb") as source:
        archive = run(["rpm2archive", "-"], stdin=source.read(), binary=True)
    run(["tar", "-xzf", "-", "-C", unpacked], stdin=archive)
    doc = "/usr/share/doc/parent-demo/"
    notices = expect_notices(libraries, unpacked / doc.strip("/"), full_texts=True)
    expect_entries(str(package), rpm_entries(package),
                   in_name_order(["/usr/bin/parent-demo", "/usr/share/man/man1/parent-demo.1.gz", doc,
                                  f"{doc}common-licenses/"] + [doc + notice for notice in notices]),
                   context.entry_time)
    report = subprocess.run(["rpmlint", "--config", str(RPMLINT_CONFIGURATION), str(package)], stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, check=False).stdout.decode(errors="replace")
    if re.search(r": [EW]: ", report) or " 0 errors, 0 warnings" not in report:
        fail(f"rpmlint on {package} reports what packaging/rpm/rpmlint.toml does not accept:\n{report}")
    print("rpmlint: nothing but what packaging/rpm/rpmlint.toml accepts")
    if (debian_tree / "usr/bin/parent-demo").read_bytes() != (unpacked / "usr/bin/parent-demo").read_bytes():
        fail("the RPM's program is not the Debian package's")
    check_unpacked_tree(context, row, unpacked / "usr")
    if not row.emulator:  # the host's own
        check_rpm_installs(context, row, package)
    return Contents(f"{rpm_tag(package, 'VERSION')}-{rpm_tag(package, 'RELEASE')}", rpm_tag(package, "ARCH"),
                    "/usr/bin/parent-demo", unpacked / "usr/bin/parent-demo")


def check_rpm_installs(context, row, package):
    """Installed in a scratch root, verified, run and erased, leaving no file."""
    if os.geteuid() != 0:  # rpm gives the files their owner, root
        run_shown("the RPM installed in a scratch root", [
            "cmake", "-DCHECK=the RPM installed in a scratch root", "-DMISSING=root's rights", "-P",
            SCRIPTS / "run_check.cmake", "--", "true"])
        return
    root, database = context.scratch / "rpm-root", "/var/lib/rpm"
    rpm_in_root = ["rpm", "--root", root, "--dbpath", database]
    root.mkdir()
    run([*rpm_in_root, "--initdb"])
    run([*rpm_in_root, "--install", package])
    run([*rpm_in_root, "--verify", "parent-demo"], failure="rpm --verify finds the installed package changed")
    check_program(context, row, root / "usr/bin/parent-demo")
    run([*rpm_in_root, "--erase", "parent-demo"])
    left = sorted(str(path.relative_to(root)) for path in root.rglob("*")
                  if not path.is_dir() or path.is_symlink()
                  if not path.is_relative_to(root / database.lstrip("/")))
    if left:
        fail("rpm --erase left files behind:\n" + "\n".join(left))
    print("rpm: installed in a scratch root, verified, run and erased, leaving no file")


def check_tarball(context, row, tarball, libraries):
    top = tarball.name.removesuffix(".tar.gz")
    print(f"== {tarball}")
    expect_checksum(tarball)
    archive = context.scratch / f"{row.preset}-tarball.tar"
    entries = gunzipped_tar(str(tarball), tarball, None, archive)
    unpacked = context.scratch / f"{row.preset}-tarball"
    unpacked.mkdir()
    run(["tar", "-xf", archive, "-C", unpacked])
    doc = f"{top}/share/doc/parent-demo/"
    notices = expect_notices(libraries, unpacked / doc, full_texts=True)
    expect_entries(str(tarball), [tar_entry(entry) for entry in entries], entries_for(
        [f"{top}/bin/parent-demo", f"{top}/share/man/man1/parent-demo.1.gz"] + [doc + notice for notice in notices]),
        context.entry_time)
    expect_canonical_tar(str(tarball), archive, entries, context.scratch)
    check_unpacked_tree(context, row, unpacked / top)
    return Contents(context.release.version, row.processor, f"{top}/bin/parent-demo",
                    unpacked / top / "bin" / "parent-demo")


def check_zip(context, row, package, libraries):
    top = package.name.removesuffix(".zip")
    print(f"== {package}")
    expect_checksum(package)
    unpacked = context.scratch / f"{row.preset}-zip"
    run(["unzip", "-q", package, "-d", unpacked])
    notices = expect_notices(libraries, unpacked / top, full_texts=True)
    # A zip stores no folder but those named.
    expect_entries(str(package), zip_entries(package),
                   in_name_order([f"{top}/bin/parent-demo.exe", f"{top}/README.txt"]
                                 + [f"{top}/{notice}" for notice in notices]), context.entry_time)
    program, readme = unpacked / top / "bin" / "parent-demo.exe", unpacked / top / "README.txt"
    # What every version of file says of it, in whatever words: PE32+, console, x86-64.
    kind = run(["file", "--brief", program]).strip()
    if not re.search(r"^PE32\+ executable.*\(console\).*x86-64", kind):
        fail(f"{program} is not a 64-bit console program: {kind}")
    text = readme.read_bytes()
    if f"Version {context.release.version}".encode() not in text:
        fail(f"README.txt does not give version {context.release.version}")
    if not text.endswith(b"\n") or any(not line.endswith(b"\r") for line in text.split(b"\n")[:-1]):
        fail("README.txt has lines not ended by CR LF")
    check_program(context, row, program, "Windows")
    return Contents(context.release.version, row.processor, f"{top}/bin/parent-demo.exe", program)


CHECKS = {"deb": check_debian_package, "rpm": check_rpm, "tarball": check_tarball, "zip": check_zip}


# --- Each package's bill of materials ------------------------------------------------------------

def strict_json(path):
    """A JSON document that no two readers could take differently: UTF-8, each key once, no NaN."""
    def once(pairs):
        keys = [key for key, _ in pairs]
        if len(keys) != len(set(keys)):
            fail(f"{path} gives a key twice: {sorted(key for key in keys if keys.count(key) > 1)}")
        return dict(pairs)

    def refuse(constant):
        fail(f"{path} holds {constant}, which JSON has not")
    try:
        return json.loads(path.read_bytes().decode("utf-8"), object_pairs_hook=once, parse_constant=refuse)
    except (UnicodeDecodeError, json.JSONDecodeError) as error:
        fail(f"{path} is not JSON: {error}")


def purl_part(text):
    return urllib.parse.quote(text, safe="")


def debian_release():
    """The Debian release whose security data applies to what this system links, as it names itself
    (12, 13); None on testing and unstable, which name none."""
    os_release = dict(re.findall(r'^([A-Z_]+)="?([^"\n]*)"?$', pathlib.Path("/etc/os-release").read_text(), re.M))
    return os_release.get("VERSION_ID") if os_release.get("ID") == "debian" else None


def expected_bill_of_materials(release, package, kind, contents, libraries):
    """The CycloneDX document that must stand beside the package, but for its serial number: the
    package as its own fields name it, its program's path and SHA-256 as unpacked from it, each
    library the toolchain here links, at dpkg's versions and with the licence its Debian copyright
    file gives (embedded_libraries), and the tools."""
    cmake_version = run(["cmake", "--version"]).split()[2]
    if kind == "deb":
        purl = f"pkg:deb/parent-demo/parent-demo@{purl_part(contents.version)}?arch={purl_part(contents.architecture)}"
    elif kind == "rpm":
        purl = f"pkg:rpm/parent-demo/parent-demo@{purl_part(contents.version)}?arch={purl_part(contents.architecture)}"
    else:
        purl = f"pkg:generic/parent-demo/parent-demo@{purl_part(contents.version)}?file_name={purl_part(package)}"
    libraries = sorted(libraries, key=lambda library: library.name)
    refs = [f"library:{library.name}" for library in libraries]
    debian = debian_release()
    system = [{"type": "operating-system", "bom-ref": "operating-system", "name": "debian", "version": debian}]
    distro = f"&distro=debian-{debian}" if debian else ""
    return {
        "$schema": "http://cyclonedx.org/schema/bom-1.6.schema.json", "bomFormat": "CycloneDX", "specVersion": "1.6",
        "version": 1,
        "metadata": {
            "timestamp": f"{release.date}T00:00:00Z",
            "tools": {"components": [
                {"type": "application", "name": "cpack", "version": cmake_version},
                {"type": "application", "name": "parent-demo packaging/embedded_libraries.py",
                 "version": release.version}]},
            "component": {
                "type": "application", "bom-ref": "package", "name": "parent-demo", "version": contents.version,
                "purl": purl,
                "properties": [{"name": "parent-demo:package:file", "value": package},
                               {"name": "parent-demo:package:kind", "value": kind},
                               {"name": "parent-demo:package:architecture", "value": contents.architecture}],
                "components": [{
                    "type": "application", "bom-ref": "program", "name": "parent-demo", "version": release.version,
                    "hashes": [{"alg": "SHA-256",
                                "content": hashlib.sha256(contents.program.read_bytes()).hexdigest()}],
                    "evidence": {"occurrences": [{"location": contents.location}]}}]}},
        "components": system[:1 if debian else 0] + [{
            "type": "library", "bom-ref": ref, "name": library.source, "version": library.source_version,
            "purl": f"pkg:deb/debian/{purl_part(library.source)}@{purl_part(library.source_version)}?arch=source{distro}",
            "licenses": [{"expression": library.licence}],
            "properties": [{"name": "parent-demo:library", "value": library.name},
                           {"name": "parent-demo:library:binary-package", "value": library.package},
                           {"name": "parent-demo:library:binary-package:version", "value": library.binary_version}]}
            for ref, library in zip(refs, libraries)],
        "dependencies": [{"ref": "package", "dependsOn": ["operating-system", "program"] if debian else ["program"]}]
                        + ([{"ref": "operating-system", "dependsOn": refs}] if debian else [])
                        + [{"ref": "program", "dependsOn": refs}] + [{"ref": ref, "dependsOn": []} for ref in refs],
    }


def serial_number(document):
    """The serial number of a bill of materials without one."""
    return f"urn:uuid:{uuid.uuid5(uuid.NAMESPACE_URL, json.dumps(document, sort_keys=True, separators=(',', ':')))}"


def expect_bill_of_materials(path, expected):
    """The document is the expected one, each key and value, in its order; its serial number is the
    name-based UUID (version 5, in the URL namespace) of all the rest, keys sorted, without blanks."""
    if not path.is_file():
        fail(f"no bill of materials {path}")
    document = strict_json(path)
    serial = document.pop("serialNumber", None) if isinstance(document, dict) else None
    if serial != serial_number(document):
        fail(f"{path}'s serial number is {serial!r}, not {serial_number(document)}, derived from what it describes")
    # a dict's order too: json.dumps keeps it
    shown, wanted = json.dumps(document, indent=1).splitlines(), json.dumps(expected, indent=1).splitlines()
    if shown != wanted:
        fail(f"{path} is not the package's bill of materials:\n"
             + "\n".join(list(difflib.unified_diff(wanted, shown, "expected", str(path), lineterm=""))[:60]))
    print(f"{path.name}: the package, its program and its {sum(component['type'] == 'library' for component in expected['components'])} libraries, as they are")


# --- The table's honesty ------------------------------------------------------------------------

def expect_honest_row(row):
    """What the table of targets names a target's packages for must be what the tools themselves
    say: Debian's architecture as dpkg gives it for the GNU triplet, an RPM architecture that rpm's
    own table knows and that the processor makes (with an h for 32-bit ARM's hard-float ABI), the
    archives' platform; and the host's own build must be this machine's."""
    table = "cmake/targets.txt"
    if not row.emulator:
        host = run(["dpkg-architecture", "--force", "--query", "DEB_HOST_GNU_TYPE"]).strip()
        if row.triplet != host or row.processor != os.uname().machine:
            fail(f"{table} gives {row.preset}, built by this machine's own compiler, the triplet {row.triplet} and "
                 f"the processor {row.processor}; this machine is {host}, {os.uname().machine}")
    platform = "win64" if row.system == "Windows" else f"{row.system}-{row.processor}"
    if row.platform != platform:
        fail(f"{table} gives {row.preset} the platform '{row.platform}'; its system and processor make it {platform}")
    if row.system == "Windows":
        return
    debian = run(["dpkg-architecture", "--force", "--host-type", row.triplet, "--query", "DEB_HOST_ARCH"],
                 failure=f"dpkg knows no Debian architecture for {row.preset}", quiet_errors=True).strip()
    if row.debian != debian:
        fail(f"{table} gives {row.preset} the Debian architecture '{row.debian}'; dpkg-architecture says "
             f"{row.triplet} is {debian}")
    rpmrc = pathlib.Path(run(["rpm", "--eval", "%{_rpmconfigdir}"]).strip()) / "rpmrc"
    if not re.search(rf"^arch_canon:\s+{re.escape(row.rpm)}:", rpmrc.read_text(), re.MULTILINE):
        fail(f"rpm knows no architecture for {row.preset}: {rpmrc} has no arch_canon '{row.rpm}'")
    processor = re.sub(r"l$", "hl", row.processor) if row.triplet.endswith("-gnueabihf") else row.processor
    if row.rpm != processor:
        fail(f"{table} gives {row.preset} the RPM architecture '{row.rpm}'; its processor makes it {processor}")


def check(packages, scratch, presets):
    # Every package must carry the version and date that CHANGELOG.md gives this tree.
    try:
        release = targets.this_release()
    except (OSError, subprocess.CalledProcessError) as error:
        fail(f"cmake/release.cmake cannot give this tree's version and date: {error}")
    presets = presets or [row.preset for row in targets.targets()]
    rows = []
    for preset in presets:
        try:
            rows.append(targets.target(preset))
        except KeyError:
            fail(f"no packages are made for the preset '{preset}'")
    for row in rows:
        expect_honest_row(row)
    context = Context(packages, scratch, release, utc(release.epoch))
    for row in rows:
        libraries = embedded_libraries(row, context.scratch)
        for package in targets.packages_of(row, release.version):
            contents = CHECKS[package.kind](context, row, packages / package.file, libraries)
            expect_bill_of_materials(packages / f"{package.file}.cdx.json", expected_bill_of_materials(
                release, package.file, package.kind, contents, libraries))
    print(f"the packages of {' '.join(presets)} are as expected")


def main(arguments):
    if not arguments or not os.path.isdir(arguments[0]):
        print(f"usage: {sys.argv[0]} PACKAGE-FOLDER [PRESET...] (PACKAGE-FOLDER: where cpack wrote the packages)",
              file=sys.stderr)
        return 2
    # Nothing the caller's locale sets may change what the tools print.
    os.environ["LC_ALL"] = "C"
    sys.stdout.reconfigure(line_buffering=True)  # in order with what the tools print
    packages = pathlib.Path(arguments[0])
    targets.refuse_other_hosts(sys.argv[0])
    with tempfile.TemporaryDirectory() as scratch:
        # The tools keep their files (rpm's database, rpmlint's dictionary, Wine's menus) in a home of
        # the check's own, and no setting of the caller's reaches them.
        home = pathlib.Path(scratch) / "home"
        home.mkdir()
        os.environ["HOME"] = str(home)
        for setting in ("XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"):
            os.environ.pop(setting, None)

        check(packages, pathlib.Path(scratch), arguments[1:])
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main(sys.argv[1:]))
    except (Failure, archives.Unreadable) as failure:  # the reader's refusal is the check's failure
        sys.stdout.flush()
        print(f"FAILED: {failure}", file=sys.stderr)
        sys.exit(1)
