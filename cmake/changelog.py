#!/usr/bin/env python3
"""Reads CHANGELOG.md, the one place releases are written, as people write Markdown.

Prints, for cmake/release.cmake, one line "RELEASE VERSION DATE EPOCH", the release's midnight as
Debian's changelog dates an entry and its date as RPM's does, a line each, then the entries of the
version the build carries, one line each: "- " starts an entry, two blanks continue it.
  RELEASE  the newest release, X.Y.Z
  VERSION  the name of this tree's build: that release where the checkout's sources are the
           release's, byte for byte, else a name that dpkg and rpm sort after X.Y.Z and before any
           later release and that names the commit (tree_version below says which)
  DATE     the newest release's date, YYYY-MM-DD; EPOCH, its midnight UTC in seconds
Any list marker, Keep a Changelog's "### Added" and the like, trailing blanks, HTML comments, fenced
code blocks and setext headings are read as Markdown has them. A level-2 heading that is neither
"## [Unreleased]" nor a release heading, a release out of order (versions must fall and dates not
rise from top to bottom, each version once) or an [Unreleased] below a release stops the reading
with an error that quotes the line, and status 1.
Usage: cmake/changelog.py CHANGELOG
"""

import calendar
import datetime
import glob
import hashlib
import os
import re
import stat
import subprocess
import sys
import tempfile

RELEASE_HEADING = re.compile(
    r"## \[(0|[1-9][0-9]*)\.(0|[1-9][0-9]*)\.(0|[1-9][0-9]*)\] - ([0-9]{4}-(?:0[1-9]|1[0-2])-(?:0[1-9]|[12][0-9]|3[01]))")
ATX_LEVEL_2 = re.compile(r" {0,3}##(?:[ \t]|$)")
OTHER_HEADING = re.compile(r" {0,3}#+(?:[ \t]|$)")
SETEXT_LEVEL_2 = re.compile(r" {0,3}-+")  # the line under a level-2 heading's text
FENCE = re.compile(r" {0,3}(`{3,}|~{3,})")
THEMATIC_BREAK = re.compile(r" {0,3}([-*_])(?:[ \t]*\1){2,}[ \t]*")
LIST_ITEM = re.compile(r"(?:[-*+]|[0-9]+[.)])[ \t]+(.*)")
CONTINUATION = re.compile(r"[ \t]+(.*)")


class ChangelogError(Exception):
    pass


def heading_text(line):
    """An ATX heading's text, without its opening and closing sequences of #."""
    text = re.sub(r"^ {0,3}##[ \t]*", "", line)
    closed = re.fullmatch(r"(.*[^ \t])[ \t]+#+", text)
    return closed.group(1) if closed else text


def read(path):
    text = open(path, encoding="utf-8").read().removeprefix("\ufeff")  # some editors write it first
    lines = [line.rstrip(" \t\r") for line in text.split("\n")]
    if lines and lines[-1] == "":
        lines.pop()
    releases = []  # (version as numbers, date)
    changes = {"unreleased": [], "release": []}
    section = None  # unreleased, release (the newest) or older
    fence = None  # the fence that opened the code block the reader is in
    in_comment = underline = False

    def fail(number, message):
        raise ChangelogError(f"{path}:{number}: {message}")

    for number, line in enumerate(lines, 1):
        if underline:  # of the setext heading read on the line above
            underline = False
            continue
        # A fence closes only on the same character, at least as many times, and nothing after it.
        opening = FENCE.match(line)
        if fence:
            if opening and opening.group(1)[0] == fence[0] and len(opening.group(1)) >= len(fence) \
                    and not line[opening.end():].strip():
                fence = None
            continue
        if opening:
            fence = opening.group(1)
            continue
        if in_comment or re.match(r" {0,3}<!--", line):
            in_comment = "-->" not in line
            continue
        following = lines[number] if number < len(lines) else ""
        if ATX_LEVEL_2.match(line):
            heading = quoted = "## " + heading_text(line)
        elif (line and (number == 1 or not lines[number - 2]) and not LIST_ITEM.match(line)
              and not CONTINUATION.match(line) and not OTHER_HEADING.match(line) and SETEXT_LEVEL_2.fullmatch(following)):
            # Only a paragraph's first line can be a heading's text: any other continues the paragraph.
            heading, quoted = "## " + line.strip(), line.strip()
            underline = True
        else:
            if section in changes and line and not OTHER_HEADING.match(line) and not THEMATIC_BREAK.fullmatch(line):
                if item := LIST_ITEM.fullmatch(line):
                    changes[section].append("- " + item.group(1))
                elif continued := CONTINUATION.fullmatch(line):
                    changes[section].append("  " + continued.group(1))
                else:  # plain text is an entry of its own
                    changes[section].append("- " + line)
            continue

        if heading == "## [Unreleased]":
            if releases:
                fail(number, f'"{quoted}" stands below a release: [Unreleased] comes first')
            if section == "unreleased":
                fail(number, f'"{quoted}" stands twice')
            section = "unreleased"
            continue
        release = RELEASE_HEADING.fullmatch(heading)
        if not release:
            fail(number, f'"{quoted}" is neither "## [Unreleased]" nor a release heading such as "## [1.2.3] - 2026-12-31"')
        version = tuple(int(part) for part in release.group(1, 2, 3))
        try:
            date = datetime.date.fromisoformat(release.group(4))
        except ValueError:
            fail(number, f'"{quoted}" names a day its month does not have')
        if releases and version >= releases[-1][0]:
            fail(number, f'"{quoted}" is not older than the release above it: versions fall from top to bottom, each once')
        if releases and date > releases[-1][1]:
            fail(number, f'"{quoted}" is dated after the release above it')
        releases.append((version, date))
        section = "release" if len(releases) == 1 else "older"

    if not releases:
        raise ChangelogError(f'{path} has no release heading such as "## [1.2.3] - 2026-12-31"')
    release = ".".join(str(part) for part in releases[0][0])
    date = releases[0][1]
    epoch = calendar.timegm(date.timetuple())
    if changes["unreleased"]:
        return release, date.isoformat(), epoch, changes["unreleased"], True
    return release, date.isoformat(), epoch, changes["release"], False


