#!/usr/bin/env python3
"""Checks that a build wears a release's name only when its sources are that release's. Each case
makes a small clone in SCRATCH-FOLDER (emptied first; one that holds files no check made is refused,
and nothing in it deleted) holding the changelog's reader and a changelog whose newest release is
1.3.0, brings it to a state, and asks cmake/release.cmake for the version, as the build asks; that
must match the case's pattern, in which COMMIT stands for the clone's HEAD as git abbreviates it to
12 digits.

Usage: tests/scripts/check_version_names.py SCRATCH-FOLDER
"""

import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

sys.dont_write_bytecode = True  # a check writes nothing into the source tree, not even __pycache__
sys.path.insert(0, str(Path(__file__).resolve().parent))
from planted_git_commands import plant  # noqa: E402
from scratch import fresh_scratch  # noqa: E402

HERE = Path(__file__).resolve().parent.parent.parent
OLDER = "## [1.2.0] - 2026-12-15\n\n- Old.\n"
BEFORE = f"# Changelog\n\n## [Unreleased]\n\n- New.\n\n{OLDER}"
CHANGELOG = f"# Changelog\n\n## [Unreleased]\n\n## [1.3.0] - 2026-12-16\n\n- New.\n\n{OLDER}"
UNRELEASED = CHANGELOG.replace("## [Unreleased]\n", "## [Unreleased]\n\n- Newer.\n")
# Git as the cases drive it: one author, no user configuration.
GIT_ENVIRONMENT = {"GIT_AUTHOR_NAME": "check", "GIT_AUTHOR_EMAIL": "check@example.org", "GIT_COMMITTER_NAME": "check",
                   "GIT_COMMITTER_EMAIL": "check@example.org", "GIT_CONFIG_GLOBAL": os.devnull,
                   "GIT_CONFIG_NOSYSTEM": "1"}


def git(clone, *arguments):
    return subprocess.run(["git", "-C", str(clone), *arguments], check=True, capture_output=True, text=True,
                          env=os.environ | GIT_ENVIRONMENT).stdout.strip()


def write(clone, path, text):
    (clone / path).parent.mkdir(parents=True, exist_ok=True)
    (clone / path).write_text(text, encoding="utf-8")


def commit(clone, message):
    git(clone, "add", "--all")
    git(clone, "commit", "--quiet", "--message", message)


def record(revision, committed=True):
    """The release's records, naming the commit (a revision, or 40 digits a commit of no clone has),
    committed or not."""
    def state(clone):
        named = revision if re.fullmatch("[0-9a-f]{40}", revision) else git(clone, "rev-parse", revision)
        write(clone, "releases/1.3.0/debian-12.buildinfo", f"Format: 1.0\nVersion: 1.3.0\nSource-Commit: {named}\n")
        if committed:
            commit(clone, "record")
    return state


def edit_older_record(clone):
    with open(clone / "releases" / "1.2.0" / "debian-12.sha256", "a", encoding="utf-8") as record_file:
        record_file.write("0  planted\n")


def edit(clone):
    with open(clone / "src" / "main.cpp", "a", encoding="utf-8") as source:
        source.write("// edited\n")


def commit_after(clone):
    edit(clone)
    commit(clone, "after the release")


def other_branch(clone):
    git(clone, "checkout", "--quiet", "-b", "other")
    commit_after(clone)


def unreleased_entry(clone):
    write(clone, "CHANGELOG.md", UNRELEASED)
    commit(clone, "an entry")


def untracked_file(clone):
    write(clone, "notes.txt", "not a source\n")


def ignored_file(clone):
    write(clone, ".gitignore", "/notes.txt\n")
    into_the_release(clone)
    untracked_file(clone)


def excluded_here(clone):
    """A file that this machine alone ignores, in the repository's info/exclude."""
    write(clone, ".git/info/exclude", "notes.txt\n")
    untracked_file(clone)


def moved_repository(clone):
    """A worktree whose main repository moved: its .git names a folder that is gone."""
    shutil.rmtree(clone / ".git")
    write(clone, ".git", f"gitdir: {clone.parent / 'moved' / '.git' / 'worktrees' / 'parent-demo'}\n")


