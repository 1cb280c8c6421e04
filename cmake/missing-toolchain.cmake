# A configuration whose compiler or C++ library this machine lacks (dev-clang's clang++, dev-libcxx's
# libc++) has nothing to build. Rather than failing to configure, it then holds a single check that
# names what is missing, under the project's one rule for missing tools
# (tests/scripts/check_support.cmake): skipped, or failed where PARENT_DEMO_STRICT_CHECKS is 1.
# Sets PARENT_DEMO_MISSING_TOOLCHAIN to what is missing, if anything; read before project().
set(PARENT_DEMO_MISSING_TOOLCHAIN "")
if(CMAKE_CXX_COMPILER AND NOT CMAKE_TOOLCHAIN_FILE)
    find_program(parent_demo_compiler ${CMAKE_CXX_COMPILER} NO_CACHE)
    if(NOT parent_demo_compiler)
        set(PARENT_DEMO_MISSING_TOOLCHAIN "the compiler ${CMAKE_CXX_COMPILER}")
    elseif(CMAKE_CXX_FLAGS MATCHES "-stdlib=libc\\+\\+")
        # The compiler prints the library's full path where it finds it, else only its name.
        execute_process(COMMAND ${parent_demo_compiler} -stdlib=libc++ -print-file-name=libc++.so
                        OUTPUT_VARIABLE library OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
        if(NOT IS_ABSOLUTE "${library}")
            set(PARENT_DEMO_MISSING_TOOLCHAIN "LLVM's C++ library, libc++ (libc++-dev, libc++abi-dev)")
        endif()
    endif()
endif()

if(PARENT_DEMO_MISSING_TOOLCHAIN)
    message(WARNING "This configuration needs ${PARENT_DEMO_MISSING_TOOLCHAIN}: it builds nothing, and its one check reports that.")
    project(parent-demo LANGUAGES NONE)
    enable_testing()
    add_test(NAME Toolchain.BuildAndItsChecks
        COMMAND ${CMAKE_COMMAND} -DCHECK=Toolchain.BuildAndItsChecks "-DMISSING=${PARENT_DEMO_MISSING_TOOLCHAIN}"
                -P ${CMAKE_CURRENT_LIST_DIR}/../tests/scripts/run_check.cmake)
    include(${CMAKE_CURRENT_LIST_DIR}/../tests/scripts/check_support.cmake)
    set_tests_properties(Toolchain.BuildAndItsChecks PROPERTIES LABELS "unit;cli"
                         SKIP_REGULAR_EXPRESSION "${PARENT_DEMO_SKIPPED}")
endif()
