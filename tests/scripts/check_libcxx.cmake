# Checks that each program needs LLVM's C++ library, libc++, and not GNU's, libstdc++: a build
# meant for libc++ that quietly linked libstdc++ would test the wrong library.
# Usage: cmake -DPROGRAMS=<program>,... -P check_libcxx.cmake
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/check_support.cmake)
require_programs("the libc++ link check" readelf)

string(REPLACE "," ";" programs "${PROGRAMS}")
foreach(program IN LISTS programs)
    execute_process(COMMAND readelf --dynamic "${program}" RESULT_VARIABLE status OUTPUT_VARIABLE dynamic
                    ERROR_VARIABLE errors)
    string(REGEX MATCHALL "\\(NEEDED\\)[^\n]*" needed "${dynamic}")
    if(NOT status EQUAL 0 OR NOT needed MATCHES "libc\\+\\+\\.so" OR needed MATCHES "libstdc\\+\\+")
        message(FATAL_ERROR "${program} does not link libc++ alone (readelf status ${status}):\n"
                            "${needed}\n${errors}")
    endif()
    message("${program} needs libc++ and not libstdc++")
endforeach()
