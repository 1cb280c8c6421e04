# Checks that DOCUMENT gives, for each label of this build's checks, a ctest command that runs the
# checks of that label alone (ctest --preset <preset> -L <label>), and, as the workflows that run
# every check, exactly those that CI_SCRIPT runs.
# Usage: cmake -DDOCUMENT=<HACKING.md> -DLABELS=<label>,... -DCI_SCRIPT=<.ci/run>
#              -P check_documented_checks.cmake
cmake_minimum_required(VERSION 3.25)
file(READ "${DOCUMENT}" text)
string(REPLACE "," ";" labels "${LABELS}")
set(undocumented "")
foreach(label IN LISTS labels)
    if(NOT text MATCHES "ctest --preset [a-z0-9-]+ -L ${label}[` ]")
        list(APPEND undocumented ${label})
    endif()
endforeach()
if(undocumented)
    list(JOIN undocumented ", " undocumented)
    message(FATAL_ERROR "${DOCUMENT} gives no `ctest --preset <preset> -L <label>` for: ${undocumented}")
endif()

file(STRINGS "${CI_SCRIPT}" ci_workflows REGEX "^workflows=\\(")
if(NOT ci_workflows MATCHES "^workflows=\\(([^)]+)\\)")
    message(FATAL_ERROR "${CI_SCRIPT} names no workflows=(...)")
endif()
set(workflows "${CMAKE_MATCH_1}")
string(FIND "${text}" "for workflow in ${workflows}; do" found)
if(found EQUAL -1)
    message(FATAL_ERROR "${DOCUMENT} does not give the workflows CI runs: for workflow in ${workflows}; do")
endif()
message("${DOCUMENT} gives the command of every label here (${LABELS}) and CI's workflows (${workflows})")
