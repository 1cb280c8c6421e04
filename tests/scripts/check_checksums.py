#!/usr/bin/env python3
"""Plants the faults that releases/checksums must catch and sees each caught. It works on a clone-like
copy of the files the script reads (the changelog, its reader, cmake/targets.txt, releases/), made a
release and committed, with stand-ins for the packages named as the package workflows name them,
and records into the copy. The tool compares bytes alone, so a stand-in is any bytes: a plant that
packs other files, or packs them otherwise, is one more way for the bytes to differ. Nothing is
written outside SCRATCH-FOLDER. No rpm tool may run: each is a stand-in there that fails and says so.
A package's own .sha256, in each form of a table, is also read by sha256sum -c, whose verdict verify's
must be but where the table says verify is stricter.

Usage: tests/scripts/check_checksums.py SCRATCH-FOLDER
"""

import hashlib
import os
import platform
import re
import resource
import shlex
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path
from typing import Callable, NamedTuple

sys.dont_write_bytecode = True
from planted_git_commands import plant  # noqa: E402  (beside this file)
from scratch import fresh_scratch  # noqa: E402  (beside this file)

HERE = Path(__file__).resolve().parent.parent.parent
Edit = Callable[[Path], None]  # plants part of a fault in a case's copy, given its folder


class Case(NamedTuple):
    name: str  # the fault
    action: tuple[str, ...]  # releases/checksums' words before the case's package and record folders
    status: int  # what releases/checksums must exit with
    fault: tuple[Edit, ...]
    patterns: tuple[str, ...]  # each must match a line of what it prints
    record: str = "record"  # the record folder as the call spells it; {work} is the case's folder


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


def record_files(work, suffix):
    paths = list((work / "record").glob(f"*{suffix}"))
    if len(paths) != 1:
        fail(f"the record has {len(paths)} {suffix} files, not one")
    return paths[0]


def edit_buildinfo(change):
    """change(text) -> text, on the case's .buildinfo."""
    def edit(work):
        path = record_files(work, ".buildinfo")
        path.write_text(change(path.read_text(encoding="utf-8")), encoding="utf-8")
    return edit


def set_recorded(package, version):
    """The record names another version of the package."""
    line = re.compile(rf"^ ({re.escape(package)}(:[a-z0-9]+)?) \(= [^)]*\)", re.MULTILINE)

    def change(text):
        if not line.search(text):
            fail(f"the record names no {package} to change")
        return line.sub(lambda match: f" {match[1]} (= {version})", text)
    return edit_buildinfo(change)


def cut_record(suffix, keep):
    """The record's file cut short, as a full disk leaves it: keep(text) -> what stays."""
    def edit(work):
        path = record_files(work, suffix)
        path.write_text(keep(path.read_text(encoding="utf-8")), encoding="utf-8")
    return edit


def rewritten(file, data=b"another package\n", folder="packages"):
    """The package's bytes replaced, with a .sha256 beside it that matches them."""
    def edit(work):
        (work / folder / file).write_bytes(data)
        (work / folder / f"{file}.sha256").write_text(sha256_line(work / folder, file))
    return edit


def as_release_1_1_0(version):
    """The packages and the record as 1.1.0 published them: no RPMs, no bills of materials and no
    commit named."""
    def edit(work):
        folder = work / "packages"
        for path in sorted(folder.iterdir()):
            if ".rpm" in path.name or ".cdx.json" in path.name or path.name.endswith(".sha256"):
                path.unlink()
            elif path.is_file():
                path.rename(folder / path.name.replace(version, "1.1.0"))
        record_files(work, ".sha256").write_text(
            "".join(sha256_line(folder, path.name) for path in sorted(folder.iterdir())))
        edit_buildinfo(lambda text: re.sub("^Source-Commit: .*\n", "", text.replace(f"Version: {version}\n",
                                                                                      "Version: 1.1.0\n"),
                                           flags=re.M))(work)
    return edit


# A sealed build's pins, in the form its record writes them before the toolchain.
PINS = ("Archive-Indexes:\n"
        " deb.debian.org/debian bookworm Sat, 15 Nov 2026 09:12:34 UTC\n"
        "Unserved-Architectures: riscv64\n"
        "Installed-Packages-Sha256:\n"
        f" {'a' * 64} 1564 dpkg:amd64 1.21.22 deb.debian.org/debian bookworm pool/main/d/dpkg/dpkg_1.21.22_amd64.deb\n"
        f" {'b' * 64} 998 zip:amd64 3.0-13 deb.debian.org/debian bookworm pool/main/z/zip/zip_3.0-13_amd64.deb\n")


def pinned(change=lambda pins: pins):
    """The record's .buildinfo with a sealed build's pins, as change(PINS) gives them."""
    return edit_buildinfo(lambda text: text.replace("Installed-Build-Depends:\n",
                                                    change(PINS) + "Installed-Build-Depends:\n"))


def garbage(*files):
    return lambda work: [rewritten(file, b"garbage\n")(work) for file in files]


def append_byte(*files):
    def edit(work):
        for file in files:
            with open(work / "packages" / file, "ab") as package:
                package.write(b"x")
    return edit


def remove(file):
    return lambda work: (work / "packages" / file).unlink()


