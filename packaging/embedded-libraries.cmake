# What the static program embeds: the libraries' definitions (embedded-libraries.json) and the list
# that the build writes after each link (list-embedded-libraries.cmake), whose format is defined
# here alone, one line per library, fields separated by single blanks:
#   <library> <version> <binary package> <its version> <source package> <its version> <SPDX licence expression>
# where a library's version is its binary package's without an epoch, Debian revision included.
# Whether a library's source goes into Built-Using is the definitions' to say, by library.
include_guard(GLOBAL)
set(PARENT_DEMO_EMBEDDED_LIBRARY_DEFINITIONS "${CMAKE_CURRENT_LIST_DIR}/embedded-libraries.json")

# parent_demo_embeddable_libraries(<system> <prefix>): the libraries linked on that system, in the
# order their patterns are tried: <prefix>_names, and <prefix>_files_<name>, <prefix>_licence_<name>,
# <prefix>_built_using_<name> (ON or OFF) for each.
function(parent_demo_embeddable_libraries system prefix)
    file(READ "${PARENT_DEMO_EMBEDDED_LIBRARY_DEFINITIONS}" json)
    string(JSON count LENGTH "${json}" libraries)
    math(EXPR last "${count} - 1")
    set(names "")
    foreach(index RANGE ${last})
        string(JSON systems GET "${json}" libraries ${index} systems)
        string(JSON system_count LENGTH "${systems}")
        math(EXPR last_system "${system_count} - 1")
        set(linked FALSE)
        foreach(system_index RANGE ${last_system})
            string(JSON one GET "${systems}" ${system_index})
            if(one STREQUAL system)
                set(linked TRUE)
            endif()
        endforeach()
        if(NOT linked)
            continue()
        endif()
        string(JSON name GET "${json}" libraries ${index} name)
        list(APPEND names "${name}")
        set(json_fields files licence built-using)
        set(variables files licence built_using)
        foreach(field variable IN ZIP_LISTS json_fields variables)
            string(JSON value GET "${json}" libraries ${index} ${field})  # a JSON boolean reads as ON or OFF
            set(${prefix}_${variable}_${name} "${value}" PARENT_SCOPE)
        endforeach()
    endforeach()
    set(${prefix}_names "${names}" PARENT_SCOPE)
endfunction()

# parent_demo_embedded_library_line(<variable> <library> <version> <binary package>
#                                   <its version> <source package> <its version> <licence>)
function(parent_demo_embedded_library_line variable)
    list(JOIN ARGN " " line)
    set(${variable} "${line}" PARENT_SCOPE)
endfunction()

# parent_demo_read_embedded_libraries(<list file> <prefix>): the list's lines as parallel lists,
# <prefix>_library, _version, _binary, _binary_version, _source, _source_version, _licence; fails
# on a line that is not a library's, or on an empty list.
function(parent_demo_read_embedded_libraries file prefix)
    set(fields library version binary binary_version source source_version licence)
    foreach(field IN LISTS fields)
        set(${field}s "")
    endforeach()
    if(NOT EXISTS "${file}")
        message(FATAL_ERROR "no list of the libraries the program embeds, ${file}: the build could not name "
                            "the libraries linked into the program (its warning says why)")
    endif()
    file(STRINGS "${file}" lines)
    foreach(line IN LISTS lines)
        if(NOT line MATCHES "^([^ ]+) ([^ ]+) ([^ ]+) ([^ ]+) ([^ ]+) ([^ ]+) ([^ ].*)$")
            message(FATAL_ERROR "not a library's line in ${file}: ${line}")
        endif()
        set(index 1)
        foreach(field IN LISTS fields)
            list(APPEND ${field}s "${CMAKE_MATCH_${index}}")
            math(EXPR index "${index} + 1")
        endforeach()
    endforeach()
    if(NOT librarys)
        message(FATAL_ERROR "${file} names no library")
    endif()
    foreach(field IN LISTS fields)
        set(${prefix}_${field} "${${field}s}" PARENT_SCOPE)
    endforeach()
endfunction()

# parent_demo_debian_fields(<list file> <system> <variable>): the Debian control fields that name
# what the program contains: Static-Built-Using every source package of its code, Built-Using those
# of the libraries whose definition asks for it.
function(parent_demo_debian_fields file system variable)
    parent_demo_read_embedded_libraries("${file}" embedded)
    parent_demo_embeddable_libraries("${system}" embeddable)
    set(static_built_using "")
    set(built_using "")
    foreach(library source source_version IN ZIP_LISTS embedded_library embedded_source embedded_source_version)
        set(relation "${source} (= ${source_version})")
        list(APPEND static_built_using "${relation}")
        if(embeddable_built_using_${library})
            list(APPEND built_using "${relation}")
        endif()
    endforeach()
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

# parent_demo_rpm_fields(<list file> <licence variable> <provides variable>): the RPM's License,
# our own part's (not chosen yet) and each embedded library's, each once; and its Provides, each
# library as RPM distributions name bundled code.
function(parent_demo_rpm_fields file licence_variable provides_variable)
    parent_demo_read_embedded_libraries("${file}" embedded)
    set(provides "")
    set(licences "")
    foreach(library version licence IN ZIP_LISTS embedded_library embedded_version embedded_licence)
        list(APPEND provides "bundled(${library}) = ${version}")
        if(licence MATCHES " OR ")  # AND binds more tightly than OR
            set(licence "(${licence})")
        endif()
        list(APPEND licences "${licence}")
    endforeach()
    list(REMOVE_DUPLICATES licences)
    list(JOIN provides ", " provides)
    list(JOIN licences " AND " licences)
    set(${licence_variable} "LicenseRef-parent-demo-licence-not-chosen-yet AND ${licences}" PARENT_SCOPE)
    set(${provides_variable} "${provides}" PARENT_SCOPE)
endfunction()
