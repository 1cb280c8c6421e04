# What the check scripts share: the project's one rule for a missing tool, running a command that
# must succeed, and copying the source. CMakeLists.txt files include it for the pattern that marks a
# check skipped. Run as a script, it copies the source for the checks that build in a copy:
#   cmake -DCOPY_SOURCE_FROM=<project root> -DCOPY_SOURCE_TO=<folder> -P check_support.cmake

# What a skipped check prints; its test's SKIP_REGULAR_EXPRESSION.
set(PARENT_DEMO_SKIPPED "(^|\n)SKIPPED: ")

# skip_check(<check> <what it needs>): ends the calling script, reporting the check as skipped.
# Where PARENT_DEMO_STRICT_CHECKS is 1, as this project's own CI sets it, it fails the check
# instead: that CI is there to prove what the check proves. Anyone else's CI only sees the skip.
macro(skip_check check needs)
    if("$ENV{PARENT_DEMO_STRICT_CHECKS}" STREQUAL "1")
        message(FATAL_ERROR "PARENT_DEMO_STRICT_CHECKS is 1 and ${check} cannot run; it needs ${needs}")
    endif()
    message("SKIPPED: ${check} needs ${needs}")
    return()
endmacro()

# require_programs(<check> <program>...): skips the check when a program is not on PATH.
macro(require_programs check)
    set(missing_programs "")
    foreach(program IN ITEMS ${ARGN})
        find_program(found_program ${program} NO_CACHE)
        if(NOT found_program)
            list(APPEND missing_programs ${program})
        endif()
        unset(found_program)
    endforeach()
    if(missing_programs)
        list(JOIN missing_programs ", " missing_programs)
        skip_check("${check}" "${missing_programs}")
    endif()
endmacro()

# run_checked(<command>...): runs it, failing the check with its output when it fails; sets
# `output` to what it printed.
function(run_checked)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
    if(NOT status EQUAL 0)
        list(JOIN ARGN " " command_line)
        message(FATAL_ERROR "failed (${status}): ${command_line}\n${output}")
    endif()
    set(output "${output}" PARENT_SCOPE)
endfunction()

# copy_source_tree(<project root> <folder>): the folder made anew as a copy of the source, less the
# repository, every folder that holds a build tree at any depth (build/, out/build/<preset>/, ...:
# any with a CMakeCache.txt) and the one that holds the copy itself, so that nothing a user built or
# packaged there is taken along.
function(copy_source_tree from to)
    file(REMOVE_RECURSE "${to}")
    file(GLOB entries LIST_DIRECTORIES true "${from}/*" "${from}/.[!.]*")
    set(sources "")
    foreach(entry IN LISTS entries)
        string(FIND "${to}/" "${entry}/" holds_the_copy)
        if(entry MATCHES "/(build|\\.git)$" OR holds_the_copy EQUAL 0)
            continue()
        endif()
        if(IS_DIRECTORY "${entry}")
            file(GLOB_RECURSE build_trees "${entry}/*CMakeCache.txt")
            if(build_trees)
                continue()
            endif()
        endif()
        list(APPEND sources "${entry}")
    endforeach()
    file(COPY ${sources} DESTINATION "${to}")
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE AND DEFINED COPY_SOURCE_TO)
    copy_source_tree("${COPY_SOURCE_FROM}" "${COPY_SOURCE_TO}")
endif()
