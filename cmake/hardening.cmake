# parent_demo_harden(<target>): builds the target with the hardening that Debian gives its own
# programs: the flags that dpkg-buildflags prints with hardening=+all, less those it prints with
# hardening=-all (the optimisation and the rest, which the build sets itself), for the target's
# Debian architecture. They are asked of dpkg at configure time, so each Debian release brings its
# own; in an empty environment, so that no caller's DEB_*FLAGS_*, DEB_BUILD_OPTIONS or user
# configuration of dpkg-buildflags changes the program that ships. Where the flags do not apply,
# BUILDING.md says why. They join the list of the program's flags (cmake/program-flags.cmake).
include(${CMAKE_CURRENT_LIST_DIR}/program-flags.cmake)
function(parent_demo_harden target)
    # MinGW-w64 has no Debian architecture, so dpkg-buildflags gives it nothing. It gets what of
    # Debian's compiler flags GCC offers it there and a static link carries: a stack protector and
    # _FORTIFY_SOURCE, both from GCC's libssp, which the link copies into the program, and format
    # findings as errors. Its linker gives the rest that Windows has (BUILDING.md, Hardening).
    if(MINGW)
        set(hardening -D_FORTIFY_SOURCE=2 -fstack-protector-strong -Wformat -Werror=format-security)
        parent_demo_program_options(${target} COMPILE ${hardening} LINK -fstack-protector-strong)
        list(JOIN hardening " " hardening)
        message(STATUS "${target} is hardened as MinGW-w64 allows: ${hardening}")
        return()
    endif()
    find_program(PARENT_DEMO_DPKG_ARCHITECTURE dpkg-architecture)
    if(NOT PARENT_DEMO_DPKG_ARCHITECTURE)
        message(WARNING "${target} is built without Debian's hardening flags: dpkg-architecture (dpkg-dev) is missing")
        return()
    endif()
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -dumpmachine OUTPUT_VARIABLE triplet
                    OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    execute_process(COMMAND ${PARENT_DEMO_DPKG_ARCHITECTURE} --force --host-type ${triplet} --query DEB_HOST_ARCH
                    OUTPUT_VARIABLE architecture OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE status ERROR_QUIET)
    if(NOT status EQUAL 0)
        message(STATUS "${target} is built without Debian's hardening flags: ${triplet} has no Debian architecture")
        return()
    endif()
    set(hardening "")
    foreach(kind IN ITEMS CPPFLAGS CXXFLAGS LDFLAGS)
        foreach(setting IN ITEMS with without)
            set(option +all)
            if(setting STREQUAL "without")
                set(option -all)
            endif()
            execute_process(
                COMMAND env -i "PATH=$ENV{PATH}" DEB_BUILD_MAINT_OPTIONS=hardening=${option}
                        ${PARENT_DEMO_DPKG_ARCHITECTURE} --host-arch ${architecture} --command dpkg-buildflags --get ${kind}
                OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET COMMAND_ERROR_IS_FATAL ANY)
            separate_arguments(${setting} UNIX_COMMAND "${flags}")
        endforeach()
        foreach(flag IN LISTS without)
            list(REMOVE_ITEM with "${flag}")
        endforeach()
        set(${kind} ${with})
        list(APPEND hardening ${with})
    endforeach()
    parent_demo_program_options(${target} COMPILE ${CPPFLAGS} ${CXXFLAGS} LINK ${LDFLAGS})
    list(JOIN hardening " " hardening)
    message(STATUS "${target} is hardened as Debian's ${architecture} programs are: ${hardening}")
endfunction()
