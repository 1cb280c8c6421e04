# What CHANGELOG.md, the one place releases are written, says of this tree:
#   PARENT_DEMO_RELEASE       the newest release, X.Y.Z (the project's version)
#   PARENT_DEMO_VERSION       the name the build carries: that release, or, while [Unreleased] has
#                             entries, X.Y.Z+unreleased, which dpkg sorts after X.Y.Z and before any
#                             later release, so no build of unreleased changes wears a release's name
#   PARENT_DEMO_RELEASE_DATE  the newest release's date, YYYY-MM-DD
#   PARENT_DEMO_RELEASE_EPOCH its midnight UTC in seconds, the packages' time stamps (SOURCE_DATE_EPOCH)
set(PARENT_DEMO_CHANGELOG "${CMAKE_CURRENT_LIST_DIR}/../CHANGELOG.md")
set(PARENT_DEMO_RELEASE_HEADING "^## \\[([0-9]+\\.[0-9]+\\.[0-9]+)\\] - (([0-9][0-9][0-9][0-9])-([0-9][0-9])-([0-9][0-9]))$")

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

function(parent_demo_read_release)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${PARENT_DEMO_CHANGELOG}")
    file(STRINGS "${PARENT_DEMO_CHANGELOG}" lines)
    set(unreleased_entries FALSE)
    set(section "")
    foreach(line IN LISTS lines)
        if(line MATCHES "${PARENT_DEMO_RELEASE_HEADING}")
            set(release ${CMAKE_MATCH_1})
            set(date ${CMAKE_MATCH_2})
            break()
        elseif(line MATCHES "^## ")
            set(section "${line}")
        elseif(section STREQUAL "## [Unreleased]" AND line MATCHES "^- ")
            set(unreleased_entries TRUE)
        endif()
    endforeach()
    if(NOT DEFINED release)
        message(FATAL_ERROR "${PARENT_DEMO_CHANGELOG} has no release heading such as \"## [1.2.3] - 2026-12-31\"")
    endif()
    set(PARENT_DEMO_RELEASE ${release} PARENT_SCOPE)
    if(unreleased_entries)
        set(PARENT_DEMO_VERSION ${release}+unreleased PARENT_SCOPE)
    else()
        set(PARENT_DEMO_VERSION ${release} PARENT_SCOPE)
    endif()
    set(PARENT_DEMO_RELEASE_DATE ${date} PARENT_SCOPE)
    parent_demo_epoch_of(${date} epoch)
    set(PARENT_DEMO_RELEASE_EPOCH ${epoch} PARENT_SCOPE)
endfunction()
parent_demo_read_release()

# Run as a script (cmake -P cmake/release.cmake), it prints the version and the release date, so
# that the checks name the packages exactly as the build does.
if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
    execute_process(COMMAND ${CMAKE_COMMAND} -E echo "${PARENT_DEMO_VERSION} ${PARENT_DEMO_RELEASE_DATE}")
endif()
