#!/usr/bin/env python3
"""Makes the sysroot of each Linux cross target: its own architecture's C and C++ development
packages, at the newest version Debian's archive serves for that architecture, unpacked into
FOLDER/<codename>/<architecture>, with a dpkg database there that names what it holds. The cross
presets link these (cmake/cross-toolchain.cmake), whatever version of libc6 the host has: multiarch
would hold every architecture to the host's one version, which the archive may not serve for them.

Usage: cmake/target-sysroots.py [--into FOLDER] [--accept-toolchain-libraries ARCHITECTURE]... [PRESET...]
       cmake/target-sysroots.py --verify SYSROOT...
  FOLDER defaults to /var/cache/parent-demo/sysroots, where the build looks (PARENT_DEMO_SYSROOTS);
  the presets default to every Linux cross target of cmake/targets.txt.
It reads the host's APT sources into lists of its own, so it installs nothing and changes no setting
of the host. A sysroot keeps the .debs it was unpacked from (var/cache/apt/archives) and the
archive's signed indexes that give their SHA-256 (var/lib/apt/lists). It verifies when those
indexes' InRelease verifies with Debian's keyring, each .deb is one they give, and the sysroot is,
file for file, what unpacking those .debs makes; nothing inside it is trusted else. --verify checks
so and names the first file that is not so. A sysroot that verifies and holds the newest versions is
left as it is; any other is made anew beside it and put in its place whole.
An architecture whose C library the archive does not list (riscv64 before Debian 13) gets a note
saying so, and its target links its cross toolchain's own. One whose package it lists but will not
give (a 404, a proxy's refusal) fails, naming the package and the answer, and its sysroot stays as
it was, unless the caller accepts the cross toolchain's libraries for that architecture by name
(--accept-toolchain-libraries armel): then the note says that too.
Exit status: 0 when every sysroot is made, up to date, noted or verified; 1 otherwise.
"""

import argparse
import functools
import hashlib
import os
import pathlib
import re
import shutil
import stat
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True  # it writes nothing into the source tree
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "releases"))
import archive  # noqa: E402  (what the archive's signatures vouch for)
import targets  # noqa: E402  (the table of targets)

# What tells an architecture the archive serves from one it does not.
UNSERVED = "unserved"
DATABASE = pathlib.PurePath("var/lib/dpkg")
# What the commands it runs see of the caller's environment: the network's proxies, the folder for
# temporary files, and where the programs are.
KEPT = ("PATH", "TMPDIR", "HOME", "http_proxy", "https_proxy", "no_proxy", "HTTP_PROXY", "HTTPS_PROXY", "NO_PROXY")
# Where a sysroot keeps what vouches for it, where apt keeps them on a system.
DEBS = pathlib.PurePath("var/cache/apt/archives")
LISTS = pathlib.PurePath("var/lib/apt/lists")


def packages_for(gcc_major):
    """The packages whose files a link of the program can take, and the ones their documents and
    links point into (a C++ program's dynamic link, as the compiler's checks make, takes the shared
    libraries too)."""
    return ["libc6-dev", "libc6", "linux-libc-dev", f"libstdc++-{gcc_major}-dev", "libstdc++6",
            f"libgcc-{gcc_major}-dev", "libgcc-s1", f"gcc-{gcc_major}-base"]


