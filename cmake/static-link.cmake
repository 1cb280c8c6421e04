# Links parent-demo as it ships where PARENT_DEMO_STATIC asks (the release presets): statically, in
# the link the table of targets gives, stripped and hardened as Debian's programs are, and, after
# each link, names the libraries it copied in and gathers their notices, which install with it.
# Sets PARENT_DEMO_LINK (dynamic, static or static-pie) and, for the static program,
# PARENT_DEMO_EMBEDDED_LIBRARIES, PARENT_DEMO_NOTICES and PARENT_DEMO_FULL_LICENCE_TEXTS, which the
# packages read. Included once the target and PARENT_DEMO_DOC_DESTINATION are defined.

# Nearly all of a run's cost is the dynamic loader relocating the C++ runtime, so link it in.
# Dropping the runtime's unused sections keeps the binary and its resident memory smaller.
# From GCC 13 on, a -static program registers every unwind-table entry as it starts (crtbeginT.o),
# which bench/startup measures at about four times a whole run of g++ 12's; -static-pie looks them
# up only when an exception needs them, so it starts fastest there, and its address is randomised.
# Some C libraries cannot link it (Debian's for 32-bit ARM and 64-bit POWER lack rcrt1.o): the table
# of targets says which link each target takes.
set(PARENT_DEMO_LINK dynamic)  # how the program links, which the Debian package explains
if(NOT PARENT_DEMO_STATIC)
    return()
endif()
# The program that ships is built by Debian's GCC with the project's flags alone: a toolchain file,
# a compiler or a launcher the caller brings (a wrapper first on PATH, CXX, CMake's environment) is
# refused rather than let into a program that would wear the project's name.
set(refused "")
if(CMAKE_TOOLCHAIN_FILE AND NOT CMAKE_TOOLCHAIN_FILE STREQUAL "${PROJECT_SOURCE_DIR}/cmake/cross-toolchain.cmake")
    set(refused "the toolchain file ${CMAKE_TOOLCHAIN_FILE}")
elseif(CMAKE_CXX_COMPILER_ARG1)  # what CXX held after the compiler's name
    set(refused "the compiler's arguments${CMAKE_CXX_COMPILER_ARG1}")
elseif(CMAKE_CXX_COMPILER_LAUNCHER OR CMAKE_CXX_LINKER_LAUNCHER)
    set(refused "the launcher ${CMAKE_CXX_COMPILER_LAUNCHER}${CMAKE_CXX_LINKER_LAUNCHER}")
elseif(NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    set(refused "the ${CMAKE_CXX_COMPILER_ID} compiler ${CMAKE_CXX_COMPILER}")
else()
    find_program(PARENT_DEMO_DPKG_QUERY dpkg-query)
    file(REAL_PATH "${CMAKE_CXX_COMPILER}" compiler)
    if(PARENT_DEMO_DPKG_QUERY)
        execute_process(COMMAND ${PARENT_DEMO_DPKG_QUERY} --search "${compiler}" RESULT_VARIABLE status
                        OUTPUT_QUIET ERROR_QUIET)
        if(NOT status EQUAL 0)
            set(refused "the compiler ${CMAKE_CXX_COMPILER} (${compiler}), which no Debian package holds")
        endif()
    endif()
endif()
if(refused)
    message(FATAL_ERROR " The static release build is made by Debian's GCC and the project's own toolchain: it refuses ${refused}")
endif()
include(${CMAKE_CURRENT_LIST_DIR}/targets.cmake)
parent_demo_this_target(this_target)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 13 AND NOT MINGW
   AND (NOT this_target_FOUND OR this_target_link STREQUAL "static-pie"))
    include(CheckLinkerFlag)
    check_linker_flag(CXX -static-pie PARENT_DEMO_STATIC_PIE_LINKS)
endif()
if(PARENT_DEMO_STATIC_PIE_LINKS)
    set(PARENT_DEMO_LINK static-pie)
    set_target_properties(parent-demo PROPERTIES POSITION_INDEPENDENT_CODE ON)
else()
    set(PARENT_DEMO_LINK static)
