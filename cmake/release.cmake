# The version and release date of the newest release in CHANGELOG.md, the one place they are
# written: PARENT_DEMO_VERSION, PARENT_DEMO_RELEASE_DATE (YYYY-MM-DD) and PARENT_DEMO_RELEASE_EPOCH,
# its midnight UTC in seconds, which the packages' time stamps use (SOURCE_DATE_EPOCH).
function(parent_demo_read_release)
    set(changelog "${CMAKE_CURRENT_LIST_DIR}/../CHANGELOG.md")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${changelog}")
    set(release_heading "^## \\[([0-9]+\\.[0-9]+\\.[0-9]+)\\] - (([0-9][0-9][0-9][0-9])-([0-9][0-9])-([0-9][0-9]))$")
    file(STRINGS "${changelog}" newest_release REGEX "${release_heading}" LIMIT_COUNT 1)
    if(NOT newest_release MATCHES "${release_heading}")
        message(FATAL_ERROR "${changelog} has no release heading such as \"## [1.2.3] - 2026-12-31\"")
    endif()
    set(PARENT_DEMO_VERSION ${CMAKE_MATCH_1} PARENT_SCOPE)
    set(PARENT_DEMO_RELEASE_DATE ${CMAKE_MATCH_2} PARENT_SCOPE)

    # Days since 1970-01-01 of a proleptic Gregorian date (Howard Hinnant's days_from_civil); CMake
    # has no date parsing of its own.
    math(EXPR year "${CMAKE_MATCH_3}")  # as plain numbers, without leading zeros
    math(EXPR month "${CMAKE_MATCH_4}")
    math(EXPR day "${CMAKE_MATCH_5}")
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
    set(PARENT_DEMO_RELEASE_EPOCH ${epoch} PARENT_SCOPE)
endfunction()
parent_demo_read_release()