class Apt:
    """apt-get and apt-cache on lists of their own, for the given architectures, from the host's
    sources."""

    def __init__(self, state, architectures):
        for folder in ("lists/partial", "cache/archives/partial"):
            os.makedirs(state / folder)
        (state / "status").write_text("")
        self.options = [
            f"-oDir::State::Lists={state / 'lists'}", f"-oDir::State::status={state / 'status'}",
            # the caches named whole, or apt reads every list again for each call
            f"-oDir::Cache={state / 'cache'}", f"-oDir::Cache::pkgcache={state / 'cache' / 'pkgcache.bin'}",
            f"-oDir::Cache::srcpkgcache={state / 'cache' / 'srcpkgcache.bin'}",
            "-oDebug::NoLocking=1", "-oAcquire::Languages=none", f"-oAPT::Architecture={architectures[0]}",
            "-oAPT::Architectures=", *(f"-oAPT::Architectures::={architecture}" for architecture in architectures),
            # each index kept as the archive signs it, and in its smallest form, for the sysroots to keep
            "-oAcquire::GzipIndexes=true", "-oAcquire::IndexTargets::deb::Packages::KeepCompressedAs=xz",
        ]
        self.lists = state / "lists"
        if os.geteuid() == 0:  # apt's own user could not write into a scratch folder of root's
            self.options.append("-oAPT::Sandbox::User=root")

    def run(self, tool, *arguments, cwd=None):
        return subprocess.run([tool, "-q", *self.options, *arguments], cwd=cwd, capture_output=True, text=True)

    def versions(self, packages):
        """{package:architecture: [(what apt-get download is to be given, a version the lists hold)],
        newest first}; an empty list where they hold none."""
        # A package of every architecture (Debian 13's linux-libc-dev) is known by its name alone.
        every = {package: package.split(":")[0] for package in packages}
        shown = self.run("apt-cache", "show", *packages, *set(every.values())).stdout
        found = {}
        for stanza in shown.split("\n\n"):
            fields = dict(re.findall(r"^(Package|Architecture|Version): (.+)$", stanza, re.M))
            if len(fields) == 3:
                found.setdefault(f"{fields['Package']}:{fields['Architecture']}", set()).add(fields["Version"])
        newest_first = functools.cmp_to_key(lambda first, second: 0 if first == second else (
            1 if subprocess.run(["dpkg", "--compare-versions", first, "lt", second]).returncode == 0 else -1))
        listed = {}
        for package in packages:
            asked = package if package in found else every[package]
            listed[package] = [(asked, version) for version in
                               sorted(found.get(package, found.get(every[package] + ":all", set())), key=newest_first)]
        return listed

    def download(self, asked, version, folder):
        """The version fetched into the folder, apt holding it to the signed index; None where it is not
        given, with apt's answer."""
        fetched = self.run("apt-get", "download", f"{asked}={version}", cwd=folder)
        if fetched.returncode == 0:
            return None
        said = [line for line in fetched.stderr.splitlines() if line.startswith("E: ")]
        return said[0] if said else f"apt-get download exited with status {fetched.returncode}"


