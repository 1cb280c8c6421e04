# Checks that cmake/release.cmake reads CHANGELOG.md as people write it: each case below is a small
# changelog, and must give the version and release date shown, or stop the configuration with an
# error that quotes the offending line. None may fall through to an older release's name.
# Usage: cmake -DRELEASE_SCRIPT=<cmake/release.cmake> -DWORK_DIR=<scratch folder> -P check_changelog.cmake
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/check_support.cmake)

set(older "## [1.1.0] - 2026-12-15\n\n### Added\n\n- An older entry.\n")
# <name> <expected: "VERSION DATE" or "error: TEXT"> <changelog>
set(cases
    "release-only" "1.1.0 2026-12-15" "# Changelog\n\n## [Unreleased]\n\n${older}"
    "new-release-with-trailing-blank" "1.2.0 2026-12-20" "## [Unreleased]\n\n## [1.2.0] - 2026-12-20 \n\n- New.\n\n${older}"
    "unreleased-star-entry" "1.1.0+unreleased 2026-12-15" "## [Unreleased]\n\n* New, written with a star.\n\n${older}"
    "unreleased-plus-entry" "1.1.0+unreleased 2026-12-15" "## [Unreleased]\t\n\n+ New.\n\n${older}"
    "unreleased-numbered-under-subheading" "1.1.0+unreleased 2026-12-15" "## [Unreleased]\n\n### Fixed\n\n1. New.\n\n${older}"
    "unreleased-entry-with-semicolon-and-bracket" "1.1.0+unreleased 2026-12-15" "## [Unreleased]\n\n- One<semicolon> <bracket>two\n\n${older}"
    "release-without-dash" "error: \"## [1.9.0] 2026-12-20\" is neither" "## [Unreleased]\n\n## [1.9.0] 2026-12-20\n\n- New.\n\n${older}"
    "release-without-brackets" "error: \"## 1.9.0 - 2026-12-20\" is neither" "## 1.9.0 - 2026-12-20\n\n${older}"
    "release-with-impossible-date" "error: \"## [1.9.0] - 2026-13-01\" is neither" "## [1.9.0] - 2026-13-01\n\n${older}"
    "unknown-section" "error: \"## Notes\" is neither" "## [Unreleased]\n\n## Notes\n\n${older}"
    "no-release" "error: has no release heading" "# Changelog\n\n## [Unreleased]\n\n- New.\n"
    "release-heading-indented" "1.2.0 2026-12-20" "## [Unreleased]\n\n ## [1.2.0] - 2026-12-20\n\n- New.\n\n${older}"
    "release-heading-after-a-tab-with-closing-hashes" "1.2.0 2026-12-20" "##\t[1.2.0] - 2026-12-20 ##\n\n- New.\n\n${older}"
    "unreleased-heading-indented" "1.1.0+unreleased 2026-12-15" "  ## [Unreleased]\n\n- New.\n\n${older}"
    "byte-order-mark-first" "1.2.0 2026-12-20" "<bom>## [1.2.0] - 2026-12-20\n\n- New.\n\n${older}"
    "release-on-a-day-its-month-lacks" "error: names a day its month does not have" "## [1.9.0] - 2026-02-30\n\n${older}"
    "unreleased-holds-only-a-comment" "1.1.0 2026-12-15" "## [Unreleased]\n\n<!-- nothing\nyet -->\n\n${older}"
    "newer-release-below" "error: \"## [1.3.0] - 2026-12-01\" is not older than the release above it" "## [1.2.0] - 2026-12-20\n\n## [1.3.0] - 2026-12-01\n\n${older}"
    "same-release-twice" "error: \"## [1.1.0] - 2026-12-15\" is not older" "## [Unreleased]\n\n${older}\n${older}"
    "older-release-dated-later" "error: \"## [1.1.0] - 2027-01-10\" is dated after the release above it" "## [1.2.0] - 2026-12-20\n\n## [1.1.0] - 2027-01-10\n"
    "older-release-above-the-newest" "error: \"## [1.2.0] - 2026-12-20\" is not older" "## [1.1.0] - 2027-01-10\n\n## [1.2.0] - 2026-12-20\n\n${older}"
    "unreleased-below-a-release" "error: \"## [Unreleased]\" stands below a release" "## [1.2.0] - 2026-12-20\n\n## [Unreleased]\n\n- New.\n\n${older}"
    "setext-unreleased-over-an-entry" "1.1.0+unreleased 2026-12-15" "<bracket>Unreleased<close>\n------------\n\n- New.\n\n${older}"
    "setext-heading-of-another-name" "error: \"Unreleased\" is neither" "Unreleased\n----------\n\n- New.\n\n${older}"
    "heading-in-a-fenced-code-block" "1.1.0+unreleased 2026-12-15" "## [Unreleased]\n\n- Headings now read:\n\n```\n## Notes\n```\n\n${older}"
    "release-heading-in-a-longer-fence" "1.1.0+unreleased 2026-12-15" "## [Unreleased]\n\n- New.\n\n````\n```\n## [9.9.9] - 2099-01-01\n````\n\n${older}"
    "release-heading-in-a-fence-of-tildes" "1.1.0+unreleased 2026-12-15" "## [Unreleased]\n\n- New.\n\n```\n~~~\n## [9.9.9] - 2099-01-01\n```\n\n${older}"
    "release-continuing-a-list-item-over-a-rule" "1.1.0+unreleased 2026-12-15" "## [Unreleased]\n\n- New.\n<bracket>1.3.0<close> - 2026-12-20\n---\n\n${older}"
    "unreleased-twice" "error: \"## [Unreleased]\" stands twice" "## [Unreleased]\n\n- New.\n\n## [Unreleased]\n\n${older}")

