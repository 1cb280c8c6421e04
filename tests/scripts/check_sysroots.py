#!/usr/bin/env python3
"""Holds a cross target's sysroot to the .debs that Debian's archive signed, on copies of the
host's arm64 sysroot in SCRATCH-FOLDER, and nothing outside it:
- the copy as made verifies (cmake/target-sysroots.py --verify), and each fault planted in a copy
  is refused, naming what it changed: among them libc.a changed with its MD5 (dpkg --verify passes
  that), which the package check and the build of linux-aarch64 refuse too;
- through a proxy that answers 404 for libc6-dev's .deb, making the sysroot fails, naming the
  package and the answer, and leaves the copy that verifies as it was; accepting the cross
  toolchain's libraries by name (--accept-toolchain-libraries arm64), it writes the note instead.

Usage: tests/scripts/check_sysroots.py SCRATCH-FOLDER
"""

import hashlib
import http.server
import importlib.machinery
import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import types
import urllib.error
import urllib.parse
import urllib.request

sys.dont_write_bytecode = True  # no __pycache__ left in the source tree
import check_packages  # noqa: E402  (its refusal of a sysroot)
from check_moved_archive import check, failures, run  # noqa: E402  (the checks' own helpers)
from scratch import fresh_scratch  # noqa: E402

PROJECT = pathlib.Path(__file__).resolve().parent.parent.parent
TOOL = PROJECT / "cmake" / "target-sysroots.py"
ROW = check_packages.targets.target("linux-aarch64")
LOADER = importlib.machinery.SourceFileLoader("target_sysroots", str(TOOL))  # the tool itself, as a module
target_sysroots = types.ModuleType(LOADER.name)
target_sysroots.__file__ = LOADER.path
LOADER.exec_module(target_sysroots)
LIBC = pathlib.PurePath("usr/lib/aarch64-linux-gnu/libc.a")
MD5SUMS = pathlib.PurePath("var/lib/dpkg/info/libc6-dev:arm64.md5sums")

# --- Faults planted in a copy, and what the refusal must name ------------------------------------

def library_and_its_md5(sysroot):
    """The issue dpkg --verify misses: the library changed, and the MD5 it is held to with it."""
    library = sysroot / LIBC
    library.write_bytes(library.read_bytes() + b"planted")
    digest = hashlib.md5(library.read_bytes()).hexdigest()
    md5sums = sysroot / MD5SUMS
    md5sums.write_text(re.sub(rf"^[0-9a-f]+(  {re.escape(str(LIBC))})$", rf"{digest}\1", md5sums.read_text(),
                              flags=re.M))


def planted_header(sysroot):
    (sysroot / "usr/include/planted.h").write_text("#define PLANTED 1\n")


def removed_library(sysroot):
    (sysroot / LIBC).unlink()


def redirected_link(sysroot):
    link = next(path for path in sorted((sysroot / "usr/lib/aarch64-linux-gnu").iterdir()) if path.is_symlink())
    link.unlink()
    link.symlink_to("/usr/lib/x86_64-linux-gnu/libc.so.6")


def deb_and_sysroot_changed(sysroot):
    """A kept .deb rebuilt around a changed file: no signed index gives its digest."""
    deb = next((sysroot / "var/cache/apt/archives").glob("libc6-dev_*.deb"))
    unpacked = sysroot.parent / "unpacked"
    run("dpkg-deb", "--raw-extract", deb, unpacked, check=True)
    (unpacked / LIBC).write_bytes((unpacked / LIBC).read_bytes() + b"planted")
    run("dpkg-deb", "--root-owner-group", "--build", unpacked, deb, check=True)
    shutil.rmtree(unpacked)
    (sysroot / LIBC).write_bytes((sysroot / LIBC).read_bytes() + b"planted")


