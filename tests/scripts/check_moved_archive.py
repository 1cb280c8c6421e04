#!/usr/bin/env python3
"""A release still rebuilds after Debian's archive has moved on, from the .debs its record pins.

In SCRATCH-FOLDER, and nothing outside it: a clone of the commit, made a release of the host's
target alone, is recorded by the sealed build (releases/checksums record --keep-debs). Then "the
archive moved": a server on 127.0.0.1, which every request for the archive reaches as its proxy,
serves the recorded .debs but those of dpkg, zip and the compiler's package, which it holds only at
planted newer versions; a stand-in for Debian's snapshot archive holds those three at their recorded
versions. There:
- rebuild, given the snapshot (--archive), makes the host's packages byte for byte as recorded;
- a root made from the moved archive without the pins takes the planted versions, so the rebuild's
  pins are what keep them out;
- with the snapshot's dpkg changed (same name and version, other bytes) and the compiler's package
  gone from it, and zip given in a folder of .debs (--debs), rebuild cannot tell (status 3), naming
  the changed .deb refused and the two packages no source holds, and not zip.

Usage: tests/scripts/check_moved_archive.py SCRATCH-FOLDER
"""

import datetime
import hashlib
import http.server
import os
import pathlib
import re
import shutil
import subprocess
import sys
import threading
import urllib.parse

sys.dont_write_bytecode = True  # no __pycache__ left in the source tree
from scratch import fresh_scratch  # noqa: E402

PROJECT = pathlib.Path(__file__).resolve().parent.parent.parent
SNAPSHOT = "snapshot.invalid/archive/debian"  # the stand-in for snapshot.debian.org
UNPINNED = "unpinned.invalid"  # the moved archive with an index, for a root made without the pins
# A pinned package, as the record gives it, a line each.
PIN = re.compile(r" ([0-9a-f]{64}) ([0-9]+) ([^ :]+):([a-z0-9]+) ([^ ]+) ([^ ]+) ([^ ]+) ([^ ]+)")
failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
        print(f"FAILED: {message}", file=sys.stderr)


def run(*command, **settings):
    return subprocess.run([str(part) for part in command], capture_output=True, text=True, **settings)


def must(*command, **settings):
    result = run(*command, **settings)
    if result.returncode != 0:
        sys.exit(f"{' '.join(map(str, command))} exited with status {result.returncode}:\n"
                 f"{result.stdout[-3000:]}{result.stderr[-3000:]}")
    return result.stdout


def release_clone(scratch, source=PROJECT, name="parent-demo"):
    """A clone of the source's commit, made a release of the host's target alone, the next minor version."""
    clone = scratch / name
    must("git", "clone", "--quiet", "--no-hardlinks", source, clone)
    table = clone / "cmake" / "targets.txt"
    table.write_text("".join(line for line in table.read_text().splitlines(keepends=True)
                             if line.startswith("#") or line.split()[:1] == ["release"]))
    version = must("cmake", "-P", clone / "cmake" / "release.cmake").split()[0]
    major, minor = (int(number) for number in version.split(".")[:2])
    changelog = clone / "CHANGELOG.md"
    today = datetime.datetime.now(datetime.timezone.utc).date().isoformat()
    changelog.write_text(changelog.read_text().replace(
        "## [Unreleased]\n", f"## [Unreleased]\n\n## [{major}.{minor + 1}.0] - {today}\n", 1))
    must("git", "-C", clone, "-c", "user.name=check", "-c", "user.email=check@example.org", "commit", "--quiet",
         "--all", "--message", "A release of the host's target alone")
    return clone


class Archive(http.server.BaseHTTPRequestHandler):
    """Answers every request, as a proxy would, from the folder of each host: FOLDER/<host>/<path>."""
    folder = None

    def do_GET(self):  # noqa: N802 (http.server's name)
        path = urllib.parse.unquote(self.path.split("://", 1)[-1].split("?")[0])
        file = (self.folder / path).resolve()
        if not file.is_relative_to(self.folder) or not file.is_file():
            self.send_error(404)
            return
        data = file.read_bytes()
        self.send_response(200)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def log_message(self, *_):
        pass


