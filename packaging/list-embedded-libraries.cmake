# Run after the static program's link: names, from the linker's map and dpkg's database, every
# library whose code the link copied into the program, and gathers the notices that their licences
# ask to ship with it. The one source of truth for what the program embeds: the Debian fields, the
# notices and the package checks all derive from LIST.
#   cmake -DMAP=<linker map> -DBUILD_DIR=<build tree> -DSYSTEM=<CMAKE_SYSTEM_NAME> -DLIST=<file>
#         -DNOTICES=<folder> -DFULL_TEXTS=<folder> -P list-embedded-libraries.cmake
# LIST gets one line per library, in the format embedded-libraries.cmake defines.
# NOTICES gets NOTICE.txt and each source package's Debian copyright file (copyright-<source>.txt);
# FULL_TEXTS gets common-licenses/<name>, the full texts those files point to, for the packages
# that go to systems without /usr/share/common-licenses.
# Without dpkg, or with a toolchain that no Debian package holds, it warns and writes nothing: the
# program still builds for local use, and cpack refuses to package it (generator-settings.cmake).
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/embedded-libraries.cmake)

file(REMOVE "${LIST}")  # nothing an earlier build named may outlive a failure
file(REMOVE_RECURSE "${NOTICES}" "${FULL_TEXTS}")

macro(give_up reason)
    file(REMOVE_RECURSE "${NOTICES}" "${FULL_TEXTS}" "${LIST}.new")
    message(WARNING "The libraries linked into the program cannot be named: ${reason}. It runs, but "
                    "cpack will not package it.")
    return()
endmacro()

# Which library each file of the toolchain belongs to, by its name (embedded-libraries.json).
parent_demo_embeddable_libraries("${SYSTEM}" embeddable)

# What the link used: the objects it loaded whole (crt1.o and the like) and the archive members it
# pulled in. The program's own objects are the build's, named relative to it or inside it.
file(STRINGS "${MAP}" map_lines REGEX "^(LOAD /.*[.]o$|/[^(]*[.]a[(])")
set(used_files "")
foreach(line IN LISTS map_lines)
    if(line MATCHES "^LOAD (.*)$" OR line MATCHES "^([^(]*)[(]")
        file(REAL_PATH "${CMAKE_MATCH_1}" path)
        cmake_path(IS_PREFIX BUILD_DIR "${path}" NORMALIZE in_build_tree)
        if(NOT in_build_tree)
            list(APPEND used_files "${path}")
        endif()
    endif()
endforeach()
list(REMOVE_DUPLICATES used_files)
if(NOT used_files)
    message(FATAL_ERROR "${MAP} names no library that the link used")
endif()

find_program(dpkg_query dpkg-query NO_CACHE)
if(NOT dpkg_query)
    give_up("there is no dpkg-query to ask which package holds each")
