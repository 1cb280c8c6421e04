# Read by cpack for each generator it runs (CPACK_PROJECT_CONFIG_FILE).

# Every time stamp in the packages is the release date, unless the caller names another.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
    set(ENV{SOURCE_DATE_EPOCH} ${CPACK_PARENT_DEMO_RELEASE_EPOCH})
endif()

if(CPACK_GENERATOR STREQUAL "DEB")
    set(CPACK_INSTALLED_DIRECTORIES ${CPACK_PARENT_DEMO_DEBIAN_TREE} .)
endif()