def put(name, make):
    """An entry beside the packages, made by make(path)."""
    return lambda work: make(work / "packages" / name)


def copy_published(work):
    """The published packages, as downloaded, in a folder beside the case's."""
    shutil.copytree(work / "packages", work / "published", ignore=shutil.ignore_patterns("_CPack_Packages"))


def unreleased_entry(work):
    """The tree is between releases: its changelog has an entry under [Unreleased]."""
    changelog = work / "project" / "CHANGELOG.md"
    text, count = re.subn(r"^## \[Unreleased\].*\n", lambda match: f"{match[0]}- A planted change.\n",
                          changelog.read_text(), count=1, flags=re.MULTILINE)
    if not count:
        fail("the changelog has no [Unreleased] heading")
    changelog.write_text(text)


def no_record(work):
    shutil.rmtree(work / "record")
    (work / "record").mkdir()


# The sealed build's refusals that come after its own checks: as root, with mmdebstrap.
SEALED_BUILDS = os.geteuid() == 0 and shutil.which("mmdebstrap") is not None


def commands_named(work):
    """The checkout's configuration names commands that leave a marker in the case's folder where
    they run (planted_git_commands); nothing may run them."""
    plant(work / "project", work / "planted")


def no_packages(work):
    """No package folder yet, as a sealed build wants one."""
    shutil.rmtree(work / "packages")


def without_tool(tool):
    """PATH holds what the tool needs but the program named: each other one a link in a folder."""
    def edit(work):
        kept = work / "path-without"
        kept.mkdir()
        for folder in os.environ["PATH"].split(os.pathsep):
            if os.path.isdir(folder):
                for entry in os.scandir(folder):
                    if entry.name != tool and not (kept / entry.name).exists() and not (kept / entry.name).is_symlink():
                        (kept / entry.name).symlink_to(entry.path)
    return edit