def staged_file(clone):
    untracked_file(clone)
    git(clone, "add", "notes.txt")


def shallow(clone):
    """The clone made anew as a shallow clone of itself: one commit, which seems to write every line."""
    full = clone.parent / "full"
    shutil.move(clone, full)
    subprocess.run(["git", "clone", "--quiet", "--depth", "1", f"file://{full}", str(clone)], check=True,
                   capture_output=True, env=os.environ | GIT_ENVIRONMENT)


def owned_by_another_user(clone):
    """Another user's clone, which git refuses to read unless told (where this check runs as root)."""
    if os.geteuid() == 0:
        subprocess.run(["chown", "-R", "nobody", str(clone)], check=True)


def commands_named(clone):
    """The checkout's configuration names commands that leave a marker beside the clone where they
    run (planted_git_commands): the build runs none of them, whoever it runs as."""
    plant(clone, clone.parent / "planted")


def mark(flag, path="src/main.cpp"):
    """The file's index entry flagged so that git no longer looks at it on disk."""
    def state(clone):
        git(clone, "update-index", flag, path)
    return state


def configure(key, value):
    def state(clone):
        git(clone, "config", key, value)
    return state


def attributes(text):
    """Attributes git applies from the repository's info/attributes as from a committed
    .gitattributes (an untracked one would be a change of its own)."""
    def state(clone):
        write(clone, ".git/info/attributes", text)
    return state


def converted(attribute, text):
    """A release whose file carries an attribute that a checkout converts it by, committed so."""
    def state(clone):
        write(clone, ".gitattributes", f"src/main.cpp {attribute}\n")
        write(clone, "src/main.cpp", text)
        into_the_release(clone)
    return state


def committed_raw(attribute, text):
    """A release whose file carries an attribute, its bytes committed as they are, which git add
    would have converted: a checkout writes them as its conversion gives them."""
    def state(clone):
        write(clone, ".gitattributes", f"src/main.cpp {attribute}\n")
        blob = subprocess.run(["git", "-C", str(clone), "hash-object", "-w", "--no-filters", "--stdin"], input=text,
                              check=True, capture_output=True, text=True).stdout.strip()
        git(clone, "update-index", "--cacheinfo", f"100644,{blob},src/main.cpp")
        git(clone, "add", ".gitattributes")
        git(clone, "commit", "--quiet", "--amend", "--no-edit")
    return state


def edit_expanded_ident(clone):
    """An edit inside the $Id: ... $ that a checkout wrote."""
    source = clone / "src" / "main.cpp"
    source.write_text(re.sub(r"\$Id: [0-9a-f]+ \$", "$Id: EDITED BY HAND $", source.read_text()))


def ignored_attributes(text):
    """A .gitattributes the commit does not hold, and that an untracked .gitignore ignores with itself."""
    def state(clone):
        write(clone, "src/.gitignore", ".gitignore\n.gitattributes\n")
        write(clone, "src/.gitattributes", text)
    return state


def user_attributes(text):
    """Attributes of the user's own, in $XDG_CONFIG_HOME/git/attributes, which git reads for every clone."""
    def state(clone):
        write(clone.parent / "xdg", "git/attributes", text)
    return state


def signed_release(clone):
    """The release's commit signed, by a stand-in for gpg that git takes for one."""
    signer = clone.parent / "sign"
    signer.write_text("#!/bin/sh\ncat >/dev/null\necho '[GNUPG:] SIG_CREATED D 1 8 00 1 X' >&2\n"
                      "printf -- '-----BEGIN PGP SIGNATURE-----\\n\\nAAAA\\n-----END PGP SIGNATURE-----\\n'\n")
    signer.chmod(0o755)
    git(clone, "-c", f"gpg.program={signer}", "-c", "user.signingKey=X", "commit", "--quiet", "--amend", "--no-edit",
        "--gpg-sign")


