#!/usr/bin/env python3
"""Commands planted in a clone's configuration, where git looks for them: an fsmonitor, hooks
(core.hooksPath), a textconv driver for the changelog, and a gpg.program that git log runs
(log.showSignature) on a signed commit. Each leaves a line in a marker file,
"<command> <uid>", when it runs, so a check sees whether anything ran them, and as whom. They are
proven to run first: git status, git log -p and a checkout, run here, must leave theirs, which are
then removed; gpg too, where HEAD is signed.

Usage (from a shell): tests/scripts/planted_git_commands.py CLONE FOLDER
  plants them in CLONE, their scripts in FOLDER, and prints the marker file's path.
"""

import os
import shlex
import subprocess
import sys
from pathlib import Path

HOOKS = ("post-checkout", "reference-transaction", "post-index-change")


def plant(clone, folder) -> Path:
    """Plants the commands in the clone, their scripts in the folder; returns the marker file, which
    anyone may write and which does not exist yet."""
    folder, clone = Path(folder), Path(clone)
    markers = folder / "markers"
    markers.mkdir(parents=True)
    markers.chmod(0o1777)  # whoever runs them, the clone's owner or root
    marker = markers / "left"
    script = folder / "leave-marker"
    script.write_text(f'#!/bin/sh\necho "${{0##*/}} $(id -u)" >>{shlex.quote(str(marker))}\ncat "$1" 2>/dev/null\n'
                      "exit 0\n")
    script.chmod(0o755)
    (folder / "hooks").mkdir()
    for command in ("fsmonitor", "textconv", "gpg", *(f"hooks/{hook}" for hook in HOOKS)):
        (folder / command).symlink_to(script)
    # git runs an fsmonitor and a textconv driver through the shell, the others as they are named
    for key, value in (("core.fsmonitor", shlex.quote(str(folder / "fsmonitor"))), ("core.hooksPath", str(folder / "hooks")),
                       ("diff.marker.textconv", shlex.quote(str(folder / "textconv"))), ("gpg.program", str(folder / "gpg"))):
        git(clone, "config", key, value)
    git(clone, "config", "log.showSignature", "true")
    (clone / ".git" / "info").mkdir(exist_ok=True)
    (clone / ".git" / "info" / "attributes").write_text("CHANGELOG.md diff=marker\n")
    git(clone, "status", "--short")
    git(clone, "log", "-p", "-1", "--", "CHANGELOG.md")
    git(clone, "checkout", "--quiet", "--detach")  # at the same commit
    signed = b"\ngpgsig " in subprocess.run(["git", "-C", str(clone), "cat-file", "commit", "HEAD"], check=True,
                                            capture_output=True).stdout
    ran = {line.split()[0] for line in marker.read_text().splitlines()} if marker.exists() else set()
    if {"fsmonitor", "textconv", "post-checkout"} - ran or (signed and "gpg" not in ran):
        print(f"{sys.argv[0]}: the planted fsmonitor, textconv driver, hooks or gpg do not run for git's own commands, so a "
              f"check could not see them run (ran: {' '.join(sorted(ran)) or 'nothing'})", file=sys.stderr)
        sys.exit(1)
    marker.unlink()
    return marker


def git(clone, *arguments):
    subprocess.run(["git", "-C", str(clone), *arguments], check=True, stdout=subprocess.DEVNULL,
                   env=os.environ | {"GIT_CONFIG_GLOBAL": os.devnull, "GIT_CONFIG_NOSYSTEM": "1"})


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(f"usage: {sys.argv[0]} CLONE FOLDER")
    print(plant(sys.argv[1], sys.argv[2]))
