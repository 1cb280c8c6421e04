#!/usr/bin/env python3
"""The table of targets (cmake/targets.txt) and the packages that a release holds for them.

The one list of the packages' names: the release tools and the package check read it here.
"""

import pathlib
import subprocess
from typing import NamedTuple

PROJECT = pathlib.Path(__file__).resolve().parent.parent
TABLE = PROJECT / "cmake" / "targets.txt"
COLUMNS = ("preset", "system", "processor", "triplet", "compiler", "emulator", "debian", "rpm", "platform", "link")


class Target(NamedTuple):
    preset: str
    system: str
    processor: str
    triplet: str
    compiler: str
    emulator: str  # "" for the host's own build
    debian: str  # "" where no Debian package is made
    rpm: str
    platform: str
    link: str


class Package(NamedTuple):
    file: str  # its file name
    kind: str  # deb, rpm, tarball or zip; or sbom, a package's bill of materials (<package>.cdx.json)
    target: Target


# Where cmake/target-sysroots.py unpacks each Linux cross target's own libraries, and the cross
# presets look for them (PARENT_DEMO_SYSROOTS): FOLDER/<codename>/<Debian architecture>.
SYSROOTS = pathlib.Path("/var/cache/parent-demo/sysroots")


# What releases began to publish: the RPMs, and each package's bill of materials.
FIRST_WITH_RPMS = (1, 2, 0)
FIRST_WITH_BILLS_OF_MATERIALS = (1, 4, 0)
BILL_OF_MATERIALS = ".cdx.json"  # a package's is named after it, <package>.cdx.json


def targets(table: pathlib.Path = TABLE) -> list[Target]:
    """Every row of the table, in its order; "-" reads as empty."""
    rows = []
    for number, line in enumerate(table.read_text(encoding="utf-8").splitlines(), 1):
        if not line or line[0] in "# \t":  # as cmake/targets.cmake reads it: a row starts the line
            continue
        fields = line.split()
        if len(fields) != len(COLUMNS):
            raise ValueError(f"{table}:{number}: not {len(COLUMNS)} columns: {line}")
        rows.append(Target(*("" if field == "-" else field for field in fields)))
    return rows


def target(preset: str, table: pathlib.Path = TABLE) -> Target:
    for row in targets(table):
        if row.preset == preset:
            return row
    raise KeyError(f"{table} names no preset {preset}")


def workflow_of(row: Target) -> str:
    """The workflow preset that builds the target's packages (cmake/targets.cmake says the same)."""
    return "package" if row.preset == "release" else f"package-{row.preset}"


def packages_of(row: Target, version: str) -> list[Package]:
    """What the target's package workflow makes, as CPack names it."""
    if row.system == "Windows":
        return [Package(f"parent-demo-{version}-{row.platform}.zip", "zip", row)]
    return [
        Package(f"parent-demo_{version}_{row.debian}.deb", "deb", row),
        Package(f"parent-demo-{version}-1.{row.rpm}.rpm", "rpm", row),
        Package(f"parent-demo-{version}-{row.platform}.tar.gz", "tarball", row),
    ]


def sysroot(row: Target, folder: pathlib.Path = SYSROOTS, root: pathlib.Path = pathlib.Path("/")) -> pathlib.Path:
    """The target's sysroot on the Debian release of the system at root (a sealed build's, or this one)."""
    release = (root / "etc/os-release").read_text()
    fields = dict(line.split("=", 1) for line in release.splitlines() if "=" in line)
    within = folder if root == pathlib.Path("/") else root / folder.relative_to(folder.anchor)
    return within / fields.get("VERSION_CODENAME", "").strip('"') / row.debian


def compiler_package(row: Target) -> str:
    """The Debian package of the target's compiler: g++, g++-<triplet>, or MinGW-w64's with POSIX threads."""
    if row.system == "Windows":
        return f"g++-mingw-w64-{row.processor.replace('_', '-')}-posix"
    return "g++" if not row.emulator else f"g++-{row.triplet.replace('_', '-')}"


def release_number(version: str) -> tuple[int, ...]:
    """(X, Y, Z) of a version X.Y.Z, or of the release a version between releases follows."""
    return tuple(int(number) for number in version.split("+")[0].split("."))


def release_packages(version: str, table: pathlib.Path = TABLE) -> list[Package]:
    """Every file a release publishes: the packages of every target (the RPMs from 1.2.0 on) and, from
    1.4.0 on, each one's bill of materials."""
    released = release_number(version)
    packages = [package for row in targets(table) for package in packages_of(row, version)
                if package.kind != "rpm" or released >= FIRST_WITH_RPMS]
    if released >= FIRST_WITH_BILLS_OF_MATERIALS:
        packages += [Package(package.file + BILL_OF_MATERIALS, "sbom", package.target) for package in packages]
    return packages


def refuse_other_hosts(tool: str) -> None:
    """The release tools run where the table's release row is the host's own build: elsewhere the
    release preset would make another architecture's packages than those a release holds."""
    host = subprocess.run(["dpkg", "--print-architecture"], check=True, capture_output=True,
                          text=True).stdout.strip()
    release = target("release").debian
    if host != release:
        raise SystemExit(f"{tool}: runs on {release} hosts alone, whose release build makes a release's {release} "
                         f"packages (cmake/targets.txt); this host is {host}")


class Release(NamedTuple):
    version: str  # X.Y.Z, or X.Y.Z+ and the tree's name between releases
    date: str  # YYYY-MM-DD
    epoch: int  # its midnight, UTC


def this_release(project: pathlib.Path = PROJECT, **run_as) -> Release:
    """The version and date that CHANGELOG.md gives the tree, read as the build reads it; run_as, the
    user and groups it is read as, as subprocess.run takes them."""
    output = subprocess.run(["cmake", "-P", str(project / "cmake" / "release.cmake")],
                            check=True, capture_output=True, text=True, **run_as).stdout.split()
    return Release(output[0], output[1], int(output[2]))


if __name__ == "__main__":
    import sys

    # packages: the names of the packages of the tree's version, or of the presets' targets alone;
    # workflows: the workflows that make them; architectures: the Debian architectures of the Linux
    # cross targets. One a line.
    what = sys.argv[1:] or ["packages"]
    if what[0] == "packages":
        known = {row.preset for row in targets()}
        if set(what[1:]) - known:
            sys.exit(f"{sys.argv[0]}: no preset {' '.join(sorted(set(what[1:]) - known))} in {TABLE}")
        print("\n".join(package.file for package in release_packages(this_release().version)
                        if len(what) == 1 or package.target.preset in what[1:]))
    elif what == ["workflows"]:
        print("\n".join(workflow_of(row) for row in targets()))
    elif what == ["architectures"]:
        print("\n".join(row.debian for row in targets() if row.system == "Linux" and row.emulator))
    else:
        sys.exit(f"usage: {sys.argv[0]} [packages [PRESET...] | workflows | architectures]")
