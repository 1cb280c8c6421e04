#!/usr/bin/env python3
"""Plants the faults that releases/checksums must catch and sees each caught. It works on a copy of
the files the script reads (the changelog, its reader, cmake/targets.txt, releases/), made a
release, with stand-ins for the packages named as the package workflows name them, and records into
the copy: nothing is written outside SCRATCH-FOLDER, which it empties first. No rpm tool may run,
as verify and record must not need one: each is a stand-in there that fails and says so.

Usage: tests/scripts/check_checksums.py SCRATCH-FOLDER
"""

import hashlib
import os
import re
import shlex
import shutil
import subprocess
import sys
from pathlib import Path
from typing import Callable, NamedTuple

HERE = Path(__file__).resolve().parent.parent.parent
Edit = Callable[[Path], None]  # plants part of a fault in a case's copy, given its folder


class Case(NamedTuple):
    name: str  # the fault
    action: str  # record or verify
    status: int  # what releases/checksums must exit with
    fault: tuple[Edit, ...]
    patterns: tuple[str, ...]  # each must match a line of what it prints


def fail(message):
    print(f"FAILED: {message}", file=sys.stderr)
    sys.exit(1)


def sha256_line(folder, file):
    """The line sha256sum writes for the file."""
    return f"{hashlib.sha256((folder / file).read_bytes()).hexdigest()}  {file}\n"


def without_unreleased_entries(changelog):
    """Between "## [Unreleased]" and the next release's heading, the headings alone."""
    kept, within = [], False
    for line in changelog.split("\n"):
        if within and re.match(r"## \[[0-9]", line):
            within = False
        elif within and not line.startswith("## "):
            continue
        elif re.match(r"## \[Unreleased\]", line):
            within = True
        kept.append(line)
    return "\n".join(kept)


def edit_buildinfo(work, change):
    """change(text) -> text, on each .buildinfo of the case's record."""
    paths = list((work / "record").glob("*.buildinfo"))
    if not paths:
        fail("the record has no .buildinfo to change")
    for path in paths:
        path.write_text(change(path.read_text(encoding="utf-8")), encoding="utf-8")


def recorded_line(package):
    return re.compile(rf"^ ({re.escape(package)}(:[a-z0-9]+)?) \(= [^)]*\)", re.MULTILINE)


# What a case's fault is planted with: each gives an edit of the case's copy.
def append_byte(*files):
    def edit(work):
        for file in files:
            with open(work / "packages" / file, "ab") as package:
                package.write(b"x")
    return edit


def set_recorded(package, version):
    """The record names another version of the package."""
    def change(text):
        if not recorded_line(package).search(text):
            fail(f"the record names no {package} to change")
        return recorded_line(package).sub(lambda match: f" {match[1]} (= {version})", text)
    return lambda work: edit_buildinfo(work, change)


def add_recorded(package, version):
    """The record names one package more."""
    def change(text):
        text, count = re.subn("^Installed-Build-Depends:\n", lambda match: f"{match[0]} {package} (= {version}),\n",
                              text, flags=re.MULTILINE)
        if not count:
            fail("the record has no Installed-Build-Depends field")
        return text
    return lambda work: edit_buildinfo(work, change)


def drop_recorded(package):
    """The record no longer names the package."""
    def change(text):
        if not recorded_line(package).search(text):
            fail(f"the record names no {package} to drop")
        return re.sub(rf"^ {re.escape(package)}(:[a-z0-9]+)? .*\n", "", text, flags=re.MULTILINE)
    return lambda work: edit_buildinfo(work, change)


def remove(file):
    return lambda work: (work / "packages" / file).unlink()


def copy(file, to):
    return lambda work: shutil.copy(work / "packages" / file, work / "packages" / to)


