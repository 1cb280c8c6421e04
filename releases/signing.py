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
import stat
import struct
import subprocess
import tempfile

YEAR = 365 * 24 * 3600
SMALLEST_RSA = 3072  # apt 3.0's sqv takes RSA-2048 only until 2030
RSA = {"1", "2", "3"}
# What each client lacks of the others' algorithms: RSA is the one all of them check.
NOT_RSA = {"17": "DSA", "18": "ECDH, which cannot sign", "19": "ECDSA, which Debian 12's rpm cannot import",
           "22": "EdDSA, which RHEL 8's rpm cannot check"}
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
            parts.append([fields[0], fields[1], fields[2], fields[3], fields[4], fields[5], fields[6], "", fields[11]])
        elif fields[0] == "fpr" and parts and not parts[-1][7]:
            parts[-1][7] = fields[9]
    if not parts or parts[0][7] != fingerprint:
        raise KeyRefused(f"no secret key {fingerprint} in the GnuPG home")
    return [part for part in parts if part[0] == "sec" or part[1] not in ("e", "r")]


def refusals(fingerprint, now):
    """Why apt 3.0, rpm or zypper would refuse the key, or why it must not publish now: each reason."""
    parts = key_parts(fingerprint)
    reasons = [] if any("s" in part[8] for part in parts) else ["neither the key nor a subkey of it can sign"]
    for kind, validity, bits, algorithm, key_id, created, expires, *_ in parts:
        name = f"{'the key' if kind == 'sec' else 'its subkey'} {key_id}"
        if validity in ("e", "r"):
            reasons.append(f"{name} is {'expired' if validity == 'e' else 'revoked'}")
        if algorithm in RSA and int(bits) < SMALLEST_RSA:
            reasons.append(f"{name} is RSA-{bits}: apt 3.0 refuses RSA under 2048 bits and will refuse "
                           f"RSA-2048 from 2030; use RSA-{SMALLEST_RSA} or more")
        if algorithm not in RSA:
            reasons.append(f"{name} is {NOT_RSA.get(algorithm, f'of OpenPGP algorithm {algorithm}')}; "
                           f"use RSA-{SMALLEST_RSA} or more, which apt, dnf, rpm and zypper all check")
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
    """When everything is signed: the newest release's date, or, where it came later, the newest of
    the key's own signatures as it is published (export-minimal keeps each one's latest): a
    signature made before them finds no binding signature of its key then, and sqv refuses it."""
    packets = subprocess.run(["gpg", "--batch", "--list-packets"], input=public_key(fingerprint),
                             capture_output=True).stdout.decode()
    made = [int(time) for time in re.findall(r"^\t(?:version \d+, )?created (\d+)", packets, re.M)]
    return max([int(newest_release)] + [int(part[5]) for part in key_parts(fingerprint)] + made)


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
STRING, STRINGS, BIN, ENTRY = 6, (6, 8, 9), 7, struct.Struct(">IIiI")  # a string, an array, translations
# A signature header holds a few digests, a signature and the reserved space: far less than this.
MOST_ENTRIES, MOST_STORE = 32, 1 << 16


def value_length(kind, count, data):
    if kind in TYPE_WIDTH:
        return TYPE_WIDTH[kind] * count
    end = 0
    for _ in range(1 if kind == STRING else count):  # a string, or an array of them
        end = data.index(b"\0", end) + 1
    return end


def laid_out(values):
    """A signature header as rpm writes it from [(tag, type, count, value)] in their order in its
    store, the region's entry first and its trailer last."""
    body, entries = bytearray(), []
    for tag, kind, count, value in values:
        body += b"\0" * (-len(body) % TYPE_ALIGNMENT.get(kind, 1))
        entries.append((tag, kind, len(body), count))
        body += value
    body += ENTRY.pack(REGION, 7, -16 * (len(entries) + 1), 16)
    header = (HEADER_MAGIC + struct.pack(">II", len(entries) + 1, len(body)) + ENTRY.pack(REGION, 7, len(body) - 16, 16)
              + b"".join(ENTRY.pack(*entry) for entry in sorted(entries)) + body)
    return header + b"\0" * (-(LEAD + len(header)) % 8)


