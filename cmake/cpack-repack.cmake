# Run by cpack after each generator and before the checksums (CPACK_POST_BUILD_SCRIPTS). CPack of
# CMake 3.x lets the builder reach a package's bytes: it takes the staged files' modes as the umask
# made them, stores archive entries in the order the file system lists them with the builder as
# their owner, a zip's times in local time, and the .deb's own members with the umask's modes.
# So each archive is unpacked here and packed again by tools that take none of that: entries sorted
# by name and owned by root, 755 for folders and programs and 644 for the rest, every time the
# release date (SOURCE_DATE_EPOCH, which cpack-each-generator.cmake sets).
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

# The control fields that name what the static program contains, from the list its build made
# (embedded-libraries.cmake): Static-Built-Using every source package of its code, Built-Using those
# whose licence asks that the corresponding source stay available (the GPL family without the GCC
# Runtime Library Exception: glibc's LGPL).
function(embedded_library_fields variable)
    set(${variable} "" PARENT_SCOPE)
    if(NOT DEFINED CPACK_PARENT_DEMO_EMBEDDED_LIBRARIES)
        return()
    endif()
    file(STRINGS "${CPACK_PARENT_DEMO_EMBEDDED_LIBRARIES}" entries)
    set(static_built_using "")
    set(built_using "")
    foreach(entry IN LISTS entries)
        if(NOT entry MATCHES "^[^ ]+ [^ ]+ [^ ]+ [^ ]+ ([^ ]+) ([^ ]+) (.+)$")
            message(FATAL_ERROR "not a line of ${CPACK_PARENT_DEMO_EMBEDDED_LIBRARIES}: ${entry}")
        endif()
        set(relation "${CMAKE_MATCH_1} (= ${CMAKE_MATCH_2})")
        set(licence "${CMAKE_MATCH_3}")
        list(APPEND static_built_using "${relation}")
        if(licence MATCHES "(^| )L?GPL-" AND NOT licence MATCHES " WITH ")
            list(APPEND built_using "${relation}")
        endif()
    endforeach()
    if(NOT static_built_using)
        message(FATAL_ERROR "${CPACK_PARENT_DEMO_EMBEDDED_LIBRARIES} names no library")
    endif()
    list(REMOVE_DUPLICATES static_built_using)
    list(REMOVE_DUPLICATES built_using)
    list(JOIN static_built_using ", " static_built_using)
    set(fields "Static-Built-Using: ${static_built_using}\n")
    if(built_using)
        list(JOIN built_using ", " built_using)
        string(PREPEND fields "Built-Using: ${built_using}\n")
    endif()
    set(${variable} "${fields}" PARENT_SCOPE)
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
        embedded_library_fields(fields)
        if(fields)  # CPack has no variable for these fields: they join the control file here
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

# The folder keeps one version of each of its packages: one of another version, which an earlier
# build of the same target left there, goes, so that a name such as parent-demo_*_amd64.deb means
# the package just built.
# Only a version the build could have given (X.Y.Z or X.Y.Z+unreleased) counts as another version.
foreach(package IN LISTS CPACK_PACKAGE_FILES)
    get_filename_component(name "${package}" NAME)
    string(FIND "${name}" "${CPACK_PACKAGE_VERSION}" at)
    string(SUBSTRING "${name}" 0 ${at} before)
    string(LENGTH "${CPACK_PACKAGE_VERSION}" length)
    math(EXPR after_at "${at} + ${length}")
    string(SUBSTRING "${name}" ${after_at} -1 after)
    file(GLOB candidates "${CPACK_PACKAGE_DIRECTORY}/${before}*${after}" "${CPACK_PACKAGE_DIRECTORY}/${before}*${after}.sha256")
    string(REGEX REPLACE "[][.*+?^$()|\\]" "\\\\\\0" before "${before}")
    string(REGEX REPLACE "[][.*+?^$()|\\]" "\\\\\\0" after "${after}")
    list(FILTER candidates INCLUDE REGEX "/${before}[0-9]+\\.[0-9]+\\.[0-9]+(\\+unreleased)?${after}(\\.sha256)?$")
    list(REMOVE_ITEM candidates "${CPACK_PACKAGE_DIRECTORY}/${name}" "${CPACK_PACKAGE_DIRECTORY}/${name}.sha256")
    if(candidates)
        file(REMOVE ${candidates})
    endif()
endforeach()