def fresh_clone(clone):
    """The clone made anew as a clone of itself, its files as a checkout writes them."""
    full = clone.parent / "full"
    shutil.move(clone, full)
    subprocess.run(["git", "clone", "--quiet", "--", str(full), str(clone)], check=True, capture_output=True,
                   env=os.environ | GIT_ENVIRONMENT)


def crlf(clone):
    source = clone / "src" / "main.cpp"
    source.write_bytes(source.read_bytes().replace(b"\n", b"\r\n"))


def into_the_release(clone):
    """The checkout's files as they are committed as the release itself, in its stead."""
    git(clone, "add", "--all")
    git(clone, "commit", "--quiet", "--amend", "--no-edit")


def make_executable(clone):
    (clone / "src" / "main.cpp").chmod(0o755)


def symbolic_link(target):
    def state(clone):
        link = clone / "src" / "link.cpp"
        link.unlink(missing_ok=True)
        link.symlink_to(target)
    return state


def release_history(clone, *init_options):
    """A new repository of two commits: the one before the release, and the release."""
    git(clone, "init", "--quiet", *init_options)
    write(clone, "CHANGELOG.md", BEFORE)
    commit(clone, "before the release")
    write(clone, "CHANGELOG.md", CHANGELOG)
    commit(clone, "the release")


def sha256_objects(clone):
    """The same history in a repository that names its objects by SHA-256."""
    shutil.rmtree(clone / ".git")
    release_history(clone, "--object-format=sha256")


def delete(clone):
    (clone / "src" / "main.cpp").unlink()


def no_repository(clone):
    shutil.rmtree(clone / ".git")


def inside_another_clone(clone):
    """The project as a folder of another project's clone, which names its own commits."""
    shutil.move(clone / ".git", clone.parent / ".git")


RELEASE = r"1\.3\.0"
def replaced_by_the_edit(clone):
    """The release's commit replaced (git replace) by one whose tree holds the edit on disk."""
    edit(clone)
    git(clone, "add", "src/main.cpp")
    tree = git(clone, "write-tree")
    git(clone, "reset", "--quiet")
    git(clone, "replace", git(clone, "rev-parse", "HEAD"), git(clone, "commit-tree", tree, "-m", "the edit"))


EDITED = r"1\.3\.0\+0\.gCOMMIT\.dirty"  # the release's commit, edited
IDENT, SUBST = "// $Id$\nint main() { return 0; }\n", "// $Format:%H$\nint main() { return 0; }\n"
# CMake wraps the message where the clone's path makes it long
GIT_REFUSES = (r"(?s)\(status 1: .*git\s+cannot\s+read\s+the\s+checkout\s.*so\s+its\s+version\s+is\s+not\s+known:\s+"
               r"fatal:\s+detected\s+dubious\s+ownership.*\)")
GIT_FAILS = (r"(?s)\(status 1: .*git\s+cannot\s+read\s+the\s+checkout\s.*which\s+has\s+a\s+\.git,\s+so\s+its\s+version\s+"
             r"is\s+not\s+known:\s+fatal:\s.+\)")