def verify(sysroot, keyring=None, architecture=None):
    """[Pin] of each .deb the sysroot was unpacked from, where it verifies: each .deb is one that
    an index it keeps gives, of the sysroot's architecture (its folder's name) or of every one, at
    the newest version those indexes give, one of each package; each index is one its InRelease signs; each InRelease verifies with the keyring
    (archive.keyrings() by default); and the sysroot is exactly what unpacking those .debs makes,
    beside them and those indexes: every file's bytes, type, mode and links, every link's target.
    Raises archive.Unvouched naming what is not so."""
    architecture = architecture or sysroot.name
    for folder in (DEBS, LISTS):
        if (sysroot / folder).is_symlink() or not (sysroot / folder).is_dir():
            raise archive.Unvouched(f"{sysroot / folder} is not a folder the sysroot keeps")
        strange = [entry.name for entry in os.scandir(sysroot / folder) if not entry.is_file(follow_symlinks=False)]
        if strange:
            raise archive.Unvouched(f"{sysroot / folder / strange[0]} is not a regular file")
    debs = sorted((sysroot / DEBS).glob("*.deb"))
    if not debs:
        raise archive.Unvouched(f"{sysroot / DEBS} holds no .deb that the sysroot was unpacked from")
    indexes = archive.signed_indexes(sysroot / LISTS, keyring)
    pins = []
    for deb in debs:
        digest, size = hashlib.sha256(), 0
        with open(deb, "rb") as file:  # a regular file, as scanned above; read in pieces
            while piece := file.read(1 << 20):
                digest.update(piece)
                size += len(piece)
        pin = archive.pin_of_digest(indexes, digest.hexdigest(), size)
        if pin is None:
            raise archive.Unvouched(f"{deb}: no index that the archive signed gives its SHA-256")
        if pin.package.split(":")[1] not in (architecture, "all"):
            raise archive.Unvouched(f"{deb}: {pin.package}, not of {architecture}")
        newest = max(archive.versions_of(indexes, pin.package), key=functools.cmp_to_key(compare_versions))
        if newest != pin.version:
            raise archive.Unvouched(f"{deb}: {pin.package} {pin.version}, though the indexes it keeps give {newest}")
        pins.append(pin)
    names = [pin.package for pin in pins]
    if len(set(names)) != len(names):
        raise archive.Unvouched(f"{sysroot} keeps two .debs of one package: {', '.join(sorted(names))}")
    with tempfile.TemporaryDirectory(prefix="parent-demo-sysroot.") as scratch:
        expected = pathlib.Path(scratch) / architecture
        # the lists that signed_indexes read, and nothing else of the sysroot's
        prefixes = [release.name.removesuffix("InRelease") for release in (sysroot / LISTS).glob("*_InRelease")]
        lists = [path for path in (sysroot / LISTS).iterdir() if path.name.endswith("_InRelease") or any(
                 path.name.startswith(prefix) and "_Packages" in path.name for prefix in prefixes)]
        fill(expected, debs, architecture, lists)
        compared = subprocess.run(["diff", "--recursive", "--no-dereference", "--brief", str(expected), str(sysroot)],
                                  capture_output=True, text=True)
        if compared.returncode != 0:
            raise archive.Unvouched(difference(compared.stdout or compared.stderr, str(expected), str(sysroot)))
        for relative, kind in kinds(expected).items():
            if kinds_of(sysroot / relative) != kind:
                raise archive.Unvouched(f"{sysroot / relative}: its mode or links are not as its .deb makes them")
    return pins


def compare_versions(first, second):
    return 0 if first == second else (
        -1 if subprocess.run(["dpkg", "--compare-versions", first, "lt", second]).returncode == 0 else 1)


def kinds(tree):
    """{path: (type and mode, links)} of everything in the tree, by its path in it."""
    found = {}
    for folder, folders, files in os.walk(tree):
        for name in folders + files:
            path = pathlib.Path(folder) / name
            found[path.relative_to(tree)] = kinds_of(path)
    return found


def kinds_of(path):
    """Its type, the mode bits a change could open to others (set-id, sticky, written by group or
    others), which whoever unpacks the .debs keeps whatever their umask, and its hard links."""
    status = os.lstat(path)
    return (stat.S_IFMT(status.st_mode), status.st_mode & 0o7022,
            status.st_nlink if stat.S_ISREG(status.st_mode) else 1)


def difference(said, expected, sysroot):
    """diff --brief's first line, told of the sysroot."""
    line = said.splitlines()[0]
    for kind in ("Files", "Symbolic links"):
        if line.startswith(f"{kind} {expected}/") and line.endswith(" differ"):
            relative = line[len(f"{kind} {expected}/"):].split(f" and {sysroot}/", 1)[0]
            return f"{sysroot}/{relative} is not as its .deb holds it"
    if line.startswith(f"Only in {expected}"):
        folder, name = line[len(f"Only in {expected}"):].rsplit(": ", 1)
        return f"{sysroot}{folder}/{name} is missing"
    if line.startswith(f"Only in {sysroot}"):
        folder, name = line[len(f"Only in {sysroot}"):].rsplit(": ", 1)
        return f"{sysroot}{folder}/{name} is in none of the .debs it was unpacked from"
    return line.replace(expected, "(its .debs)")


def held(sysroot):
    """{package: version} of a sysroot, as its dpkg database gives them; empty without one, or where
    it does not verify."""
    try:
        verify(sysroot)
    except archive.Unvouched:
        return {}
    shown = subprocess.run(["dpkg-query", f"--admindir={sysroot / DATABASE}", "--show",
                            "--showformat=${Package} ${Version}\n"], capture_output=True, text=True)
    return dict(line.split(" ", 1) for line in shown.stdout.splitlines()) if shown.returncode == 0 else {}


