# Checks that DOCUMENT gives, for each label of this build's checks, a ctest command that runs the
# checks of that label alone (ctest --preset <preset> -L <label>).
# Usage: cmake -DDOCUMENT=<HACKING.md> -DLABELS=<label>,... -P check_documented_labels.cmake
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
message("${DOCUMENT} gives the command of every label here: ${LABELS}")
