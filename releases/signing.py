#!/usr/bin/env python3
"""The publisher's OpenPGP signatures on a release's files: which keys the package managers take,
signing at a fixed time, and an RPM's bytes before its signature was added.

The key stays in the caller's GnuPG home; only its fingerprint is named here.
"""

import datetime
import hashlib
import os
import re
import shutil
import struct
import subprocess
import tempfile

YEAR = 365 * 24 * 3600
SMALLEST_RSA = 3072  # apt 3.0's sqv takes RSA-2048 only until 2030
RSA, EDDSA = {"1", "2", "3"}, "22"
WEAK_DIGESTS = {"1": "MD5", "2": "SHA-1", "3": "RIPEMD-160"}  # what sqv refuses in a signature
SIGNING_DIGEST = "SHA512"


class KeyRefused(Exception):
    """A key the package managers would refuse, or one about to expire."""


def gpg(*arguments, text=None, time=None):
    """What gpg prints, run in batch mode at the given time (seconds since 1970) or now."""
    command = ["gpg", "--batch", "--no-tty", "--quiet"]
    if time is not None:
        command += ["--faked-system-time", f"{time}!", "--ignore-time-conflict"]
    result = subprocess.run(command + list(arguments), input=text, capture_output=True)
    if result.returncode != 0:
        raise KeyRefused(f"gpg {' '.join(arguments)} exited with status {result.returncode}:\n"
                         + result.stderr.decode(errors="replace").strip())
    return result.stdout


def day(seconds):
    return datetime.datetime.fromtimestamp(int(seconds), datetime.timezone.utc).strftime("%Y-%m-%d")


def key_parts(fingerprint):
    """The key's primary key and subkeys, as gpg lists them: (kind, validity, bits, algorithm, key id,
    created, expires, fingerprint) each; a revoked or expired subkey is left out, as signing skips it."""
    if not re.fullmatch(r"[0-9A-F]{40}", fingerprint):
        raise KeyRefused(f"not a key's full fingerprint (40 hexadecimal digits, upper case): {fingerprint}")
    listing = gpg("--with-colons", "--fixed-list-mode", "--list-secret-keys", fingerprint).decode()
    parts = []
    for line in listing.splitlines():
        fields = line.split(":")
        if fields[0] in ("sec", "ssb"):
            parts.append([fields[0], fields[1], fields[2], fields[3], fields[4], fields[5], fields[6], ""])
        elif fields[0] == "fpr" and parts and not parts[-1][7]:
            parts[-1][7] = fields[9]
    if not parts or parts[0][7] != fingerprint:
        raise KeyRefused(f"no secret key {fingerprint} in the GnuPG home")
    return [part for part in parts if part[0] == "sec" or part[1] not in ("e", "r")]


def refusals(fingerprint, now):
    """Why apt 3.0, rpm or zypper would refuse the key, or why it must not publish now: each reason."""
    parts = key_parts(fingerprint)
    reasons = []
    for kind, validity, bits, algorithm, key_id, created, expires, _ in parts:
        name = f"{'the key' if kind == 'sec' else 'its subkey'} {key_id}"
        if validity in ("e", "r"):
            reasons.append(f"{name} is {'expired' if validity == 'e' else 'revoked'}")
        if algorithm in RSA and int(bits) < SMALLEST_RSA:
            reasons.append(f"{name} is RSA-{bits}: apt 3.0 refuses RSA under 2048 bits and will refuse "
                           f"RSA-2048 from 2030; use RSA-{SMALLEST_RSA} or more")
        if algorithm == EDDSA:
            reasons.append(f"{name} is EdDSA, which the rpm of RHEL 8 cannot check; use RSA-{SMALLEST_RSA} or more")
        if expires and int(expires) < now + YEAR:
            reasons.append(f"{name} expires on {day(expires)}, within a year: every user's updates "
                           "would stop then; extend it, or rotate the key first")
    own_ids = {part[4] for part in parts}
    packets = gpg("--export", fingerprint)
    listing = subprocess.run(["gpg", "--batch", "--list-packets"], input=packets, capture_output=True).stdout.decode()
    # Each self-signature: its key id, then its version line, then its digest algorithm.
    for key_id, digest in re.findall(r":signature packet: algo \d+, keyid ([0-9A-F]+)\n(?:\t[^\n]*\n)*?"
                                     r"\tdigest algo (\d+)", listing):
        if key_id in own_ids and digest in WEAK_DIGESTS:
            reasons.append(f"a self-signature of key {key_id} is made with {WEAK_DIGESTS[digest]}, which "
                           "apt 3.0 refuses; sign the key's user IDs and subkeys anew with SHA-256 or stronger")
    return sorted(set(reasons))


def signing_time(fingerprint, newest_release):
    """When everything is signed: the newest release's date, or the key's making where that came later
    (nothing can be signed before its key exists)."""
    return max([int(newest_release)] + [int(part[5]) for part in key_parts(fingerprint)])


def public_key(fingerprint):
    """The key as users import it: armoured, its own signatures alone."""
    return gpg("--armor", "--export-options", "export-minimal", "--export", fingerprint)


def clear_sign(data, fingerprint, time):
    return gpg("--local-user", fingerprint, "--digest-algo", SIGNING_DIGEST, "--clearsign", text=data, time=time)


def detach_sign(data, fingerprint, time):
    return gpg("--local-user", fingerprint, "--digest-algo", SIGNING_DIGEST, "--armor", "--detach-sign",
               text=data, time=time)