def cases(packages, build_triplet, version):
    """The faults, each with what releases/checksums must say of it."""
    codename = platform.freedesktop_os_release().get("VERSION_CODENAME", "")  # as records name it
    count = len(packages)
    bills = sum(package.kind == "sbom" for package in packages)
    published = f"{count - bills} packages and their {bills} bills of materials"
    host = [package for package in packages if package.target.triplet == build_triplet]
    by_kind = {package.kind: package.file for package in host}
    other = next((package.file for package in packages if package.target.triplet != build_triplet), None)
    if not {"deb", "rpm", "tarball"} <= by_kind.keys() or not other:
        fail("the package workflows make no .deb, RPM and tarball for this machine and no other package:\n"
             + "\n".join(f"{package.file} {package.target.triplet}" for package in packages))
    deb, rpm, tarball = by_kind["deb"], by_kind["rpm"], by_kind["tarball"]
    bill = f"{deb}.cdx.json"  # the .deb's bill of materials, published as a package is
    stale = re.sub("_.*_", "_0.0.1_", deb, count=1)
    every = [package.file for package in packages]
    e = re.escape
    verify, rebuild, record = ("verify",), ("rebuild",), ("record",)
    return [
        # Are these the published packages? Bytes alone decide, whatever the toolchain.
        Case("the published packages", verify, 0, (set_recorded("dpkg", "0-planted"),),
             (f"^the {published} are those published in .*debian-[^ ]+\\.sha256$",)),
        Case("garbage named as every package, each with a matching .sha256", verify, 1, (garbage(*every),),
             (f"^ +differs: {e(tarball)}$", f"^ +differs: {e(deb)}$")),
        Case("one byte appended to this machine's tarball", verify, 1, (append_byte(tarball),),
             (f"^ +differs: {e(tarball)}$",)),
        Case("one byte appended to a bill of materials", verify, 1, (append_byte(bill),), (f"^ +differs: {e(bill)}$",)),
        Case("a record of a release with bills of materials that gives none", verify, 1,
             (cut_record(".sha256", lambda text: "".join(line for line in text.splitlines(keepends=True)
                                                         if not line.rstrip().endswith(".cdx.json"))),
              lambda work: [path.unlink() for path in (work / "packages").glob("*.cdx.json*")]),
             (r"^FAILED: the record .* is not whole: .*\.sha256 does not give",)),
        Case("a package missing, another version's unexpected", verify, 1,
             (remove(tarball), put(stale, lambda path: path.write_text("old\n"))),
             (f"^ +missing: {e(tarball)}$", f"^ +unexpected: {e(stale)}$")),
        Case("beside the packages: a script, a folder, a package's name in capitals, a link and a FIFO named as "
             "packages, and a .sha256 that gives another checksum", verify, 1,
             (put("install.sh", lambda path: path.write_text("#!/bin/sh\n")), put("extra", Path.mkdir),
              put(deb.upper(), lambda path: path.write_text("x\n")), remove(rpm),
              put(rpm, lambda path: path.symlink_to(path.parent / deb)), remove(tarball), put(tarball, os.mkfifo),
              put(f"{deb}.sha256", lambda path: path.write_text(f"{'0' * 64}  {deb}\n"))),
             ("^ +unexpected: install.sh$", "^ +unexpected: extra \\(a folder\\)$", f"^ +unexpected: {e(deb.upper())}$",
              f"^ +not a regular file: {e(rpm)} \\(a link\\)$", f"^ +not a regular file: {e(tarball)} ",
              f"^ +its .sha256 does not give its checksum: {e(deb)}.sha256$")),
        Case("a record whose .sha256 names one package fewer", verify, 1,
             (cut_record(".sha256", lambda text: "".join(text.splitlines(keepends=True)[1:])),),
             (r"^FAILED: the record .* is not whole: .*\.sha256 does not give",)),
        Case("a record whose .buildinfo was cut short within its fields", rebuild, 1,
             (cut_record(".buildinfo", lambda text: text[:text.index("Build-Origin")]),),
             (r"^FAILED: the record .* is not whole: .*\.buildinfo lacks a field",)),
        Case("a record whose .buildinfo was cut short within a line of its toolchain", verify, 1,
             (cut_record(".buildinfo", lambda text: text[:text.rindex("(=") + 4]),),
             (r"^FAILED: the record .* is not whole: .*\.buildinfo lacks a field",)),
        Case("a record whose .buildinfo lost its last line, cut at a line's end", rebuild, 1,
             (cut_record(".buildinfo", lambda text: "".join(text.splitlines(keepends=True)[:-1])),
              append_byte(tarball)),
             (r"^FAILED: the record .* is not whole: .*\.buildinfo lacks a field",)),
        Case("a sealed build's record, every package pinned by its .deb's SHA-256", verify, 0, (pinned(),),
             (f"^the {published} are those published in .*debian-[^ ]+\\.sha256$",
              r"^.*\.buildinfo: these link their cross toolchain's C library, .*: riscv64$")),
        Case("a sealed build's record whose pins were cut short at a line's end", verify, 1,
             (pinned(lambda pins: pins[:pins.index("Installed-Packages-Sha256:")]),),
             (r"^FAILED: the record .* is not whole: .*\.buildinfo's Archive-Indexes, .* are cut short or malformed",)),
        Case("a sealed build's record that pins one package twice", verify, 1,
             (pinned(lambda pins: pins.replace("998 zip:amd64 3.0-13", "998 dpkg:amd64 1.21.22")),),
             (r"^FAILED: the record .* is not whole: .*\.buildinfo's Archive-Indexes, .* are cut short or malformed",)),
        Case("a sealed build's record whose index has no date", verify, 1,
             (pinned(lambda pins: pins.replace("Sat, 15 Nov 2026 09:12:34 UTC", "garbage")),),
             (r"^FAILED: the record .* is not whole: .*\.buildinfo's Archive-Indexes, .* are cut short or malformed",)),
        Case("a sealed build's record whose pin gives a digest one digit short", verify, 1,
             (pinned(lambda pins: pins.replace("b" * 64, "b" * 63)),),
             (r"^FAILED: the record .* is not whole: .*\.buildinfo lacks a field",)),
        Case("a record whose .sha256 lost its last line, cut at a line's end", verify, 1,
             (cut_record(".sha256", lambda text: "".join(text.splitlines(keepends=True)[:-1])),),
             (r"^FAILED: the record .* is not whole: .*\.sha256 does not give",)),
        Case("1.1.0's packages and record, before RPMs, bills of materials and commits were recorded", verify, 0,
             (as_release_1_1_0(version),), (r"^the 17 packages are those published in ",)),
        Case("a record of a release with RPMs that gives none, and its packages without them", verify, 1,
             (cut_record(".sha256", lambda text: "".join(line for line in text.splitlines(keepends=True)
                                                         if ".rpm" not in line)),
              lambda work: [path.unlink() for path in (work / "packages").glob("*.rpm*")]),
             (r"^FAILED: the record .* is not whole: .*\.sha256 does not give",)),
        Case("a FIFO in place of the record's .sha256", verify, 1,
             (lambda work: record_files(work, ".sha256").unlink(),
              lambda work: os.mkfifo(next((work / "record").glob("*.buildinfo")).with_suffix(".sha256"))),
             (r"^FAILED: the record .* is not whole: .*\.sha256 does not give",)),
        Case("a record of a release since 1.3.0 that names no commit", verify, 1,
             (cut_record(".buildinfo", lambda text: re.sub("^Source-Commit: .*\n", "", text, flags=re.M)),),
             (r"^FAILED: the record .* is not whole: .*\.buildinfo lacks a field",)),
        Case("a record whose .sha256 gives a line twice", verify, 1,
             (cut_record(".sha256", lambda text: text + text.splitlines(keepends=True)[0]),),
             (r"^FAILED: the record .* is not whole: .*\.sha256 does not give",)),
        Case("a record whose .buildinfo names half a commit", verify, 1,
             (cut_record(".buildinfo", lambda text: re.sub("(Source-Commit: [0-9a-f]{20})[0-9a-f]+", r"\1", text)),),
             (r"^FAILED: the record .* is not whole: .*\.buildinfo lacks a field",)),
        Case("a record whose .buildinfo ends at a line's end within its toolchain", rebuild, 1,
             (cut_record(".buildinfo", lambda text: text[:text.rindex("(=") + 3] + "\n"),),
             (r"^FAILED: the record .* is not whole: .*\.buildinfo lacks a field",)),
        # Does this checkout rebuild the release?
        Case("a record of another version in the release's record folder", rebuild, 1,
             (cut_record(".buildinfo", lambda text: re.sub("^Version: .*", "Version: 9.9.9", text, flags=re.M)),),
             (r"^FAILED: the record .* is of 9\.9\.9, not ",)),
        Case("the same packages, but dpkg and zip here differ from the record", rebuild, 0,
             (set_recorded("dpkg", "0-planted"), set_recorded("zip", "0-planted")),
             (f"^reproduced: all {published} published",)),
        Case("one byte appended to this machine's tarball", rebuild, 1, (append_byte(tarball),),
             (f"^ +differs: {e(tarball)}, though its target's toolchain here is the recorded one",)),
        Case("another bill of materials, with rpm recorded otherwise, which makes no bill of materials", rebuild, 1,
             (rewritten(bill), set_recorded("rpm", "0-planted")),
             (f"^ +differs: {e(bill)}, though its target's toolchain here is the recorded one",)),
        Case("another .deb, another tarball and another RPM, with dpkg, gzip and rpm recorded otherwise: "
             "a packing tool never makes a package reproduced", rebuild, 3,
             (rewritten(deb), rewritten(tarball), rewritten(rpm), set_recorded("dpkg", "0-planted"),
              set_recorded("gzip", "0-planted"), set_recorded("rpm", "0-planted")),
             (f"^could not tell: {e(deb)} differs", r"^ +dpkg(:[a-z0-9]+)?: recorded 0-planted, here .* \(newer here\)$",
              f"^could not tell: {e(rpm)} differs", r"^ +rpm(:[a-z0-9]+)?: recorded 0-planted, here ",
              f"^could not tell: {e(tarball)} differs", r"^ +gzip(:[a-z0-9]+)?: recorded 0-planted, here ",
              f"^COULD NOT TELL: {count - 3} of the {count} files are reproduced; .*: {e(rpm)} {e(tarball)} {e(deb)}$")),
        Case("another package of another target, with this machine's libc6-dev recorded otherwise", rebuild, 1,
             (rewritten(other), set_recorded("libc6-dev", "0-planted")),
             (f"^ +differs: {e(other)}, though its target's toolchain",)),
        Case("the tarball differs with gzip recorded otherwise; diffoscope compares it with the published one",
             rebuild + ("--published", "published"), 3,
             (copy_published, rewritten(tarball), set_recorded("gzip", "0-planted")),
             (f"^could not tell: {e(tarball)} differs", r"^diffoscope's report on each package that differs, .*: /")),
        Case("published packages that are not the record's", rebuild + ("--published", "published"), 1,
             (copy_published, rewritten(tarball, folder="published")),
             (f"^FAILED: .*published does not hold the packages published in", f"^ +differs: {e(tarball)}$")),
        Case("beside the packages: a folder, a FIFO named as a package", rebuild, 1,
             (put("stray", Path.mkdir), remove(tarball), put(tarball, os.mkfifo)),
             ("^ +unexpected: stray \\(a folder\\)$", f"^ +not a regular file: {e(tarball)} ")),
        Case("a tree between releases", rebuild, 3, (unreleased_entry,),
             (r"^COULD NOT TELL: [^ ]+\+[^ ]+ is between releases",)),
        Case("a release not yet recorded on this Debian release", rebuild, 3, (no_record,),
             (r"^COULD NOT TELL: nothing of [^ ]+ is published for Debian",)),
        # Any spelling of the record folder gets the answer its plain name gets. With the slash that
        # tab completion adds, rebuild once answered that it could not tell where it must fail.
        *(Case(f"{name}, the record folder spelt {spelling}", action, status, fault, patterns, spelling)
          for spelling in ("record", "record/", "./record", "{work}/record", "{work}/record/", "packages/../record")
          for name, action, status, fault, patterns in (
              ("the published packages", rebuild, 0, (), (f"^reproduced: all {published} published",)),
              ("one byte appended to this machine's tarball", rebuild, 1, (append_byte(tarball),),
               (f"^ +differs: {e(tarball)}, though its target's toolchain here is the recorded one",)),
              ("the tarball differs with gzip recorded otherwise", rebuild, 3,
               (rewritten(tarball), set_recorded("gzip", "0-planted")), (f"^could not tell: {e(tarball)} differs",)),
              ("one byte appended to this machine's tarball", verify, 1, (append_byte(tarball),),
               (f"^ +differs: {e(tarball)}$",)),
              ("the release recorded again", record, 1, (),
               (r"^FAILED: [^ ]+ is recorded for Debian [^ ]+ already ",)),
              ("a release not yet recorded", record, 0, (no_record,), (r"^recorded the .* of [^ ]+, built from ",)))),
        # record, once a version, from the release's commit, whole or not at all
        Case("a stale package of an older version", record, 1, (no_record, put(stale, lambda path: path.write_text(""))),
             (f"^unexpected: {e(stale)}$",)),
        Case("a target's tarball missing", record, 1, (no_record, remove(tarball)), (f"^missing: {e(tarball)}$",)),
        Case("the release recorded again, from other packages", record, 1, (append_byte(deb),),
             (r"^FAILED: [^ ]+ is recorded for Debian [^ ]+ already .* a published record is never rewritten$",)),
        Case("a tree between releases", record, 1, (no_record, unreleased_entry),
             (r"^FAILED: [^ ]+\+[^ ]+ is not a release",)),
        # Every wrong call: one line, status 2.
        Case("an unknown action", ("check",), 2, (), ("^[^ ]*checksums: no action 'check'",)),
        Case("a record folder that does not exist", verify, 2, (no_record, lambda work: (work / "record").rmdir()),
             ("^[^ ]*checksums: no record folder ",)),
        Case("dpkg-architecture missing", rebuild, 2, (without_tool("dpkg-architecture"),),
             ("^[^ ]*checksums: dpkg-architecture is not installed",)),
        Case("a sealed build into a folder that holds packages", ("build",), 2, (),
             ("^[^ ]*checksums: the sealed build leaves its packages in a new or empty folder: packages ",)),
        Case("a release recorded for some targets alone", record + ("--preset", "release"), 2, (),
             ("^[^ ]*checksums: --preset is for build alone",)),
        Case("recorded .debs given to a rebuild of packages built here", rebuild + ("--debs", "record"), 2, (),
             ("^[^ ]*checksums: --debs and --archive give a sealed rebuild its recorded packages",)),
        Case("an archive that is no URL", rebuild + ("--suite", "nosuch", "--archive", "/srv/mirror"), 2, (no_packages,),
             ("^[^ ]*checksums: --archive names an archive by its http:// or https:// URL",)),
        Case("a sealed build's .debs kept where files are", ("build", "--keep-debs", "record"), 2, (),
             ("^[^ ]*checksums: --keep-debs leaves the .debs in a new or empty folder: record ",)),
        # The sealed build's refusals, each before anything is built. Which record it builds, as the
        # Debian suite named it, it finds by that name.
        Case("a sealed rebuild for a Debian suite that has no record", rebuild + ("--suite", "nosuch"), 3, (no_packages,),
             ("^COULD NOT TELL: nothing is published for Debian nosuch in record ",)),
    ] + ([  # as root alone, which the sealed build needs
        Case("a sealed record for a Debian suite recorded already", record + ("--suite", codename), 1, (no_packages,),
             (rf"^FAILED: [^ ]+ is recorded for Debian {codename} already \(record/debian-[0-9]+\.\*\)",)),
        # Root reads root's checkout, and its commit, as it is, running nothing it names.
        Case("a sealed record from a checkout that names commands for git to run", record + ("--suite", codename), 1,
             (no_packages, commands_named),
             (rf"^FAILED: [^ ]+ is recorded for Debian {codename} already \(record/debian-[0-9]+\.\*\)",)),
        Case("a sealed rebuild of a commit the repository lacks", rebuild + ("--suite", codename), 2,
             (no_packages, cut_record(".buildinfo", lambda text: re.sub("(Source-Commit:) [0-9a-f]+", r"\1 " + "0" * 40,
                                                                      text))),
             ("^[^ ]*checksums: the commit 0{40} is not in ",)),
        Case("a sealed record for the Debian suite its record names, not this system's", record + ("--suite", "nosuch"),
             1, (no_packages, cut_record(".buildinfo", lambda text: re.sub("(Build-Distribution:) .*", r"\1 nosuch", text))),
             (r"^FAILED: [^ ]+ is recorded for Debian nosuch already ",)),
    ] if SEALED_BUILDS else [])


