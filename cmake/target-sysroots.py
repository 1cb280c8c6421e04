#!/usr/bin/env python3
"""Makes the sysroot of each Linux cross target: its own architecture's C and C++ development
packages, at the newest version Debian's archive serves for that architecture, unpacked into
FOLDER/<codename>/<architecture>, with a dpkg database there that names what it holds. The cross
presets link these (cmake/cross-toolchain.cmake), whatever version of libc6 the host has: multiarch
would hold every architecture to the host's one version, which the archive may not serve for them.

Usage: cmake/target-sysroots.py [--into FOLDER] [PRESET...]
  FOLDER defaults to /var/cache/parent-demo/sysroots, where the build looks (PARENT_DEMO_SYSROOTS);
  the presets default to every Linux cross target of cmake/targets.txt.
It reads the host's APT sources into lists of its own, so it installs nothing and changes no setting
of the host. Each package's digests go into the database too, and dpkg --verify holds the files to
them: a sysroot already holding the newest versions, each file as its package shipped it, is left
as it is; any other is made anew beside it and put in its place whole. An architecture whose
libraries the archive does not list (riscv64 before Debian 13), or lists but answers 404 for, gets
a note saying so, and its target links its cross toolchain's own. Exit status: 0 when every sysroot
is made, up to date or noted, 1 otherwise.
"""

import argparse
import functools
import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True  # it writes nothing into the source tree
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "releases"))
import targets  # noqa: E402  (the table of targets)

# What tells an architecture the archive serves from one it does not.
UNSERVED = "unserved"
DATABASE = pathlib.PurePath("var/lib/dpkg")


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
        ]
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

    def download(self, asked, versions, folder):
        """The newest of the versions that the archive gives, fetched into the folder; None where it
        answers 404 for each. Any other failure raises RuntimeError."""
        for version in versions:
            fetched = self.run("apt-get", "download", f"{asked}={version}", cwd=folder)
            if fetched.returncode == 0:
                return version
            if not re.search(r"^E: Failed to fetch .* 404 +Not Found", fetched.stderr, re.M):
                raise RuntimeError(f"apt-get download {asked}={version} failed:\n{fetched.stdout}{fetched.stderr}")
        return None


def verified(sysroot):
    """Whether each file of the sysroot's packages is as the package shipped it, as dpkg --verify
    reads its database."""
    info = sysroot / DATABASE / "info"
    if any(not listing.with_suffix(".md5sums").is_file() for listing in info.glob("*.list")):
        return False  # nothing to hold a file to
    result = subprocess.run(["dpkg", f"--admindir={sysroot / DATABASE}", f"--root={sysroot}", "--verify"],
                            capture_output=True, text=True)
    return result.returncode == 0 and not result.stdout


def held(sysroot):
    """{package: version} of a sysroot, as its dpkg database gives them; empty without one, or where
    a file is not as its package shipped it."""
    if not (sysroot / DATABASE / "status").is_file() or not verified(sysroot):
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


def make(apt, row, folder, scratch):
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
    # The archive may list a version it does not serve yet (a security update whose files have not
    # reached every architecture): then the newest it does serve.
    said = []
    for name, versions in listed.items():
        fetched = apt.download(versions[0][0], [version for _, version in versions], downloads)
        if fetched is None and name == names[0]:
            return unserved(sysroot, f"Debian's archive lists {name} but answers 404 for each version of it; "
                                     f"{row.preset} links its cross toolchain's own.\n")
        if fetched is None:  # the C library is there: a sysroot without this package would be broken
            raise RuntimeError(f"the archive answers 404 for each version of {name} it lists")
        said.append(f"{name} {fetched}" + ("" if fetched == versions[0][1] else f" (it lists {versions[0][1]}, "
                                                                                  "which it does not serve)"))
    debs = sorted(downloads.glob("*.deb"))
    if len(debs) != len(names):
        raise RuntimeError(f"apt-get download gave {len(debs)} packages for {len(names)}")
    replace(sysroot, lambda new: unpack(debs, architecture, new))
    if not verified(sysroot):
        raise RuntimeError(f"dpkg --verify finds {sysroot} not as its packages shipped it")
    return "made: " + ", ".join(said)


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
    parser.add_argument("presets", nargs="*", help="the cross presets (default: every Linux one)")
    arguments = parser.parse_args()
    os.environ["LC_ALL"] = "C"
    cross = [row for row in targets.targets() if row.system == "Linux" and row.emulator]
    unknown = set(arguments.presets) - {row.preset for row in cross}
    if unknown:
        parser.error(f"not a Linux cross preset of {targets.TABLE.name}: {', '.join(sorted(unknown))}")
    rows = [row for row in cross if not arguments.presets or row.preset in arguments.presets]
    folder = pathlib.Path(os.path.abspath(arguments.into))
    if not rows or targets.sysroot(rows[0], folder).parent == folder:
        sys.exit(f"{sys.argv[0]}: this system names no Debian release (VERSION_CODENAME in /etc/os-release)")
    os.makedirs(targets.sysroot(rows[0], folder).parent, exist_ok=True)
    failed = False
    with tempfile.TemporaryDirectory(prefix="parent-demo-sysroots.") as scratch:
        apt = Apt(pathlib.Path(scratch) / "apt", [row.debian for row in rows])
        updated = apt.run("apt-get", "update")
        if updated.returncode != 0:
            sys.exit(f"{sys.argv[0]}: apt-get update failed:\n{updated.stdout}{updated.stderr}")
        for row in rows:
            try:
                print(f"{targets.sysroot(row, folder)}: {make(apt, row, folder, pathlib.Path(scratch))}")
            except (RuntimeError, subprocess.CalledProcessError, OSError) as error:
                print(f"{sys.argv[0]}: {row.preset}: {error}", file=sys.stderr)
                failed = True
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
