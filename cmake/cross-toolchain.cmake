# The toolchain of every cross preset: the target named by PARENT_DEMO_TARGET (the preset's own
# name), built with Debian's cross compiler for it and run under its emulator, as cmake/targets.txt
# gives them.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES PARENT_DEMO_TARGET)
include(${CMAKE_CURRENT_LIST_DIR}/targets.cmake)
parent_demo_target(preset "${PARENT_DEMO_TARGET}" target)
if(NOT target_FOUND OR NOT target_emulator)
    message(FATAL_ERROR "PARENT_DEMO_TARGET is '${PARENT_DEMO_TARGET}', which cmake/targets.txt names as no cross target")
endif()
set(CMAKE_SYSTEM_NAME ${target_system})
set(CMAKE_SYSTEM_PROCESSOR ${target_processor})
set(CMAKE_CXX_COMPILER ${target_compiler})
set(CMAKE_CROSSCOMPILING_EMULATOR ${target_emulator})

# The C and C++ libraries come from the target architecture's own Debian packages where they are
# installed (multiarch: libc6-dev:<arch>, libstdc++-<N>-dev:<arch>), which carry Debian's security
# updates; the cross toolchain's own copies are those of its release's first build. The compiler
# searches its own first, so it is given the target's headers and libraries in a native compiler's
# order. Elsewhere (a Linux target whose packages the archive does not serve, or Windows) it keeps
# its own.
set(PARENT_DEMO_TARGET_LIBRARIES "")
set(PARENT_DEMO_TOOLCHAIN_CXX_FLAGS "")
if(target_system STREQUAL "Linux")
    execute_process(COMMAND ${target_compiler} -print-multiarch OUTPUT_VARIABLE multiarch OUTPUT_STRIP_TRAILING_WHITESPACE)
    execute_process(COMMAND ${target_compiler} -dumpversion OUTPUT_VARIABLE gcc_major OUTPUT_STRIP_TRAILING_WHITESPACE)
    set(gcc_dir /usr/lib/gcc/${target_triplet}/${gcc_major})
    if(multiarch AND gcc_major AND EXISTS /usr/lib/${multiarch}/libc.a AND EXISTS ${gcc_dir}/libstdc++.a)
        set(PARENT_DEMO_TARGET_LIBRARIES "libc6-dev:${target_debian} libstdc++-${gcc_major}-dev:${target_debian}")
        # Kept by name as well: the list of the program's flags takes them (cmake/program-flags.cmake).
        set(PARENT_DEMO_TOOLCHAIN_CXX_FLAGS -nostdinc
            -isystem /usr/include/c++/${gcc_major} -isystem /usr/include/${multiarch}/c++/${gcc_major}
            -isystem /usr/include/c++/${gcc_major}/backward -isystem ${gcc_dir}/include
            -isystem /usr/include/${multiarch} -isystem /usr/include)
        string(JOIN " " CMAKE_CXX_FLAGS_INIT ${PARENT_DEMO_TOOLCHAIN_CXX_FLAGS})
        # Where every link line ends, so that a -B prefix of the project's own comes before them.
        string(JOIN " " CMAKE_CXX_STANDARD_LIBRARIES_INIT -B${gcc_dir}/ -B/usr/lib/${multiarch}/ -L${gcc_dir} -L/usr/lib/${multiarch})
    elseif(EXISTS /usr/lib/${multiarch}/libc.a)
        message(WARNING "${PARENT_DEMO_TARGET} links its cross toolchain's own libraries: libc6-dev:${target_debian} is "
                        "installed, libstdc++-${gcc_major}-dev:${target_debian} is not (apt-get install it too)")
    endif()
endif()

# Libraries and headers come from the target's own root, programs from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${target_triplet})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
