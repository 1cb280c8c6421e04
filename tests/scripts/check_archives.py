#!/usr/bin/env python3
"""Plants the faults that the package check's reader of ar, gzip and tar (archives.py) must refuse,
each in a small archive made here, and sees each refused with its one-line reason; and sees the
archives as the packing tools write them read whole. Nothing is written outside SCRATCH-FOLDER.

Usage: tests/scripts/check_archives.py SCRATCH-FOLDER
"""

import gzip
import io
import sys
import tarfile
from pathlib import Path
from typing import Callable, NamedTuple

sys.dont_write_bytecode = True  # no __pycache__ left in the source tree
import archives  # noqa: E402  (beside this file)
import check_packages  # noqa: E402  (its rule for a .deb's members)
from scratch import fresh_scratch  # noqa: E402

LIMIT = 1 << 20  # what the gzip cases may hold; the bomb holds more


class Case(NamedTuple):
    name: str
    read: Callable[[Path], object]  # what reading the archive gives
    archive: bytes
    expected: object  # what read gives, or the reason it refuses the archive with


# --- Archives as the packing tools write them, and the faults planted in them -------------------

def tar_of(*entries, tar_format=tarfile.GNU_FORMAT, global_pax=None):
    """Entries of (name, data), a folder's data None, or a TarInfo as it stands."""
    buffer = io.BytesIO()
    with tarfile.open(fileobj=buffer, mode="w", format=tar_format, pax_headers=global_pax or {}) as archive:
        for entry in entries:
            if isinstance(entry, tarfile.TarInfo):
                archive.addfile(entry)
                continue
            name, data = entry
            info = tarfile.TarInfo(name)
            info.type, info.mode = (tarfile.DIRTYPE, 0o755) if data is None else (tarfile.REGTYPE, 0o644)
            info.size = len(data or b"")
            archive.addfile(info, io.BytesIO(data) if data else None)
    return buffer.getvalue()


def info(name, kind, **fields):
    entry = tarfile.TarInfo(name)
    entry.type = kind
    for field, value in fields.items():
        setattr(entry, field, value)
    return entry


def gzipped(data, mtime=0, name=""):
    buffer = io.BytesIO()
    with gzip.GzipFile(filename=name, mode="wb", fileobj=buffer, mtime=mtime) as stream:
        stream.write(data)
    return buffer.getvalue()


def ar_of(*members, uid=0):
    """An ar archive as binutils' deterministic mode writes it."""
    archive = b"!<arch>\n"
    for name, data in members:
        archive += f"{name + '/':<16}{0:<12}{uid:<6}{0:<6}{0o100644:<8o}{len(data):<10}`\n".encode()
        archive += data + b"\n" * (len(data) % 2)
    return archive


TREE = tar_of(("./", None), ("./usr/", None), ("./usr/bin/", None), ("./usr/bin/parent-demo", b"program\n"))
CONTROL = tar_of(("./", None), ("./control", b"Package: parent-demo\n"))
DEB = ar_of(("debian-binary", b"2.0\n"), ("control.tar.gz", gzipped(CONTROL)), ("data.tar.gz", gzipped(TREE)))
# Where the tree's entries stop and what follows them: a header, its data, then the zero blocks.
PROGRAM = TREE.index(b"./usr/bin/parent-demo")
END = PROGRAM + 1024


# --- How each is read ---------------------------------------------------------------------------

def read_ar(path):
    return [member.name for member in archives.ar_members("the archive", path)]


def read_deb(path):
    try:
        check_packages.expect_deb_members("the archive", archives.ar_members("the archive", path))
    except check_packages.Failure as failure:
        raise archives.Unreadable(str(failure)) from None
    return "a .deb's members"


def read_gzip(size=None):
    """What the gzip stream at the start of the file holds, the stream being its first `size` bytes."""
    def read(path):
        with open(path, "rb") as source, open(path.with_suffix(".out"), "wb") as sink:
            archives.gunzip("the archive", source, size, sink, LIMIT)
        return path.with_suffix(".out").read_bytes()
    return read


def read_tar(path):
    return [archives.entry_path(entry) for entry in archives.tar_entries("the archive", path)]


