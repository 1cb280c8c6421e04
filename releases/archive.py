"""What Debian's archive vouches for: the packages that the signed indexes in a folder of apt's lists
give, each with the SHA-256 and size of its .deb. The sysroots and the release records hold every
package they name to these, and to nothing else that sits beside the packages.
"""

import hashlib
import os
import pathlib
import stat
import re
import subprocess
import urllib.parse
from typing import NamedTuple

# Debian's keyring; and, where root has put it there, the key of a repository that a rebuild made
# of the .debs its record pins (inside the rebuild's own sealed root), which only the record's
# digests vouch for. Nothing the caller's environment says changes either.
KEYRING = pathlib.Path("/usr/share/keyrings/debian-archive-keyring.gpg")
REBUILD_KEYRING = pathlib.Path("/etc/parent-demo/archive-keyring.gpg")


def keyrings():
    """The keyrings an index's signature is checked with."""
    return [KEYRING] + [REBUILD_KEYRING] * REBUILD_KEYRING.is_file()
APT_HELPER = "/usr/lib/apt/apt-helper"  # reads an index however apt keeps it: xz, lz4, gz or plain


class Unvouched(Exception):
    """What no signature vouches for, named."""


class Pin(NamedTuple):
    """A .deb, as a signed index names it."""
    package: str  # name:architecture
    version: str
    sha256: str
    size: int
    archive: str  # where the index came from, as apt names its lists: host and path, no scheme
    suite: str  # the release's code name (bookworm-security), as its InRelease gives it
    filename: str  # its path in the archive (pool/...)


def signed_text(release, keyring=None):
    """What the InRelease file's signature covers, as gpgv checks it with the keyring (by default,
    keyrings()); a regular file alone is read."""
    rings = [keyring] if keyring else keyrings()
    if not regular(release):
        raise Unvouched(f"{release}: not a regular file")
    checked = subprocess.run(["gpgv", "--quiet", *(f"--keyring={ring}" for ring in rings), "--output=-", str(release)],
                             capture_output=True)
    if checked.returncode != 0:
        said = checked.stderr.decode(errors="replace").strip().splitlines()
        raise Unvouched(f"{release}: gpgv finds no good signature of {' or '.join(map(str, rings))} "
                        f"({said[-1] if said else 'no answer'})")
    return checked.stdout.decode("utf-8", errors="replace")


def regular(path):
    """Whether the path is a regular file itself, not a link, FIFO or device."""
    try:
        return stat.S_ISREG(os.lstat(path).st_mode)
    except OSError:
        return False


class Signed(NamedTuple):
    """A Packages index whose InRelease verified, whose digest that InRelease gives."""
    archive: str  # where it came from, as apt names its lists: host and path, no scheme
    suite: str
    date: str  # its InRelease's Date
    text: bytes

    def pin(self, at):
        """The Pin of the stanza that holds the offset."""
        begin, end = self.text.rfind(b"\n\n", 0, at) + 2 if at else 0, self.text.find(b"\n\n", at)
        stanza = self.text[begin:end if end >= 0 else len(self.text)].decode("utf-8", errors="replace")
        got = dict(re.findall(r"^(Package|Version|Architecture|Filename|SHA256|Size): (.+)$", stanza, re.M))
        if len(got) != 6:
            return None
        return Pin(f"{got['Package']}:{got['Architecture']}", got["Version"], got["SHA256"], int(got["Size"]),
                   self.archive, self.suite, got["Filename"])


def signed_indexes(lists, keyring=None):
    """[Signed] of each Packages index in the folder of apt's lists beside an InRelease whose
    signature the keyring verifies; an index beside it that it does not sign is refused. Raises
    Unvouched."""
    lists = pathlib.Path(lists)
    indexes = []
    for release in sorted(lists.glob("*_InRelease")):
        text = signed_text(release, keyring)
        fields = dict(re.findall(r"^(Codename|Date): (.+)$", text, re.M))
        section = re.search(r"^SHA256:\n((?: .+\n?)+)", text, re.M)
        if len(fields) != 2 or not section:
            raise Unvouched(f"{release}: its signed part names no Codename, Date or SHA256 digests")
        signed = {path: (digest, int(size)) for digest, size, path in
                  (line.split() for line in section[1].splitlines())}
        prefix = release.name.removesuffix("InRelease")
        # apt names a list after its URI without the scheme, "/" written "_" and "_" escaped
        archive = urllib.parse.unquote(prefix.split("_dists_")[0].replace("_", "/"))
        for index in sorted(lists.glob(f"{prefix}*_Packages*")):
            path = re.sub(r"\.(xz|lz4|gz)$", "", index.name[len(prefix):]).replace("_", "/")
            if not regular(index):
                raise Unvouched(f"{index}: not a regular file")
            read = subprocess.run([APT_HELPER, "cat-file", str(index)], capture_output=True)
            if read.returncode != 0 or signed.get(path) != (hashlib.sha256(read.stdout).hexdigest(), len(read.stdout)):
                raise Unvouched(f"{index}: not the {path} that {release.name} signs")
            indexes.append(Signed(archive, fields["Codename"], fields["Date"], b"\n" + read.stdout))
    return indexes


def pin_of_digest(indexes, sha256, size):
    """The Pin that an index gives a .deb of this SHA-256 and size; None where none does."""
    for index in indexes:
        at = index.text.find(f"\nSHA256: {sha256}\n".encode())
        pin = index.pin(at + 1) if at >= 0 else None
        if pin and pin.size == size:
            return pin
    return None


def versions_of(indexes, package):
    """Every version of the package (name:architecture) that the indexes give."""
    name, architecture = package.split(":")
    found = set()
    for index in indexes:
        for match in re.finditer(rf"\nPackage: {re.escape(name)}\n".encode(), index.text):
            pin = index.pin(match.start() + 1)
            if pin and pin.package == package:
                found.add(pin.version)
    return found


def pins(indexes):
    """{(name:architecture, version): Pin} of every package the indexes give, the first index's
    where several give one."""
    found = {}
    for index in indexes:
        for match in re.finditer(rb"\nPackage: ", index.text):
            pin = index.pin(match.start() + 1)
            if pin:
                found.setdefault((pin.package, pin.version), pin)
    return found