def bytes_of(file, to):
    """Another package's bytes under this one's name, with a .sha256 that matches them."""
    def edit(work):
        packages = work / "packages"
        shutil.copy(packages / file, packages / to)
        (packages / f"{to}.sha256").write_text(f"{hashlib.sha256((packages / to).read_bytes()).hexdigest()}  {to}\n")
    return edit


def unpublish(file):
    """The record's checksums no longer name the package."""
    def edit(work):
        for path in (work / "record").glob("*.sha256"):
            lines = path.read_text(encoding="utf-8").splitlines(keepends=True)
            kept = [line for line in lines if not line.rstrip("\n").endswith(f" {file}")]
            if len(kept) == len(lines):
                fail(f"the record publishes no {file} to leave out")
            path.write_text("".join(kept), encoding="utf-8")
    return edit


def unreleased_entry():
    """The tree is between releases: its changelog has an entry under [Unreleased]."""
    def edit(work):
        changelog = work / "project" / "CHANGELOG.md"
        text, count = re.subn(r"^## \[Unreleased\].*\n", lambda match: f"{match[0]}- A planted change.\n",
                              changelog.read_text(), count=1, flags=re.MULTILINE)
        if not count:
            fail("the changelog has no [Unreleased] heading")
        changelog.write_text(text)
    return edit


def cases(packages, build_triplet):
    """The faults, each with what releases/checksums must say of it."""
    count = len(packages)
    host = [package for package in packages if package.target.triplet == build_triplet]
    host_deb = next((package.file for package in host if package.kind == "deb"), None)
    host_tarball = next((package.file for package in host if package.kind == "tarball"), None)
    other_package = next((package.file for package in packages if package.target.triplet != build_triplet), None)
    if not (host_deb and host_tarball and other_package):
        fail("the package workflows make no Debian package and tarball for this machine and no other package:\n"
             + "\n".join(f"{package.file} {package.target.triplet}" for package in packages))
    stale_deb = re.sub("_.*_", "_0.0.1_", host_deb, count=1)
    deb, tarball, other, stale = (re.escape(name) for name in (host_deb, host_tarball, other_package, stale_deb))
    return [
        Case("the same packages, but dpkg and zip here differ from the record", "verify", 0,
             (set_recorded("dpkg", "0-planted"), set_recorded("zip", "0-planted")),
             (f"^{count} of the {count} packages are those published",)),
        Case("one byte appended to this machine's tarball; the record names debug symbols and documentation more",
             "verify", 1,
             (append_byte(host_tarball), add_recorded("libctf0-dbg", "0-planted"), add_recorded("libctf-doc", "0-planted")),
             (f"^ +differs: {tarball}, though its target's toolchain here is the recorded one",)),
        Case("that byte, with the record naming another libc6-dev", "verify", 0,
             (append_byte(host_tarball), set_recorded("libc6-dev", "0-planted")),
             (f"^not comparable: {tarball} ", r"^ +libc6-dev(:[a-z0-9]+)?: recorded 0-planted, here .* \(newer here\)$",
              f"^verified: {deb}$", f"^{count - 1} of the {count} packages are those published.*: {tarball}$")),
        Case("that byte, with the record naming a later libc6-dev and a gcc not installed, and without binutils",
             "verify", 0,
             (append_byte(host_tarball), set_recorded("libc6-dev", "99:planted"), add_recorded("gcc-99", "0-planted"),
              drop_recorded("binutils")),
             (r"^ +libc6-dev(:[a-z0-9]+)?: recorded 99:planted, here .* \(older here\)$",
              "^ +gcc-99: recorded 0-planted, not installed here$", "^ +binutils(:[a-z0-9]+)?: not recorded, here ",
              f"^{count - 1} of the {count} packages are those published")),
        Case("a byte appended to another target's package, with the record naming another libc6-dev", "verify", 1,
             (append_byte(other_package), set_recorded("libc6-dev", "0-planted")),
             (f"^ +differs: {other},",)),
        Case("every package differs, and so does the CMake that packed them all", "verify", 0,
             (append_byte(*(package.file for package in packages)), set_recorded("cmake", "0-planted")),
             ("^SKIPPED: nothing was compared: every package differs from those published",)),
        Case("another target's package under this machine's Debian package's name", "verify", 1,
             (bytes_of(other_package, host_deb),),
             (f"^ +differs: {deb}, though its target's toolchain here is the recorded one",)),
        Case("the record publishes one package fewer than the workflows make", "verify", 1,
             (unpublish(other_package),), (f"^made alone: {other}$",)),
        Case("a package missing, another unexpected", "verify", 1,
             (remove(host_tarball), copy(host_deb, stale_deb)),
             (f"^ +missing: {tarball}$", f"^ +unexpected: {stale}$")),
        Case("a stale package of an older version", "record", 1, (copy(host_deb, stale_deb),),
             (f"^stray: +{stale}$",)),
        Case("a target's tarball missing", "record", 1, (remove(host_tarball),), (f"^missing: {tarball}$",)),
        Case("the release recorded again, from other packages", "record", 1, (append_byte(host_deb),),
             (r"^FAILED: [^ ]+ is recorded for Debian [^ ]+ already .* a published record is never rewritten$",)),
        Case("a tree between releases", "verify", 0, (unreleased_entry(),),
             (r"^SKIPPED: nothing was compared: [^ ]+\+unreleased is between releases",)),
        Case("a tree between releases", "record", 1, (unreleased_entry(),),
             (r"^FAILED: [^ ]+\+unreleased is not a release",)),
    ]