def contents(folder):
    """Every file under the folder, by its path there, with its bytes."""
    return {path.relative_to(folder): path.read_bytes() for path in sorted(folder.rglob("*")) if path.is_file()}


def checksums(work, *words, limits=None):
    """releases/checksums of the case's copy, run on its folders: (status, lines it printed). rebuild
    and record take the stand-ins as built, but where a case names a Debian suite: a sealed build
    would take minutes, and those cases end before it builds."""
    if words[:1] in (("rebuild",), ("record",)) and "--suite" not in words:
        words = (words[0], "--built", *words[1:])
    path = str(work / "path-without") if (work / "path-without").is_dir() else os.environ["PATH"]
    # as from a root shell that sudo made, which names its user: root's own checkout is root's still
    result = subprocess.run([work / "project" / "releases" / "checksums", *words], stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, text=True, timeout=60, cwd=work, preexec_fn=limits,
                            env=os.environ | {"PATH": path, "TMPDIR": str(work), "SUDO_UID": "65534", "SUDO_GID": "65534"})
    return result.returncode, result.stdout.rstrip("\n").split("\n")


def check_published_records(scratch):
    """Each record this checkout publishes reads as whole with its tools: verify, given it alone and
    no package, names each file of the record missing, and nothing else."""
    empty = scratch / "no-packages"
    empty.mkdir()
    for sums in sorted((HERE / "releases").glob("*/debian-*.sha256")):
        alone = scratch / "published" / sums.parent.name / sums.stem
        alone.mkdir(parents=True)
        for suffix in (".sha256", ".buildinfo"):
            shutil.copy2(sums.with_suffix(suffix), alone)
        status, output = checksums(scratch / "base", "verify", str(empty), str(alone))
        missing = [line.strip().removeprefix("missing: ") for line in output if line.startswith("    ")]
        if status != 1 or missing != sorted(line.split()[1] for line in sums.read_text().splitlines()):
            fail(f"{sums} does not read as whole:\n" + "\n".join(output))
    print(f"every record in {HERE / 'releases'} reads as whole")


