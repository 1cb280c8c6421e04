#!/usr/bin/env python3
"""Checks that cmake/release.cmake reads CHANGELOG.md as people write it: each case below is a small
changelog, and must give the version and release date shown, or stop the configuration with an
error that quotes the offending line. None may fall through to an older release's name.

Usage: tests/scripts/check_changelog.py RELEASE-SCRIPT SCRATCH-FOLDER
  RELEASE-SCRIPT: cmake/release.cmake, run as the build runs it
"""

import re
import subprocess
import sys

sys.dont_write_bytecode = True
from scratch import fresh_scratch  # noqa: E402  (beside this file)

OLDER = "## [1.1.0] - 2026-12-15\n\n### Added\n\n- An older entry.\n"
# (name, expected: "VERSION DATE" or "error: TEXT", changelog)
CASES = [
    ('release-only', '1.1.0 2026-12-15',
     '# Changelog\n\n## [Unreleased]\n\n' + OLDER),
    ('new-release-with-trailing-blank', '1.2.0 2026-12-20',
     '## [Unreleased]\n\n## [1.2.0] - 2026-12-20 \n\n- New.\n\n' + OLDER),
    ('unreleased-star-entry', '1.1.0+unreleased 2026-12-15',
     '## [Unreleased]\n\n* New, written with a star.\n\n' + OLDER),
    ('unreleased-plus-entry', '1.1.0+unreleased 2026-12-15',
     '## [Unreleased]\t\n\n+ New.\n\n' + OLDER),
    ('unreleased-numbered-under-subheading', '1.1.0+unreleased 2026-12-15',
     '## [Unreleased]\n\n### Fixed\n\n1. New.\n\n' + OLDER),
    ('unreleased-entry-with-semicolon-and-bracket', '1.1.0+unreleased 2026-12-15',
     '## [Unreleased]\n\n- One; [two\n\n' + OLDER),
    ('release-without-dash', 'error: "## [1.9.0] 2026-12-20" is neither',
     '## [Unreleased]\n\n## [1.9.0] 2026-12-20\n\n- New.\n\n' + OLDER),
    ('release-without-brackets', 'error: "## 1.9.0 - 2026-12-20" is neither',
     '## 1.9.0 - 2026-12-20\n\n' + OLDER),
    ('release-with-impossible-date', 'error: "## [1.9.0] - 2026-13-01" is neither',
     '## [1.9.0] - 2026-13-01\n\n' + OLDER),
    ('unknown-section', 'error: "## Notes" is neither',
     '## [Unreleased]\n\n## Notes\n\n' + OLDER),
    ('no-release', 'error: has no release heading',
     '# Changelog\n\n## [Unreleased]\n\n- New.\n'),
    ('release-heading-indented', '1.2.0 2026-12-20',
     '## [Unreleased]\n\n ## [1.2.0] - 2026-12-20\n\n- New.\n\n' + OLDER),
    ('release-heading-after-a-tab-with-closing-hashes', '1.2.0 2026-12-20',
     '##\t[1.2.0] - 2026-12-20 ##\n\n- New.\n\n' + OLDER),
    ('unreleased-heading-indented', '1.1.0+unreleased 2026-12-15',
     '  ## [Unreleased]\n\n- New.\n\n' + OLDER),
    ('byte-order-mark-first', '1.2.0 2026-12-20',
     '\ufeff## [1.2.0] - 2026-12-20\n\n- New.\n\n' + OLDER),
    ('release-on-a-day-its-month-lacks', 'error: names a day its month does not have',
     '## [1.9.0] - 2026-02-30\n\n' + OLDER),
    ('unreleased-holds-only-a-comment', '1.1.0 2026-12-15',
     '## [Unreleased]\n\n<!-- nothing\nyet -->\n\n' + OLDER),
    ('newer-release-below', 'error: "## [1.3.0] - 2026-12-01" is not older than the release above it',
     '## [1.2.0] - 2026-12-20\n\n## [1.3.0] - 2026-12-01\n\n' + OLDER),
    ('same-release-twice', 'error: "## [1.1.0] - 2026-12-15" is not older',
     '## [Unreleased]\n\n' + OLDER + '\n' + OLDER),
    ('older-release-dated-later', 'error: "## [1.1.0] - 2027-01-10" is dated after the release above it',
     '## [1.2.0] - 2026-12-20\n\n## [1.1.0] - 2027-01-10\n'),
    ('older-release-above-the-newest', 'error: "## [1.2.0] - 2026-12-20" is not older',
     '## [1.1.0] - 2027-01-10\n\n## [1.2.0] - 2026-12-20\n\n' + OLDER),
    ('unreleased-below-a-release', 'error: "## [Unreleased]" stands below a release',
     '## [1.2.0] - 2026-12-20\n\n## [Unreleased]\n\n- New.\n\n' + OLDER),
    ('setext-unreleased-over-an-entry', '1.1.0+unreleased 2026-12-15',
     '[Unreleased]\n------------\n\n- New.\n\n' + OLDER),
    ('setext-heading-of-another-name', 'error: "Unreleased" is neither',
     'Unreleased\n----------\n\n- New.\n\n' + OLDER),
    ('heading-in-a-fenced-code-block', '1.1.0+unreleased 2026-12-15',
     '## [Unreleased]\n\n- Headings now read:\n\n```\n## Notes\n```\n\n' + OLDER),
    ('release-heading-in-a-longer-fence', '1.1.0+unreleased 2026-12-15',
     '## [Unreleased]\n\n- New.\n\n````\n```\n## [9.9.9] - 2099-01-01\n````\n\n' + OLDER),
    ('release-heading-in-a-fence-of-tildes', '1.1.0+unreleased 2026-12-15',
     '## [Unreleased]\n\n- New.\n\n```\n~~~\n## [9.9.9] - 2099-01-01\n```\n\n' + OLDER),
    ('release-continuing-a-list-item-over-a-rule', '1.1.0+unreleased 2026-12-15',
     '## [Unreleased]\n\n- New.\n[1.3.0] - 2026-12-20\n---\n\n' + OLDER),
    ('unreleased-twice', 'error: "## [Unreleased]" stands twice',
     '## [Unreleased]\n\n- New.\n\n## [Unreleased]\n\n' + OLDER),
]


def main():
    if len(sys.argv) != 3:
        print(f"usage: {sys.argv[0]} RELEASE-SCRIPT SCRATCH-FOLDER", file=sys.stderr)
        sys.exit(2)
    release_script, scratch = sys.argv[1], fresh_scratch(sys.argv[2])
    failures = []
    for name, expected, text in CASES:
        changelog = scratch / f"{name}.md"
        changelog.write_text(text, encoding="utf-8")
        result = subprocess.run(["cmake", f"-DPARENT_DEMO_CHANGELOG={changelog}", "-P", release_script],
                                capture_output=True, text=True)
        errors = " ".join(result.stderr.split())  # CMake wraps its messages
        said = f"status {result.returncode}: {result.stdout}{errors}"
        if expected.startswith("error: "):
            if result.returncode == 0 or expected.removeprefix("error: ") not in errors:
                failures.append(f"{name}: expected an error saying {expected.removeprefix('error: ')}, got {said}")
        elif result.returncode != 0 or not re.fullmatch(re.escape(expected) + " [0-9]+\n", result.stdout):
            failures.append(f"{name}: expected {expected} and an epoch, got {said}")
    if failures:
        print("FAILED: " + "\n".join(failures), file=sys.stderr)
        sys.exit(1)
    print(f"CHANGELOG.md's reader gives the expected version or error in all {len(CASES)} cases")


if __name__ == "__main__":
    main()