def cases():
    tree = ["./", "./usr/", "./usr/bin/", "./usr/bin/parent-demo"]
    stream = gzipped(TREE)
    after_stream = "the archive: bytes after the end of its gzip stream"
    return [
        # ar: the .deb's container, and a .deb's members
        Case("a .deb as binutils writes it", read_ar, DEB, ["debian-binary", "control.tar.gz", "data.tar.gz"]),
        Case("a .deb's members as dpkg orders them", read_deb, DEB, "a .deb's members"),
        Case("no ar archive", read_ar, stream, "the archive is not an ar archive"),
        Case("a member cut short", read_ar, DEB[:-100],
             f"the archive: its ar member data.tar.gz is cut short ({len(stream) - 100} of {len(stream)} bytes)"),
        Case("bytes after the last member", read_ar, DEB + b"\n\n\n",
             f"the archive: no ar member header at byte {len(DEB)}, where 3 bytes remain"),
        Case("a header with no number for its size", read_ar, DEB.replace(b"4         `", b"four      `"),
             f"the archive: no ar member header at byte 8, where {len(DEB) - 8} bytes remain"),
        Case("an odd member padded with another byte", read_ar,
             ar_of(("debian-binary", b"2.0")).replace(b"2.0\n", b"2.0 "),
             "the archive: its ar member debian-binary is not padded to an even size by a newline"),
        Case("a second data archive", read_deb, DEB + ar_of(("data.tar.xz", b"xz"))[8:],
             "the archive: a second data member, data.tar.xz, after data.tar.gz"),
        Case("the data archive renamed data.tar.zst", read_deb, DEB.replace(b"data.tar.gz/", b"data.tar.zst"),
             "the archive: its ar members are debian-binary, control.tar.gz, data.tar.zst; expected "
             "debian-binary, control.tar.gz, data.tar.gz, in that order"),
        Case("the members out of order", read_deb, ar_of(("debian-binary", b"2.0\n"), ("data.tar.gz", stream),
                                                         ("control.tar.gz", gzipped(CONTROL))),
             "the archive: its ar members are debian-binary, data.tar.gz, control.tar.gz; expected "
             "debian-binary, control.tar.gz, data.tar.gz, in that order"),
        Case("members owned by a user", read_deb, ar_of(("debian-binary", b"2.0\n"), ("control.tar.gz", b""),
                                                        ("data.tar.gz", b""), uid=1000),
             "the archive: its ar members are not mode 644, root's, dated 0: debian-binary mode 644, owner 1000/0, "
             "dated 0; control.tar.gz mode 644, owner 1000/0, dated 0; data.tar.gz mode 644, owner 1000/0, dated 0"),
        # gzip
        Case("a stream as gzip -n writes it", read_gzip(), stream, TREE),
        Case("a stream read to its given end", read_gzip(len(stream)), stream + b"\0", TREE),
        Case("a byte after the stream", read_gzip(), stream + b"\0", after_stream),
        Case("a byte after the stream, within its given size", read_gzip(len(stream) + 1), stream + b"\0",
             after_stream),
        Case("a second gzip member", read_gzip(), stream + stream, after_stream),
        Case("a stream cut short", read_gzip(), stream[:-1], "the archive is not a whole gzip stream: it is cut short"),
        Case("a stream cut short by its given size", read_gzip(len(stream) - 1), stream,
             "the archive is not a whole gzip stream: it is cut short"),
        Case("a header naming a file", read_gzip(), gzipped(TREE, name="data.tar"),
             "the archive: its gzip header carries the file name 'data.tar'; expected none and time 0 (gzip -n)"),
        Case("a header with a time", read_gzip(), gzipped(TREE, mtime=1797379200),
             "the archive: its gzip header carries the time 2026-12-16T00:00:00; expected none and time 0 (gzip -n)"),
        Case("a wrong CRC", read_gzip(), stream[:-8] + bytes(4) + stream[-4:],
             "the archive is not a gzip stream zlib can read: Error -3 while decompressing data: incorrect data check"),
        Case("a bomb: more than the limit of zeros", read_gzip(), gzipped(bytes(LIMIT * 8)),
             "the archive holds more than 1 MiB uncompressed, more than any package of the project's holds: "
             "read no further"),
        Case("no gzip stream", read_gzip(), TREE, "the archive is not a gzip stream"),
        # tar
        Case("a tree as GNU tar writes it", read_tar, TREE, tree),
        Case("a pax header giving a capability", read_tar,
             tar_of(info("./usr/bin/parent-demo", tarfile.REGTYPE,
                         pax_headers={"SCHILY.xattr.security.capability": "\1\0\0\2"}), tar_format=tarfile.PAX_FORMAT),
             "the archive: ./usr/bin/parent-demo has a pax extended header (SCHILY.xattr.security.capability), "
             "which GNU tar's format has not"),
        Case("a pax global header", read_tar,
             tar_of(("./", None), tar_format=tarfile.PAX_FORMAT, global_pax={"comment": "x"}),
             "the archive: a pax global header (comment) before ./, which GNU tar's format has not"),
        Case("a sparse entry", read_tar, tar_of(("./", None), info("./core", tarfile.GNUTYPE_SPARSE)),
             "the archive: ./core is a sparse file, neither a plain file nor a folder"),
        Case("a symbolic link", read_tar, tar_of(info("./usr/bin/demo", tarfile.SYMTYPE, linkname="parent-demo")),
             "the archive: ./usr/bin/demo is a symbolic link, neither a plain file nor a folder"),
        Case("an entry twice", read_tar, tar_of(("./", None), ("./control", b"a"), ("./control", b"b")),
             "the archive: ./control stands twice"),
        Case("an archive cut in a file's data", read_tar, TREE[:PROGRAM + 600],
             "the archive: not a tar archive Python's tarfile reads whole: unexpected end of data"),
        Case("an archive cut in a header", read_tar, TREE[:PROGRAM + 100],
             f"the archive: at byte {PROGRAM}, where its entries stop, a header tarfile cannot read "
             "(truncated header), not the zero blocks that end a tar archive"),
        Case("a header with a wrong checksum", read_tar, TREE[:PROGRAM] + b"/" + TREE[PROGRAM + 1:],
             f"the archive: at byte {PROGRAM}, where its entries stop, a header tarfile cannot read (bad checksum), "
             "not the zero blocks that end a tar archive"),
        Case("one zero block, then an entry", read_tar, TREE[:END] + bytes(512) + TREE[PROGRAM:],
             f"the archive: something after its end: at byte {END + 512}, past the zero block at byte {END} that "
             "ends its entries, bytes that are not zeros"),
        Case("one zero block alone", read_tar, TREE[:END + 512],
             f"the archive is not a whole tar archive: its entries end at byte {END} with 512 bytes of zeros, not the "
             "two zero blocks that end one"),
        Case("a byte after the end", read_tar, TREE + b"\n",
             f"the archive: something after its end: at byte {len(TREE)}, past the zero block at byte {END} that "
             "ends its entries, bytes that are not zeros"),
    ]


def main():
    if len(sys.argv) != 2:
        print(f"usage: {sys.argv[0]} SCRATCH-FOLDER", file=sys.stderr)
        sys.exit(2)
    scratch = fresh_scratch(sys.argv[1])
    wrong = []
    table = cases()
    for number, case in enumerate(table):
        path = scratch / f"case-{number}"
        path.write_bytes(case.archive)
        try:
            got = case.read(path)
        except archives.Unreadable as refusal:
            got = str(refusal)
        print(f"== {case.name}: {got if isinstance(got, str) else 'read whole'}")
        if got != case.expected:
            wrong.append(f"{case.name}: expected {case.expected!r}, got {got!r}")
        # Whatever it holds, no more than the limit reaches the disk, let alone memory.
        output = path.with_suffix(".out")
        if output.exists() and output.stat().st_size > LIMIT:
            wrong.append(f"{case.name}: {output.stat().st_size} bytes written, more than the limit of {LIMIT}")
    if wrong:
        print("FAILED: " + "\n".join(wrong), file=sys.stderr)
        sys.exit(1)
    print(f"archives.py read the {len(table)} archives as expected, refusing each planted fault")


if __name__ == "__main__":
    main()