def package_changelog_dates(epoch):
    """The moment as Debian's changelog dates an entry, and its day as RPM's changelog does. Python
    leaves LC_TIME as C, so the names are English whatever the caller's locale."""
    moment = datetime.datetime.fromtimestamp(epoch, datetime.timezone.utc)
    return moment.strftime("%a, %d %b %Y %H:%M:%S +0000"), moment.strftime("%a %b %d %Y")


def is_record(path, release):
    """Whether the path is one of the release's own records, which its sources never include: adding
    them names no other tree."""
    return path == f"releases/{release}" or path.startswith(f"releases/{release}/")


def git_command(project, *arguments):
    """git on the project alone, its objects as they are (a replace ref could stand another tree for
    the release's), running nothing that the checkout's configuration names: whoever builds, root
    among them, runs no fsmonitor of the checkout's (nor, where a caller asks, a textconv driver or
    gpg.program). git's own check of who owns the checkout holds."""
    return ["git", "--no-replace-objects", "-c", "core.fsmonitor=false", "-C", project, *arguments]


def run_git(project, *arguments):
    """git's completed process, its output in bytes, or None where git is not there. The caller's
    GIT_* variables do not steer it."""
    environment = {key: value for key, value in os.environ.items() if not key.startswith("GIT_")}
    try:
        return subprocess.run(git_command(project, *arguments), capture_output=True, env=environment)
    except OSError:
        return None


def git(project, *arguments):
    """What git prints, stripped, or None where it fails or is not there."""
    result = run_git(project, *arguments)
    return os.fsdecode(result.stdout).strip() if result and result.returncode == 0 else None


def git_entries(project, *arguments):
    """What git prints with -z, one entry each, or None where it fails or is not there. Paths keep
    the bytes the file system has, undecodable ones too."""
    result = run_git(project, *arguments)
    if not result or result.returncode != 0:
        return None
    return [os.fsdecode(entry) for entry in result.stdout.split(b"\0") if entry]


def on_disk(path, digits):
    """The mode and object id git would give the file as it is on disk, its bytes read as they are;
    None where it is missing or neither a file nor a symbolic link."""
    try:
        status = os.lstat(path)
        if stat.S_ISLNK(status.st_mode):
            mode, data = "120000", os.fsencode(os.readlink(path))
        elif stat.S_ISREG(status.st_mode):
            mode = "100755" if status.st_mode & stat.S_IXUSR else "100644"
            with open(path, "rb") as file:
                data = file.read()
        else:
            return None
    except OSError:
        return None
    digest = hashlib.sha1 if digits == 40 else hashlib.sha256  # the repository's object format
    return mode, digest(b"blob %d\0" % len(data) + data).hexdigest()