def index_rewritten(sysroot):
    """An index changed as a tamperer would, to give other digests: its InRelease does not sign it."""
    index = next((sysroot / "var/lib/apt/lists").glob("*_main_binary-arm64_Packages.xz"))
    text = run("xz", "--decompress", "--stdout", index).stdout.replace("\nSize: ", "\nSize: 1", 1)
    index.write_bytes(subprocess.run(["xz", "--stdout"], input=text.encode(), capture_output=True, check=True).stdout)


def release_resigned(sysroot):
    """The signed text of an InRelease changed: gpgv refuses its signature."""
    release = next((sysroot / "var/lib/apt/lists").glob("*_InRelease"))
    release.write_text(release.read_text().replace("\nDate: ", "\nDate: 1", 1))


def group_writable_folder(sysroot):
    (sysroot / "usr/lib/aarch64-linux-gnu").chmod(0o777)


def library_linked_from_outside(sysroot):
    """A hard link: the same bytes, which whoever writes the other name can change."""
    os.link(sysroot / LIBC, sysroot.parent / "libc-outside.a")


def fifo_among_the_debs(sysroot):
    os.mkfifo(sysroot / "var/cache/apt/archives/planted.deb")


def foreign_note(sysroot):
    """A note no version of the tool writes, in place of the sysroot."""
    shutil.rmtree(sysroot)
    sysroot.mkdir()
    (sysroot / "unserved").write_text("garbage\n")


CASES = [  # (what is planted, what the refusal names)
    (library_and_its_md5, rf"{re.escape(str(LIBC))} is not as its \.deb holds it"),
    (planted_header, r"usr/include/planted\.h is in none of the \.debs it was unpacked from"),
    (removed_library, rf"{re.escape(str(LIBC))} is missing"),
    (redirected_link, r"usr/lib/aarch64-linux-gnu/[^ ]+ is not as its \.deb holds it"),
    (deb_and_sysroot_changed, r"libc6-dev_[^ ]+\.deb: no index that the archive signed gives its SHA-256"),
    (index_rewritten, r"_Packages\.xz: not the main/binary-arm64/Packages that [^ ]+_InRelease signs"),
    (release_resigned, r"_InRelease: gpgv finds no good signature"),
    (group_writable_folder, r"usr/lib/aarch64-linux-gnu: its mode or links are not as its \.deb makes them"),
    (library_linked_from_outside, rf"{re.escape(str(LIBC))}: its mode or links are not as its \.deb makes them"),
    (fifo_among_the_debs, r"var/cache/apt/archives/planted\.deb is not a regular file"),
    (foreign_note, r"arm64/unserved is no note this command writes for arm64"),
]


def older_c_library(scratch, copy):
    """The copy made anew with an older libc6-dev that its kept indexes also give (the release's,
    beside the security update's): each .deb signed, but not the newest. None where the archive lists
    no older one today."""
    apt = target_sysroots.Apt(scratch / "apt", ["arm64"])
    if apt.run("apt-get", "update").returncode != 0:
        sys.exit("apt-get update failed, which the older C library is fetched after")
    versions = [version for _, version in apt.versions(["libc6-dev:arm64"])["libc6-dev:arm64"]]
    folder = scratch / "older"
    folder.mkdir()
    if len(versions) < 2 or apt.download("libc6-dev:arm64", versions[1], folder):
        return None
    debs = [deb for deb in sorted((copy / target_sysroots.DEBS).glob("*.deb")) if not deb.name.startswith("libc6-dev_")]
    debs = [shutil.copy(deb, folder) for deb in debs]
    lists = [shutil.copy(path, folder) for path in sorted((copy / target_sysroots.LISTS).iterdir())]
    shutil.rmtree(copy)
    target_sysroots.fill(copy, sorted(folder.glob("*.deb")), "arm64", [pathlib.Path(path) for path in lists])
    return versions


# --- The archive, through a proxy that will not give the C library -------------------------------

