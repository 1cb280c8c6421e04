# Read by cpack for each generator it runs (CPACK_PROJECT_CONFIG_FILE).

# Every time stamp in the packages is the release date, whatever the caller's SOURCE_DATE_EPOCH: it
# comes from the source already (CHANGELOG.md), as the reproducible-builds convention has it, and so
# a rebuild with the variable set still gives the published bytes.
set(ENV{SOURCE_DATE_EPOCH} ${CPACK_PARENT_DEMO_RELEASE_EPOCH})

# A static program's packages name what it contains; without the list its build made, none is made.
if(DEFINED CPACK_PARENT_DEMO_EMBEDDED_LIBRARIES AND NOT EXISTS "${CPACK_PARENT_DEMO_EMBEDDED_LIBRARIES}")
    message(FATAL_ERROR "${CPACK_PARENT_DEMO_EMBEDDED_LIBRARIES} is missing: the build could not name the "
                        "libraries linked into the program (its warning says why), so no package can carry their notices")
endif()

if(CPACK_GENERATOR STREQUAL "DEB")
    set(CPACK_INSTALLED_DIRECTORIES ${CPACK_PARENT_DEMO_DEBIAN_TREE} .)
else()
    set(CPACK_INSTALLED_DIRECTORIES ${CPACK_PARENT_DEMO_FULL_LICENCE_TEXTS})
endif()
