# A copy of the source for the checks that build in one, leaving the user's own build folders alone.
# Included for copy_source_tree(), or run as a script:
#   cmake -DFROM=<project root> -DTO=<folder> -P copy_source.cmake
# copy_source_tree(<project root> <folder>): the folder made anew as a copy of the source with its
# repository, from which the build names its version as this checkout's is named, less every folder that holds a build tree at any depth (build/, out/build/<preset>/, ...:
# any with a CMakeCache.txt) and the one that holds the copy itself, so that nothing a user built or
# packaged there is taken along.
include(${CMAKE_CURRENT_LIST_DIR}/check_support.cmake)  # fresh_scratch

function(copy_source_tree from to)
    fresh_scratch("${to}")
    file(GLOB entries LIST_DIRECTORIES true "${from}/*" "${from}/.[!.]*")
    set(sources "")
    foreach(entry IN LISTS entries)
        string(FIND "${to}/" "${entry}/" holds_the_copy)
        if(entry MATCHES "/build$" OR holds_the_copy EQUAL 0)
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

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
    copy_source_tree("${FROM}" "${TO}")
endif()