def unpack(debs, architecture, sysroot):
    """Each package's files, and the dpkg database that names them, as dpkg would list them."""
    database = sysroot / DATABASE
    os.makedirs(database / "info")
    (database / "info" / "format").write_text("1\n")  # list files named package:architecture
    (database / "arch").write_text(f"{architecture}\n")
    status = []
    for deb in debs:
        subprocess.run(["dpkg-deb", "--extract", deb, sysroot], check=True)
        control = subprocess.run(["dpkg-deb", "--field", deb], check=True, capture_output=True, text=True).stdout
        package = re.search(r"^Package: (.+)$", control, re.M).group(1)
        # dpkg names a list after the package alone where it is of every architecture
        listed = package if re.search(r"^Architecture: all$", control, re.M) else f"{package}:{architecture}"
        status.append(re.sub(r"^(Package: .+\n)", r"\1Status: install ok installed\n", control, flags=re.M))
        members = subprocess.run(["dpkg-deb", "--fsys-tarfile", deb], check=True, capture_output=True).stdout
        listing = subprocess.run(["tar", "--list", "--file=-"], input=members, check=True, capture_output=True).stdout
        paths = [os.fsdecode(name).removeprefix(".").rstrip("/") or "/." for name in listing.splitlines()]
        (database / "info" / f"{listed}.list").write_text("".join(f"{path}\n" for path in paths))
        # the digests it ships, which dpkg --verify holds each file to
        digests = subprocess.run(["dpkg-deb", "--info", deb, "md5sums"], capture_output=True, check=True).stdout
        (database / "info" / f"{listed}.md5sums").write_bytes(digests)
    (database / "status").write_text("\n".join(status))
    # A link to an absolute path means that path in the sysroot, never the host's own file.
    for link in [path for path in sysroot.rglob("*") if path.is_symlink()]:
        target = os.readlink(link)
        if target.startswith("/"):
            link.unlink()
            link.symlink_to(os.path.relpath(sysroot / target.lstrip("/"), link.parent))


def fill(sysroot, debs, architecture, lists):
    """The sysroot of the .debs, which it keeps, with the lists of the archive's that vouch for them:
    the same modes whatever the caller's umask, so that what verify unpacks is what was made."""
    previous = os.umask(0o022)
    try:
        unpack(debs, architecture, sysroot)
        for folder, files in ((DEBS, debs), (LISTS, lists)):
            os.makedirs(sysroot / folder, exist_ok=True)
            for file in files:
                shutil.copyfile(file, sysroot / folder / file.name)
    finally:
        os.umask(previous)


