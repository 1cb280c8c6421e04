# Run by cpack after each generator, once its archives are normalised (CPACK_POST_BUILD_SCRIPTS):
# beside each package, <package>.cdx.json, its software bill of materials (CycloneDX), made from the
# list of what the static program embeds, as the Debian and RPM fields and the notices are. A build
# that is not static makes none, and no earlier build's may stay beside its package.
cmake_minimum_required(VERSION 3.25)
foreach(package IN LISTS CPACK_PACKAGE_FILES)
    get_filename_component(name "${package}" NAME)
    set(bill "${CPACK_PACKAGE_DIRECTORY}/${name}.cdx.json")
    file(REMOVE "${bill}")
    if(NOT DEFINED CPACK_PARENT_DEMO_EMBEDDED_LIBRARIES)
        continue()
    endif()
    # Each kind's architecture as the package names it, from the table of targets.
    if(name MATCHES "[.]deb$")
        set(kind deb)
        set(architecture "${CPACK_DEBIAN_PACKAGE_ARCHITECTURE}")
    elseif(name MATCHES "[.]rpm$")
        set(kind rpm)
        set(architecture "${CPACK_RPM_PACKAGE_ARCHITECTURE}")
    elseif(name MATCHES "[.]tar[.]gz$")
        set(kind tarball)
        set(architecture "${CPACK_PARENT_DEMO_PROCESSOR}")
    else()
        set(kind zip)
        set(architecture "${CPACK_PARENT_DEMO_PROCESSOR}")
    endif()
    execute_process(COMMAND "${CPACK_PARENT_DEMO_PYTHON}" "${CMAKE_CURRENT_LIST_DIR}/embedded_libraries.py" bill-of-materials
                            "${CPACK_PARENT_DEMO_EMBEDDED_LIBRARIES}" "${name}" ${kind} "${CPACK_PACKAGE_VERSION}"
                            "${architecture}" "${CPACK_TEMPORARY_DIRECTORY}" "$ENV{SOURCE_DATE_EPOCH}" "${CMAKE_VERSION}"
                    OUTPUT_VARIABLE document COMMAND_ERROR_IS_FATAL ANY)
    file(WRITE "${bill}" "${document}")
endforeach()