fresh_scratch("${WORK_DIR}")
set(failures "")
list(LENGTH cases count)
math(EXPR last "${count} - 1")
foreach(index RANGE 0 ${last} 3)
    math(EXPR expected_index "${index} + 1")
    math(EXPR text_index "${index} + 2")
    list(GET cases ${index} name)
    list(GET cases ${expected_index} expected)
    list(GET cases ${text_index} text)
    # Written as placeholders, since a list element cannot hold them (or, for UTF-8's byte-order mark,
    # show it).
    string(REPLACE "<semicolon>" ";" text "${text}")
    string(REPLACE "<bracket>" "[" text "${text}")
    string(REPLACE "<close>" "]" text "${text}")
    string(ASCII 239 187 191 byte_order_mark)
    string(REPLACE "<bom>" "${byte_order_mark}" text "${text}")
    file(WRITE "${WORK_DIR}/${name}.md" "${text}")
    execute_process(COMMAND ${CMAKE_COMMAND} "-DPARENT_DEMO_CHANGELOG=${WORK_DIR}/${name}.md" -P "${RELEASE_SCRIPT}"
                    RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE errors)
    string(REGEX REPLACE "[ \n]+" " " errors "${errors}")  # CMake wraps its messages
    string(REGEX MATCH "[0-9]+\n$" epoch "${output}")
    string(STRIP "${epoch}" epoch)
    if(expected MATCHES "^error: (.*)$")
        string(FIND "${errors}" "${CMAKE_MATCH_1}" found)
        if(status EQUAL 0 OR found EQUAL -1)
            list(APPEND failures "${name}: expected an error saying ${CMAKE_MATCH_1}, got status ${status}: ${output}${errors}")
        endif()
    elseif(NOT status EQUAL 0 OR NOT output MATCHES " [0-9]+\n$")
        list(APPEND failures "${name}: expected ${expected} and an epoch, got status ${status}: ${output}${errors}")
    elseif(NOT output STREQUAL "${expected} ${epoch}\n")
        list(APPEND failures "${name}: expected ${expected}, got status ${status}: ${output}${errors}")
    endif()
endforeach()
if(failures)
    list(JOIN failures "\n" failures)
    message(FATAL_ERROR "${failures}")
endif()
math(EXPR case_count "${count} / 3")
message("CHANGELOG.md's reader gives the expected version or error in all ${case_count} cases")
