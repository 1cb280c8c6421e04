# Configures and builds a preset afresh, in a folder of its own, apart from the build that runs the
# check: the lint presets, whose findings fail their build, and the cross presets. For a cross
# preset it then runs the program under the emulator that the table of targets names and checks
# its bytes with check_output.cmake; without the compiler or the emulator that check reports itself
# skipped (a failure where PARENT_DEMO_STRICT_CHECKS is 1).
# Usage: cmake -DSOURCE_DIR=<project root> -DPRESET=<preset> -DWORK_DIR=<scratch folder>
#              -P build_preset.cmake
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/check_support.cmake)

# The table of targets names each cross preset's compiler and emulator.
include(${SOURCE_DIR}/cmake/targets.cmake)
parent_demo_target(preset ${PRESET} target)
if(target_emulator)
    require_programs("the ${PRESET} check" ${target_compiler} ${target_emulator})
endif()

# A build from nothing: a toolchain that changed since the last run must not meet an old cache, and
# a linter must see every file again, even where only its settings changed.
fresh_scratch("${WORK_DIR}/build")
run_checked(${CMAKE_COMMAND} -S "${SOURCE_DIR}" --preset ${PRESET} -B "${WORK_DIR}/build")
run_checked(${CMAKE_COMMAND} --build "${WORK_DIR}/build")
message("the ${PRESET} preset builds")
if(NOT target_emulator)
    return()
endif()

set(PROGRAM "${WORK_DIR}/build/parent-demo")
if(target_system STREQUAL "Windows")
    string(APPEND PROGRAM .exe)
endif()
set(LAUNCHER ${target_emulator})
set(TARGET_SYSTEM ${target_system})
include(${CMAKE_CURRENT_LIST_DIR}/check_output.cmake)
