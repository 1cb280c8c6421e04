"""The containers the packages come in, read strictly: ar (a .deb's outer archive), gzip and tar.

Python's tarfile reads the tar archives and zlib the gzip streams; ar, which Python has no reader
of, is read from its fixed headers alone. Whatever no packing tool of the project's writes fails
with a one-line reason (Unreadable): a container cut short or with bytes after its end, a pax
extended header, a sparse entry, an entry that is neither a file nor a folder, an entry twice.
What a gzip stream holds goes to a file, never whole into memory, and no further than a limit the
caller gives: a small package cannot hide a bomb.
"""

import io
import os
import re
import tarfile
import time
import zlib
from typing import NamedTuple

CHUNK = 1 << 16


class Unreadable(Exception):
    """Why a container is not one a packing tool of the project's wrote: one line."""


# --- ar -----------------------------------------------------------------------------------------

class ArMember(NamedTuple):
    name: str
    mtime: int
    uid: int
    gid: int
    mode: int
    offset: int  # where its data starts in the archive
    size: int


def ar_members(what, path):
    """The members of an ar archive, from their 60-byte headers: each whole, an odd one padded with a
    newline, and nothing after the last."""
    with open(path, "rb") as archive:
        total = os.fstat(archive.fileno()).st_size
        if archive.read(8) != b"!<arch>\n":
            raise Unreadable(f"{what} is not an ar archive")
        members, offset = [], 8
        while offset < total:
            archive.seek(offset)
            header = archive.read(60)
            # name; in decimal its time, owner and group; in octal its mode; in decimal its size
            fields = [header[start:end] for start, end in ((0, 16), (16, 28), (28, 34), (34, 40), (40, 48), (48, 58))]
            if len(header) < 60 or header[58:] != b"`\n" or not re.fullmatch(rb"[\x21-\x7e][\x20-\x7e]*", fields[0]) \
                    or not all(re.fullmatch(rb"[0-9]+ *", field) for field in fields[1:]):
                raise Unreadable(f"{what}: no ar member header at byte {offset}, where {total - offset} bytes remain")
            name = fields[0].decode().rstrip(" ").removesuffix("/")  # GNU ar ends a name with "/"
            mtime, uid, gid, size = (int(fields[index]) for index in (1, 2, 3, 5))
            mode = int(fields[4], 8)
            end = offset + 60 + size
            if end > total:
                raise Unreadable(f"{what}: its ar member {name} is cut short ({total - offset - 60} of {size} bytes)")
            if size % 2:
                archive.seek(end)
                if archive.read(1) != b"\n":
                    raise Unreadable(f"{what}: its ar member {name} is not padded to an even size by a newline")
            members.append(ArMember(name, mtime, uid, gid, mode, offset + 60, size))
            offset = end + size % 2
    return members


# --- gzip ---------------------------------------------------------------------------------------

def gunzip(what, source, size, sink, limit):
    """Writes to `sink` what the gzip stream at `source`'s position holds, the stream being its next
    `size` bytes (all the rest where None); returns how many bytes it wrote. The header must be the
    one gzip -n writes (no file name, comment or extra field; time 0) so no builder's file name or
    clock reaches the package; the stream whole, one alone, nothing after it; and what it holds no
    more than `limit` bytes."""
    head = source.read(CHUNK if size is None else min(CHUNK, size))
    left = None if size is None else size - len(head)
    # Its fixed first ten bytes: magic, method, flags, time; zlib reads the rest.
    if len(head) < 10 or head[:3] != b"\x1f\x8b\x08":
        raise Unreadable(f"{what} is not a gzip stream")
    flags, mtime = head[3], int.from_bytes(head[4:8], "little")
    carried = []
    if flags & 0x08:
        # The name stands right after the fixed bytes unless an extra field comes first.
        end = head.find(b"\0", 10)
        name = head[10:end].decode(errors="replace") if end > 0 and not flags & 0x04 else None
        carried.append("a file name" if name is None else f"the file name {name!r}")
    carried += [words for bit, words in ((0x10, "a comment"), (0x04, "an extra field"), (0x02, "a header CRC"),
                                         (0xE0, "reserved flags")) if flags & bit]
    if mtime:
        carried.append(f"the time {time.strftime('%Y-%m-%dT%H:%M:%S', time.gmtime(mtime))}")
    if carried:
        raise Unreadable(f"{what}: its gzip header carries {' and '.join(carried)}; expected none and time 0 (gzip -n)")

    stream = zlib.decompressobj(wbits=31)  # gzip's wrapper: zlib checks its header, CRC and length
    written, pending = 0, head
    try:
        while not stream.eof:
            # No more out of one call than a chunk: a bomb stops at the limit, not in memory.
            out = stream.decompress(pending, CHUNK)
            pending = stream.unconsumed_tail
            written += len(out)
            if written > limit:
                raise Unreadable(f"{what} holds more than {limit >> 20} MiB uncompressed, more than any package "
                                 "of the project's holds: read no further")
            sink.write(out)
            if not out and not pending:
                pending = source.read(CHUNK if left is None else min(CHUNK, left))
                if not pending:
                    raise Unreadable(f"{what} is not a whole gzip stream: it is cut short")
                if left is not None:
                    left -= len(pending)
    except zlib.error as error:
        raise Unreadable(f"{what} is not a gzip stream zlib can read: {error}") from None
    if stream.unused_data or left or (left is None and source.read(1)):
        raise Unreadable(f"{what}: bytes after the end of its gzip stream")
    return written


