# Run by cpack after each generator and before the checksums (CPACK_POST_BUILD_SCRIPTS). CPack of
# CMake 3.x lets the builder reach a package's bytes: it takes the staged files' modes as the umask
# made them, stores archive entries in the order the file system lists them with the builder as
# their owner, a zip's times in local time, and the .deb's own members with the umask's modes.
# So each archive is unpacked here and packed again by tools that take none of that: entries sorted
# by name and owned by root, 755 for folders and programs and 644 for the rest, every time the
# release date (SOURCE_DATE_EPOCH, which generator-settings.cmake sets). The Debian package's control
# file gains here the fields that name what the static program contains, for which CPack has no
# variable.
cmake_minimum_required(VERSION 3.25)

# run_in(<directory> <command>... [COMMAND <command>...]...): fails on any command's failure, each
# stage of a pipeline included, not only the last (execute_process reports only that one).
function(run_in directory)
    execute_process(COMMAND ${ARGN} WORKING_DIRECTORY "${directory}" RESULTS_VARIABLE statuses
                    ERROR_VARIABLE errors)
    foreach(status IN LISTS statuses)
        if(NOT status EQUAL 0)
            file(REMOVE "${package}")  # CPack would still copy what is left of it beside the others
            string(REPLACE ";" " " command "${ARGN}")
            message(FATAL_ERROR "re-packing failed (${statuses}): ${command}\n${errors}")
        endif()
    endforeach()
endfunction()

function(unpack archive contents)  # with the conventional modes and the release date
    file(REMOVE_RECURSE "${contents}")
    file(MAKE_DIRECTORY "${contents}")
    run_in("${contents}" ${CMAKE_COMMAND} -E tar xf "${archive}")
    file(GLOB_RECURSE paths LIST_DIRECTORIES true "${contents}/*")
    list(APPEND paths "${contents}")  # the .deb's data holds it as "./"
    foreach(path IN LISTS paths)
        if(IS_DIRECTORY "${path}" OR path MATCHES "/bin/[^/]+$")
            file(CHMOD "${path}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                             WORLD_READ WORLD_EXECUTE)
        else()
            file(CHMOD "${path}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
        endif()
    endforeach()
    run_in("${contents}" touch "--date=@$ENV{SOURCE_DATE_EPOCH}" ${paths})
endfunction()

function(pack_tar_gz archive contents entry)  # entry...: GNU tar's reproducible form; gzip without name or time
    run_in("${contents}" tar --create --file=- --sort=name --format=gnu --owner=0 --group=0 --numeric-owner
                         "${entry}" ${ARGN}
           COMMAND gzip -9n OUTPUT_FILE "${archive}")
endfunction()

foreach(package IN LISTS CPACK_PACKAGE_FILES)
    set(contents "${package}.contents")
    if(package MATCHES "[.]deb$")
        # The control files too: CPack names their owner and stores them in the file system's order.
        # Binutils' deterministic mode then gives each of the package's three members mode 644,
        # owner 0 and time 0.
        file(REMOVE_RECURSE "${contents}")
        file(MAKE_DIRECTORY "${contents}")
        run_in("${contents}" ar x "${package}")
        unpack("${contents}/control.tar.gz" "${contents}/control")
        if(DEFINED CPACK_PARENT_DEMO_EMBEDDED_LIBRARIES)  # CPack has no variable for these fields
            execute_process(COMMAND ${CPACK_PARENT_DEMO_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/embedded_libraries.py debian-fields
                                    ${CPACK_PARENT_DEMO_EMBEDDED_LIBRARIES} ${CPACK_PARENT_DEMO_SYSTEM}
                            OUTPUT_VARIABLE fields COMMAND_ERROR_IS_FATAL ANY)
            file(READ "${contents}/control/control" control)
            string(STRIP "${control}" control)  # CPack ends it with an empty line, which would end the paragraph
            string(APPEND control "\n")
            file(WRITE "${contents}/control/control" "${control}${fields}")
            run_in("${contents}/control" touch "--date=@$ENV{SOURCE_DATE_EPOCH}" control)
        endif()
        unpack("${contents}/data.tar.gz" "${contents}/data")
        foreach(member IN ITEMS control data)
            pack_tar_gz("${contents}/${member}.tar.gz" "${contents}/${member}" .)
        endforeach()
        file(REMOVE "${package}")
        run_in("${contents}" ar rcD "${package}" debian-binary control.tar.gz data.tar.gz)
    elseif(package MATCHES "[.]tar[.]gz$")
        unpack("${package}" "${contents}")
        file(GLOB top RELATIVE "${contents}" "${contents}/*")
        pack_tar_gz("${package}" "${contents}" "${top}")
    elseif(package MATCHES "[.]zip$")
        # Info-ZIP without its extra fields (owner, and times the system keeps), in UTC
        unpack("${package}" "${contents}")
        file(GLOB_RECURSE files RELATIVE "${contents}" "${contents}/*")  # sorted, files alone
        file(REMOVE "${package}")
        run_in("${contents}" ${CMAKE_COMMAND} -E env TZ=UTC zip --quiet -X -D -9 "${package}" ${files})
    endif()
    file(REMOVE_RECURSE "${contents}")
endforeach()