endif()
execute_process(COMMAND ${dpkg_query} --search ${used_files} OUTPUT_VARIABLE owners ERROR_VARIABLE errors
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    give_up("no Debian package holds some of the toolchain's files: ${errors}")
endif()

set(entries "")
set(sources "")  # each source package once, with a binary package that ships its copyright file
string(REPLACE "\n" ";" owners "${owners}")
foreach(owner IN LISTS owners)
    if(NOT owner MATCHES "^([^ :,]+(:[a-z0-9-]+)?): (/.*)$")
        continue()  # a diversion's note, or the last empty line
    endif()
    set(package "${CMAKE_MATCH_1}")
    get_filename_component(name "${CMAKE_MATCH_3}" NAME)
    set(library "")
    foreach(candidate IN LISTS embeddable_names)
        if(name MATCHES "${embeddable_files_${candidate}}")
            set(library "${candidate}")
            break()
        endif()
    endforeach()
    if(library STREQUAL "")
        message(FATAL_ERROR "the link used ${CMAKE_MATCH_3} (${package}), which ${PARENT_DEMO_EMBEDDED_LIBRARY_DEFINITIONS} "
                            "does not attribute to a library: add it there")
    endif()
    execute_process(COMMAND ${dpkg_query} --show "--showformat=\${Package} \${Version} \${source:Package} \${source:Version}"
                            "${package}"
                    OUTPUT_VARIABLE fields RESULT_VARIABLE status)
    # A library's version is its package's, Debian revision included, which tells a security update
    # (2.36-9+deb12u15) from the release's first build (2.36-8cross1); an epoch says nothing more.
    if(NOT status EQUAL 0 OR NOT fields MATCHES "^([^ ]+) (([0-9]+:)?(.+-[^-]+)) ([^ ]+) ([^ ]+)$")
        message(FATAL_ERROR "dpkg-query cannot describe ${package}: ${fields}")
    endif()
    set(binary "${CMAKE_MATCH_1}")
    set(source "${CMAKE_MATCH_5}")
    parent_demo_embedded_library_line(entry "${library}" "${CMAKE_MATCH_4}" "${binary}" "${CMAKE_MATCH_2}" "${source}"
                                      "${CMAKE_MATCH_6}" "${embeddable_licence_${library}}")
    list(APPEND entries "${entry}")
    if(NOT "${source}" IN_LIST sources)
        list(APPEND sources "${source}")
        set(copyright_of_${source} "/usr/share/doc/${binary}/copyright")
    endif()
endforeach()
list(REMOVE_DUPLICATES entries)
list(SORT entries)

# The notices: each source package's copyright file as Debian ships it, the full texts it points to,
# and a short notice naming each library, its version, its source and how to relink.
list(JOIN entries "\n" list_text)
file(WRITE "${LIST}.new" "${list_text}\n")
parent_demo_read_embedded_libraries("${LIST}.new" embedded)
set(listing "")
foreach(library version source source_version licence IN ZIP_LISTS embedded_library embedded_version
        embedded_source embedded_source_version embedded_licence)
    string(APPEND listing "  ${library} ${version} (${licence})\n"
                          "    from Debian's source package ${source}, version ${source_version}:\n"
                          "    copyright-${source}.txt\n")
endforeach()
file(MAKE_DIRECTORY "${NOTICES}" "${FULL_TEXTS}/common-licenses")
foreach(source IN LISTS sources)
    file(REAL_PATH "${copyright_of_${source}}" copyright)
    if(NOT EXISTS "${copyright}")
        give_up("${copyright_of_${source}} is missing")
    endif()
    file(COPY_FILE "${copyright}" "${NOTICES}/copyright-${source}.txt")
    file(READ "${copyright}" text)
    string(REGEX MATCHALL "/usr/share/common-licenses/[A-Za-z0-9.+_-]*[A-Za-z0-9+]" references "${text}")
    foreach(reference IN LISTS references)
        file(REAL_PATH "${reference}" full_text)  # GPL is GPL-3, and so on
        if(NOT EXISTS "${full_text}")
            give_up("${reference}, which ${copyright} names, is missing")
        endif()
        get_filename_component(name "${full_text}" NAME)
        file(COPY_FILE "${full_text}" "${FULL_TEXTS}/common-licenses/${name}")
    endforeach()
endforeach()
file(WRITE "${NOTICES}/NOTICE.txt"
"The parent-demo program is linked statically: it contains these libraries, built by Debian.

${listing}
Their copyright and licence terms are in the copyright files named above, beside this notice, as
Debian ships them. Where one points to /usr/share/common-licenses/<name>, a Debian system has the
full text there; other packages of parent-demo carry it beside this notice, in common-licenses/.
The GCC Runtime Library Exception is in the copyright file of GCC's source package.

Debian's archive keeps the source of each library at the version named above (apt-get source
<package>=<version>, or https://snapshot.debian.org/package/<package>/<version>/). parent-demo's
own source is its repository: to relink the program with a changed library, install that library
in place of Debian's and build the program from the source (cmake --workflow --preset package).
")
file(RENAME "${LIST}.new" "${LIST}")  # only once the notices are whole