def planted(deb, into):
    """The .deb at a newer version, in the folder: its control file's Version, and nothing else, changed."""
    unpacked = into / "unpacked"
    must("dpkg-deb", "--raw-extract", deb, unpacked)
    control = unpacked / "DEBIAN" / "control"
    text = control.read_text()
    version = re.search(r"^Version: (.+)$", text, re.M)[1] + "+moved1"
    control.write_text(re.sub(r"^Version: .+$", f"Version: {version}", text, count=1, flags=re.M))
    name = re.search(r"^Package: (.+)$", text, re.M)[1]
    built = into / f"{name}_{version.split(':')[-1]}_amd64.deb"
    must("dpkg-deb", "--root-owner-group", "-Zgzip", "-z1", "--build", unpacked, built)
    shutil.rmtree(unpacked)
    return name, version, built


def signed_repository(folder, suite, gnupg):
    """An index of the folder's pool, signed by the check's own key; the key's file."""
    index = folder / "dists" / suite / "main" / "binary-amd64"
    index.mkdir(parents=True)
    (index / "Packages").write_text(must("apt-ftparchive", "--arch", "amd64", "packages", "pool", cwd=folder))
    release = folder / "dists" / suite / "Release"
    release.write_text(must("apt-ftparchive", "-o", f"APT::FTPArchive::Release::Codename={suite}",
                            "-o", "APT::FTPArchive::Release::Components=main",
                            "-o", "APT::FTPArchive::Release::Architectures=amd64", "release", f"dists/{suite}",
                            cwd=folder))
    gpg = ["gpg", "--batch", "--quiet", "--homedir", gnupg, "--passphrase", "", "--pinentry-mode", "loopback"]
    gnupg.mkdir(mode=0o700)
    try:
        must(*gpg, "--quick-gen-key", "parent-demo check <check@localhost>", "rsa3072", "sign", "1d")
        must(*gpg, "--digest-algo", "SHA512", "--clearsign", "--output", release.with_name("InRelease"), release)
        key = gnupg.parent / "check-key.gpg"
        key.write_bytes(subprocess.run([*gpg, "--export"], capture_output=True, check=True).stdout)
    finally:
        run("gpgconf", "--homedir", gnupg, "--kill", "all")
    return key


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    scratch = fresh_scratch(sys.argv[1])
    suite = must("sh", "-c", ". /etc/os-release && echo $VERSION_CODENAME").strip()
    clone = release_clone(scratch)
    checksums = clone / "releases" / "checksums"
    packages, records, kept = scratch / "packages", scratch / "records", scratch / "kept-debs"
    recorded = run(checksums, "record", packages, records, "--suite", suite, "--keep-debs", kept, cwd=clone)
    if recorded.returncode != 0:
        sys.exit(f"record of the release exited with status {recorded.returncode}:\n{recorded.stdout[-3000:]}"
                 f"{recorded.stderr[-3000:]}")
    buildinfo = next(records.glob("debian-*.buildinfo")).read_text()
    pins = [PIN.fullmatch(line).groups() for line in buildinfo.splitlines() if PIN.fullmatch(line)]
    check(len(pins) > 100, f"the record pins every package of the root: {len(pins)} pinned")
    by_digest = {hashlib.sha256(deb.read_bytes()).hexdigest(): deb for deb in kept.glob("*.deb")}

    # The archive, moved: the recorded .debs where they were, but three, which it holds newer; the
    # snapshot holds those three as recorded; and the moved archive's whole pool, with an index.
    served = scratch / "archive"
    moved = {"dpkg", "zip", next(pin[2] for pin in pins if re.fullmatch(r"g\+\+-[0-9]+", pin[2]))}
    pool = served / UNPINNED / "pool"
    pool.mkdir(parents=True)
    newer = {}
    for digest, _, name, _, _, where, _, filename in pins:
        deb = by_digest[digest]
        place = served / (SNAPSHOT if name in moved else where) / filename
        place.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(deb, place)
        if name in moved:
            _, newer[name], deb = planted(deb, scratch)
            beside = served / where / filename.rsplit("/", 1)[0]
            beside.mkdir(parents=True, exist_ok=True)
            shutil.copyfile(deb, beside / deb.name)
        shutil.copyfile(deb, pool / deb.name)
    Archive.folder = served.resolve()
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Archive)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    proxy = f"http://127.0.0.1:{server.server_port}"
    environment = dict(os.environ, http_proxy=proxy, no_proxy="127.0.0.1,localhost")
    try:
        # Unpinned, the moved archive's newest versions come in.
        key = signed_repository(served / UNPINNED, suite, scratch / "gnupg")
        unpinned = scratch / "unpinned-root"
        made = run("mmdebstrap", "--variant=apt", f"--keyring={key}", "--include=dpkg-dev,zip",
                   suite, unpinned, f"deb http://{UNPINNED}/ {suite} main", env=environment)
        held = run("dpkg-query", f"--admindir={unpinned}/var/lib/dpkg", "--show", "--showformat=${Version}", "dpkg")
        check(made.returncode == 0 and held.stdout == newer["dpkg"],
              f"a root made from the moved archive without the pins takes its dpkg {newer['dpkg']}: "
              f"{held.stdout or made.stderr[-2000:]}")
        shutil.rmtree(unpinned, ignore_errors=True)

        # Pinned, the recorded .debs alone, found by their digests.
        rebuilt = scratch / "rebuilt"
        answer = run(checksums, "rebuild", rebuilt, records, "--suite", suite, "--archive", f"http://{SNAPSHOT}",
                     cwd=clone, env=environment)
        files = sorted(path.name for path in packages.iterdir() if path.is_file())
        same = [name for name in files if (rebuilt / name).is_file()
                and (rebuilt / name).read_bytes() == (packages / name).read_bytes()]
        check(answer.returncode == 0 and re.search(r"^reproduced: all 3 packages and their 3 bills of materials ",
                                                   answer.stdout, re.M) and same == files and len(files) == 9
              and sorted(path.name for path in rebuilt.iterdir()) == files,
              f"rebuild from the moved archive and the snapshot makes the recorded files byte for byte ({same} of "
              f"{files}):\n{answer.stdout[-3000:]}{answer.stderr[-3000:]}")

        # A changed .deb is refused and one found nowhere named; one given in a folder is taken from there.
        snapshot = {pin[2]: served / SNAPSHOT / pin[7] for pin in pins if pin[2] in moved}
        compiler = next(name for name in moved if name.startswith("g++"))
        with open(snapshot["dpkg"], "ab") as deb:
            deb.write(b"\0")
        snapshot[compiler].unlink()
        given = scratch / "given-debs"
        given.mkdir()
        snapshot["zip"].rename(given / snapshot["zip"].name)
        untold = run(checksums, "rebuild", scratch / "untold", records, "--suite", suite, "--debs", given,
                     "--archive", f"http://{SNAPSHOT}", cwd=clone, env=environment)
        named = untold.stdout + untold.stderr
        told = re.search(r"^COULD NOT TELL: no source holds these recorded packages[^\n]*", named, re.M)
        check(untold.returncode == 3 and re.search(rf"^refused: http://{re.escape(SNAPSHOT)}/[^ ]+/dpkg_[^ ]+\.deb "
                                                   r"is not the recorded \.deb of dpkg:amd64 ", named, re.M)
              and told and "dpkg:amd64" in told[0] and f"{compiler}:amd64" in told[0] and "zip:" not in told[0]
              and not (scratch / "untold").exists(),
              f"a changed .deb refused, and those found nowhere named, before anything is built "
              f"(status {untold.returncode}):\n{named[-3000:]}")
    finally:
        server.shutdown()
    if failures:
        sys.exit(f"{len(failures)} of the moved archive's checks failed")
    print(f"a release rebuilt from the {len(pins)} .debs its record pins, after the archive moved on")


if __name__ == "__main__":
    main()
