# Read by cpack for each generator it runs (CPACK_PROJECT_CONFIG_FILE).

# Every time stamp in the packages is the release date, unless the caller names another.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
    set(ENV{SOURCE_DATE_EPOCH} ${CPACK_PARENT_DEMO_RELEASE_EPOCH})
endif()

if(CPACK_GENERATOR STREQUAL "DEB")
    set(CPACK_INSTALLED_DIRECTORIES ${CPACK_PARENT_DEMO_DEBIAN_TREE} .)
endif()

# The RPM names each library copied into the static program, as RPM distributions name bundled code,
# and its License tag adds their licences to our own part's, which its owner has yet to choose. An
# RPM without them would misstate its licence, so none is made.
if(CPACK_GENERATOR STREQUAL "RPM")
    # rpmbuild cannot work in a folder whose path has a blank, and CPack refuses one. The RPM is then
    # made in a folder of the system's temporary one named after the package folder, which each run
    # empties first, and CPack copies it beside the other packages.
    if(CPACK_PACKAGE_DIRECTORY MATCHES " ")
        set(temporary_folder /tmp)
        if(DEFINED ENV{TMPDIR})
            set(temporary_folder "$ENV{TMPDIR}")
        endif()
        string(SHA256 package_folder_key "${CPACK_PACKAGE_DIRECTORY}")
        string(SUBSTRING ${package_folder_key} 0 16 package_folder_key)
        set(CPACK_TOPLEVEL_DIRECTORY "${temporary_folder}/parent-demo-rpm-${package_folder_key}")
        if(CPACK_TOPLEVEL_DIRECTORY MATCHES " ")
            message(FATAL_ERROR "the package folder and the temporary folder (TMPDIR) both have a blank in their "
                                "path, which rpmbuild cannot work in: ${CPACK_TOPLEVEL_DIRECTORY}")
        endif()
        set(CPACK_TEMPORARY_DIRECTORY "${CPACK_TOPLEVEL_DIRECTORY}/${CPACK_PACKAGE_FILE_NAME}")
        set(CPACK_TEMPORARY_INSTALL_DIRECTORY "${CPACK_TEMPORARY_DIRECTORY}")
    endif()

    if(NOT EXISTS "${CPACK_PARENT_DEMO_EMBEDDED_LIBRARIES}")
        message(FATAL_ERROR "no list of the libraries the program embeds, ${CPACK_PARENT_DEMO_EMBEDDED_LIBRARIES}: "
                            "the RPM cannot state its licence")
    endif()
    file(STRINGS "${CPACK_PARENT_DEMO_EMBEDDED_LIBRARIES}" libraries)
    set(provides "")
    set(licenses "")
    foreach(library IN LISTS libraries)
        # <library> <upstream version> <binary package> <its version> <source package> <its version>
        # <SPDX licence expression>
        if(NOT library MATCHES "^([^ ]+) ([^ ]+) [^ ]+ [^ ]+ [^ ]+ [^ ]+ ([^ ].*)$")
            message(FATAL_ERROR "not a library's line in ${CPACK_PARENT_DEMO_EMBEDDED_LIBRARIES}: ${library}")
        endif()
        list(APPEND provides "bundled(${CMAKE_MATCH_1}) = ${CMAKE_MATCH_2}")
        set(license "${CMAKE_MATCH_3}")
        if(license MATCHES " OR ")  # AND binds more tightly than OR
            set(license "(${license})")
        endif()
        list(APPEND licenses "${license}")
    endforeach()
    if(NOT provides)
        message(FATAL_ERROR "${CPACK_PARENT_DEMO_EMBEDDED_LIBRARIES} names no library")
    endif()
    list(REMOVE_DUPLICATES licenses)
    list(JOIN provides ", " CPACK_RPM_PACKAGE_PROVIDES)
    list(JOIN licenses " AND " licenses)
    set(CPACK_RPM_PACKAGE_LICENSE "LicenseRef-parent-demo-licence-not-chosen-yet AND ${licenses}")
endif()