def sign_rpm(path, fingerprint, time):
    """Adds the key's header signature to an RPM, in place, made at the given time."""
    gpg_program = shutil.which("gpg")
    extra = f"--batch --no-tty --faked-system-time {time}! --ignore-time-conflict --digest-algo {SIGNING_DIGEST}"
    result = subprocess.run(["rpmsign", "--define", f"__gpg {gpg_program}", "--define", f"_gpg_name {fingerprint}",
                             "--define", f"_gpg_sign_cmd_extra_args {extra}", "--addsign", str(path)],
                            stdin=subprocess.DEVNULL, capture_output=True, text=True)
    if result.returncode != 0:
        raise KeyRefused(f"rpmsign --addsign {path} exited with status {result.returncode}:\n{result.stderr.strip()}")


# An RPM: a 96-byte lead, the signature header (padded to 8 bytes), then the header and the payload,
# which the header signature covers. rpmsign adds its signature to the signature header, and either
# takes the same room from the space rpmbuild reserved there, so that nothing else moves (rpm 4.18,
# Debian 12's), or leaves that space as it was and the signature header grows (rpm 4.20, Debian 13's).
LEAD, HEADER_MAGIC = 96, b"\x8e\xad\xe8\x01\x00\x00\x00\x00"
REGION, RSA_HEADER_SIGNATURE, RESERVED_SPACE = 62, 268, 1008
TYPE_WIDTH = {0: 1, 1: 1, 2: 1, 3: 2, 4: 4, 5: 8, 7: 1}  # NULL, CHAR, INT8, INT16, INT32, INT64, BIN
TYPE_ALIGNMENT = {3: 2, 4: 4, 5: 8}
STRING, ENTRY = 6, struct.Struct(">IIiI")


def value_length(kind, count, data):
    if kind in TYPE_WIDTH:
        return TYPE_WIDTH[kind] * count
    end = 0
    for _ in range(1 if kind == STRING else count):  # a string, or an array of them
        end = data.index(b"\0", end) + 1
    return end


def unsigned_rpms(data):
    """The RPM's bytes as they were before rpmsign added one RSA header signature, in each of the two
    ways rpmsign adds one; none where the bytes are not such a package (no such signature, anything
    in the reserved space, a layout rpmsign does not write)."""
    forms = []
    for same_size in (True, False):
        try:
            form = _unsigned_rpm(data, same_size)
        except (ValueError, struct.error, IndexError):
            form = None
        if form is not None:
            forms.append(form)
    return forms


def _unsigned_rpm(data, same_size):
    if data[LEAD:LEAD + 8] != HEADER_MAGIC:
        return None
    count, size = struct.unpack(">II", data[LEAD + 8:LEAD + 16])
    index, store = LEAD + 16, LEAD + 16 + 16 * count
    end = store + size + (-(store + size) % 8)
    entries = [ENTRY.unpack_from(data, index + 16 * number) for number in range(count)]
    tags = [entry[0] for entry in entries]
    if (tags[0] != REGION or entries[0][1:] != (7, size - 16, 16) or tags.count(RSA_HEADER_SIGNATURE) != 1
            or data[store + size - 16:store + size] != ENTRY.pack(REGION, 7, -16 * count, 16)):
        return None
    kept = sorted((entry for entry in entries[1:] if entry[0] != RSA_HEADER_SIGNATURE), key=lambda entry: entry[2])
    if kept[-1][0] != RESERVED_SPACE:
        return None
    body, new_entries = bytearray(), []
    for tag, kind, offset, number in kept:
        value = data[store + offset:store + size - 16]
        length = value_length(kind, number, value)
        body += b"\0" * (-len(body) % TYPE_ALIGNMENT.get(kind, 1))
        new_entries.append([tag, kind, len(body), number])
        body += value[:length]
    reserved = value[:length]
    # One index entry fewer, and the header as long as before: the store grows by an entry's 16
    # bytes, and the reserved space takes them and the signature's room. Or the reserved space as it is.
    grown = length + (size - len(body)) if same_size else length
    if reserved.strip(b"\0") or grown < length:
        return None
    body += b"\0" * (grown - length)
    new_entries[-1][3] = grown
    body += ENTRY.pack(REGION, 7, -16 * (count - 1), 16)
    header = (HEADER_MAGIC + struct.pack(">II", count - 1, len(body)) + ENTRY.pack(REGION, 7, len(body) - 16, 16)
              + b"".join(ENTRY.pack(*entry) for entry in sorted(new_entries)) + body)
    header += b"\0" * (-(LEAD + len(header)) % 8)
    if same_size and LEAD + len(header) != end:
        return None
    return data[:LEAD] + header + data[end:]


def rpm_signed_by(path, key_file):
    """Whether rpm finds the RPM signed, and its signatures and digests good, with the key alone."""
    with tempfile.TemporaryDirectory(prefix="parent-demo-rpmdb.") as database:
        imported = subprocess.run(["rpmkeys", "--dbpath", database, "--import", str(key_file)], capture_output=True)
        checked = subprocess.run(["rpmkeys", "--dbpath", database, "--checksig", str(path)],
                                 capture_output=True, text=True)
        # An unsigned package's digests alone read "digests OK", with status 0.
        return imported.returncode == checked.returncode == 0 and checked.stdout == f"{path}: digests signatures OK\n"


def unsigned_rpm_digests(path):
    """The SHA-256 of each form the RPM may have had before it was signed; none where it is no RPM
    signed so. No link is followed."""
    with os.fdopen(os.open(path, os.O_RDONLY | os.O_NOFOLLOW), "rb") as file:
        data = file.read()
    return {hashlib.sha256(form).hexdigest() for form in unsigned_rpms(data)}