def make(apt, row, folder, scratch, accepted):
    """Makes or refreshes the target's sysroot; returns what it did, or raises RuntimeError."""
    architecture = row.debian
    sysroot = targets.sysroot(row, folder)
    compiler = shutil.which(row.compiler)
    if not compiler:
        raise RuntimeError(f"no {row.compiler} here, which tells the version of GCC whose libraries to take")
    gcc_major = subprocess.run([compiler, "-dumpversion"], check=True, capture_output=True, text=True).stdout.strip()
    names = [f"{name}:{architecture}" for name in packages_for(gcc_major)]
    listed = apt.versions(names)
    if not listed[names[0]]:
        return unserved(sysroot, f"Debian's archive lists no {names[0]} for this release; {row.preset} links its "
                                 "cross toolchain's own.\n")
    missing = [name for name, versions in listed.items() if not versions]
    if missing:
        raise RuntimeError(f"the archive lists {names[0]} but not {', '.join(missing)}")
    newest = {name.split(":")[0]: versions[0][1] for name, versions in listed.items()}
    if held(sysroot) == newest:
        return "up to date: " + ", ".join(f"{name} {version}" for name, version in newest.items())
    downloads = scratch / architecture
    os.makedirs(downloads)
    # The newest version or nothing: an older one would take a security update back unseen.
    for name, versions in listed.items():
        refused = apt.download(versions[0][0], versions[0][1], downloads)
        if refused and name == names[0] and architecture in accepted:
            return unserved(sysroot, f"Debian's archive lists {name} {versions[0][1]} but does not give it ({refused}); "
                                     f"as the builder accepts (--accept-toolchain-libraries {architecture}), "
                                     f"{row.preset} links its cross toolchain's own.\n")
        if refused:
            # A note from before, which no option accepts now, goes: the build stops rather than link
            # the cross toolchain's libraries unseen. A sysroot that verifies stays.
            left = "left as it was"
            if (sysroot / UNSERVED).is_file() and not (sysroot / DATABASE).exists():
                shutil.rmtree(sysroot)
                left = "removed, as it was a note that nothing accepts now"
            raise RuntimeError(f"the archive does not give {name} {versions[0][1]}: {refused}; {sysroot} is {left} "
                               f"(--accept-toolchain-libraries {architecture} links the cross toolchain's own)")
    debs = sorted(downloads.glob("*.deb"))
    if len(debs) != len(names):
        raise RuntimeError(f"apt-get download gave {len(debs)} packages for {len(names)}")
    # The indexes of the archive's that give this architecture's packages, each with the InRelease
    # that signs it.
    lists = [path for path in sorted(apt.lists.glob("*_InRelease")) if archive_signs(path)]
    lists += [index for release in lists for index in
              sorted(apt.lists.glob(release.name.removesuffix("InRelease") + f"*_binary-{architecture}_Packages*"))
              + sorted(apt.lists.glob(release.name.removesuffix("InRelease") + "*_binary-all_Packages*"))]
    def made(new):  # verified before it takes the old one's place
        fill(new, debs, architecture, lists)
        try:
            verify(new, architecture=architecture)
        except archive.Unvouched as error:
            raise RuntimeError(str(error)) from None
    replace(sysroot, made)
    return "made: " + ", ".join(f"{name} {versions[0][1]}" for name, versions in listed.items())


def archive_signs(release):
    """Whether Debian's keyring verifies the InRelease: lists of other sources stay out of a sysroot."""
    try:
        archive.signed_text(release)
        return True
    except archive.Unvouched:
        return False


def unserved(sysroot, note):
    """The sysroot of an architecture whose libraries the archive does not serve: the note alone."""
    if (sysroot / UNSERVED).is_file() and (sysroot / UNSERVED).read_text() == note:
        return "unserved, as noted already"
    replace(sysroot, lambda new: (os.makedirs(new), (new / UNSERVED).write_text(note)))
    return f"unserved: {note.strip()}"


