# What CHANGELOG.md, the one place releases are written, says of this tree, as cmake/changelog.py
# reads it (it says how, and which changelogs it refuses):
#   PARENT_DEMO_RELEASE       the newest release, X.Y.Z (the project's version)
#   PARENT_DEMO_VERSION       the name the build carries: that release where the checkout's sources
#                             are the release's, else one that sorts after it and names the commit
#                             (X.Y.Z+N.gCOMMIT), so no build of other sources wears a release's name
#   PARENT_DEMO_RELEASE_DATE  the newest release's date, YYYY-MM-DD
#   PARENT_DEMO_RELEASE_EPOCH its midnight UTC in seconds: every time stamp in the packages
#   PARENT_DEMO_RELEASE_DEBIAN_TIME, PARENT_DEMO_RELEASE_RPM_DATE
#                             that midnight as Debian's changelog dates an entry, and that day as
#                             RPM's changelog does
#   PARENT_DEMO_CHANGES       the entries of the version the build carries, one line each in a single
#                             string: "- " starts an entry, two blanks continue it
#   PARENT_DEMO_PYTHON        the Python 3 that reads it, which runs the build's other scripts too
# Another changelog may be named (-DPARENT_DEMO_CHANGELOG=...), as the check of the reader does.
if(NOT DEFINED PARENT_DEMO_CHANGELOG)
    cmake_path(SET PARENT_DEMO_CHANGELOG NORMALIZE "${CMAKE_CURRENT_LIST_DIR}/../CHANGELOG.md")
endif()

function(parent_demo_read_release)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${PARENT_DEMO_CHANGELOG}")
    find_program(PARENT_DEMO_PYTHON python3 NO_CACHE)
    if(NOT PARENT_DEMO_PYTHON)
        message(FATAL_ERROR "Reading ${PARENT_DEMO_CHANGELOG} needs Python 3 (on Debian: apt-get install python3)")
    endif()
    set(PARENT_DEMO_PYTHON "${PARENT_DEMO_PYTHON}" PARENT_SCOPE)
    execute_process(COMMAND "${PARENT_DEMO_PYTHON}" "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/changelog.py" "${PARENT_DEMO_CHANGELOG}"
                    RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE errors)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "${errors}")
    endif()
    # The first line names the release, the next two date it for the packages' changelogs; the
    # entries follow.
    if(NOT output MATCHES "^([^ \n]+) ([^ \n]+) ([^ \n]+) ([0-9]+)\n([^\n]+)\n([^\n]+)\n")
        message(FATAL_ERROR "cmake/changelog.py gave no release: ${output}${errors}")
    endif()
    string(LENGTH "${CMAKE_MATCH_0}" head_length)
    string(SUBSTRING "${output}" ${head_length} -1 changes)
    set(PARENT_DEMO_RELEASE ${CMAKE_MATCH_1} PARENT_SCOPE)
    set(PARENT_DEMO_VERSION ${CMAKE_MATCH_2} PARENT_SCOPE)
    set(PARENT_DEMO_RELEASE_DATE ${CMAKE_MATCH_3} PARENT_SCOPE)
    set(PARENT_DEMO_RELEASE_EPOCH ${CMAKE_MATCH_4} PARENT_SCOPE)
    set(PARENT_DEMO_RELEASE_DEBIAN_TIME "${CMAKE_MATCH_5}" PARENT_SCOPE)
    set(PARENT_DEMO_RELEASE_RPM_DATE "${CMAKE_MATCH_6}" PARENT_SCOPE)
    set(PARENT_DEMO_CHANGES "${changes}" PARENT_SCOPE)
    # The version names the checkout's commit, so a commit, a checkout or a staged edit configures
    # again; an edit alone is seen when the packages are made (packaging/generator-settings.cmake).
    find_program(git git NO_CACHE)
    cmake_path(GET PARENT_DEMO_CHANGELOG PARENT_PATH project)
    if(git AND EXISTS "${project}/.git")
        execute_process(COMMAND "${git}" -C "${project}" rev-parse --path-format=absolute
                                --git-path logs/HEAD --git-path index
                        OUTPUT_VARIABLE git_files OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE status)
        if(status EQUAL 0)
            string(REPLACE "\n" ";" git_files "${git_files}")
            foreach(file IN LISTS git_files)
                if(EXISTS "${file}")
                    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${file}")
                endif()
            endforeach()
        endif()
    endif()
endfunction()
parent_demo_read_release()

# Run as a script (cmake -P cmake/release.cmake), it prints the version, the release date and its
# epoch, so that the checks name and date the packages exactly as the build does; with
# -DPARENT_DEMO_VERSION_FILE=<file>, it writes the version there instead, as each link of the
# program does, so that cpack knows which tree the program was built from.
if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
    if(DEFINED PARENT_DEMO_VERSION_FILE)
        file(WRITE "${PARENT_DEMO_VERSION_FILE}" "${PARENT_DEMO_VERSION}\n")
    else()
        execute_process(COMMAND ${CMAKE_COMMAND} -E echo "${PARENT_DEMO_VERSION} ${PARENT_DEMO_RELEASE_DATE} ${PARENT_DEMO_RELEASE_EPOCH}")
    endif()
endif()
