# Builds the project again where and how people might, and runs its tests there: from a copy of the
# source in a folder whose path has a blank, an accent and apostrophes, or with another generator,
# building each configuration given. SETTINGS is an initial cache (cmake -C) with the settings of
# the build that runs the check, so the same kind of build is made; tests with a label that
# EXCLUDE_LABELS matches are left out (those that build afresh themselves). With DYNAMIC, the
# program must link dynamically, as a plain configuration does (packagers and valgrind expect it).
# Usage: cmake -DSOURCE_DIR=<project root> -DWORK_DIR=<scratch folder> -DGENERATOR=<generator>
#              [-DMAKE_PROGRAM=<program>] [-DSETTINGS=<initial cache>] [-DUNUSUAL_PATH=ON]
#              [-DCONFIGS=<config>,...] [-DDYNAMIC=ON] -DEXCLUDE_LABELS=<regex> -P build_elsewhere.cmake
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/check_support.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/copy_source.cmake)

fresh_scratch("${WORK_DIR}")
if(UNUSUAL_PATH)
    # Home folders with blanks, accents and apostrophes are common; every path must reach its tool
    # intact.
    set(copy "${WORK_DIR}/Projets été d'O'Brien/parent demo")
    copy_source_tree("${SOURCE_DIR}" "${copy}")
    set(SOURCE_DIR "${copy}")
endif()

set(build "${WORK_DIR}/build")
if(UNUSUAL_PATH)
    set(build "${SOURCE_DIR}/build")  # in the unusual folder too
endif()
set(options -G "${GENERATOR}")
if(MAKE_PROGRAM)
    list(APPEND options "-DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM}")
endif()
if(SETTINGS)
    list(APPEND options -C "${SETTINGS}")
endif()
run_checked(${CMAKE_COMMAND} -S "${SOURCE_DIR}" -B "${build}" ${options})
string(REPLACE "," ";" configs "${CONFIGS}")
if(NOT configs)
    set(configs "none")
endif()
foreach(config IN LISTS configs)
    set(config_options "")
    if(NOT config STREQUAL "none")
        set(config_options --config ${config})
    endif()
    run_checked(${CMAKE_COMMAND} --build "${build}" ${config_options})
    if(DYNAMIC)
        set(program "${build}/${config}/parent-demo")  # where a multi-config generator puts it
        if(NOT EXISTS "${program}")
            set(program "${build}/parent-demo")
        endif()
        run_checked(readelf --dynamic ${program})
        if(NOT output MATCHES "\\(NEEDED\\)")
            message(FATAL_ERROR "${program} of a plain ${config} configuration is not linked dynamically:\n${output}")
        endif()
    endif()
    string(REPLACE "--config" "-C" test_options "${config_options}")
    run_checked(${CMAKE_CTEST_COMMAND} --test-dir "${build}" ${test_options} --label-exclude "${EXCLUDE_LABELS}"
                --output-on-failure --no-tests=error)
    message("${output}")
endforeach()
