# Checks what the documents and the presets say of the checks and the targets:
# - HACKING.md gives, for every label that a test preset runs, a ctest command that runs the checks
#   of that label alone (ctest --preset <preset> -L <label>); every such command names a test preset
#   that exists and selects at least one check in that preset's build, as ctest itself tells with
#   the preset's own filters (this build for its own preset; every other preset's build configured
#   and built afresh in WORK_DIR, whatever build runs the check); and, as the workflows that run
#   every check, exactly those that CI_SCRIPT runs;
# - the table of targets (cmake/targets.txt) stands in BUILDING.md as it is, and CMakePresets.json
#   has a cross preset and a package workflow for each of its targets, and no other, each
#   workflow's steps of its target's own preset.
# A preset whose compiler or C++ library this machine lacks cannot be verified: the check then
# reports itself skipped, or fails where PARENT_DEMO_STRICT_CHECKS is 1.
# Usage: cmake -DDOCUMENT=<HACKING.md> -DCI_SCRIPT=<.ci/run> -DSOURCE_DIR=<root> -DBUILD_DIR=<this build>
#              -DPRESET=<its configure preset> -DWORK_DIR=<scratch folder> -P check_documented_checks.cmake
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/check_support.cmake)
include(${SOURCE_DIR}/cmake/targets.cmake)

# The table of targets, as BUILDING.md shows it: each value in backticks, none as an empty cell.
set(expected_table "| preset | system | processor | GNU triplet | compiler | emulator | Debian | RPM | platform | link |\n|---|---|---|---|---|---|---|---|---|---|\n")
parent_demo_targets(every_preset)
set(expected_workflows "")
set(expected_cross_presets "")
foreach(preset IN LISTS every_preset)
    parent_demo_target(preset ${preset} row)
    set(cells "")
    foreach(column IN LISTS PARENT_DEMO_TARGET_COLUMNS)
        if(row_${column} STREQUAL "")
            list(APPEND cells "")
        else()
            list(APPEND cells "`${row_${column}}`")
        endif()
    endforeach()
    list(JOIN cells " | " cells)
    string(APPEND expected_table "| ${cells} |\n")
    parent_demo_target_workflow(${preset} workflow)
    list(APPEND expected_workflows ${workflow})
    if(NOT preset STREQUAL "release")
        list(APPEND expected_cross_presets ${preset})
    endif()
endforeach()
# The whole table, from its header to the first line that is no row: no row more, none less.
file(READ "${SOURCE_DIR}/BUILDING.md" building)
string(REGEX MATCH "\n\\| preset \\| system \\|[^\n]*\n(\\|[^\n]*\n)*" shown_table "${building}")
string(SUBSTRING "${shown_table}" 1 -1 shown_table)
if(NOT shown_table STREQUAL expected_table)
    message(FATAL_ERROR "BUILDING.md does not show the table of targets as cmake/targets.txt gives it:\n"
                        "${expected_table}\nbut:\n${shown_table}")
endif()
# CMakePresets.json, as Python reads it (read_presets.py): one line a preset.
run_checked(${CMAKE_CURRENT_LIST_DIR}/read_presets.py "${SOURCE_DIR}/CMakePresets.json")
string(REGEX MATCHALL "[^\n]+" presets "${output}")
set(found_workflows "")
set(found_cross_presets "")
set(test_presets "")
foreach(line IN LISTS presets)
    string(REPLACE " " ";" fields "${line}")
    list(POP_FRONT fields kind name)
    if(kind STREQUAL "package")
        list(APPEND found_workflows ${name})
        # Each step of a target's package workflow names the target's own preset.
        list(FIND expected_workflows ${name} target_index)
        if(NOT target_index EQUAL -1)
            list(GET every_preset ${target_index} target_preset)
            foreach(step_preset IN LISTS fields)
                if(NOT step_preset STREQUAL target_preset)
                    message(FATAL_ERROR "CMakePresets.json's workflow ${name} has a step of the preset "
                                        "${step_preset}, not of ${target_preset}")
                endif()
            endforeach()
        endif()
    elseif(kind STREQUAL "cross")
        list(APPEND found_cross_presets ${name})
    elseif(kind STREQUAL "test")
        list(APPEND test_presets ${name})
        set(configure_preset_of_${name} ${fields})
    endif()
endforeach()
if(NOT found_workflows STREQUAL expected_workflows OR NOT found_cross_presets STREQUAL expected_cross_presets)
    message(FATAL_ERROR "CMakePresets.json's package workflows (${found_workflows}) and cross presets "
                        "(${found_cross_presets}) are not those of cmake/targets.txt's targets, in its order: "
                        "${expected_workflows}; ${expected_cross_presets}")
endif()
file(READ "${DOCUMENT}" text)
# HACKING.md's loop runs CI's workflows, checked before the builds below take their minutes.
file(STRINGS "${CI_SCRIPT}" ci_workflows REGEX "^workflows=\\(")
if(NOT ci_workflows MATCHES "^workflows=\\(([^)]+)\\)")
    message(FATAL_ERROR "${CI_SCRIPT} names no workflows=(...)")
