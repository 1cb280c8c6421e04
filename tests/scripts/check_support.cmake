# What the check scripts share: the project's one rule for a missing tool, and running a command
# that must succeed. CMakeLists.txt files include it for the pattern that marks a check skipped.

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

# fresh_scratch(<folder>): the folder emptied and marked as a check's. One that holds files without
# the mark is someone's: the check fails and deletes nothing in it (scratch.py does the same).
function(fresh_scratch folder)
    if(IS_SYMLINK "${folder}" OR (EXISTS "${folder}" AND NOT IS_DIRECTORY "${folder}"))
        message(FATAL_ERROR "${folder} is not a folder; a check's scratch folder must be one")
    endif()
    file(GLOB entries LIST_DIRECTORIES true "${folder}/*" "${folder}/.*")
    set(mark "${folder}/.parent-demo-scratch")
    if(entries AND (NOT EXISTS "${mark}" OR IS_DIRECTORY "${mark}" OR IS_SYMLINK "${mark}"))
        message(FATAL_ERROR "${folder} holds files and no check made it (no .parent-demo-scratch in it); "
                            "it deletes nothing there: name a new or empty folder")
    endif()
    file(REMOVE_RECURSE "${folder}")
    file(MAKE_DIRECTORY "${folder}")
    file(WRITE "${folder}/.parent-demo-scratch" "A check's scratch folder: each run of it empties it.\n")
endfunction()
