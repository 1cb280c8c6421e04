#!/usr/bin/env python3
"""The signed repository, as apt, dnf and zypper take it.

In SCRATCH-FOLDER, and nothing outside it: a throwaway key; two releases of the host's target alone,
each a clone of the commit made the next minor release, built and recorded (record --built); the
repository made by releases/repository from the older, then the newer added; and served on
127.0.0.1, with copies of it each with one fault. There:
- a key apt 3.0, rpm or zypper would refuse, or one that expires within a year, is refused, named;
- made again from both releases at once, the repository is the same to the byte;
- releases/checksums verify passes its downloads, the RPMs signed, with the key, and fails them
  with a byte the signature covers changed, or without the key;
- sqv verifies SHA256SUMS, and refuses it changed;
- in fresh Debian 12 and 13 roots, apt installs the newer release from the published source and
  key, and the program writes its six lines; installs the older; upgrades to the newer;
- dnf (--installroot) and zypper (--root), from the published .repo, do the same;
- each client refuses, in its own words, a changed index, a changed package, an unsigned repository
  and one signed with another key.

Usage: tests/scripts/check_repository.py SCRATCH-FOLDER
"""

import functools
import http.server
import os
import pathlib
import shlex
import shutil
import struct
import subprocess
import sys
import threading
import time

sys.dont_write_bytecode = True  # no __pycache__ left in the source tree
from check_moved_archive import check, failures, must, release_clone, run  # noqa: E402
from scratch import fresh_scratch  # noqa: E402

SUITES = ("bookworm", "trixie")
# Each copy of the repository with one fault, and what each client says of it.
FAULTS = {
    "changed-index": {"apt": "Hash Sum mismatch", "dnf": "checksum doesn't match",
                      "zypper": "Digest verification failed"},
    "changed-package": {"apt": "Hash Sum mismatch", "dnf": "checksum doesn't match",
                        "zypper": "Digest verification failed"},
    "unsigned": {"apt": "is not signed", "dnf": "GPG signature is not available", "zypper": "is unsigned"},
    "other-key": {"apt": "{other key's id}", "dnf": "Bad GPG signature",
                  "zypper": "signed with an unknown key '{other key's id}'"},
}
OTHER_KEY_ID = "{other key's id}"  # where a client names the key it lacks: the last 16 digits of its fingerprint


def gpg(gnupg, *arguments):
    return must("gpg", "--batch", "--quiet", "--homedir", gnupg, "--passphrase", "", "--pinentry-mode", "loopback",
                *arguments)


def new_key(gnupg, name, *algorithm, options=()):
    """A new key's fingerprint: algorithm, usage and expiry as gpg --quick-gen-key takes them."""
    gpg(gnupg, *options, "--quick-gen-key", f"{name} <{name}@check.invalid>", *algorithm)
    listing = gpg(gnupg, "--with-colons", "--list-secret-keys", f"<{name}@check.invalid>")
    return next(line.split(":")[9] for line in listing.splitlines() if line.startswith("fpr:"))


def built_release(clone, into):
    """The clone's release, built and recorded: (its downloads folder, its record folder, its version)."""
    must("cmake", "--workflow", "--preset", "package", "--fresh", cwd=clone)
    must(clone / "releases" / "checksums", "record", "--built", clone / "build" / "packages", cwd=clone)
    version = must("cmake", "-P", clone / "cmake" / "release.cmake").split()[0]
    downloads = into / f"downloads-{version}"
    downloads.mkdir()
    for package in (clone / "build" / "packages").iterdir():
        if package.is_file() and package.suffix != ".sha256":
            shutil.copy2(package, downloads)
    return downloads, clone / "releases" / version, version


def change_byte(path, at=None):
    data = bytearray(path.read_bytes())
    at = len(data) // 2 if at is None else at
    data[at] ^= 0x01
    path.write_bytes(bytes(data))


