# The toolchain of every cross preset: the target named by PARENT_DEMO_TARGET (the preset's own
# name), built with Debian's cross compiler for it and run under its emulator, as cmake/targets.txt
# gives them.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES PARENT_DEMO_TARGET PARENT_DEMO_SYSROOTS)
include(${CMAKE_CURRENT_LIST_DIR}/targets.cmake)
parent_demo_target(preset "${PARENT_DEMO_TARGET}" target)
if(NOT target_FOUND OR NOT target_emulator)
    message(FATAL_ERROR "PARENT_DEMO_TARGET is '${PARENT_DEMO_TARGET}', which cmake/targets.txt names as no cross target")
endif()
set(CMAKE_SYSTEM_NAME ${target_system})
set(CMAKE_SYSTEM_PROCESSOR ${target_processor})
set(CMAKE_CXX_COMPILER ${target_compiler})
set(CMAKE_CROSSCOMPILING_EMULATOR ${target_emulator})

# The C and C++ libraries come from the target architecture's own Debian packages, at the newest
# version the archive serves for it, which carry Debian's security updates: cmake/target-sysroots.py
# unpacks them into a sysroot per Debian release and architecture, apart from the build. The cross
# toolchain's own copies are those of its release's first build, kept only where the archive serves
# the architecture nothing (the sysroot's note says so) and for Windows. The compiler searches its
# own first, so it is given the sysroot's headers and libraries in a native compiler's order.
set(PARENT_DEMO_SYSROOTS /var/cache/parent-demo/sysroots CACHE PATH
    "Where cmake/target-sysroots.py unpacked the cross targets' own libraries")
set(PARENT_DEMO_TARGET_SYSROOT "")
set(PARENT_DEMO_TOOLCHAIN_CXX_FLAGS "")
if(target_system STREQUAL "Linux")
    execute_process(COMMAND ${target_compiler} -print-multiarch OUTPUT_VARIABLE multiarch OUTPUT_STRIP_TRAILING_WHITESPACE)
    execute_process(COMMAND ${target_compiler} -dumpversion OUTPUT_VARIABLE gcc_major OUTPUT_STRIP_TRAILING_WHITESPACE)
    file(STRINGS /etc/os-release codename REGEX "^VERSION_CODENAME=")
    string(REGEX REPLACE "^VERSION_CODENAME=\"?([^\"]*)\"?$" "\\1" codename "${codename}")
    set(sysroot ${PARENT_DEMO_SYSROOTS}/${codename}/${target_debian})
    set(gcc_dir ${sysroot}/usr/lib/gcc/${target_triplet}/${gcc_major})
    set(make_it "cmake/target-sysroots.py --into ${PARENT_DEMO_SYSROOTS} ${PARENT_DEMO_TARGET}")
    if(multiarch AND gcc_major AND EXISTS ${sysroot}/var/lib/dpkg/status AND EXISTS ${sysroot}/usr/lib/${multiarch}/libc.a
       AND EXISTS ${gcc_dir}/libstdc++.a)
        set(PARENT_DEMO_TARGET_SYSROOT ${sysroot})
        # Kept by name as well: the list of the program's flags takes them (cmake/program-flags.cmake).
        set(PARENT_DEMO_TOOLCHAIN_CXX_FLAGS -nostdinc
            -isystem ${sysroot}/usr/include/c++/${gcc_major} -isystem ${sysroot}/usr/include/${multiarch}/c++/${gcc_major}
            -isystem ${sysroot}/usr/include/c++/${gcc_major}/backward -isystem ${gcc_dir}/include
            -isystem ${sysroot}/usr/include/${multiarch} -isystem ${sysroot}/usr/include)
        string(JOIN " " CMAKE_CXX_FLAGS_INIT ${PARENT_DEMO_TOOLCHAIN_CXX_FLAGS})
        # Where every link line ends, so that a -B prefix of the project's own comes before them; the
        # linker reads the absolute paths of the sysroot's linker scripts inside the sysroot.
        string(JOIN " " CMAKE_CXX_STANDARD_LIBRARIES_INIT --sysroot=${sysroot} -B${gcc_dir}/ -B${sysroot}/usr/lib/${multiarch}/
               -L${gcc_dir} -L${sysroot}/usr/lib/${multiarch})
    elseif(EXISTS ${sysroot}/unserved)
        # Only a note the command writes, of this architecture, stands for the sysroot.
        execute_process(COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/target-sysroots.py --verify ${sysroot}
                        RESULT_VARIABLE refused OUTPUT_QUIET ERROR_VARIABLE why ERROR_STRIP_TRAILING_WHITESPACE)
        if(refused)
            message(FATAL_ERROR " ${why}")
        endif()
        file(READ ${sysroot}/unserved unserved)
        string(STRIP "${unserved}" unserved)
        message(STATUS "${unserved}")
    else()
        message(FATAL_ERROR " No sysroot of ${target_debian}'s own libraries for GCC ${gcc_major} in ${sysroot}: run ${make_it}")
    endif()
endif()

# Libraries and headers come from the target's own root, programs from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${target_triplet})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
