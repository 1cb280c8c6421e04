# Run by cpack after each generator and before the checksums (CPACK_POST_BUILD_SCRIPTS). CPack of
# CMake 3.x stores archive entries in the order the file system lists them, with the builder's user
# as their owner, a zip's times in the builder's time zone, and the .deb's own members with the
# builder's umask. Each package is re-packed from its own contents here, so that none of this
# reaches its bytes: entries sorted by name, owned by root, 755 for folders and programs and 644
# for the rest, every time the release date (SOURCE_DATE_EPOCH, which cpack-each-generator.cmake
# sets) in UTC.
cmake_minimum_required(VERSION 3.25)

function(run_in directory)
    execute_process(COMMAND ${ARGN} WORKING_DIRECTORY "${directory}" RESULT_VARIABLE status
                    ERROR_VARIABLE errors)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "re-packing failed (${status}): ${ARGN}\n${errors}")
    endif()
endfunction()

# The conventional modes, whatever the builder's umask made of them as the contents were unpacked.
function(set_conventional_modes contents)
    file(GLOB_RECURSE files LIST_DIRECTORIES true "${contents}/*")
    foreach(path IN LISTS files)
        if(IS_DIRECTORY "${path}" OR path MATCHES "/bin/[^/]+$")
            file(CHMOD "${path}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                             WORLD_READ WORLD_EXECUTE)
        else()
            file(CHMOD "${path}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
        endif()
    endforeach()
endfunction()

string(TIMESTAMP release_time "%Y-%m-%d %H:%M:%S UTC" UTC)  # from SOURCE_DATE_EPOCH
foreach(package IN LISTS CPACK_PACKAGE_FILES)
    set(contents "${package}.contents")
    file(REMOVE_RECURSE "${contents}")
    file(MAKE_DIRECTORY "${contents}")
    if(package MATCHES "[.]deb$")
        # Its data is already in order and owned by root; binutils' deterministic mode gives each of
        # its three members mode 644, owner 0 and time 0.
        run_in("${contents}" ar x "${package}")
        file(REMOVE "${package}")
        run_in("${contents}" ar rcD "${package}" debian-binary control.tar.gz data.tar.gz)
    elseif(package MATCHES "[.]tar[.]gz$")
        run_in("${contents}" tar -xzf "${package}")
        set_conventional_modes("${contents}")
        file(GLOB top RELATIVE "${contents}" "${contents}/*")
        run_in("${contents}" tar --create --file=- --sort=name --format=gnu --owner=0 --group=0 --numeric-owner
                             "--mtime=${release_time}" ${top}
               COMMAND gzip -9n OUTPUT_FILE "${package}")
    elseif(package MATCHES "[.]zip$")
        run_in("${contents}" ${CMAKE_COMMAND} -E tar xf "${package}")
        set_conventional_modes("${contents}")
        file(GLOB_RECURSE files RELATIVE "${contents}" "${contents}/*")  # sorted, files alone
        file(REMOVE "${package}")
        run_in("${contents}" ${CMAKE_COMMAND} -E env TZ=UTC
               ${CMAKE_COMMAND} -E tar cf "${package}" --format=zip "--mtime=${release_time}" -- ${files})
    endif()
    file(REMOVE_RECURSE "${contents}")
endforeach()
