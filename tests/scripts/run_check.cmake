# Runs one check's command after making sure that the programs it needs are on PATH: without one,
# the check reports itself skipped, or fails where PARENT_DEMO_STRICT_CHECKS is 1
# (check_support.cmake). What the command prints is the check's output; its failure, the check's.
# With MISSING, what the check needs is known to be missing, and there is no command to run. With
# SKIP_STATUS, the command exiting with that status says it could not tell: the check is skipped,
# whatever the strictness, and the command's output says why.
# Usage: cmake -DCHECK=<name> [-DNEEDS=<program>,...] [-DSKIP_STATUS=<status>] -P run_check.cmake -- <command> [<argument>...]
#        cmake -DCHECK=<name> -DMISSING=<what> -P run_check.cmake
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/check_support.cmake)

if(DEFINED MISSING)
    skip_check("${CHECK}" "${MISSING}")
endif()
string(REPLACE "," ";" needs "${NEEDS}")
require_programs("${CHECK}" ${needs})

set(command "")
set(in_command FALSE)
math(EXPR last "${CMAKE_ARGC} - 1")
foreach(index RANGE ${last})
    if(in_command)
        list(APPEND command "${CMAKE_ARGV${index}}")
    elseif(CMAKE_ARGV${index} STREQUAL "--")
        set(in_command TRUE)
    endif()
endforeach()
if(NOT command)
    message(FATAL_ERROR "usage: cmake -DCHECK=<name> [-DNEEDS=<program>,...] -P ${CMAKE_CURRENT_LIST_FILE} -- <command>...")
endif()
execute_process(COMMAND ${command} RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(DEFINED SKIP_STATUS AND status EQUAL SKIP_STATUS)
    message("${output}SKIPPED: ${CHECK} could not tell (status ${status})")
    return()
endif()
if(NOT status EQUAL 0)
    # A part of the check that skipped itself must not make the failure of the rest read as a skip.
    string(REGEX REPLACE "${PARENT_DEMO_SKIPPED}" "\\1skipped: " output "${output}")
    list(JOIN command " " command_line)
    message(FATAL_ERROR "${output}\n${CHECK} failed (${status}): ${command_line}")
endif()
message("${output}")