def changed_files(project, commit):
    """The paths where the checkout differs from the commit: a file tracked on one side alone, or one
    of the commit's whose mode or bytes on disk are not its own, missing ones included; None where
    git cannot tell. The files are hashed here, as they are: git's own comparison trusts the index's
    assume-unchanged and skip-worktree flags and reads files through filters, core.autocrlf,
    core.fileMode and this machine's attributes, any of which can hide an edit. A file whose bytes
    differ is unchanged only where they are, exactly, what a checkout of the commit writes
    (checkout_forms). A submodule (the project has none) counts as changed."""
    tree = git_entries(project, "ls-tree", "-r", "-z", commit)
    tracked = git_entries(project, "ls-files", "-z")
    # A file git neither tracks nor ignores is found by a glob or the compiler's -I as a tracked
    # one is (an untracked src/iostream), so it counts as a change too. Only the project's own
    # .gitignore files ignore one: .git/info/exclude and the user's excludes are this machine's.
    untracked = git_entries(project, "ls-files", "-z", "--others", "--exclude-per-directory=.gitignore")
    if tree is None or tracked is None or untracked is None:
        return None
    tracked += untracked
    committed = {}
    for entry in tree:  # MODE TYPE ID<TAB>PATH
        fields, path = entry.split("\t", 1)
        mode, _, blob = fields.split(" ")
        committed[path] = (mode, blob)
    changed = set(tracked) ^ committed.keys()
    digits = len(next(iter(committed.values()))[1]) if committed else 40
    found = {path: on_disk(os.path.join(project, path), digits) for path in committed}
    differing = {path for path in committed if found[path] != committed[path]}
    # A file of the committed mode whose bytes differ may be as a checkout converted it; a link never is.
    converted = sorted(path for path in differing if found[path] and found[path][0] == committed[path][0] != "120000")
    forms = checkout_forms(project, committed, converted, digits)
    if forms is None:
        return None
    for path in differing:
        try:
            with open(os.path.join(project, path), "rb") as file:
                unchanged = path in forms and file.read() == forms[path]
        except OSError:
            unchanged = False
        if not unchanged:
            changed.add(path)
    return changed


def checkout_forms(project, committed, paths, digits):
    """{path: bytes} of the commit's files as a checkout writes them, converted by the commit's own
    .gitattributes files alone (ident, text, eol, working-tree-encoding); None where git cannot tell.
    git converts them in an empty repository of its own, whose work tree holds nothing but those
    files: no configuration of this checkout's, this user's or this machine's takes part, so no
    filter driver (a clone has none), no core.autocrlf, no info/attributes or attributes file, and no
    .gitattributes the commit does not hold."""
    if not paths:
        return {}
    environment = {key: value for key, value in os.environ.items() if not key.startswith("GIT_")} | {
        "GIT_CONFIG_NOSYSTEM": "1", "GIT_CONFIG_GLOBAL": os.devnull, "GIT_ATTR_NOSYSTEM": "1"}
    formats = {40: "sha1", 64: "sha256"}
    forms = {}
    with tempfile.TemporaryDirectory(prefix="parent-demo-checkout-") as scratch:
        repository, tree = os.path.join(scratch, "repository"), os.path.join(scratch, "tree")
        own = ["git", "--git-dir", repository, "--work-tree", tree, "-c", "core.bare=false",
               "-c", f"core.attributesFile={os.devnull}"]
        try:
            if digits not in formats or subprocess.run(
                    ["git", "init", "--quiet", "--bare", f"--object-format={formats[digits]}", repository],
                    capture_output=True, env=environment).returncode != 0:
                return None
            os.makedirs(tree)
            attributes = [path for path in committed if os.path.basename(path) == ".gitattributes"]
            for path in attributes + paths:
                blob = run_git(project, "cat-file", "blob", committed[path][1])
                if not blob or blob.returncode != 0:
                    return None
                if path in attributes:
                    os.makedirs(os.path.dirname(os.path.join(tree, path)), exist_ok=True)
                    with open(os.path.join(tree, path), "wb") as file:
                        file.write(blob.stdout)
                    continue
                stored = subprocess.run(own + ["hash-object", "-w", "--no-filters", "--stdin"], input=blob.stdout,
                                        capture_output=True, env=environment, cwd=tree)
                written = subprocess.run(own + ["cat-file", "--filters", f"--path={path}", committed[path][1]],
                                         capture_output=True, env=environment, cwd=tree)
                if stored.stdout.strip() != committed[path][1].encode() or written.returncode != 0:
                    return None
                forms[path] = written.stdout
        except OSError:
            return None
    return forms


