# Builds parent-demo as a subproject of tests/subproject, a parent with its own manual-page target,
# CPack generator and tests, and no GoogleTest. The program must build and run from the parent's
# tree, and the parent's packaging and tests must stay its own.
# The parent is configured with the generator (and make program) of the build that runs the check.
# Usage: cmake -DSOURCE_DIR=<project root> -DWORK_DIR=<scratch folder> -DGENERATOR=<generator>
#              [-DMAKE_PROGRAM=<make program>] -P check_subproject.cmake
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/check_support.cmake)

set(build "${WORK_DIR}/build")
set(generator_options -G "${GENERATOR}")
if(MAKE_PROGRAM)
    list(APPEND generator_options "-DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM}")
endif()
run_checked(${CMAKE_COMMAND} --fresh -S "${SOURCE_DIR}/tests/subproject" -B "${build}" ${generator_options}
            "-DPARENT_DEMO_SOURCE_DIR=${SOURCE_DIR}" -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON)
run_checked(${CMAKE_COMMAND} --build "${build}" --config Release)

# A multi-config generator puts the program in a folder named after the configuration.
set(PROGRAM "${build}/parent-demo/parent-demo")
if(NOT EXISTS "${PROGRAM}")
    set(PROGRAM "${build}/parent-demo/Release/parent-demo")
endif()
include(${CMAKE_CURRENT_LIST_DIR}/check_output.cmake)

file(STRINGS "${build}/CPackConfig.cmake" generator REGEX "^set\\(CPACK_GENERATOR ")
if(NOT generator STREQUAL "set(CPACK_GENERATOR \"ZIP\")")
    message(FATAL_ERROR "the parent's CPack generator was changed: ${generator}")
endif()

run_checked(${CMAKE_COMMAND} -E chdir "${build}" ${CMAKE_CTEST_COMMAND} -N)
if(NOT output MATCHES "Total Tests: 1\n" OR NOT output MATCHES "EmbeddingProjectOwnTest")
    message(FATAL_ERROR "the parent's ctest lists other tests than its own:\n${output}")
endif()
message("as a subproject: the program builds and runs; the parent's CPack and tests are its own")