def signature_header(head):
    """[(tag, type, count, value)] of the signature header at the start of head (the lead and what
    follows it), and where it ends; None where it is not exactly as rpm lays one out, so that no byte
    of it stands outside its values."""
    if head[LEAD:LEAD + 8] != HEADER_MAGIC or len(head) < LEAD + 16:
        return None
    count, size = struct.unpack(">II", head[LEAD + 8:LEAD + 16])
    if not 1 < count <= MOST_ENTRIES or not 16 <= size <= MOST_STORE:
        return None
    store = LEAD + 16 + 16 * count
    end = store + size + (-(store + size) % 8)
    if len(head) < end:
        return None
    entries = [ENTRY.unpack_from(head, LEAD + 16 + 16 * number) for number in range(count)]
    if entries[0] != (REGION, 7, size - 16, 16):
        return None
    values = []
    for tag, kind, offset, number in sorted(entries[1:], key=lambda entry: entry[2]):
        if not 0 <= offset < size - 16:
            return None
        value = head[store + offset:store + size - 16]
        if kind not in TYPE_WIDTH and kind not in STRINGS:
            return None
        try:
            values.append((tag, kind, number, value[:value_length(kind, number, value)]))
        except ValueError:  # a string without its end
            return None
    return (values, end) if laid_out(values) == head[LEAD:end] else None


def unsigned_forms(head):
    """The lead and signature header the RPM had before rpmsign added one RSA header signature, in
    each of the two ways rpmsign adds one, with where the signed one ends; none where it is no such
    package (no such signature, anything in the reserved space)."""
    parsed = signature_header(head)
    if parsed is None:
        return []
    values, end = parsed
    tags = [value[0] for value in values]
    if (tags.count(RSA_HEADER_SIGNATURE) != 1 or tags[-1] != RESERVED_SPACE or values[-1][3].strip(b"\0")
            or any(kind != BIN for tag, kind, _, _ in values if tag in (RSA_HEADER_SIGNATURE, RESERVED_SPACE))):
        return []
    kept = [value for value in values if value[0] != RSA_HEADER_SIGNATURE]
    forms = [head[:LEAD] + laid_out(kept)]  # the reserved space as it is
    # Or the signature header as long as before: one index entry fewer, so its store 16 bytes longer,
    # the reserved space (last, and never padded) taking that and the signature's room.
    signed_store = struct.unpack(">I", head[LEAD + 12:LEAD + 16])[0]
    grown = len(kept[-1][3]) + signed_store + 16 - struct.unpack(">I", forms[0][LEAD + 12:LEAD + 16])[0]
    if grown >= len(kept[-1][3]):
        form = head[:LEAD] + laid_out(kept[:-1] + [(RESERVED_SPACE, 7, grown, b"\0" * grown)])
        if len(form) == end:
            forms.append(form)
    return [(form, end) for form in forms]


def unsigned_rpms(data):
    """The RPM's whole bytes before it was signed, in each form unsigned_forms gives."""
    return [form + data[end:] for form, end in unsigned_forms(data[:LEAD + 16 + 16 * MOST_ENTRIES + MOST_STORE + 8])]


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
    signed so. No link is followed, and beyond the signature header the file is read in pieces."""
    with os.fdopen(os.open(path, os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK), "rb") as file:
        if not stat.S_ISREG(os.fstat(file.fileno()).st_mode):
            return set()
        head = file.read(LEAD + 16 + 16 * MOST_ENTRIES + MOST_STORE + 8)
        forms = unsigned_forms(head)
        digests = [hashlib.sha256(form + head[end:]) for form, end in forms]
        while piece := file.read(1 << 20):
            for digest in digests:
                digest.update(piece)
    return {digest.hexdigest() for digest in digests}
