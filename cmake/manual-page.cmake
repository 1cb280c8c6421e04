# The manual page, on Unix systems, and parent_demo_add_compressed, which compresses it and, for the
# Debian package, the changelog (packaging/packages.cmake).

# Manual pages and Debian's documentation are installed compressed, as Debian's policy asks;
# -n leaves out the name and time, so the bytes repeat from build to build.
if(NOT UNIX)
    return()
endif()
find_program(PARENT_DEMO_GZIP gzip REQUIRED)
function(parent_demo_add_compressed target source destination)  # writes <destination>.gz
    # Compressed in a folder of its own, so a failed run leaves nothing beside the destination
    # (a staged package tree takes whatever it finds).
    set(scratch ${PROJECT_BINARY_DIR}/compressing/${target})
    get_filename_component(name "${destination}" NAME)
    add_custom_command(OUTPUT ${destination}.gz
        COMMAND ${CMAKE_COMMAND} -E make_directory ${scratch}
        COMMAND ${CMAKE_COMMAND} -E copy ${source} ${scratch}/${name}
        COMMAND ${PARENT_DEMO_GZIP} -9nf ${scratch}/${name}
        COMMAND ${CMAKE_COMMAND} -E copy ${scratch}/${name}.gz ${destination}.gz
        DEPENDS ${source}
        COMMENT "Compressing ${destination}"
        VERBATIM)
    add_custom_target(${target} ALL DEPENDS ${destination}.gz)
endfunction()

configure_file(${PROJECT_SOURCE_DIR}/doc/parent-demo.1.in doc/parent-demo.1 @ONLY)
set(manual_page ${CMAKE_CURRENT_BINARY_DIR}/parent-demo.1)
parent_demo_add_compressed(parent-demo-manual-page ${CMAKE_CURRENT_BINARY_DIR}/doc/parent-demo.1 ${manual_page})
install(FILES ${manual_page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
