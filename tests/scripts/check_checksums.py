#!/usr/bin/env python3
"""Plants the faults that releases/checksums must catch and sees each caught. It works on a clone-like
copy of the files the script reads (the changelog, its reader, cmake/targets.txt, releases/), made a
release and committed, with stand-ins for the packages named as the package workflows name them
(each a small archive of its kind holding a program, a manual page and a notice), and records into
the copy: nothing is written outside SCRATCH-FOLDER, which it empties first. No rpm tool may run,
as verify and record must not need one: each is a stand-in there that fails and says so.

Usage: tests/scripts/check_checksums.py SCRATCH-FOLDER
"""

import gzip
import hashlib
import io
import os
import re
import shlex
import shutil
import subprocess
import sys
import tarfile
import zipfile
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


# The stand-ins: for each kind, its container around three files. A variant packs the same files
# otherwise (another compression level and time), as other packing tools would.
def gzipped(data, variant):
    return gzip.compress(data, compresslevel=9 - variant, mtime=variant)


def tar_of(files, variant, compressed=True, program_mode=0o755, owner=0):
    buffer = io.BytesIO()
    with tarfile.open(fileobj=buffer, mode="w", format=tarfile.GNU_FORMAT) as archive:
        for name, data in sorted(files.items()):
            entry = tarfile.TarInfo(name)
            entry.size, entry.mtime = len(data), variant
            entry.mode = program_mode if name.endswith("bin/parent-demo") else 0o644
            entry.uid = owner if name.endswith("bin/parent-demo") else 0
            archive.addfile(entry, io.BytesIO(data))
    return gzipped(buffer.getvalue(), variant) if compressed else buffer.getvalue()


def ar_member(name, data):
    return f"{name:<16}{0:<12}{0:<6}{0:<6}{100644:<8}{len(data):<10}`\n".encode() + data + b"\n" * (len(data) % 2)


def cpio_member(name, data, mode):
    fields = [0, mode, 0, 0, 1, 0, len(data), 0, 0, 0, 0, len(name) + 1, 0]
    header = b"070701" + "".join(f"{field:08x}" for field in fields).encode() + name.encode() + b"\0"
    return header + b"\0" * (-len(header) % 4) + data + b"\0" * (-len(data) % 4)


def rpm_header(fields):
    """An RPM header of string tags: {tag number: value}."""
    index, store = b"", b""
    for tag, value in sorted(fields.items()):
        index += b"".join(number.to_bytes(4, "big") for number in (tag, 6, len(store), 1))
        store += value.encode() + b"\0"
    return bytes.fromhex("8eade801") + bytes(4) + len(fields).to_bytes(4, "big") + len(store).to_bytes(4, "big") \
        + index + store


ELF_MACHINES = {"x86_64": 62, "aarch64": 183, "s390x": 22, "i686": 3, "riscv64": 243, "armv7l": 40, "armv5tel": 40,
                "ppc64le": 21}


def program_bytes(row, text):
    """A program's header for the target's processor (ELF, or PE for Windows), then the text."""
    if row.system == "Windows":
        return b"MZ" + bytes(0x3a) + (0x40).to_bytes(4, "little") + b"PE\0\0" + (0x8664).to_bytes(2, "little") + text
    order = "big" if row.processor == "s390x" else "little"
    header = b"\x7fELF\2" + (b"\2" if order == "big" else b"\1") + bytes(10) + (2).to_bytes(2, order)
    return header + ELF_MACHINES[row.processor].to_bytes(2, order) + bytes(44) + text