def contents(folder):
    """Every file under the folder, by its path there, with its bytes."""
    return {path.relative_to(folder): path.read_bytes() for path in sorted(folder.rglob("*")) if path.is_file()}


def check_buildinfo_form(record, version):
    """Debian's form, byte for byte as the published records have it."""
    paths = list(record.glob("*.buildinfo"))
    if len(paths) != 1:
        fail(f"record wrote {len(paths)} .buildinfo files, not one")
    for path in paths:
        text = path.read_text(encoding="utf-8")
        lines = text.split("\n")
        header = ("Format: 1\\.0", "Source: parent-demo", f"Version: {re.escape(version)}", "Build-Origin: .+",
                  "Build-Distribution: .+", "Build-Architecture: [a-z0-9]+", "Installed-Build-Depends:")
        depends = lines[len(header):-1]
        wrong = [line for pattern, line in zip(header, lines) if not re.fullmatch(pattern, line)]
        wrong += [line for line in depends[:-1] if not re.fullmatch(r" [^ ]+ \(= [^ )]+\),", line)]
        wrong += [line for line in depends[-1:] if not re.fullmatch(r" [^ ]+ \(= [^ )]+\)", line)]
        if not text.endswith("\n") or not depends or wrong or depends != sorted(depends):
            fail(f"record wrote {path.name} in another form than Debian's .buildinfo, one line each, sorted, "
                 "the last without its comma:\n" + "\n".join(wrong or lines))