def gunzip_small(what, path, limit):
    """What a small gzip file (a manual page, a changelog) holds, as gunzip reads it."""
    with open(path, "rb") as source, io.BytesIO() as sink:
        gunzip(what, source, None, sink, limit)
        return sink.getvalue()


# --- tar ----------------------------------------------------------------------------------------

ENTRY_KINDS = {tarfile.SYMTYPE: "a symbolic link", tarfile.LNKTYPE: "a hard link",
               tarfile.CHRTYPE: "a character device", tarfile.BLKTYPE: "a block device", tarfile.FIFOTYPE: "a FIFO",
               tarfile.CONTTYPE: "a contiguous file", tarfile.GNUTYPE_SPARSE: "a sparse file"}


def entry_path(entry):
    """Its name as the archive stores it: a folder's ends with "/", which tarfile takes away."""
    return entry.name + "/" if entry.isdir() else entry.name


def tar_entries(what, path):
    """The entries of an uncompressed tar archive, as Python's tarfile reads them (TarInfo, with
    their offsets): files and folders alone, each once, with no pax header and nothing sparse; then
    the zero blocks that end an archive, at least two, and nothing else."""
    entries, seen = [], set()
    try:
        with open(path, "rb") as file, tarfile.open(fileobj=file, mode="r:", encoding="utf-8",
                                                    errors="replace") as archive:
            for entry in archive:
                name = entry_path(entry)
                # tarfile gives a global header's keys to every entry after it: named first, as its own.
                if archive.pax_headers:
                    raise Unreadable(f"{what}: a pax global header ({', '.join(sorted(archive.pax_headers))}) "
                                     f"before {name}, which GNU tar's format has not")
                if entry.pax_headers:
                    raise Unreadable(f"{what}: {name} has a pax extended header "
                                     f"({', '.join(sorted(entry.pax_headers))}), which GNU tar's format has not")
                if entry.type not in (tarfile.REGTYPE, tarfile.AREGTYPE, tarfile.DIRTYPE):
                    kind = ENTRY_KINDS.get(entry.type, f"an entry of type {entry.type!r}")
                    raise Unreadable(f"{what}: {name} is {kind}, neither a plain file nor a folder")
                if name in seen:
                    raise Unreadable(f"{what}: {name} stands twice")
                seen.add(name)
                entries.append(entry)
            end = archive.offset  # where tarfile found no further entry
        expect_tar_end(what, path, end)
    except (tarfile.TarError, EOFError, OSError, ValueError) as error:
        raise Unreadable(f"{what}: not a tar archive Python's tarfile reads whole: {error}") from None
    return entries


def expect_tar_end(what, path, end):
    """After the last entry, only zeros, at least two blocks of them: tarfile stops quietly at a
    header it cannot read, or at one zero block, and this is where either shows."""
    zeros = 0
    with open(path, "rb") as file:
        file.seek(end)
        while chunk := file.read(CHUNK):
            if chunk.strip(b"\0"):
                at = end + zeros + len(chunk) - len(chunk.lstrip(b"\0"))
                if at - end >= 512:
                    raise Unreadable(f"{what}: something after its end: at byte {at}, past the zero block at "
                                     f"byte {end} that ends its entries, bytes that are not zeros")
                file.seek(end)
                try:
                    tarfile.TarInfo.frombuf(file.read(512), "utf-8", "replace")
                    reason = "an entry tarfile cannot read"
                except tarfile.HeaderError as error:
                    reason = f"a header tarfile cannot read ({error})"
                raise Unreadable(f"{what}: at byte {end}, where its entries stop, {reason}, not the zero blocks "
                                 "that end a tar archive")
            zeros += len(chunk)
    if zeros < 1024:
        raise Unreadable(f"{what} is not a whole tar archive: its entries end at byte {end} with {zeros} bytes of "
                         "zeros, not the two zero blocks that end one")