def package_bytes(package, version, files, variant, program_mode, owner=0, rpm_tags=None, program_for=None):
    """files: {"program", "manual", "notice"} as bytes; the package of its kind holding them, named
    inside as the package's name says (its version, architecture or platform), its program one for
    the target's processor (or program_for's), owned by root (or owner); an RPM has rpm_tags more."""
    row = package.target
    tree = {"bin/parent-demo": program_bytes(program_for or row, files["program"]),
            "share/man/man1/parent-demo.1.gz": gzipped(files["manual"], variant),
            "share/doc/parent-demo/NOTICE.txt": files["notice"]}
    top = f"parent-demo-{version}-{row.platform}"
    if package.kind == "tarball":
        return tar_of({f"{top}/{name}": data for name, data in tree.items()}, variant, program_mode=program_mode,
                      owner=owner)
    if package.kind == "zip":
        buffer = io.BytesIO()
        with zipfile.ZipFile(buffer, "w") as archive:
            for name, data in tree.items():
                entry = zipfile.ZipInfo(f"{top}/{name}", (1980 + variant, 1, 1, 0, 0, 0))
                entry.external_attr = (program_mode if name == "bin/parent-demo" else 0o644) << 16
                archive.writestr(entry, data, compress_type=zipfile.ZIP_DEFLATED, compresslevel=9 - variant)
        return buffer.getvalue()
    data = {f"./usr/{name}": body for name, body in tree.items()}
    if package.kind == "deb":
        sums = "".join(f"{hashlib.md5(body).hexdigest()}  {name[2:]}\n" for name, body in sorted(data.items()))
        control = f"Package: parent-demo\nVersion: {version}\nArchitecture: {row.debian}\n"
        control_tar = tar_of({"./control": control.encode(), "./md5sums": sums.encode()}, variant)
        return (b"!<arch>\n" + ar_member("debian-binary", b"2.0\n") + ar_member("control.tar.gz", control_tar)
                + ar_member("data.tar.gz", tar_of(data, variant, program_mode=program_mode, owner=owner)))
    cpio = b"".join(cpio_member(name, body, 0o100000 | (program_mode if name.endswith("bin/parent-demo") else 0o644))
                    for name, body in sorted(data.items()))
    cpio += cpio_member("TRAILER!!!", b"", 0)
    payload = gzipped(cpio, variant)
    header = rpm_header({1000: "parent-demo", 1001: version, 1002: "1", 1022: row.rpm,
                         5092: hashlib.sha256(payload).hexdigest()} | (rpm_tags or {}))
    signature = rpm_header({273: hashlib.sha256(header).hexdigest()})
    signature += bytes(-len(signature) % 8)
    return bytes.fromhex("edabeedb") + bytes(92) + signature + header + payload


VERSION = ""  # the release the stand-ins are of, set once the copy's version is known


def stand_in(package, variant=0, program_mode=0o755, owner=0, rpm_tags=None, program_for=None, **files):
    """The package's stand-in bytes: its own program, manual page and notice, or those given."""
    files = {"program": f"the program of {package.file}\n".encode(), "manual": b"the manual page\n",
             "notice": b"the notices\n"} | {name: data.encode() for name, data in files.items()}
    return package_bytes(package, VERSION, files, variant, program_mode, owner, rpm_tags, program_for)


# What a case's fault is planted with: each gives an edit of the case's copy.
def repacked(package, variant=1, program_mode=0o755, owner=0, rpm_tags=None, program_for=None, **files):
    """The package packed otherwise, or with other files, modes, owner, RPM tags or another processor's
    program, with a .sha256 that matches it."""
    def edit(work):
        path = work / "packages" / package.file
        path.write_bytes(stand_in(package, variant, program_mode, owner, rpm_tags, program_for, **files))
        (work / "packages" / f"{package.file}.sha256").write_text(sha256_line(work / "packages", package.file))
    return edit


def garbage(*files):
    """Each a file of the word garbage, with a .sha256 that matches it."""
    def edit(work):
        for file in files:
            (work / "packages" / file).write_text("garbage\n")
            (work / "packages" / f"{file}.sha256").write_text(sha256_line(work / "packages", file))
    return edit


def no_record(work):
    """The release not recorded yet."""
    for path in (work / "record").iterdir():
        path.unlink()


