# The toolchain of every cross preset: the target named by PARENT_DEMO_TARGET (the preset's own
# name), built with Debian's cross compiler for it and run under its emulator, as cmake/targets.txt
# gives them.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES PARENT_DEMO_TARGET)
include(${CMAKE_CURRENT_LIST_DIR}/targets.cmake)
parent_demo_target(preset "${PARENT_DEMO_TARGET}" target)
if(NOT target_FOUND OR NOT target_emulator)
    message(FATAL_ERROR "PARENT_DEMO_TARGET is '${PARENT_DEMO_TARGET}', which cmake/targets.txt names as no cross target")
endif()
set(CMAKE_SYSTEM_NAME ${target_system})
set(CMAKE_SYSTEM_PROCESSOR ${target_processor})
set(CMAKE_CXX_COMPILER ${target_compiler})
set(CMAKE_CROSSCOMPILING_EMULATOR ${target_emulator})

# Libraries and headers come from the target's own root, programs from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${target_triplet})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