def check_interrupted_record(base, scratch):
    """A record stopped by a full disk leaves nothing behind, so no record is accepted, and one
    run afterwards writes it whole."""
    work = scratch / "interrupted-record"
    shutil.copytree(base, work, symlinks=True)
    no_record(work)
    # 5 KiB per file, as `ulimit -f 5` sets: less than the .buildinfo needs
    status, output = checksums(work, "record", "packages", "record",
                               limits=lambda: resource.setrlimit(resource.RLIMIT_FSIZE, (5120, 5120)))
    print(f"== a record stopped by a full disk: status {status}", *output, sep="\n    ")
    if status != 1 or any(os.scandir(work / "record")):
        fail(f"a record stopped by a full disk exited with status {status} and left {os.listdir(work / 'record')}")
    for action in ("verify", "rebuild"):
        status, output = checksums(work, action, "packages", "record")
        if status not in (1, 3):
            fail(f"after a record stopped by a full disk, {action} exited with status {status}:\n" + "\n".join(output))
    status, output = checksums(work, "record", "packages", "record")
    if status != 0 or contents(work / "record") != contents(base / "record"):
        fail("record, run again after one stopped by a full disk, did not write the same record:\n" + "\n".join(output))


def check_record_with_sudo(base, codename):
    """As root, record run with sudo (SUDO_UID and SUDO_GID as sudo sets them) from a checkout that
    user owns reads it as that user alone: its .git is theirs alone (0700), and root runs without
    the capabilities that pass over a folder's rights (setpriv), so git run as root there fails. With
    --built, it records, into a record folder of theirs, files that are theirs. Sealed (where
    mmdebstrap is here), it clones the commit and refuses a suite recorded already, as root does in
    its own checkout. Its copy is in a folder of its own that the user can reach, removed afterwards."""
    if os.geteuid() != 0 or not shutil.which("setpriv"):
        return "; not as root with setpriv, it left out a record with sudo"
    holder = Path(tempfile.mkdtemp(prefix="parent-demo-sudo-record-"))
    try:
        holder.chmod(0o755)
        work = holder / "work"
        shutil.copytree(base, work, symlinks=True)
        no_record(work)
        for folder in (work / "project", work / "record"):
            subprocess.run(["chown", "-R", "nobody:", str(folder)], check=True)
        (work / "project" / ".git").chmod(0o700)
        owner = (work / "project").stat()
        # root's group among its groups, as a root shell that sudo -i made has it
        blind = ["setpriv", "--groups=0", "--inh-caps=-dac_override,-dac_read_search",
                 "--bounding-set=-dac_override,-dac_read_search"]

        def record(*words):
            result = subprocess.run([*blind, work / "project" / "releases" / "checksums", "record", *words],
                                    stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=60, cwd=work,
                                    env=os.environ | {"SUDO_UID": str(owner.st_uid), "SUDO_GID": str(owner.st_gid),
                                                      "TMPDIR": str(work)})
            print(f"== record {' '.join(words)} with sudo from a checkout that user owns: status {result.returncode}",
                  result.stdout, sep="\n    ")
            return result

        result = record("--built", "packages", "record")
        written = [(path.name, path.stat().st_uid) for path in sorted((work / "record").iterdir())]
        if result.returncode != 0 or len(written) != 2 or {uid for _, uid in written} != {owner.st_uid}:
            fail(f"record with sudo from a checkout that user owns exited with status {result.returncode} and wrote "
                 f"{written}, not a record of that user's")
        # A record folder that the user links to a folder root's group may write, which they may not.
        theirs = holder / "root-only"
        theirs.mkdir(mode=0o775)
        theirs.chmod(0o775)
        (work / "record").rename(work / "recorded")
        (work / "record").symlink_to(theirs)
        result = record("--built", "packages", "record")
        if result.returncode != 1 or any(theirs.iterdir()):
            fail(f"record with sudo wrote through the user's link into a folder of root's: status {result.returncode}, "
                 f"{os.listdir(theirs)}")
        (work / "record").unlink()
        (work / "recorded").rename(work / "record")
        if SEALED_BUILDS:
            result = record("packages-sealed", "record", "--suite", codename)
            if result.returncode != 1 or f"is recorded for Debian {codename} already" not in result.stdout:
                fail(f"a sealed record with sudo from a checkout that user owns exited with status {result.returncode}, "
                     "not refusing a suite recorded already")
        return ""
    finally:
        shutil.rmtree(holder)


