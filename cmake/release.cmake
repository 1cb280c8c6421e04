# What CHANGELOG.md, the one place releases are written, says of this tree:
#   PARENT_DEMO_RELEASE       the newest release, X.Y.Z (the project's version)
#   PARENT_DEMO_VERSION       the name the build carries: that release, or, while [Unreleased] has
#                             entries, X.Y.Z+unreleased, which dpkg sorts after X.Y.Z and before any
#                             later release, so no build of unreleased changes wears a release's name
#   PARENT_DEMO_RELEASE_DATE  the newest release's date, YYYY-MM-DD
#   PARENT_DEMO_RELEASE_EPOCH its midnight UTC in seconds: every time stamp in the packages
#   PARENT_DEMO_CHANGES       the entries of the version the build carries, one line each in a single
#                             string: "- " starts an entry, two blanks continue it
# The changelog is read as people write Markdown: any list marker, Keep a Changelog's "### Added"
# and the like, trailing blanks. A "## " heading that is neither "## [Unreleased]" nor a release
# heading stops the configuration, so that no misspelt heading can leave a build the older name.
# Another changelog may be named (-DPARENT_DEMO_CHANGELOG=...), as the check of this reader does.
if(NOT DEFINED PARENT_DEMO_CHANGELOG)
    cmake_path(SET PARENT_DEMO_CHANGELOG NORMALIZE "${CMAKE_CURRENT_LIST_DIR}/../CHANGELOG.md")
endif()
set(PARENT_DEMO_RELEASE_HEADING "^## \\[(0|[1-9][0-9]*)\\.(0|[1-9][0-9]*)\\.(0|[1-9][0-9]*)\\] - ([0-9][0-9][0-9][0-9])-(0[1-9]|1[0-2])-(0[1-9]|[12][0-9]|3[01])$")

# parent_demo_epoch_of(<YYYY-MM-DD> <variable>): midnight UTC of a proleptic Gregorian date, in
# seconds since 1970 (Howard Hinnant's days_from_civil); CMake has no date parsing of its own.
function(parent_demo_epoch_of date variable)
    if(NOT date MATCHES "^([0-9][0-9][0-9][0-9])-([0-9][0-9])-([0-9][0-9])$")
        message(FATAL_ERROR "not a date: ${date}")
    endif()
    math(EXPR year "${CMAKE_MATCH_1}")  # as plain numbers, without leading zeros
    math(EXPR month "${CMAKE_MATCH_2}")
    math(EXPR day "${CMAKE_MATCH_3}")
    if(month LESS_EQUAL 2)
        math(EXPR year "${year} - 1")
        math(EXPR month "${month} + 9")
    else()
        math(EXPR month "${month} - 3")
    endif()
    math(EXPR era "${year} / 400")
    math(EXPR year_of_era "${year} - ${era} * 400")
    math(EXPR day_of_year "(153 * ${month} + 2) / 5 + ${day} - 1")
    math(EXPR day_of_era "${year_of_era} * 365 + ${year_of_era} / 4 - ${year_of_era} / 100 + ${day_of_year}")
    math(EXPR epoch "(${era} * 146097 + ${day_of_era} - 719468) * 86400")
    set(${variable} ${epoch} PARENT_SCOPE)
endfunction()

# parent_demo_format_epoch(<epoch> <format> <variable>): that moment in UTC as string(TIMESTAMP)
# formats it. CMake formats no given time but through SOURCE_DATE_EPOCH, so it is set for the
# moment and then left as the caller had it: set, or not there at all (an empty one stops clang).
function(parent_demo_format_epoch epoch format variable)
    if(DEFINED ENV{SOURCE_DATE_EPOCH})
        set(caller_epoch "$ENV{SOURCE_DATE_EPOCH}")
    endif()
    set(ENV{SOURCE_DATE_EPOCH} ${epoch})
    string(TIMESTAMP time "${format}" UTC)
    if(DEFINED caller_epoch)
        set(ENV{SOURCE_DATE_EPOCH} "${caller_epoch}")
    else()
        unset(ENV{SOURCE_DATE_EPOCH})
    endif()
    set(${variable} "${time}" PARENT_SCOPE)
endfunction()