def main():
    if len(sys.argv) != 2:
        print(f"usage: {sys.argv[0]} SCRATCH-FOLDER", file=sys.stderr)
        sys.exit(2)
    os.environ["LC_ALL"] = "C"  # what the commands print must not depend on the caller's locale
    sys.stdout.reconfigure(line_buffering=True)
    scratch = Path(sys.argv[1]).absolute()
    if scratch.is_dir() and not scratch.is_symlink():
        shutil.rmtree(scratch)
    elif scratch.exists() or scratch.is_symlink():
        scratch.unlink()
    scratch.mkdir(parents=True)

    # Every rpm tool on PATH is a stand-in that notes it was run.
    stand_ins, ran = scratch / "rpm-tools", scratch / "rpm-tools-ran"
    stand_ins.mkdir()
    rpm_tools = {"rpm"} | {entry.name for folder in os.environ.get("PATH", "").split(os.pathsep) if os.path.isdir(folder)
                           for entry in os.scandir(folder) if entry.name.startswith("rpm")}
    for tool in rpm_tools:
        (stand_ins / tool).write_text(f'#!/bin/sh\necho "$0" >>{shlex.quote(str(ran))}\nexit 1\n')
        (stand_ins / tool).chmod(0o755)
    os.environ["PATH"] = f"{stand_ins}{os.pathsep}{os.environ.get('PATH', '')}"

    # The base every case starts from: the files releases/checksums reads, its changelog with no
    # unreleased entry, one stand-in for each package (its own name as its bytes) with CPack's .sha256
    # and working folder beside it, and a record made from them.
    base = scratch / "base"
    project, packages, record = base / "project", base / "packages", base / "record"
    (project / "cmake").mkdir(parents=True)
    (packages / "_CPack_Packages").mkdir(parents=True)
    record.mkdir()
    changelog = (HERE / "CHANGELOG.md").read_text(encoding="utf-8")
    (project / "CHANGELOG.md").write_text(without_unreleased_entries(changelog), encoding="utf-8")
    for file in ("release.cmake", "changelog.py", "targets.txt"):
        shutil.copy2(HERE / "cmake" / file, project / "cmake")
    shutil.copytree(HERE / "releases", project / "releases", ignore=shutil.ignore_patterns("__pycache__"))
    sys.dont_write_bytecode = True
    sys.path.insert(0, str(project / "releases"))
    import targets  # the copy's, which names the packages as releases/checksums there does

    version = targets.this_release(project).version
    made = targets.release_packages(version)
    for package in made:
        (packages / package.file).write_text(f"{package.file}\n")
        (packages / f"{package.file}.sha256").write_text(sha256_line(packages, package.file))
    checksums = project / "releases" / "checksums"
    result = subprocess.run([checksums, "record", packages, record], stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, text=True)
    print(result.stdout, end="")
    if result.returncode != 0 or ran.exists():
        fail(f"record of the stand-ins exited with status {result.returncode}"
             + (f", having run {ran.read_text().split()}" if ran.exists() else ""))
    if "".join(path.read_text() for path in sorted(record.glob("*.sha256"))) != "".join(
            sha256_line(packages, file) for file in sorted(package.file for package in made)):
        fail("record did not write the checksum of each package, sorted by name")
    check_buildinfo_form(record, version)
    build_triplet = subprocess.run(["dpkg-architecture", "--query", "DEB_BUILD_GNU_TYPE"], check=True,
                                   stdout=subprocess.PIPE, text=True).stdout.strip()

    # Each case, in a fresh copy of the base with its fault planted: releases/checksums exits with
    # its status and prints a line matching each of its patterns. A refused record leaves the
    # record as it was.
    table = cases(made, build_triplet)
    for number, case in enumerate(table):
        work = scratch / f"case-{number}"
        shutil.copytree(base, work, symlinks=True)
        for edit in case.fault:
            edit(work)
        result = subprocess.run([work / "project" / "releases" / "checksums", case.action, work / "packages",
                                 work / "record"], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        output = result.stdout.rstrip("\n").split("\n")
        print(f"== {case.name}: {case.action} exits with status {result.returncode}")
        print("".join(f"    {line}\n" for line in output), end="")
        if ran.exists():
            fail(f"{case.name}: {case.action} ran {ran.read_text().split()}, though it must not need rpm")
        if result.returncode != case.status:
            fail(f"{case.name}: {case.action} exited with status {result.returncode}, not {case.status}")
        for pattern in case.patterns:
            if not any(re.search(pattern, line) for line in output):
                fail(f"{case.name}: {case.action} printed no line matching: {pattern}")
        if case.status != 0 and case.action == "record" and contents(base / "record") != contents(work / "record"):
            fail(f"{case.name}: a refused record changed the record")
    print(f"releases/checksums caught each of the {len(table)} planted faults")


if __name__ == "__main__":
    main()