def hide_bytes(path):
    """Bytes hidden in an RPM's signature header, outside every value: its reserved space's entry
    made 64 bytes shorter, and text where they were."""
    data = bytearray(path.read_bytes())
    count = struct.unpack(">I", data[104:108])[0]
    for entry in range(112, 112 + 16 * count, 16):
        tag, kind, offset, length = struct.unpack(">IIiI", data[entry:entry + 16])
        if tag == 1008:  # the reserved space
            data[entry:entry + 16] = struct.pack(">IIiI", tag, kind, offset, length - 64)
            at = 112 + 16 * count + offset + length - 64
            data[at:at + 20] = b"hidden, not signed.\n"
    path.write_bytes(bytes(data))


def faulty_copies(repository, other, served):
    """The served folder: the repository as made, and a copy with each fault."""
    shutil.copytree(repository, served / "good")
    for fault in FAULTS:
        copy = served / fault
        shutil.copytree(other if fault == "other-key" else repository, copy)
        if fault == "changed-index":  # every form apt or dnf may fetch of the host's index
            for index in [*(copy / "dists/stable/main/binary-amd64").rglob("Packages*"),
                          *(copy / "dists/stable/main/binary-amd64/by-hash").rglob("*"),
                          *(copy / "repodata").glob("*-primary.xml.*")]:
                if index.is_file():
                    change_byte(index)
        elif fault == "changed-package":
            for package in [*copy.glob("downloads/*/*.deb"), *copy.glob("downloads/*/*.rpm")]:
                change_byte(package)
        elif fault == "unsigned":
            for signature in ("dists/stable/InRelease", "dists/stable/Release.gpg", "repodata/repomd.xml.asc"):
                (copy / signature).unlink()


class Quiet(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *_):
        pass


APT_CASES = r"""
set -u
base=$1 older=$2 newer=$3
say() { printf '%s\n' "$*"; }
use() {  # the published source, pointed at a copy of the repository; apt's lists and cache emptied
    sed "s#^URIs: .*#URIs: $base/$1#" /check/parent-demo.sources >/etc/apt/sources.list.d/parent-demo.sources
    rm -rf /var/lib/apt/lists/* /var/cache/apt/archives/*.deb
}
installed() { dpkg-query -W -f='${Version}' parent-demo 2>/dev/null; }
fails=0
expect() {  # expect WHAT VERSION: the installed version is that one
    if [ "$(installed)" = "$2" ]; then say "ok: $1"; else say "FAILED: $1: $(installed) installed"; fails=1; fi
}
refused() {  # refused FAULT MESSAGE COMMAND...: the command fails, in apt's words
    fault=$1 message=$2; shift 2
    if output=$("$@" 2>&1); then say "FAILED: $fault: accepted"; fails=1
    elif ! printf '%s' "$output" | grep -qF -- "$message"; then say "FAILED: $fault: refused without '$message':"
        printf '%s\n' "$output" | tail -n 5; fails=1
    else say "refused: $fault"; fi
}
rm -f /etc/apt/sources.list /etc/apt/sources.list.d/*
mkdir -p /etc/apt/keyrings
cp /check/parent-demo.asc /etc/apt/keyrings/
use good
apt-get update -q >/dev/null && apt-get install -q -y parent-demo >/dev/null || fails=1
expect "apt-get install parent-demo installs the newest" "$newer"
parent-demo >/check/output || fails=1
cmp -s /check/output /check/expected-output && say "ok: the program writes its six lines" ||
    { say "FAILED: the installed program's output differs"; fails=1; }
apt-get install -q -y --allow-downgrades "parent-demo=$older" >/dev/null || fails=1
expect "apt-get install parent-demo=$older" "$older"
apt-get upgrade -q -y >/dev/null || fails=1
expect "apt-get upgrade" "$newer"
apt-get purge -q -y parent-demo >/dev/null || fails=1
"""