# name, the states brought about in turn, the pattern the version must match
CASES = [
    ("the release's commit", [], RELEASE),
    ("an uncommitted edit", [edit], r"1\.3\.0\+0\.gCOMMIT\.dirty"),
    ("one commit after the release", [commit_after], r"1\.3\.0\+1\.gCOMMIT"),
    ("one commit after it, and an edit", [commit_after, edit], r"1\.3\.0\+1\.gCOMMIT\.dirty"),
    ("another branch", [other_branch], r"1\.3\.0\+1\.gCOMMIT"),
    ("an unreleased entry", [unreleased_entry], r"1\.3\.0\+1\.gCOMMIT"),
    ("the release's records added", [record("HEAD")], RELEASE),
    ("records naming the commit before the release's", [record("HEAD~1")], r"1\.3\.0\+gCOMMIT"),
    ("records naming a commit this clone lacks", [record("0" * 40)], r"1\.3\.0\+gCOMMIT"),
    ("a commit after the records, whose commit is then edited to it",
     [record("HEAD"), commit_after, record("HEAD", committed=False)], r"1\.3\.0\+2\.gCOMMIT"),
    ("an older release's record edited", [record("HEAD"), edit_older_record], r"1\.3\.0\+1\.gCOMMIT\.dirty"),
    ("a shallow clone of the release's records", [record("HEAD"), shallow], r"1\.3\.0\+gCOMMIT"),
    # A file git does not track is found by globs and the compiler's -I as a tracked one is.
    ("a file git does not track", [untracked_file], EDITED),
    ("a file git does not track and the project ignores", [ignored_file], RELEASE),
    ("a file git does not track and this machine alone ignores", [excluded_here], EDITED),
    ("a shallow clone of a commit after the release, with an untracked record naming it",
     [commit_after, shallow, record("HEAD", committed=False)], r"1\.3\.0\+gCOMMIT"),
    # git failing on a checkout with a .git is never a tree it cannot tell of
    ("core.bare set, with an edit", [edit, configure("core.bare", "true")], GIT_FAILS),
    ("a worktree whose repository moved, with an edit", [edit, moved_repository], GIT_FAILS),
    ("a new file staged", [staged_file], EDITED),
    ("a shallow clone of a commit after the release", [commit_after, shallow], r"1\.3\.0\+gCOMMIT"),
    ("a shallow clone of the release's commit", [shallow], r"1\.3\.0\+gCOMMIT"),
    # Root reads no other user's checkout: git refuses it, and says so.
    ("another user's clone with an edit", [commit_after, edit, owned_by_another_user],
     GIT_REFUSES if os.geteuid() == 0 else r"1\.3\.0\+1\.gCOMMIT\.dirty"),
    ("another user's clone naming commands", [commands_named, owned_by_another_user],
     GIT_REFUSES if os.geteuid() == 0 else RELEASE),
    ("a clone naming commands", [commands_named], RELEASE),
    ("a signed release whose clone names a gpg.program for git log", [signed_release, commands_named], RELEASE),
    ("a source archive: no repository", [no_repository], RELEASE),
    ("a source archive of unreleased changes", [unreleased_entry, no_repository], r"1\.3\.0\+unreleased"),
    ("a folder of another project's clone", [commit_after, inside_another_clone], RELEASE),
    # Edits that git is told, or configured, not to see: the bytes on disk tell, and a file that
    # has them as committed is not edited.
    ("an edit marked assume-unchanged", [edit, mark("--assume-unchanged")], EDITED),
    ("an edit marked skip-worktree", [edit, mark("--skip-worktree")], EDITED),
    ("a file deleted and marked skip-worktree", [delete, mark("--skip-worktree")], EDITED),
    ("CRLF line ends that text=auto would convert", [crlf, attributes("* text=auto\n")], EDITED),
    ("CRLF line ends that core.autocrlf=input would convert", [crlf, configure("core.autocrlf", "input")], EDITED),
    ("an edit a clean filter takes out", [configure("filter.hide.clean", "sed /edited/d"),
                                          attributes("src/main.cpp filter=hide\n"), edit], EDITED),
    ("an edit that a replace ref makes the release's tree", [replaced_by_the_edit], EDITED),
    ("a mode change with core.fileMode false", [configure("core.fileMode", "false"), make_executable], EDITED),
    ("a shallow clone whose records, edited to name its own commit, are marked assume-unchanged",
     [record("HEAD"), shallow, record("HEAD", committed=False),
      mark("--assume-unchanged", "releases/1.3.0/debian-12.buildinfo")], r"1\.3\.0\+gCOMMIT"),
    ("CRLF line ends committed so, under text=auto", [crlf, into_the_release, attributes("* text=auto\n")], RELEASE),
    # What git records of a file besides its bytes, as the release has it, and not.
    ("a symbolic link as committed", [symbolic_link("main.cpp"), into_the_release], RELEASE),
    ("a symbolic link pointed elsewhere",
     [symbolic_link("main.cpp"), into_the_release, symbolic_link("../CHANGELOG.md")], EDITED),
    # What a checkout converts, as the release's own attributes say, is no edit; an edit is one still.
    ("a clone of a release whose file carries ident", [converted("ident", IDENT), fresh_clone], RELEASE),
    ("the release's checkout whose file carries ident, not yet expanded", [converted("ident", IDENT)], RELEASE),
    ("a clone of a release whose file carries ident, edited", [converted("ident", IDENT), fresh_clone, edit],
     EDITED),
    ("a clone of a release whose file carries export-subst", [converted("export-subst", SUBST), fresh_clone],
     RELEASE),
    ("a clone of a release whose file has eol=crlf", [converted("text eol=crlf", SUBST), fresh_clone], RELEASE),
    ("a clone of a release whose file has eol=crlf, edited", [converted("text eol=crlf", SUBST), fresh_clone, edit],
     EDITED),
    ("a clone of a release whose file names a filter it has no driver for", [converted("filter=lfs", IDENT),
                                                                             fresh_clone], RELEASE),
    ("a clone of a release whose file carries ident, edited inside its $Id: $",
     [converted("ident", IDENT), fresh_clone, edit_expanded_ident], EDITED),
    ("a clone of a release whose file, committed with mixed line ends, has eol=crlf",
     [committed_raw("text eol=crlf", "// a\r\nint main() { return 0; }\n"), fresh_clone], RELEASE),
    ("a clone of a release whose file, committed with an $Id: $ written out, carries ident",
     [committed_raw("ident", "// $Id: " + "0123456789" * 4 + " $\nint main() { return 0; }\n"), fresh_clone], RELEASE),
    ("CRLF line ends that an ignored, untracked .gitattributes would convert",
     [crlf, ignored_attributes("main.cpp text eol=crlf\n")], EDITED),
    ("CRLF line ends that the user's own attributes would convert", [crlf, user_attributes("* text eol=crlf\n")], EDITED),
    ("a repository of SHA-256 object names", [sha256_objects], RELEASE),
    ("a repository of SHA-256 object names, and an edit", [sha256_objects, edit], EDITED),
]