def sources_differ(project, commit, release):
    """Whether the checkout's tracked files, edits included, differ from the commit's, the release's
    records aside; None where git cannot tell."""
    changed = changed_files(project, commit)
    return None if changed is None else any(not is_record(path, release) for path in changed)


def release_commit(project, release, date):
    """The commit a release was built from: the one that wrote its heading into the changelog, which
    its records, as committed, must name too where they name one. None where git cannot tell: in a
    shallow clone, whose oldest commit seems to write every line it holds, unless committed records
    name a commit the clone has; or where the two disagree."""
    named = set()
    changed = changed_files(project, "HEAD")
    if changed is not None and not any(is_record(path, release) for path in changed):  # as committed
        for buildinfo in glob.glob(os.path.join(glob.escape(project), "releases", release, "*.buildinfo")):
            with open(buildinfo, encoding="utf-8") as file:
                named.update(re.findall(r"^Source-Commit: ([0-9a-f]{40})$", file.read(), re.MULTILINE))
    if len(named) > 1:
        return None
    recorded = named.pop() if named else None
    if git(project, "rev-parse", "--is-shallow-repository") != "false":
        return recorded if recorded and git(project, "cat-file", "-e", f"{recorded}^{{commit}}") is not None else None
    heading = git(project, "log", "-1", "--no-textconv", "--no-show-signature", "--format=%H",
                  f"-S[{release}] - {date}", "--", "CHANGELOG.md") or None
    return heading if recorded in (None, heading) else None


class GitFailure(Exception):
    """git fails on a checkout that has a .git: a moved worktree, core.bare, a missing git."""

    def __init__(self, project):
        result = run_git(project, "rev-parse", "--show-toplevel", "HEAD")
        lines = [] if result is None else os.fsdecode(result.stderr).strip().splitlines()
        # git's own words: its fatal line, where advice follows it, as after a refusal of another's checkout
        said = ("git is not installed" if result is None else
                next((line for line in lines if line.startswith("fatal: ")), lines[-1] if lines else "no reason given"))
        super().__init__(f"git cannot read the checkout {project}, which has a .git, so its version is not known: "
                         f"{said}")


def tree_version(project, release, date, unreleased):
    """The version a build of the checkout carries. The release's own only where its sources are that
    release's, every tracked file on disk as the release committed it (changed_files); any other
    tree's sorts after the release and before the next: X.Y.Z+N.gCOMMIT, N commits after the release,
    with .dirty for uncommitted edits and files neither tracked nor ignored, or X.Y.Z+gCOMMIT where
    the release's commit is not in this clone. Where git cannot tell (no .git, as in a source
    archive, or the project is not a clone's top folder), the changelog alone decides: X.Y.Z+unreleased
    while [Unreleased] has entries. Where the project has a .git that git fails to read, GitFailure."""
    top = git(project, "rev-parse", "--show-toplevel")
    head = git(project, "rev-parse", "--short=12", "HEAD")
    if top is None or head is None:
        # A checkout that git fails to read is never one it cannot tell: only a tree without .git is.
        if os.path.lexists(os.path.join(project, ".git")):
            raise GitFailure(project)
        return f"{release}+unreleased" if unreleased else release
    if not os.path.samefile(top, project):
        return f"{release}+unreleased" if unreleased else release
    commit = release_commit(project, release, date)  # None in a shallow clone before a record
    if commit is not None and not unreleased and sources_differ(project, commit, release) is False:
        return release
    edited = sources_differ(project, "HEAD", release)
    if edited is None:
        raise GitFailure(project)
    edited = ".dirty" if edited else ""
    count = git(project, "rev-list", "--count", f"{commit}..HEAD") if commit else None
    return f"{release}+{count}.g{head}{edited}" if count else f"{release}+g{head}{edited}"


def main():
    if len(sys.argv) != 2:
        sys.exit(f"usage: {sys.argv[0]} CHANGELOG")
    try:
        release, date, epoch, entries, unreleased = read(sys.argv[1])
        version = tree_version(os.path.dirname(os.path.abspath(sys.argv[1])), release, date, unreleased)
    except (ChangelogError, GitFailure, OSError, UnicodeDecodeError) as error:
        sys.exit(str(error))
    print(release, version, date, epoch)
    print(*package_changelog_dates(epoch), sep="\n")
    print("".join(entry + "\n" for entry in entries), end="")


if __name__ == "__main__":
    main()