def no_contents(work):
    """A record from before files inside the packages were recorded."""
    for path in (work / "record").glob("*.contents"):
        path.unlink()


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
    deb_ = next((package for package in host if package.kind == "deb"), None)
    rpm_ = next((package for package in host if package.kind == "rpm"), None)
    tarball_ = next((package for package in host if package.kind == "tarball"), None)
    zip_ = next((package for package in packages if package.kind == "zip"), None)
    other_ = next((package for package in packages if package.target.triplet != build_triplet), None)
    if not (deb_ and rpm_ and tarball_ and zip_ and other_):
        fail("the package workflows make no .deb, RPM and tarball for this machine, no zip and no other package:\n"
             + "\n".join(f"{package.file} {package.target.triplet}" for package in packages))
    host_deb, host_tarball, other_package = deb_.file, tarball_.file, other_.file
    stale_deb = re.sub("_.*_", "_0.0.1_", host_deb, count=1)
    deb, rpm, tarball, zip_file, other, stale = (
        re.escape(name) for name in (host_deb, rpm_.file, host_tarball, zip_.file, other_package, stale_deb))
    every = [package.file for package in packages]
    return [
        # Are these the published packages? Bytes alone decide, whatever the toolchain.
        Case("the published packages", "verify", 0, (set_recorded("dpkg", "0-planted"),),
             (f"^the {count} packages are those published in .*debian-[^ ]+\\.sha256$",)),
        Case("garbage named as every package, each with a matching .sha256, and another dpkg recorded", "verify", 1,
             (garbage(*every), set_recorded("dpkg", "0-planted")), (f"^ +differs: {tarball}$", f"^ +differs: {deb}$")),
        Case("one byte appended to this machine's tarball", "verify", 1, (append_byte(host_tarball),),
             (f"^ +differs: {tarball}$",)),
        Case("the tarball packed otherwise, its files the release's", "verify", 1, (repacked(tarball_),),
             (f"^ +differs: {tarball}$",)),
        Case("a package missing, another unexpected", "verify", 1, (remove(host_tarball), copy(host_deb, stale_deb)),
             (f"^ +missing: {tarball}$", f"^ +unexpected: {stale}$")),
        # Does this checkout rebuild the release?
        Case("the same packages, but dpkg and zip here differ from the record", "rebuild", 0,
             (set_recorded("dpkg", "0-planted"), set_recorded("zip", "0-planted")),
             (f"^reproduced: all {count} packages published",)),
        Case("one byte appended to this machine's tarball; the record names debug symbols and documentation more",
             "rebuild", 1,
             (append_byte(host_tarball), add_recorded("libctf0-dbg", "0-planted"), add_recorded("libctf-doc", "0-planted")),
             (f"^ +differs: {tarball}, though its target's toolchain here is the recorded one",)),
        Case("the zip and the tarball packed otherwise, with another zip and gzip recorded", "rebuild", 0,
             (repacked(zip_), repacked(tarball_), set_recorded("zip", "0-planted"), set_recorded("gzip", "0-planted")),
             (f"^reproduced: {zip_file}, file for file", r"^ +zip(:[a-z0-9]+)?: recorded 0-planted, here ",
              f"^reproduced: {tarball}, file for file", f"^reproduced: all {count} packages")),
        Case("the .deb with another manual page, with another gzip and libc6-dev recorded", "rebuild", 1,
             (repacked(deb_, manual="another manual page\n"), set_recorded("gzip", "0-planted"),
              set_recorded("libc6-dev", "0-planted")),
             (f"^ +differs inside: {deb}: data/usr/share/man/man1/parent-demo.1.gz, which the tools",)),
        Case("the RPM with another program, with another libc6-dev recorded", "rebuild", 3,
             (repacked(rpm_, program="another program\n"), set_recorded("libc6-dev", "0-planted")),
             (f"^could not tell: {rpm}: usr/bin/parent-demo differ",
              r"^ +libc6-dev(:[a-z0-9]+)?: recorded 0-planted, here .* \(newer here\)$",
              f"^COULD NOT TELL: {count - 1} of the {count} packages are reproduced; .*: {rpm}$")),
        Case("the tarball with another program and notice, with a later libc6-dev and a gcc not installed recorded, "
             "and without binutils", "rebuild", 3,
             (repacked(tarball_, program="another program\n", notice="other notices\n"),
              set_recorded("libc6-dev", "99:planted"), add_recorded("gcc-99", "0-planted"), drop_recorded("binutils")),
             (f"^could not tell: {tarball}: parent-demo-[^/]+/bin/parent-demo, parent-demo-[^/]+/share/doc/parent-demo/NOTICE.txt",
              r"^ +libc6-dev(:[a-z0-9]+)?: recorded 99:planted, here .* \(older here\)$",
              "^ +gcc-99: recorded 0-planted, not installed here$", "^ +binutils(:[a-z0-9]+)?: not recorded, here ")),
        Case("the tarball's program set-user-ID and writable by all, with another gzip and libc6-dev recorded",
             "rebuild", 1,
             (repacked(tarball_, program_mode=0o4777), set_recorded("gzip", "0-planted"),
              set_recorded("libc6-dev", "0-planted")),
             (f"^ +differs inside: {tarball}: parent-demo-[^ ]+/bin/parent-demo, which",)),
        Case("the RPM with a script run after install, the .deb's program owned by another user, another rpm, "
             "dpkg and libc6-dev recorded", "rebuild", 1,
             (repacked(rpm_, rpm_tags={1024: "echo planted"}), repacked(deb_, owner=65534),
              set_recorded("rpm", "0-planted"), set_recorded("dpkg", "0-planted"), set_recorded("libc6-dev", "0-planted")),
             (f"^ +differs inside: {rpm}: rpm-header/POSTIN, which",
              f"^ +differs inside: {deb}: data/usr/bin/parent-demo, which")),
        Case("the tarball holding another processor's program, with another libc6-dev recorded", "rebuild", 1,
             (repacked(tarball_, program_for=other_.target), set_recorded("libc6-dev", "0-planted")),
             (f"^ +unreadable: {tarball}: not the package its name gives: its program is not one for x86_64",)),
        Case("another target's .deb under this machine's .deb's name, with another libc6-dev recorded", "rebuild", 1,
             (bytes_of(next(package.file for package in packages if package.kind == "deb"
                            and package.target.triplet != build_triplet), host_deb),
              set_recorded("libc6-dev", "0-planted")),
             (f"^ +unreadable: {deb}: not the package its name gives: its control file does not say Architecture: ",)),
        Case("the tarball with another program, with only another dpkg recorded", "rebuild", 1,
             (repacked(tarball_, program="another program\n"), set_recorded("dpkg", "0-planted")),
             (f"^ +differs inside: {tarball}: parent-demo-[^ ]+/bin/parent-demo, which",)),
        Case("a byte appended to this machine's .deb, RPM and tarball and to the zip, another dpkg and zip recorded",
             "rebuild", 1,
             (append_byte(host_deb, rpm_.file, host_tarball, zip_.file), set_recorded("dpkg", "0-planted"),
              set_recorded("zip", "0-planted")),
             (f"^ +unreadable: {deb}: ", f"^ +unreadable: {rpm}: its payload does not match its SHA-256",
              f"^ +unreadable: {tarball}: tar archive: not one whole compressed stream",
              f"^ +unreadable: {zip_file}: not a zip archive it can read: something before or after it")),
        Case("garbage named as every package, each with a matching .sha256, and another CMake recorded", "rebuild", 1,
             (garbage(*every), set_recorded("cmake", "0-planted")),
             (f"^ +unreadable: {deb}: not an ar archive", f"^ +unreadable: {rpm}: not an RPM",
              f"^ +unreadable: {tarball}: not a tar archive", f"^ +unreadable: {zip_file}: not a zip archive")),
        Case("a release recorded without its files, the tarball packed otherwise, another gzip recorded", "rebuild", 3,
             (no_contents, repacked(tarball_), set_recorded("gzip", "0-planted")),
             (f"^could not tell: {tarball} differs from its published checksum, no files of it are recorded",)),
        Case("a byte appended to another target's package, with the record naming another libc6-dev", "rebuild", 1,
             (append_byte(other_package), set_recorded("libc6-dev", "0-planted")),
             (f"^ +differs: {other},",)),
        Case("another target's package under this machine's Debian package's name", "rebuild", 1,
             (bytes_of(other_package, host_deb),),
             (f"^ +differs: {deb}, though its target's toolchain here is the recorded one",)),
        Case("the record publishes one package fewer than the workflows make", "rebuild", 1,
             (unpublish(other_package),), (f"^made alone: {other}$",)),
        Case("a package missing, another unexpected", "rebuild", 1,
             (remove(host_tarball), copy(host_deb, stale_deb)),
             (f"^ +missing: {tarball}$", f"^ +unexpected: {stale}$")),
        Case("a tree between releases", "rebuild", 3, (unreleased_entry(),),
             (r"^COULD NOT TELL: [^ ]+\+[^ ]+ is between releases",)),
        # record, once a version, from the release's commit
        Case("a stale package of an older version", "record", 1, (copy(host_deb, stale_deb),),
             (f"^stray: +{stale}$",)),
        Case("a target's tarball missing", "record", 1, (remove(host_tarball),), (f"^missing: {tarball}$",)),
        Case("another target's RPM under this machine's RPM's name", "record", 1,
             (no_record, bytes_of(next(package.file for package in packages if package.kind == "rpm"
                            and package.target.triplet != build_triplet), rpm_.file),),
             (f"^FAILED: {rpm}: not the package its name gives: its header's ARCH is not ",)),
        Case("the release recorded again, from other packages", "record", 1, (append_byte(host_deb),),
             (r"^FAILED: [^ ]+ is recorded for Debian [^ ]+ already .* a published record is never rewritten$",)),
        Case("a tree between releases", "record", 1, (unreleased_entry(),),
             (r"^FAILED: [^ ]+\+[^ ]+ is not a release",)),
    ]


