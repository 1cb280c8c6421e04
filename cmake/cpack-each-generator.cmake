# Read by cpack for each generator it runs (CPACK_PROJECT_CONFIG_FILE).

# Every time stamp in the packages is the release date, whatever the caller's SOURCE_DATE_EPOCH: it
# comes from the source already (CHANGELOG.md), as the reproducible-builds convention has it, and so
# a rebuild with the variable set still gives the published bytes.
set(ENV{SOURCE_DATE_EPOCH} ${CPACK_PARENT_DEMO_RELEASE_EPOCH})

# Where the RPM was made outside the package folder (below), the generator that follows it removes
# that folder, once CPack has copied the RPM out.
set(rpm_staging_note "${CPACK_PACKAGE_DIRECTORY}/_CPack_Packages/rpm-staging-folder")
if(EXISTS "${rpm_staging_note}")
    file(READ "${rpm_staging_note}" staging)
    file(REMOVE_RECURSE "${staging}" "${rpm_staging_note}")
endif()

# A static program's packages name what it contains; without the list its build made, none is made.
if(DEFINED CPACK_PARENT_DEMO_EMBEDDED_LIBRARIES AND NOT EXISTS "${CPACK_PARENT_DEMO_EMBEDDED_LIBRARIES}")
    message(FATAL_ERROR "${CPACK_PARENT_DEMO_EMBEDDED_LIBRARIES} is missing: the build could not name the "
                        "libraries linked into the program (its warning says why), so no package can carry their notices")
endif()

if(CPACK_GENERATOR STREQUAL "DEB")
    set(CPACK_INSTALLED_DIRECTORIES ${CPACK_PARENT_DEMO_DEBIAN_TREE} .)
elseif(CPACK_PARENT_DEMO_FULL_LICENCE_TEXTS)
    # The systems of the other packages have no /usr/share/common-licenses: the full texts go beside
    # the notices. An RPM installs under /usr, which CPack does not add to these folders.
    list(GET CPACK_PARENT_DEMO_FULL_LICENCE_TEXTS 0 texts)
    list(GET CPACK_PARENT_DEMO_FULL_LICENCE_TEXTS 1 destination)
    if(CPACK_GENERATOR STREQUAL "RPM")
        set(destination usr/${destination})
    endif()
    set(CPACK_INSTALLED_DIRECTORIES ${texts} ${destination})
endif()

# The RPM names each library copied into the static program, as RPM distributions name bundled code,
# and its License tag adds their licences to our own part's, which its owner has yet to choose. An
# RPM without them would misstate its licence, so none is made.
if(CPACK_GENERATOR STREQUAL "RPM")
    # rpmbuild cannot work in a folder whose path has a blank, and CPack refuses one. The RPM is then
    # made in a private folder that mktemp makes in the system's temporary one (TMPDIR), and CPack
    # copies it beside the other packages; the generator after RPM removes that folder (with the RPM
    # generator alone, the next cpack run in this package folder does).
    if(CPACK_PACKAGE_DIRECTORY MATCHES " ")
        set(temporary_folder /tmp)
        if(DEFINED ENV{TMPDIR})
            set(temporary_folder "$ENV{TMPDIR}")
        endif()
        execute_process(COMMAND mktemp -d "${temporary_folder}/parent-demo-rpm.XXXXXXXXXX"
                        RESULT_VARIABLE status OUTPUT_VARIABLE staging OUTPUT_STRIP_TRAILING_WHITESPACE)
        if(NOT status EQUAL 0 OR staging MATCHES " ")
            message(FATAL_ERROR "the RPM needs a temporary folder without a blank in its path (TMPDIR): "
                                "mktemp gave '${staging}' (${status})")
        endif()
        file(WRITE "${rpm_staging_note}" "${staging}")
        set(CPACK_TOPLEVEL_DIRECTORY "${staging}")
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