endif()
set(workflows "${CMAKE_MATCH_1}")
string(FIND "${text}" "for workflow in ${workflows}; do" found)
if(found EQUAL -1)
    message(FATAL_ERROR "${DOCUMENT} does not give the workflows CI runs: for workflow in ${workflows}; do")
endif()

# Each test preset's build where a copy of CMakePresets.json in WORK_DIR puts it, so that
# `ctest --preset` finds it there and writes its log there, never in the checkout's build/ (CMake
# before 3.30 reads a preset's binaryDir, where one exists, over --test-dir). This build stands for
# its own preset's through a CTestTestfile.cmake that lists its checks; the others are configured
# and built afresh, as their workflows leave them: GoogleTest lists its cases only once built.
fresh_scratch("${WORK_DIR}")
file(COPY "${SOURCE_DIR}/CMakePresets.json" DESTINATION "${WORK_DIR}")
set(unverifiable "")
foreach(name IN LISTS test_presets)
    set(configure_preset ${configure_preset_of_${name}})
    set(build "${WORK_DIR}/build/${configure_preset}")
    if(configure_preset STREQUAL PRESET)
        file(WRITE "${build}/CTestTestfile.cmake" "subdirs([==[${BUILD_DIR}]==])\n")
    else()
        if(NOT EXISTS "${build}/CMakeCache.txt")
            run_checked(${CMAKE_COMMAND} -S "${SOURCE_DIR}" --preset ${configure_preset} -B "${build}")
        endif()
        execute_process(COMMAND ${CMAKE_CTEST_COMMAND} -N -R "^Toolchain[.]" --test-dir "${build}"
                        OUTPUT_VARIABLE output)
        if(output MATCHES "Total Tests: [1-9]")
            list(APPEND unverifiable ${name})
        else()
            run_checked(${CMAKE_COMMAND} --build "${build}")  # nothing to do for a second test preset
        endif()
    endif()
endforeach()

# selected(<test preset> <label> <variable>): how many checks `ctest --preset <test preset> -L <label>`
# selects in that preset's build, ctest applying the preset's own label filters.
function(selected preset label variable)
    run_checked(${CMAKE_COMMAND} -E chdir "${WORK_DIR}" ${CMAKE_CTEST_COMMAND} --preset ${preset} -N -L "^${label}$")
    if(NOT output MATCHES "\nTotal Tests: ([0-9]+)")
        message(FATAL_ERROR "ctest --preset ${preset} lists no total:\n${output}")
    endif()
    set(${variable} ${CMAKE_MATCH_1} PARENT_SCOPE)
endfunction()

set(wrong "")
set(labels "")
foreach(preset IN LISTS test_presets)
    if(preset IN_LIST unverifiable)
        continue()
    endif()
    run_checked(${CMAKE_COMMAND} -E chdir "${WORK_DIR}" ${CMAKE_CTEST_COMMAND} --preset ${preset} --print-labels)
    string(REGEX MATCHALL "\n  [a-z0-9-]+" found "${output}")
    foreach(label IN LISTS found)
        string(STRIP "${label}" label)
        if(label MATCHES "^(project|release)$" OR label IN_LIST labels)
            continue()
        endif()
        selected(${preset} ${label} count)
        if(count GREATER 0)  # the preset runs it
            list(APPEND labels ${label})
            if(NOT text MATCHES "ctest --preset [a-z0-9-]+ -L ${label}[` ]")
                list(APPEND wrong "no `ctest --preset <preset> -L ${label}`, though the ${preset} preset runs that label")
            endif()
        endif()
    endforeach()
endforeach()

string(REGEX MATCHALL "ctest --preset [a-z0-9-]+ -L [a-z0-9-]+" commands "${text}")
list(REMOVE_DUPLICATES commands)
set(run_count 0)
foreach(command IN LISTS commands)
    string(REGEX MATCH "--preset ([a-z0-9-]+) -L ([a-z0-9-]+)" _ "${command}")
    set(preset ${CMAKE_MATCH_1})
    set(label ${CMAKE_MATCH_2})
    if(NOT preset IN_LIST test_presets)
        list(APPEND wrong "${command}: there is no test preset ${preset}")
    elseif(NOT preset IN_LIST unverifiable)
        selected(${preset} ${label} count)
        if(count EQUAL 0)
            list(APPEND wrong "${command}: runs no check in the ${preset} preset's build")
        endif()
        math(EXPR run_count "${run_count} + 1")
    endif()
endforeach()
if(wrong)
    list(JOIN wrong "\n" wrong)
    message(FATAL_ERROR "${DOCUMENT} does not give the commands that run each label:\n${wrong}")
endif()

list(JOIN labels ", " labels)
message("BUILDING.md shows the table of targets, and CMakePresets.json has its presets and workflows; "
        "${DOCUMENT} gives a command for every label the test presets run (${labels}); each of its "
        "${run_count} commands selects a check in its preset's build; CI's workflows (${workflows})")
if(unverifiable)
    list(JOIN unverifiable ", " unverifiable)
    skip_check("the check of ${DOCUMENT}'s commands of ${unverifiable}" "the compiler or C++ library of those presets")
endif()
