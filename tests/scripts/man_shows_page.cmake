# Checks that man, searching MAN_DIR alone, finds the parent-demo page at EXPECTED and renders it
# without a warning.
# Usage: cmake -DMAN_DIR=<folder> -DEXPECTED=<path of the page> -P man_shows_page.cmake
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/check_support.cmake)
require_programs("the manual page check" man)
# --warnings is man-db's; the man of macOS and the BSDs has no such option.
execute_process(COMMAND man --version OUTPUT_VARIABLE man_version ERROR_QUIET)
if(NOT man_version MATCHES "^man [0-9]")
    skip_check("the manual page check" "man-db's man")
endif()

set(ENV{MANPATH} "${MAN_DIR}")
# The same page whatever the caller's terminal and settings: 80 columns, no pager, no options.
set(ENV{MANWIDTH} 80)
set(ENV{MANPAGER} cat)
set(ENV{PAGER} cat)
foreach(setting IN ITEMS COLUMNS MANOPT MANROFFOPT MAN_KEEP_FORMATTING)
    unset(ENV{${setting}})
endforeach()
execute_process(COMMAND man -w parent-demo
    RESULT_VARIABLE status OUTPUT_VARIABLE found ERROR_VARIABLE errors OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT status EQUAL 0 OR NOT found STREQUAL EXPECTED)
    message(FATAL_ERROR "man -w parent-demo in ${MAN_DIR}: expected ${EXPECTED}, got \"${found}\" "
                        "(status ${status})\n${errors}")
endif()

execute_process(COMMAND man --warnings parent-demo
    RESULT_VARIABLE status OUTPUT_VARIABLE page ERROR_VARIABLE warnings)
if(NOT status EQUAL 0 OR NOT warnings STREQUAL "" OR NOT page MATCHES "parent-demo +- +show")
    message(FATAL_ERROR "man --warnings parent-demo: status ${status}, warnings:\n${warnings}")
endif()
message("man finds ${found} and renders it without a warning")
