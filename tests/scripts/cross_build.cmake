# Cross-builds one of the cross presets, then runs the program under the emulator that the preset's
# toolchain names and checks its bytes with check_output.cmake. Reports itself skipped when the
# compiler or the emulator is missing (a failure where PARENT_DEMO_STRICT_CHECKS is 1).
# Usage: cmake -DSOURCE_DIR=<project root> -DPRESET=<cross preset> -DWORK_DIR=<scratch folder>
#              -P cross_build.cmake
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/require_programs.cmake)

# Each cross preset's toolchain file bears its name; it says which compiler and emulator to find.
include(${SOURCE_DIR}/cmake/toolchains/${PRESET}.cmake)
require_programs("the ${PRESET} check" ${CMAKE_CXX_COMPILER} ${CMAKE_CROSSCOMPILING_EMULATOR})

function(run_checked)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "failed (${status}): ${ARGN}\n${output}")
    endif()
endfunction()

# --fresh: a toolchain that changed since the last run must not meet an old cache.
run_checked(${CMAKE_COMMAND} --fresh -S "${SOURCE_DIR}" --preset ${PRESET} -B "${WORK_DIR}/build")
run_checked(${CMAKE_COMMAND} --build "${WORK_DIR}/build")

set(PROGRAM "${WORK_DIR}/build/parent-demo")
if(CMAKE_SYSTEM_NAME STREQUAL "Windows")
    string(APPEND PROGRAM .exe)
endif()
set(LAUNCHER ${CMAKE_CROSSCOMPILING_EMULATOR})
set(TARGET_SYSTEM ${CMAKE_SYSTEM_NAME})
include(${CMAKE_CURRENT_LIST_DIR}/check_output.cmake)