def fail(message):
    print(f"FAILED: {message}", file=sys.stderr)
    sys.exit(1)


def version_of(clone):
    result = subprocess.run(["cmake", "-P", str(clone / "cmake" / "release.cmake")], capture_output=True, text=True,
                            env=os.environ | {"XDG_CONFIG_HOME": str(clone.parent / "xdg")})
    if result.returncode != 0:
        return f"(status {result.returncode}: {result.stdout}{result.stderr.strip()})"
    return result.stdout.split()[0]


def main():
    if len(sys.argv) != 2:
        sys.exit(f"usage: {sys.argv[0]} SCRATCH-FOLDER")
    scratch = fresh_scratch(sys.argv[1])
    failures = []
    for number, (name, states, pattern) in enumerate(CASES):
        clone = scratch / str(number) / "parent-demo"
        clone.mkdir(parents=True)
        shutil.copytree(HERE / "cmake", clone / "cmake", ignore=lambda folder, names: [
            name for name in names if name not in ("changelog.py", "release.cmake")])
        write(clone, "releases/1.2.0/debian-12.sha256", "0  parent-demo_1.2.0_amd64.deb\n")
        write(clone, "src/main.cpp", "int main() { return 0; }\n")
        release_history(clone)
        for state in states:
            state(clone)
        version = version_of(clone)
        marker = clone.parent / "planted" / "markers" / "left"
        if marker.exists():
            failures.append(f"{name}: reading the version ran commands the checkout names: "
                            f"{' '.join(marker.read_text().split())}")
        head = git(clone, "rev-parse", "--short=12", "HEAD") if "COMMIT" in pattern else ""
        if not re.fullmatch(pattern.replace("COMMIT", head), version):
            failures.append(f"{name}: expected {pattern.replace('COMMIT', head)}, got {version}")
    shutil.rmtree(scratch)
    if failures:
        fail("builds are misnamed:\n    " + "\n    ".join(failures))
    print(f"the version names the tree in all {len(CASES)} cases")


if __name__ == "__main__":
    main()
