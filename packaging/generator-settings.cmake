# CPack's settings that depend on the generator, read by cpack once for each
# (CPACK_PROJECT_CONFIG_FILE): the tools it needs, the release date for every time stamp, the files
# that only some packages carry, and the RPM's License and Provides, from what the static program
# embeds.

# Every time stamp in the packages is the release date, whatever the caller's SOURCE_DATE_EPOCH: it
# comes from the source already (CHANGELOG.md), as the reproducible-builds convention has it, and so
# a rebuild with the variable set still gives the published bytes.
set(ENV{SOURCE_DATE_EPOCH} ${CPACK_PARENT_DEMO_RELEASE_EPOCH})

# The packages carry the version the checkout had when CMake configured the build; an edit since
# then would make packages of other sources under that name (a release's, maybe).
execute_process(COMMAND ${CMAKE_COMMAND} -P ${CPACK_PARENT_DEMO_SOURCE_DIR}/cmake/release.cmake
                OUTPUT_VARIABLE now RESULT_VARIABLE status)
string(REGEX MATCH "^[^ ]+" now "${now}")
if(NOT status EQUAL 0 OR NOT now STREQUAL CPACK_PACKAGE_VERSION)
    message(FATAL_ERROR "the checkout is now ${now}, not ${CPACK_PACKAGE_VERSION} as when this build was configured: "
                        "configure it again (the package workflows do)")
endif()
# and the program was linked from that tree, not from an edit since undone
set(built "no build")
if(EXISTS "${CPACK_PARENT_DEMO_BUILT_VERSION}")
    file(STRINGS "${CPACK_PARENT_DEMO_BUILT_VERSION}" built LIMIT_COUNT 1)
endif()
if(NOT built STREQUAL CPACK_PACKAGE_VERSION)
    message(FATAL_ERROR "the program was built from the checkout as ${built}, not ${CPACK_PACKAGE_VERSION} as it now is: "
                        "build it again (the package workflows do)")
endif()

# Nothing of the caller's reaches how the packages are made: CMake's install mode (links in place of
# files), gzip's and tar's options, and rpm's macros in the home folder.
foreach(variable IN ITEMS CMAKE_INSTALL_MODE GZIP TAR_OPTIONS)
    unset(ENV{${variable}})
endforeach()
file(MAKE_DIRECTORY "${CPACK_PARENT_DEMO_HOME}")
set(ENV{HOME} "${CPACK_PARENT_DEMO_HOME}")

# What each generator and the normalising after it run, with the Debian package of each: a missing
# one stops the package step before that generator, naming what to install.
set(tools_of_DEB dpkg-deb:dpkg dpkg-shlibdeps:dpkg-dev file:file ar:binutils tar:tar gzip:gzip)
set(tools_of_RPM rpmbuild:rpm)
set(tools_of_TGZ tar:tar gzip:gzip)
set(tools_of_ZIP zip:zip)
set(missing "")
foreach(tool IN LISTS tools_of_${CPACK_GENERATOR})
    string(REPLACE ":" ";" tool "${tool}")
    list(GET tool 0 program)
    find_program(found_${program} ${program} NO_CACHE)
    if(NOT found_${program})
        list(GET tool 1 package)
        list(APPEND missing "${program} (apt-get install ${package})")
    endif()
endforeach()
if(missing)
    list(JOIN missing ", " missing)
    message(FATAL_ERROR "the ${CPACK_GENERATOR} package cannot be made without ${missing}")
endif()

include(${CMAKE_CURRENT_LIST_DIR}/rpm/staging-folder.cmake)

# A static program's packages name what it contains; without the list its build made, none is made.
# The list is read for every package; the RPM takes its License and Provides from the reading.
if(DEFINED CPACK_PARENT_DEMO_EMBEDDED_LIBRARIES)
    execute_process(COMMAND ${CPACK_PARENT_DEMO_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/embedded_libraries.py rpm-fields
                            ${CPACK_PARENT_DEMO_EMBEDDED_LIBRARIES}
                    OUTPUT_VARIABLE rpm_fields COMMAND_ERROR_IS_FATAL ANY)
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

# The RPM names each library copied into the static program, and its License tag adds their
# licences to our own part's, which its owner has yet to choose. An RPM without them would misstate
# its licence, so none is made.
if(CPACK_GENERATOR STREQUAL "RPM")
    if(NOT DEFINED CPACK_PARENT_DEMO_EMBEDDED_LIBRARIES)
        message(FATAL_ERROR "the program is not linked statically: the RPM cannot state its licence")
    endif()
    if(NOT rpm_fields MATCHES "^([^\n]+)\n([^\n]+)\n$")
        message(FATAL_ERROR "embedded_libraries.py gave no License and Provides: ${rpm_fields}")
    endif()
    set(CPACK_RPM_PACKAGE_LICENSE "${CMAKE_MATCH_1}")
    set(CPACK_RPM_PACKAGE_PROVIDES "${CMAKE_MATCH_2}")
endif()