def check_package_sha256_forms(base, scratch, package, other):
    """A downloaded package's own .sha256, in each form below, beside the published packages: verify
    passes it exactly where sha256sum -c, the reader people use, passes it, but that verify takes one
    line alone, the package's own, whole. sha256sum -c passes the last four forms; verify refuses them."""
    work = scratch / "sha256-forms"
    shutil.copytree(base, work, symlinks=True)
    shutil.rmtree(work / "packages" / "_CPack_Packages")
    digest, other_digest = (hashlib.sha256((work / "packages" / file).read_bytes()).hexdigest()
                            for file in (package, other))
    line, bom = f"{digest}  {package}", "\ufeff"
    forms = [
        # (the form, its text, whether sha256sum -c passes it, whether verify does)
        ("as sha256sum writes it", f"{line}\n", True, True),
        ("with a CRLF line end", f"{line}\r\n", True, True),
        ("as sha256sum -b writes it", f"{digest} *{package}\n", True, True),
        ("as sha256sum -b writes it, with a CRLF line end", f"{digest} *{package}\r\n", True, True),
        ("with a UTF-8 byte-order mark", f"{bom}{line}\n", False, False),
        ("as sha256sum -b writes it, with a byte-order mark and a CRLF line end", f"{bom}{digest} *{package}\r\n",
         False, False),
        ("with two carriage returns", f"{line}\r\r\n", False, False),
        ("with a space after the name", f"{line} \n", False, False),
        ("with a space after -b's marker", f"{digest} * {package}\n", False, False),
        ("with another checksum", f"{'0' * 64}  {package}\n", False, False),
        ("naming another package", f"{digest}  {other}\n", False, False),
        ("of garbage", "garbage\n", False, False),
        ("that is empty", "", False, False),
        # one line of its own package's, though sha256sum -c passes each
        ("with its line twice", f"{line}\n{line}\n", True, False),
        ("with a line of garbage after its own", f"{line}\ngarbage\n", True, False),
        ("giving another package's checksum", f"{other_digest}  {other}\n", True, False),
        ("without its line's end, as a file cut short", line, True, False),
    ]
    sums = work / "packages" / f"{package}.sha256"
    refused = [f"its .sha256 does not give its checksum: {sums.name}"]
    wrong = []
    for form, text, reader_passes, verify_passes in forms:
        sums.write_bytes(text.encode("utf-8"))
        reader = subprocess.run(["sha256sum", "--check", "--", sums.name], stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL, cwd=work / "packages").returncode
        status, output = checksums(work, "verify", "packages", "record")
        print(f"== a package's .sha256 {form}: sha256sum -c exits with status {reader}, verify with {status}")
        print("".join(f"    {line}\n" for line in output), end="")
        faults = [line.strip() for line in output if line.startswith("    ")]
        if (reader == 0) != reader_passes:
            wrong.append(f"{form}: sha256sum -c exited with status {reader}, so this table no longer says what "
                         "it passes")
        if (status, faults) != ((0, []) if verify_passes else (1, refused)):
            wrong.append(f"{form}: verify exited with status {status}, not {0 if verify_passes else 1}")
    # every form, so that one run names each that is read otherwise
    if wrong:
        fail("a package's .sha256 is read otherwise than this table says:" + "".join(f"\n    {line}" for line in wrong))