def apt_cases(other_key):
    lines = [APT_CASES]
    for fault, words in FAULTS.items():
        words = {client: said.replace(OTHER_KEY_ID, other_key[-16:]) for client, said in words.items()}
        lines.append(f"use {fault}")
        if fault == "changed-package":
            lines.append("apt-get update -q >/dev/null || fails=1")
            lines.append(f"refused {fault} {shlex.quote(words['apt'])} apt-get install -q -y parent-demo")
        else:
            lines.append(f"refused {fault} {shlex.quote(words['apt'])} apt-get update -q -o APT::Update::Error-Mode=any")
    lines.append("exit $fails")
    return "\n".join(lines)


def check_apt(suite, repository, url, older, newer, expected, other_key, scratch):
    """apt in a fresh root of the suite, with the published source and key."""
    folder = scratch / f"apt-{suite}"
    folder.mkdir()
    shutil.copy(repository / "parent-demo.sources", folder)
    shutil.copy(repository / "parent-demo.asc", folder)
    (folder / "expected-output").write_bytes(expected)
    (folder / "cases.sh").write_text(apt_cases(other_key))
    hooks = [f"cp -r {shlex.quote(str(folder))} \"$1/check\"",
             f"chroot \"$1\" sh /check/cases.sh {url} {older} {newer}"]
    result = run("mmdebstrap", "--quiet", "--variant=apt", '--aptopt=Acquire::Check-Valid-Until "false"',
                 *(f"--customize-hook={hook}" for hook in hooks), suite, "/dev/null")
    print(f"== apt in a fresh Debian {suite} root\n{result.stdout}{result.stderr}", end="")
    check(result.returncode == 0, f"apt in Debian {suite}: {result.stderr[-2000:]}")


def rpm_client(client, root, repos):
    """The command line of dnf or zypper, installing into root with the .repo files in repos."""
    if client == "dnf":
        return ["dnf", "--assumeyes", f"--installroot={root}", f"--setopt=reposdir={repos}", "--releasever=1",
                f"--setopt=cachedir={root}/var/cache/dnf", "--setopt=install_weak_deps=False",
                "--setopt=skip_if_unavailable=False"]
    return ["zypper", "--root", root, "--non-interactive", "--reposd-dir", repos]


def check_rpm_client(client, repository, url, older, newer, expected, other_key, scratch):
    """dnf or zypper, each time in a new root, with the published .repo file and key."""
    published = (repository / "parent-demo.repo").read_text()

    def root_using(copy):
        """A new root, its rpm database holding the key as the user imports it, and the .repo file
        pointed at a copy of the repository: (its command line, its root)."""
        root, repos = scratch / f"{client}-{copy}-root", scratch / f"{client}-{copy}-repos"
        repos.mkdir()
        (repos / "parent-demo.repo").write_text(published.replace(f"baseurl={url}/good\n", f"baseurl={url}/{copy}\n"))
        must("rpm", "--root", root, "--initdb")
        must("rpm", "--root", root, "--import", repository / "parent-demo.asc")
        return rpm_client(client, root, repos), root

    def installed(root):
        query = run("rpm", "--root", root, "-q", "--queryformat", "%{VERSION}", "parent-demo")
        return query.stdout if query.returncode == 0 else ""

    command, root = root_using("good")

    def step(what, *words):
        result = run(*command, *words)
        check(result.returncode == 0, f"{client} {what}: status {result.returncode}: {result.stdout[-1500:]}"
                                      f"{result.stderr[-1500:]}")

    step("install parent-demo", "install", "parent-demo")
    check(installed(root) == newer, f"{client} installs the newest: {installed(root)} installed")
    output = run(root / "usr" / "bin" / "parent-demo").stdout.encode()
    check(output == expected, f"the program {client} installed writes its six lines: {output!r}")
    if client == "dnf":
        step("downgrade", "downgrade", f"parent-demo-{older}")
    else:
        step("downgrade", "install", "--oldpackage", f"parent-demo-{older}")
    check(installed(root) == older, f"{client} installs the older: {installed(root)} installed")
    step("upgrade", "upgrade" if client == "dnf" else "update")
    check(installed(root) == newer, f"{client} upgrades to the newest: {installed(root)} installed")
    for fault, words in FAULTS.items():
        command, root = root_using(fault)
        result = run(*command, "install", "parent-demo")
        words = {name: said.replace(OTHER_KEY_ID, other_key[-16:]) for name, said in words.items()}
        said = result.stdout + result.stderr
        check(result.returncode != 0 and words[client] in said,
              f"{client} refuses the repository with {fault}, saying '{words[client]}': status "
              f"{result.returncode}: {said[-1500:]}")
        check(not installed(root), f"{client} installed nothing from the repository with {fault}")
    print(f"== {client}: installed, downgraded and upgraded; each fault refused")


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    scratch = fresh_scratch(sys.argv[1])
    gnupg = scratch / "gnupg"
    gnupg.mkdir(mode=0o700)
    os.environ["GNUPGHOME"] = str(gnupg)
    try:
        run_checks(scratch, gnupg)
    finally:
        run("gpgconf", "--homedir", gnupg, "--kill", "all")
    if failures:
        sys.exit(f"{len(failures)} failed")


