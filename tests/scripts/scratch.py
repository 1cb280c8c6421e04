"""The scratch folder a check empties and fills: a new one, an empty one, or one a check made
before, which carries its mark. Anything else is someone's, and nothing in it is deleted."""

import os
import shutil
import sys
from pathlib import Path

MARK = ".parent-demo-scratch"  # check_support.cmake and check_reproducible.sh use the same mark


def refuse(message):
    print(f"{sys.argv[0]}: {message}", file=sys.stderr)
    sys.exit(2)


def fresh_scratch(folder) -> Path:
    """The folder, emptied and marked as a check's; the check ends with status 2 where it is not its own."""
    folder = Path(folder).absolute()
    if folder.is_symlink() or (folder.exists() and not folder.is_dir()):
        refuse(f"{folder} is not a folder; a check's scratch folder must be one")
    if folder.is_dir():
        mark = folder / MARK
        if any(os.scandir(folder)) and (mark.is_symlink() or not mark.is_file()):
            refuse(f"{folder} holds files and no check made it (no {MARK} in it); it deletes nothing "
                   "there: name a new or empty folder")
        shutil.rmtree(folder)
    folder.mkdir(parents=True)
    (folder / MARK).write_text("A check's scratch folder: each run of it empties it.\n", encoding="utf-8")
    return folder