def check_buildinfo_form(record, version, commit):
    """Debian's form, byte for byte as the published records have it."""
    paths = list(record.glob("*.buildinfo"))
    if len(paths) != 1:
        fail(f"record wrote {len(paths)} .buildinfo files, not one")
    text = paths[0].read_text(encoding="utf-8")
    lines = text.split("\n")
    header = ("Format: 1\\.0", "Source: parent-demo", f"Version: {re.escape(version)}",
              f"Source-Commit: {commit}", "Build-Origin: .+",
              "Build-Distribution: .+", "Build-Architecture: [a-z0-9]+", "Installed-Build-Depends:")
    depends = lines[len(header):-1]
    wrong = [line for pattern, line in zip(header, lines) if not re.fullmatch(pattern, line)]
    wrong += [line for line in depends[:-1] if not re.fullmatch(r" [^ ]+ \(= [^ )]+\),", line)]
    wrong += [line for line in depends[-1:] if not re.fullmatch(r" [^ ]+ \(= [^ )]+\)", line)]
    if not text.endswith("\n") or not depends or wrong or depends != sorted(depends):
        fail(f"record wrote {paths[0].name} in another form than Debian's .buildinfo, one line each, sorted, "
             "the last without its comma:\n" + "\n".join(wrong or lines))