class Refusing(http.server.BaseHTTPRequestHandler):
    """An HTTP proxy that answers what it refuses with its status, and passes on every other request."""
    refused, status = re.compile("^$"), 404

    def do_GET(self):  # noqa: N802 (http.server's name)
        if self.refused.search(urllib.parse.unquote(self.path)):
            self.send_error(self.status)
            return
        try:
            with urllib.request.urlopen(self.path, timeout=120) as answer:
                status, data = answer.status, answer.read()
        except urllib.error.HTTPError as error:
            status, data = error.code, b""
        self.send_response(status)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def log_message(self, *_):
        pass


def through_refusing_proxy(scratch, sysroots):
    proxy = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Refusing)
    threading.Thread(target=proxy.serve_forever, daemon=True).start()
    environment = dict(os.environ, http_proxy=f"http://127.0.0.1:{proxy.server_port}", TMPDIR=str(scratch))
    sysroot = sysroots / "arm64"
    # One package short of what the archive lists, each file still as its signed .deb holds it: a
    # sysroot that verifies, which the tool makes anew.
    kept = scratch / "kept"
    shutil.copytree(sysroot / target_sysroots.DEBS, kept)
    next(kept.glob("gcc-*-base_*.deb")).unlink()
    shutil.rmtree(sysroot)
    target_sysroots.fill(sysroot, sorted(kept.glob("*.deb")), "arm64",
                         sorted(path for path in (scratch / "lists").iterdir()))
    shutil.rmtree(kept)
    before = run(TOOL, "--verify", sysroot)
    check(before.returncode == 0, f"the sysroot one package short verifies: {before.stderr}")
    newest = run("dpkg-query", f"--admindir={sysroot}/var/lib/dpkg", "--show", "--showformat=${Version}",
                 "libc6-dev").stdout
    try:
        # The security updates' indexes not given: nothing is made from the rest.
        Refusing.refused, Refusing.status = re.compile(r"/dists/[^/]+-security/"), 404
        unfetched = run(TOOL, "--into", sysroots.parent, "linux-aarch64", env=environment)
        after = run(TOOL, "--verify", sysroot)
        check(unfetched.returncode == 1 and "apt-get update failed" in unfetched.stderr
              and after.stdout == before.stdout,
              f"an index not fetched fails, and the sysroot stays:\n{unfetched.stdout}{unfetched.stderr}")
        # The newest C library not given: no older one is taken instead.
        newest_deb = rf"/libc6-dev_{re.escape(newest.split(':')[-1])}_arm64\.deb$"
        Refusing.refused, Refusing.status = re.compile(newest_deb), 404
        refused = run(TOOL, "--into", sysroots.parent, "linux-aarch64", env=environment)
        after = run(TOOL, "--verify", sysroot)
        check(refused.returncode == 1 and re.search(rf"does not give libc6-dev:arm64 {re.escape(newest)}: E: Failed "
                                                    r"to fetch [^ ]+/libc6-dev_[^ ]+_arm64\.deb +404", refused.stderr)
              and after.returncode == 0 and after.stdout == before.stdout,
              f"a 404 for the newest libc6-dev fails, naming it and the answer, and the sysroot that verified "
              f"stays:\n{refused.stdout}{refused.stderr}{after.stdout}{after.stderr}")
        accepted = run(TOOL, "--into", sysroots.parent, "--accept-toolchain-libraries", "arm64", "linux-aarch64",
                       env=environment)
        note = (sysroot / "unserved").read_text() if (sysroot / "unserved").is_file() else ""
        check(accepted.returncode == 0 and "--accept-toolchain-libraries arm64" in note and "404" in note
              and run(TOOL, "--verify", sysroot).returncode == 0,
              f"accepted by name, the cross toolchain's libraries are noted:\n{accepted.stdout}{accepted.stderr}")
        # The same note, no longer accepted: it goes, and configuring stops.
        again = run(TOOL, "--into", sysroots.parent, "linux-aarch64", env=environment)
        check(again.returncode == 1 and "removed, as it was a note that nothing accepts now" in again.stderr
              and not sysroot.exists(), f"a note nothing accepts now is removed:\n{again.stdout}{again.stderr}")
    finally:
        proxy.shutdown()


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    scratch = fresh_scratch(sys.argv[1])
    made = check_packages.targets.sysroot(ROW)
    if run(TOOL, "--verify", made).returncode != 0:
        sys.exit(f"{made} is not made, or does not verify: run {TOOL} linux-aarch64")
    sysroots = scratch / "sysroots" / made.parent.name  # <folder>/<codename>/<architecture>, as the build reads it
    copy = sysroots / "arm64"

    def fresh_copy():
        shutil.rmtree(sysroots, ignore_errors=True)
        sysroots.mkdir(parents=True)
        shutil.copytree(made, copy, symlinks=True)

    fresh_copy()
    # from a builder's shell, whose tar and gzip settings and umask would unpack the .debs otherwise
    as_made = run(TOOL, "--verify", copy, env=dict(os.environ, TAR_OPTIONS="--exclude=*.gz", GZIP="--rsyncable"),
                  preexec_fn=lambda: os.umask(0o002))
    check(as_made.returncode == 0, f"the copy as made verifies, whatever TAR_OPTIONS and the umask say: {as_made.stderr}")
    for plant, named in CASES:
        fresh_copy()
        plant(copy)
        refused = run(TOOL, "--verify", copy)
        check(refused.returncode == 1 and re.search(named, refused.stderr),
              f"{plant.__name__}: refused, naming /{named}/: {refused.stdout}{refused.stderr}")
        if plant is library_and_its_md5:
            dpkg = run("dpkg", f"--admindir={copy}/var/lib/dpkg", f"--root={copy}", "--verify")
            check(dpkg.returncode == 0 and not dpkg.stdout, f"dpkg --verify passes the planted library: {dpkg.stdout}")
            check_packages.targets.sysroot = lambda row, *_: copy
            try:
                check_packages.target_sysroot(ROW)
                check(False, "the package check refuses the planted library")
            except check_packages.Failure as refusal:
                check(re.search(named, str(refusal)), f"the package check names the library: {refusal}")
            # The compiler's flags name the sysroot's folders unquoted, so the build's copy is where
            # the path holds no blank, whatever folder the check runs in.
            with tempfile.TemporaryDirectory(prefix="parent-demo-sysroots.", dir="/tmp") as plain:
                folder = pathlib.Path(plain) / "sysroots"
                shutil.copytree(sysroots.parent, folder, symlinks=True)
                build = pathlib.Path(plain) / "build"
                configured = run("cmake", "-S", PROJECT, "--preset", ROW.preset, "-B", build,
                                 f"-DPARENT_DEMO_SYSROOTS={folder}")
                built = run("cmake", "--build", build, "--target", "parent-demo") if configured.returncode == 0 else None
                check(built is not None and built.returncode != 0 and re.search(named, built.stdout + built.stderr),
                      f"the build of {ROW.preset} refuses the planted library:\n{configured.stderr}"
                      f"{built.stdout[-2000:] + built.stderr if built else ''}")
    fresh_copy()
    versions = older_c_library(scratch, copy)
    if versions:
        older = run(TOOL, "--verify", copy)
        check(older.returncode == 1 and f"libc6-dev:arm64 {versions[1]}, though the indexes it keeps give "
                                        f"{versions[0]}" in older.stderr,
              f"a sysroot of an older C library, though signed, is refused: {older.stdout}{older.stderr}")
    else:
        print("the archive lists no older libc6-dev for arm64 today: the older library's case did not run")
    fresh_copy()
    shutil.copytree(copy / target_sysroots.LISTS, scratch / "lists")
    through_refusing_proxy(scratch, sysroots)
    if failures:
        sys.exit(f"{len(failures)} of the sysroot's checks failed")
    print(f"the sysroot held to the archive's signed .debs: {len(CASES)} planted faults refused, the 404 named")


if __name__ == "__main__":
    main()