def replace(sysroot, fill):
    """The sysroot made anew beside the old, which it replaces only once whole."""
    new, old = sysroot.with_name(sysroot.name + ".new"), sysroot.with_name(sysroot.name + ".old")
    for leftover in (new, old):
        shutil.rmtree(leftover, ignore_errors=True)
    fill(new)
    if sysroot.exists():
        sysroot.rename(old)
    new.rename(sysroot)
    shutil.rmtree(old, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description="Makes each Linux cross target's sysroot.")
    parser.add_argument("--into", default=targets.SYSROOTS, help=f"the folder of sysroots (default {targets.SYSROOTS})")
    parser.add_argument("--accept-toolchain-libraries", action="append", default=[], metavar="ARCHITECTURE",
                        help="where the archive will not give this Debian architecture's C library, link the cross "
                             "toolchain's own")
    parser.add_argument("--verify", action="store_true", help="verify the sysroots named, and make nothing")
    parser.add_argument("presets", nargs="*", help="the cross presets (default: every Linux one), or the sysroots")
    arguments = parser.parse_args()
    # What dpkg-deb, tar, diff, gpgv and apt read of the caller's environment (TAR_OPTIONS, GZIP, a
    # locale) must not change what a sysroot is made of, nor what it is held to.
    kept = {name: os.environ[name] for name in KEPT if name in os.environ}
    os.environ.clear()
    os.environ.update(kept, LC_ALL="C")
    if arguments.verify:
        return verify_each([pathlib.Path(os.path.abspath(path)) for path in arguments.presets])
    cross = [row for row in targets.targets() if row.system == "Linux" and row.emulator]
    unknown = set(arguments.presets) - {row.preset for row in cross}
    if unknown:
        parser.error(f"not a Linux cross preset of {targets.TABLE.name}: {', '.join(sorted(unknown))}")
    rows = [row for row in cross if not arguments.presets or row.preset in arguments.presets]
    foreign = set(arguments.accept_toolchain_libraries) - {row.debian for row in rows}
    if foreign:
        parser.error(f"--accept-toolchain-libraries: no target here of the architecture {', '.join(sorted(foreign))}")
    folder = pathlib.Path(os.path.abspath(arguments.into))
    if not rows or targets.sysroot(rows[0], folder).parent == folder:
        sys.exit(f"{sys.argv[0]}: this system names no Debian release (VERSION_CODENAME in /etc/os-release)")
    os.makedirs(targets.sysroot(rows[0], folder).parent, exist_ok=True)
    failed = False
    with tempfile.TemporaryDirectory(prefix="parent-demo-sysroots.") as scratch:
        apt = Apt(pathlib.Path(scratch) / "apt", [row.debian for row in rows])
        # Any index it cannot fetch fails it: without one, a newer version or a whole architecture
        # would be missed unseen.
        updated = apt.run("apt-get", "-oAPT::Update::Error-Mode=any", "update")
        if updated.returncode != 0:
            sys.exit(f"{sys.argv[0]}: apt-get update failed:\n{updated.stdout}{updated.stderr}")
        for row in rows:
            try:
                print(f"{targets.sysroot(row, folder)}: "
                      f"{make(apt, row, folder, pathlib.Path(scratch), arguments.accept_toolchain_libraries)}")
            except (RuntimeError, subprocess.CalledProcessError, OSError) as error:
                print(f"{sys.argv[0]}: {row.preset}: {error}", file=sys.stderr)
                failed = True
    return 1 if failed else 0


def is_note(sysroot):
    """Whether the sysroot is a note this tool writes, of its architecture, and nothing else."""
    if not (sysroot / UNSERVED).is_file() or [path.name for path in sysroot.iterdir()] != [UNSERVED]:
        return False
    note = (sysroot / UNSERVED).read_text(errors="replace")
    return bool(re.fullmatch(rf"Debian's archive lists no libc6-dev:{sysroot.name} for this release; [^\n]+\n", note)
                or re.fullmatch(rf"Debian's archive lists libc6-dev:{sysroot.name} [^\n]+ but does not give it \([^\n]+\); "
                                rf"as the builder accepts \(--accept-toolchain-libraries {sysroot.name}\), [^\n]+\n", note))


def verify_each(sysroots):
    """Exit status 0 where each sysroot verifies or is a note of this tool's, 1 naming each that
    does not."""
    failed = not sysroots
    for sysroot in sysroots:
        if is_note(sysroot):
            print(f"{sysroot}: {(sysroot / UNSERVED).read_text().strip()}")
            continue
        if (sysroot / UNSERVED).exists():
            print(f"{sys.argv[0]}: {sysroot / UNSERVED} is no note this command writes for {sysroot.name}, nor is "
                  f"{sysroot} a sysroot: run cmake/target-sysroots.py", file=sys.stderr)
            failed = True
            continue
        try:
            pins = verify(sysroot)
            print(f"{sysroot}: verified: " + ", ".join(f"{pin.package} {pin.version}" for pin in pins))
        except (archive.Unvouched, OSError) as error:
            print(f"{sys.argv[0]}: {error}: run cmake/target-sysroots.py", file=sys.stderr)
            failed = True
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