def main():
    if len(sys.argv) != 2:
        print(f"usage: {sys.argv[0]} SCRATCH-FOLDER", file=sys.stderr)
        sys.exit(2)
    os.environ["LC_ALL"] = "C"  # what the commands print must not depend on the caller's locale
    sys.stdout.reconfigure(line_buffering=True)
    scratch = fresh_scratch(sys.argv[1])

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
    # unreleased entry, committed to a repository of its own as the release's commit; one stand-in
    # for each package with CPack's .sha256 and working folder beside it, and a record made from them.
    base = scratch / "base"
    project, packages, record = base / "project", base / "packages", base / "record"
    (project / "cmake").mkdir(parents=True)
    (packages / "_CPack_Packages").mkdir(parents=True)
    record.mkdir()
    changelog = (HERE / "CHANGELOG.md").read_text(encoding="utf-8")
    (project / "CHANGELOG.md").write_text(without_unreleased_entries(changelog), encoding="utf-8")
    for file in ("release.cmake", "changelog.py", "targets.txt"):
        shutil.copy2(HERE / "cmake" / file, project / "cmake")
    (project / "releases").mkdir()
    for file in ("checksums", "targets.py", "archive.py", "signing.py"):
        shutil.copy2(HERE / "releases" / file, project / "releases")
    git = ["git", "-C", str(project), "-c", "user.name=check", "-c", "user.email=check@example.org"]
    for command in (["init", "--quiet"], ["add", "--all"], ["commit", "--quiet", "--message", "the release"]):
        subprocess.run(git + command, check=True, env=os.environ | {"GIT_CONFIG_GLOBAL": os.devnull})
    commit = subprocess.run(git + ["rev-parse", "HEAD"], check=True, stdout=subprocess.PIPE, text=True).stdout.strip()
    sys.path.insert(0, str(project / "releases"))
    import targets  # the copy's, which names the packages as releases/checksums there does

    version = targets.this_release(project).version
    made = targets.release_packages(version)
    for package in made:
        (packages / package.file).write_text(f"the package {package.file}\n")
        (packages / f"{package.file}.sha256").write_text(sha256_line(packages, package.file))
    status, output = checksums(base, "record", "packages", "record")
    print(*output, sep="\n")
    if status != 0 or ran.exists():
        fail(f"record of the stand-ins exited with status {status}"
             + (f", having run {ran.read_text().split()}" if ran.exists() else ""))
    if "".join(path.read_text() for path in sorted(record.glob("*.sha256"))) != "".join(
            sha256_line(packages, file) for file in sorted(package.file for package in made)):
        fail("record did not write the checksum of each package, sorted by name")
    if sorted(path.name for path in record.iterdir()) != sorted(path.name for path in record.glob("debian-*.*")) \
            or len(list(record.iterdir())) != 2:
        fail(f"record wrote other files than a .sha256 and a .buildinfo: {os.listdir(record)}")
    check_buildinfo_form(record, version, commit)
    check_interrupted_record(base, scratch)
    left_out = check_record_with_sudo(base, platform.freedesktop_os_release().get("VERSION_CODENAME", ""))
    build_triplet = subprocess.run(["dpkg-architecture", "--force", "--query", "DEB_BUILD_GNU_TYPE"], check=True,
                                   stdout=subprocess.PIPE, text=True).stdout.strip()

    # Each case, in a fresh copy of the base with its fault planted: releases/checksums exits with
    # its status and prints a line matching each of its patterns. A refused record leaves the
    # record as it was.
    table = cases(made, build_triplet, version)
    for number, case in enumerate(table):
        work = scratch / f"case-{number}"
        shutil.copytree(base, work, symlinks=True)
        if case.action[0] == "verify":  # downloads, without CPack's working folder
            shutil.rmtree(work / "packages" / "_CPack_Packages")
        for edit in case.fault:
            edit(work)
        planted_record = contents(work / "record") if (work / "record").is_dir() else None
        words = (case.action[:1] + ("packages", case.record.format(work=work)) + case.action[1:]
                 if case.action[0] not in ("check", "build") else case.action + ("packages",))
        status, output = checksums(work, *words)
        print(f"== {case.name}: {' '.join(words)} exits with status {status}")
        print("".join(f"    {line}\n" for line in output), end="")
        if ran.exists():
            fail(f"{case.name}: {case.action[0]} ran {ran.read_text().split()}, though it must not need rpm")
        if (work / "planted" / "markers" / "left").exists():
            fail(f"{case.name}: {case.action[0]} ran what the checkout's configuration names: "
                 f"{' '.join((work / 'planted' / 'markers' / 'left').read_text().split())}")
        if status != case.status:
            fail(f"{case.name}: {case.action[0]} exited with status {status}, not {case.status}")
        for pattern in case.patterns:
            if not any(re.search(pattern, line) for line in output):
                fail(f"{case.name}: {case.action[0]} printed no line matching: {pattern}")
        if status == 2 and len(output) != 1:
            fail(f"{case.name}: a wrong call printed {len(output)} lines, not one")
        if case.status != 0 and case.action[0] == "record" and planted_record != contents(work / "record"):
            fail(f"{case.name}: a refused record changed the record")
        if case.action[1:2] == ("--published",) and case.status == 3:
            reports = [path for path in work.glob("parent-demo-diffoscope-*/*.txt") if path.stat().st_size]
            if [path.name for path in reports] != [f"{by_kind}.txt" for by_kind in
                                                    [package.file for package in made if package.kind == "tarball"
                                                     and package.target.triplet == build_triplet]]:
                fail(f"{case.name}: diffoscope wrote no report on the package that differs alone: {reports}")
    own = {package.kind: package.file for package in made if package.target.triplet == build_triplet}
    check_package_sha256_forms(base, scratch, own["deb"], own["tarball"])
    check_published_records(scratch)
    print(f"releases/checksums caught each of the {len(table)} planted faults, and a record stopped short; "
          "it reads a package's .sha256 as sha256sum -c does, but one line alone; "
          "every published record reads as whole"
          + ("" if SEALED_BUILDS else "; not as root with mmdebstrap, it left out the sealed build's later refusals")
          + left_out)


if __name__ == "__main__":
    main()