endif()
# The static program is the one that ships, stripped as Debian expects: of its symbols by the
# linker, and of the toolchains' version notes (.comment, an ELF section) after it. Both happen in
# the build, where a failure fails it; CPack's own strip step would ignore one.
parent_demo_program_options(parent-demo LINK -${PARENT_DEMO_LINK} LINKER:--gc-sections LINKER:--strip-all)
if(PARENT_DEMO_LINK STREQUAL "static-pie")
    # Named a PIE link as Debian's checker of build logs (blhc) knows one; -static-pie, after
    # them, cancels -pie, so the program is the same to the byte.
    parent_demo_program_options(parent-demo BEFORE LINK -fPIE -pie)
elseif(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 13 AND NOT MINGW)
    # Where -static-pie cannot link, the -static program starts as a dynamic one does: GCC's
    # crtbegin.o in place of crtbeginT.o (found first through -B), which registers no unwind
    # table, and the header through which the unwinder looks them up when an exception needs
    # them (--eh-frame-hdr; a static glibc program has dl_iterate_phdr). On 64-bit POWER,
    # whose C++ runtime has the most tables, it starts in a twentieth of the instructions.
    # The one the link would take: a cross toolchain may point it at the target's own libraries.
    set(startup_files ${PROJECT_BINARY_DIR}/lazy-unwind-startup)
    separate_arguments(library_search UNIX_COMMAND "${CMAKE_CXX_STANDARD_LIBRARIES}")
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} ${library_search} -print-file-name=crtbegin.o OUTPUT_VARIABLE crtbegin
                    OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    file(MAKE_DIRECTORY ${startup_files})
    file(CREATE_LINK ${crtbegin} ${startup_files}/crtbeginT.o SYMBOLIC)
    parent_demo_program_options(parent-demo BEFORE LINK -B${startup_files}/ LINKER:--eh-frame-hdr)
endif()
if(NOT MINGW)
    add_custom_command(TARGET parent-demo POST_BUILD
        COMMAND ${CMAKE_OBJCOPY} --remove-section=.comment $<TARGET_FILE:parent-demo>
        VERBATIM)
endif()
# The program that ships is hardened as Debian's own are; other builds keep the user's flags alone.
include(${CMAKE_CURRENT_LIST_DIR}/hardening.cmake)
parent_demo_harden(parent-demo)
# What the link copies into the program, named after it from the linker's map: the one list that
# the Debian fields, the notices and the package checks derive from (list-embedded-libraries.py).
# The target's objdump and nm read the debug information of the objects whose licences differ.
set(PARENT_DEMO_EMBEDDED_LIBRARIES ${PROJECT_BINARY_DIR}/embedded-libraries.txt)
set(PARENT_DEMO_NOTICES ${PROJECT_BINARY_DIR}/notices)
set(PARENT_DEMO_FULL_LICENCE_TEXTS ${PROJECT_BINARY_DIR}/full-licence-texts)
set(link_map ${PROJECT_BINARY_DIR}/parent-demo.map)
parent_demo_program_options(parent-demo LINK "LINKER:-Map=${link_map}")
add_custom_command(TARGET parent-demo POST_BUILD
    COMMAND ${PARENT_DEMO_PYTHON} ${PROJECT_SOURCE_DIR}/packaging/list-embedded-libraries.py
            --map ${link_map} --build-dir ${PROJECT_BINARY_DIR} --system ${CMAKE_SYSTEM_NAME}
            "--sysroot=${PARENT_DEMO_TARGET_SYSROOT}" "--objdump=${CMAKE_OBJDUMP}" "--nm=${CMAKE_NM}"
            --list ${PARENT_DEMO_EMBEDDED_LIBRARIES} --notices ${PARENT_DEMO_NOTICES}
            --full-texts ${PARENT_DEMO_FULL_LICENCE_TEXTS}
    BYPRODUCTS ${link_map} ${PARENT_DEMO_EMBEDDED_LIBRARIES}
    COMMENT "Naming the libraries linked into parent-demo"
    VERBATIM)

# The notices of the libraries the static program contains go with it. Without dpkg they cannot be
# gathered: the program still installs, and cpack refuses to package it.
install(DIRECTORY ${PARENT_DEMO_NOTICES}/ DESTINATION ${PARENT_DEMO_DOC_DESTINATION} OPTIONAL)