def run_checks(scratch, gnupg):
    # The publisher's key, made an hour ago and extended since, as a publisher extends one: nothing
    # may be signed before its newest self-signature.
    now = int(time.time())
    key = new_key(gnupg, "publisher", "rsa3072", "sign", "1y", options=["--faked-system-time", f"{now - 3600}!"])
    gpg(gnupg, "--faked-system-time", f"{now - 1800}!", "--quick-set-expire", key, "2y")
    other = new_key(gnupg, "other", "rsa3072", "sign", "2y")

    # A key the clients would refuse, or about to expire, is refused before anything is written.
    short_subkey = new_key(gnupg, "short-subkey", "rsa3072", "cert", "2y")
    gpg(gnupg, "--quick-add-key", short_subkey, "rsa2048", "sign", "2y")
    refused = {  # (the key, what the refusal names)
        "RSA-2048": (new_key(gnupg, "short", "rsa2048", "sign", "2y"), "the key"),
        "an RSA-2048 subkey": (short_subkey, "its subkey"),
        "EdDSA": (new_key(gnupg, "edwards", "ed25519", "sign", "2y"), "EdDSA"),
        "ECDSA": (new_key(gnupg, "nist", "nistp256", "sign", "2y"), "ECDSA"),
        "SHA-1": (new_key(gnupg, "sha1", "rsa3072", "sign", "2y", options=["--cert-digest-algo", "SHA1"]), "SHA-1"),
        "an expiry within a year": (new_key(gnupg, "expiring", "rsa3072", "sign", "6m"), "expires on"),
    }
    older_clone = release_clone(scratch, name="older")
    newer_clone = release_clone(scratch, source=older_clone, name="newer")
    records = scratch / "records"
    releases = []
    for clone in (older_clone, newer_clone):
        downloads, record, version = built_release(clone, scratch)
        shutil.copytree(record, records / version)
        releases.append((downloads, version))
    (older, older_version), (newer, newer_version) = releases
    expected = must(newer_clone / "build" / "release" / "parent-demo").encode()
    check(len(expected.splitlines()) == 6, f"the built program writes six lines: {expected!r}")

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Quiet)
    url = f"http://127.0.0.1:{server.server_port}"

    # The newer clone's tools, whose table of targets holds the host's alone, as its records do.
    tools = newer_clone / "releases"

    def make(folder, *downloads, signer=key, base=f"{url}/good"):
        return run(tools / "repository", folder, "--key", signer, "--url", base, "--records", records, *downloads)

    for number, (reason, (fingerprint, named)) in enumerate(refused.items()):
        folder = scratch / f"refused-{number}"
        result = make(folder, older, signer=fingerprint)
        check(result.returncode == 1 and named in result.stderr and not folder.exists(),
              f"a key with {reason} is refused, naming it: status {result.returncode}: {result.stderr[-800:]}")

    repository = scratch / "repository"
    for downloads in (older, newer):  # the newer added to the repository of the older
        made = make(repository, downloads)
        check(made.returncode == 0, f"releases/repository: status {made.returncode}: {made.stderr[-2000:]}")
    if failures:
        return
    again = scratch / "repository-again"
    make(again, older, newer)
    same = run("diff", "--recursive", "--no-dereference", repository, again)
    check(same.returncode == 0, f"the repository, made again from both at once, is the same: {same.stdout[-1500:]}")
    elsewhere = make(scratch / "other-key", newer, older, signer=other)
    check(elsewhere.returncode == 0, f"the repository with another key: {elsewhere.stderr[-1500:]}")

    check_downloads(tools, repository, scratch / "other-key", records, newer_version, scratch)
    check_sums(repository, scratch)

    served = scratch / "served"
    served.mkdir()
    faulty_copies(repository, scratch / "other-key", served)
    server.RequestHandlerClass = functools.partial(Quiet, directory=str(served))
    threading.Thread(target=server.serve_forever, daemon=True).start()
    try:
        for client in ("dnf", "zypper"):
            check_rpm_client(client, repository, url, older_version, newer_version, expected, other, scratch)
        for suite in SUITES:
            check_apt(suite, repository, url, older_version, newer_version, expected, other, scratch)
    finally:
        server.shutdown()