function(parent_demo_read_release)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${PARENT_DEMO_CHANGELOG}")
    file(READ "${PARENT_DEMO_CHANGELOG}" text)
    string(ASCII 239 187 191 byte_order_mark)  # UTF-8's, which some editors write first
    string(FIND "${text}" "${byte_order_mark}" at)
    if(at EQUAL 0)
        string(SUBSTRING "${text}" 3 -1 text)
    endif()
    # Line by line without CMake lists, whose ";" and "[" would split or join an entry's text.
    set(section "")  # unreleased, release (the newest) or older
    set(in_comment FALSE)  # an HTML comment, which Markdown does not show
    set(unreleased_changes "")
    set(release_changes "")
    set(number 0)
    while(NOT text STREQUAL "")
        math(EXPR number "${number} + 1")
        string(FIND "${text}" "\n" end)
        if(end EQUAL -1)
            set(line "${text}")
            set(text "")
        else()
            string(SUBSTRING "${text}" 0 ${end} line)
            math(EXPR end "${end} + 1")
            string(SUBSTRING "${text}" ${end} -1 text)
        endif()
        string(REGEX REPLACE "[ \t\r]+$" "" line "${line}")
        if(in_comment OR line MATCHES "^ ? ? ?<!--")
            string(FIND "${line}" "-->" comment_end)
            if(comment_end EQUAL -1)
                set(in_comment TRUE)
            else()
                set(in_comment FALSE)
            endif()
            continue()
        endif()
        # A level-2 heading as Markdown has it: up to three blanks before, a blank or tab after, and
        # an optional closing sequence of #.
        if(line MATCHES "^ ? ? ?##([ \t]|$)")
            string(REGEX REPLACE "^ ? ? ?##[ \t]*" "" heading "${line}")
            if(heading MATCHES "^(.*[^ \t])[ \t]+#+$")
                set(heading "${CMAKE_MATCH_1}")
            endif()
            set(line "## ${heading}")
            if(line STREQUAL "## [Unreleased]")
                set(section unreleased)
            elseif(NOT line MATCHES "${PARENT_DEMO_RELEASE_HEADING}")
                message(FATAL_ERROR "${PARENT_DEMO_CHANGELOG}:${number}: \"${line}\" is neither \"## [Unreleased]\" "
                                    "nor a release heading such as \"## [1.2.3] - 2026-12-31\"")
            else()
                set(heading_release "${CMAKE_MATCH_1}.${CMAKE_MATCH_2}.${CMAKE_MATCH_3}")
                set(heading_date "${CMAKE_MATCH_4}-${CMAKE_MATCH_5}-${CMAKE_MATCH_6}")
                # A day its month lacks (2026-02-30) would be taken for another date.
                parent_demo_epoch_of(${heading_date} heading_epoch)
                parent_demo_format_epoch(${heading_epoch} "%Y-%m-%d" date_of_epoch)
                if(NOT date_of_epoch STREQUAL heading_date)
                    message(FATAL_ERROR "${PARENT_DEMO_CHANGELOG}:${number}: \"${line}\" names a day its month does not have")
                endif()
                if(DEFINED release)
                    set(section older)
                else()
                    set(release "${heading_release}")
                    set(date "${heading_date}")
                    set(section release)
                endif()
            endif()
        elseif(section MATCHES "^(unreleased|release)$" AND NOT line STREQUAL "" AND NOT line MATCHES "^ ? ? ?#+([ \t]|$)")
            if(line MATCHES "^([-*+]|[0-9]+[.)])[ \t]+(.*)$")  # a list item starts an entry
                set(entry "- ${CMAKE_MATCH_2}")
            elseif(line MATCHES "^[ \t]+(.*)$")  # an indented line continues one
                set(entry "  ${CMAKE_MATCH_1}")
            else()  # plain text is an entry of its own
                set(entry "- ${line}")
            endif()
            string(APPEND ${section}_changes "${entry}\n")
        endif()
    endwhile()
    if(NOT DEFINED release)
        message(FATAL_ERROR "${PARENT_DEMO_CHANGELOG} has no release heading such as \"## [1.2.3] - 2026-12-31\"")
    endif()
    set(PARENT_DEMO_RELEASE ${release} PARENT_SCOPE)
    if(NOT unreleased_changes STREQUAL "")
        set(PARENT_DEMO_VERSION ${release}+unreleased PARENT_SCOPE)
        set(PARENT_DEMO_CHANGES "${unreleased_changes}" PARENT_SCOPE)
    else()
        set(PARENT_DEMO_VERSION ${release} PARENT_SCOPE)
        set(PARENT_DEMO_CHANGES "${release_changes}" PARENT_SCOPE)
    endif()
    set(PARENT_DEMO_RELEASE_DATE ${date} PARENT_SCOPE)
    parent_demo_epoch_of(${date} epoch)
    set(PARENT_DEMO_RELEASE_EPOCH ${epoch} PARENT_SCOPE)
endfunction()
parent_demo_read_release()

# Run as a script (cmake -P cmake/release.cmake), it prints the version, the release date and its
# epoch, so that the checks name and date the packages exactly as the build does.
if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
    execute_process(COMMAND ${CMAKE_COMMAND} -E echo "${PARENT_DEMO_VERSION} ${PARENT_DEMO_RELEASE_DATE} ${PARENT_DEMO_RELEASE_EPOCH}")
endif()
