# Cross-builds parent-demo for Windows, runs it under Wine and checks that every line reaches the
# redirected output ended by "\r\n", as Windows text streams write it.
# Usage: cmake -DSOURCE_DIR=<project root> -DWORK_DIR=<scratch folder> -P windows_line_ends.cmake
cmake_minimum_required(VERSION 3.25)

find_program(MINGW_CXX x86_64-w64-mingw32-g++-posix)
find_program(WINE wine)
set(missing "")
if(NOT MINGW_CXX)
    list(APPEND missing "x86_64-w64-mingw32-g++-posix (package g++-mingw-w64-x86-64-posix)")
endif()
if(NOT WINE)
    list(APPEND missing "wine (packages wine and wine64)")
endif()
if(missing)
    list(JOIN missing ", " missing)
    # CI must prove the Windows behaviour, so there a missing tool is a failure, not a skip.
    if(DEFINED ENV{CI})
        message(FATAL_ERROR "CI is set and the Windows check cannot run; missing: ${missing}")
    endif()
    message("SKIPPED: the Windows check needs ${missing}")
    return()
endif()

function(run_checked)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "failed (${status}): ${ARGN}\n${output}")
    endif()
endfunction()

run_checked(${CMAKE_COMMAND} -S "${SOURCE_DIR}" --preset windows -B "${WORK_DIR}/build")
run_checked(${CMAKE_COMMAND} --build "${WORK_DIR}/build")

# A prefix of the test's own keeps the run away from the user's Wine setup.
set(ENV{WINEPREFIX} "${WORK_DIR}/wineprefix")
set(ENV{WINEDEBUG} "-all")
# Through a file, since execute_process would fold "\r\n" in a captured variable.
execute_process(COMMAND "${WINE}" "${WORK_DIR}/build/parent-demo.exe"
    RESULT_VARIABLE status OUTPUT_FILE "${WORK_DIR}/stdout.bin" ERROR_VARIABLE errors)
file(READ "${WORK_DIR}/stdout.bin" output_hex HEX)

string(HEX "Parent A\r\nParent Private A\r\n10\r\nParent A\r\nParent Private A\r\n10\r\n" expected_hex)
if(NOT output_hex STREQUAL expected_hex)
    message(FATAL_ERROR "standard output differs\nexpected: ${expected_hex}\nactual:   ${output_hex}\n"
                        "standard error:\n${errors}")
endif()
if(NOT status EQUAL 0)
    message(FATAL_ERROR "exit status ${status}, expected 0\nstandard error:\n${errors}")
endif()
message("six lines, each ended by \\r\\n, exit status 0")