def contents(folder):
    """Every file under the folder, by its path there, with its bytes."""
    return {path.relative_to(folder): path.read_bytes() for path in sorted(folder.rglob("*")) if path.is_file()}


def check_buildinfo_form(record, version, commit):
    """Debian's form, byte for byte as the published records have it."""
    paths = list(record.glob("*.buildinfo"))
    if len(paths) != 1:
        fail(f"record wrote {len(paths)} .buildinfo files, not one")
    for path in paths:
        text = path.read_text(encoding="utf-8")
        lines = text.split("\n")
        header = ("Format: 1\\.0", "Source: parent-demo", f"Version: {re.escape(version)}",
                  f"Source-Commit: {commit}", "Build-Origin: .+",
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
    for file in ("checksums", "targets.py"):
        shutil.copy2(HERE / "releases" / file, project / "releases")
    git = ["git", "-C", str(project), "-c", "user.name=check", "-c", "user.email=check@example.org"]
    for command in (["init", "--quiet"], ["add", "--all"], ["commit", "--quiet", "--message", "the release"]):
        subprocess.run(git + command, check=True, env=os.environ | {"GIT_CONFIG_GLOBAL": os.devnull})
    commit = subprocess.run(git + ["rev-parse", "HEAD"], check=True, stdout=subprocess.PIPE, text=True).stdout.strip()
    sys.dont_write_bytecode = True
    sys.path.insert(0, str(project / "releases"))
    import targets  # the copy's, which names the packages as releases/checksums there does

    global VERSION
    version = VERSION = targets.this_release(project).version
    made = targets.release_packages(version)
    for package in made:
        (packages / package.file).write_bytes(stand_in(package))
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
    check_buildinfo_form(record, version, commit)
    recorded_files = {line.split("  ")[1] for path in record.glob("*.contents") for line in path.read_text().splitlines()}
    if recorded_files != {package.file for package in made}:
        fail("record did not write the files inside every package into its .contents")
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
        planted_record = contents(work / "record")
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
        if case.status != 0 and case.action == "record" and planted_record != contents(work / "record"):
            fail(f"{case.name}: a refused record changed the record")
    print(f"releases/checksums caught each of the {len(table)} planted faults")


if __name__ == "__main__":
    main()
