# Runs a parent-demo binary, under LAUNCHER when one is given (an emulator), and compares what it
# writes byte for byte: the six lines with the target system's line ends, nothing on standard error,
# status 0. A full standard output (/dev/full) must also give status 1 and the write-error line;
# not on Windows, which has no such device, and elsewhere, without the device, that case reports
# itself skipped under the project's one rule (check_support.cmake). With KEPT_OBJECTS, the program
# is a sanitized build, and LeakSanitizer's log must show exactly that many objects named as kept.
# Usage: cmake -DPROGRAM=<binary> -DWORK_DIR=<scratch folder> [-DLAUNCHER=<command>]
#              [-DTARGET_SYSTEM=<CMAKE_SYSTEM_NAME>] [-DKEPT_OBJECTS=<count>] -P check_output.cmake
cmake_minimum_required(VERSION 3.25)

if(NOT DEFINED PROGRAM OR NOT DEFINED WORK_DIR)
    message(FATAL_ERROR "usage: cmake -DPROGRAM=<binary> -DWORK_DIR=<scratch folder> [-DLAUNCHER=<command>] "
                        "[-DTARGET_SYSTEM=<CMAKE_SYSTEM_NAME>] -P ${CMAKE_CURRENT_LIST_FILE}")
endif()
include(${CMAKE_CURRENT_LIST_DIR}/check_support.cmake)
if(LAUNCHER)
    require_programs("running ${PROGRAM}" ${LAUNCHER})
endif()
if(NOT DEFINED TARGET_SYSTEM)
    set(TARGET_SYSTEM ${CMAKE_HOST_SYSTEM_NAME})
endif()

file(MAKE_DIRECTORY "${WORK_DIR}")
set(line_end "\n")
if(TARGET_SYSTEM STREQUAL "Windows")
    set(line_end "\r\n")  # what a Windows text stream writes for each newline
    if(LAUNCHER MATCHES "wine")
        # A prefix of the check's own keeps the run away from the user's Wine setup. Wine reports
        # on standard error as it creates a prefix; do that first, so the run says nothing.
        set(ENV{WINEPREFIX} "${WORK_DIR}/wineprefix")
        set(ENV{WINEDEBUG} "-all")
        # Away from the desktop too, or from its absence (CI, ssh, containers): no display to open,
        # and a runtime folder of its own, so that Wine has nothing to say about either.
        unset(ENV{DISPLAY})
        unset(ENV{WAYLAND_DISPLAY})
        # Its sockets' paths must fit in 108 bytes, so it lives in /tmp: made afresh by mktemp, with
        # a name no one can guess and mode 0700, and removed once the program has run.
        execute_process(COMMAND mktemp -d /tmp/parent-demo-wine.XXXXXXXXXX
                        RESULT_VARIABLE status OUTPUT_VARIABLE runtime_dir OUTPUT_STRIP_TRAILING_WHITESPACE)
        if(NOT status EQUAL 0)
            message(FATAL_ERROR "mktemp could not make Wine's runtime folder (${status})")
        endif()
        set(ENV{XDG_RUNTIME_DIR} "${runtime_dir}")
        execute_process(COMMAND ${LAUNCHER} wineboot --init RESULT_VARIABLE status OUTPUT_QUIET ERROR_QUIET)
        if(NOT status EQUAL 0)
            file(REMOVE_RECURSE "${runtime_dir}")
            message(FATAL_ERROR "wineboot --init failed (${status})")
        endif()
    endif()
endif()
# The six lines, one list on one line: bench/startup reads them from here too.
set(expected "")
foreach(line IN ITEMS "Parent A" "Parent Private A" "10" "Parent A" "Parent Private A" "10")
    string(APPEND expected "${line}${line_end}")
endforeach()

if(DEFINED KEPT_OBJECTS)
    # The sanitizers' log goes to files of its own, so standard error stays the program's.
    file(GLOB old_logs "${WORK_DIR}/sanitizer-log.*")
    if(old_logs)
        file(REMOVE ${old_logs})
    endif()
    # Quoted, as the folder may have blanks and colons; the sanitizers split their options on them.
    set(ENV{ASAN_OPTIONS} "verbosity=1:log_path=\"${WORK_DIR}/sanitizer-log\"")
endif()

# Through a file, since execute_process would fold "\r\n" in a captured variable.
set(output_file "${WORK_DIR}/stdout.bin")
execute_process(COMMAND ${LAUNCHER} "${PROGRAM}"
    RESULT_VARIABLE status OUTPUT_FILE "${output_file}" ERROR_VARIABLE errors)
if(DEFINED runtime_dir)
    file(REMOVE_RECURSE "${runtime_dir}")  # Windows has no full device: nothing more runs under Wine
endif()
file(READ "${output_file}" output_hex HEX)
string(HEX "${expected}" expected_hex)
if(NOT output_hex STREQUAL expected_hex)
    message(FATAL_ERROR "standard output differs\nexpected: ${expected_hex}\nactual:   ${output_hex}\n"
                        "standard error:\n${errors}")
endif()
if(NOT errors STREQUAL "")
    message(FATAL_ERROR "expected nothing on standard error, got:\n${errors}")
endif()
if(NOT status EQUAL 0)
    message(FATAL_ERROR "exit status ${status}, expected 0")
endif()
message("${PROGRAM}: six lines, exit status 0")

if(DEFINED KEPT_OBJECTS)
    file(GLOB logs "${WORK_DIR}/sanitizer-log.*")
    set(log "")
    foreach(log_file IN LISTS logs)
        file(READ "${log_file}" text)
        string(APPEND log "${text}")
    endforeach()
    string(REGEX MATCHALL "__lsan_ignore_object[(][)]: ignoring heap object at" named "${log}")
    list(LENGTH named named_count)
    if(NOT named_count EQUAL KEPT_OBJECTS OR log MATCHES "ERROR: LeakSanitizer|no heap object")
        message(FATAL_ERROR "LeakSanitizer was to be told of ${KEPT_OBJECTS} kept objects; it was told of "
                            "${named_count}. Its log:\n${log}")
    endif()
    message("${PROGRAM}: LeakSanitizer was told of exactly ${KEPT_OBJECTS} kept objects, and found no leak")
endif()

if(TARGET_SYSTEM STREQUAL "Windows")
    message("${PROGRAM}: Windows has no full device to write to")
elseif(NOT EXISTS /dev/full)
    skip_check("the full-device case of ${PROGRAM}" "/dev/full")
else()
    execute_process(COMMAND ${LAUNCHER} "${PROGRAM}"
        RESULT_VARIABLE status OUTPUT_FILE /dev/full ERROR_VARIABLE errors)
    set(expected_error "parent-demo: write error: No space left on device\n")
    if(NOT errors STREQUAL expected_error OR NOT status EQUAL 1)
        message(FATAL_ERROR "standard output on /dev/full: expected status 1 and \"${expected_error}\" "
                            "on standard error; got status ${status} and:\n${errors}")
    endif()
    message("${PROGRAM}: standard output on /dev/full reported, exit status 1")
endif()