def check_downloads(tools, repository, other, records, version, scratch):
    """verify takes the repository's downloads with its key, and nothing else."""
    downloads, key = repository / "downloads" / version, repository / "parent-demo.asc"
    verify = [tools / "checksums", "verify"]
    result = run(*verify, downloads, records / version, "--key", key)
    check(result.returncode == 0 and "RPMs are signed" in result.stdout,
          f"verify passes the repository's downloads with its key: {result.stdout[-800:]}{result.stderr[-800:]}")
    result = run(*verify, downloads, records / version)
    check(result.returncode == 1, f"verify fails the signed RPMs without the key: status {result.returncode}")
    rpm = next(downloads.glob("*.rpm"))
    size = rpm.stat().st_size
    another = next(path for path in (repository / "downloads").glob("*/*.rpm") if path.parent != downloads)
    by_other_key = other / "downloads" / version / rpm.name
    for number, (fault, at) in enumerate((("a byte changed in its payload", size - 1000),
                                          ("a byte changed in its signature", 96 + 16 + 16 * 8 + 100),
                                          ("another release's, signed, in its place", another),
                                          ("the same, signed by another key", by_other_key),
                                          ("bytes hidden in its signature header", hide_bytes))):
        changed = scratch / f"downloads-with-fault-{number}"
        shutil.copytree(downloads, changed)
        if isinstance(at, int):
            change_byte(changed / rpm.name, at)
        elif callable(at):
            at(changed / rpm.name)
        else:
            shutil.copyfile(at, changed / rpm.name)
        result = run(*verify, changed, records / version, "--key", key)
        check(result.returncode == 1 and f"differs: {rpm.name}" in result.stderr,
              f"verify fails a signed RPM with {fault}: status {result.returncode}")


def check_sums(repository, scratch):
    """sqv verifies SHA256SUMS, sha256sum -c reads it, and a changed one is refused."""
    sums, signature, key = repository / "SHA256SUMS", repository / "SHA256SUMS.asc", repository / "parent-demo.asc"
    check(run("sqv", "--keyring", key, signature, sums).returncode == 0, "sqv verifies SHA256SUMS")
    folder = next((repository / "downloads").iterdir())  # a user's downloads, one release's
    listed = run("sha256sum", "--check", "--strict", "--ignore-missing", sums.resolve(), cwd=folder)
    check(listed.returncode == 0 and listed.stdout.count(": OK\n") == len(list(folder.iterdir())),
          f"sha256sum --check finds each download good by SHA256SUMS: {listed.stdout[-500:]}")
    changed = scratch / "SHA256SUMS"
    shutil.copy(sums, changed)
    change_byte(changed, 3)
    check(run("sqv", "--keyring", key, signature, changed).returncode != 0, "sqv refuses a changed SHA256SUMS")


if __name__ == "__main__":
    main()
