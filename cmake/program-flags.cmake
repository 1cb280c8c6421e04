# The flags that the program that ships is meant to be compiled and linked with, listed so that the
# hardening check (tests/scripts/check_hardening.sh) can hold the commands that build it to them: it
# fails on any flag of theirs that the list lacks, and on any flag of the list that they lack. A flag
# that reaches them by a route the project did not choose (the caller's CMAKE_CXX_FLAGS or linker
# flags, a compiler given with arguments, options added to a whole directory) is on no list, so the
# list is never read from those variables. It is made of:
#   - the options that the project gives the target (parent_demo_program_options), and those of the
#     interface libraries it links;
#   - what the target asks of CMake, in CMake's flags for this compiler: its language standard, its
#     include directories, PIE, warnings as errors, the build type's flags, the link rule's own;
#   - the project's toolchain file's own flags (PARENT_DEMO_TOOLCHAIN_CXX_FLAGS), and the standard
#     libraries that it or CMake's platform gives every link.
#
#   parent_demo_program_options(<target> [BEFORE] [COMPILE <option>...] [LINK <option>...])
#       target_compile_options and target_link_options, PRIVATE, that the list takes too
#   parent_demo_write_program_flags(<target> <file>)
#       writes the list, one flag a line: "compile <flag>" or "link <flag>"; a single-configuration
#       build's alone, whose flags are those of its CMAKE_BUILD_TYPE
include_guard(GLOBAL)

function(parent_demo_program_options target)
    cmake_parse_arguments(PARSE_ARGV 1 arg "BEFORE" "" "COMPILE;LINK")
    set(before "")
    if(arg_BEFORE)
        set(before BEFORE)
    endif()
    if(arg_COMPILE)
        target_compile_options(${target} ${before} PRIVATE ${arg_COMPILE})
        set_property(TARGET ${target} APPEND PROPERTY PARENT_DEMO_COMPILE_OPTIONS ${arg_COMPILE})
    endif()
    if(arg_LINK)
        target_link_options(${target} ${before} PRIVATE ${arg_LINK})
        set_property(TARGET ${target} APPEND PROPERTY PARENT_DEMO_LINK_OPTIONS ${arg_LINK})
    endif()
endfunction()

function(parent_demo_write_program_flags target file)
    get_property(multi_config GLOBAL PROPERTY GENERATOR_IS_MULTI_CONFIG)
    if(multi_config)
        return()
    endif()
    # The target's own options, then the usage requirements of the interface libraries it links,
    # each library once.
    get_target_property(compile_options ${target} PARENT_DEMO_COMPILE_OPTIONS)
    get_target_property(link_options ${target} PARENT_DEMO_LINK_OPTIONS)
    set(include_directories "")
    set(compile_definitions "")
    set(compile_features "")
    set(link_libraries "")
    get_target_property(libraries ${target} LINK_LIBRARIES)
    set(seen "")
    while(libraries)
        list(POP_FRONT libraries library)
        if(NOT TARGET ${library} OR library IN_LIST seen)
            continue()
        endif()
        list(APPEND seen ${library})
        get_target_property(type ${library} TYPE)
        if(NOT type STREQUAL "INTERFACE_LIBRARY")
            continue()  # its own flags are none of this list's: the check names them
        endif()
        foreach(property IN ITEMS COMPILE_OPTIONS LINK_OPTIONS INCLUDE_DIRECTORIES COMPILE_DEFINITIONS COMPILE_FEATURES
                                  LINK_LIBRARIES)
            get_target_property(values ${library} INTERFACE_${property})
            if(values)
                string(TOLOWER ${property} name)
                list(APPEND ${name} ${values})
            endif()
        endforeach()
        list(APPEND libraries ${link_libraries})
        set(link_libraries "")
    endwhile()
    foreach(name IN ITEMS compile_options link_options include_directories compile_definitions compile_features)
        list(FILTER ${name} EXCLUDE REGEX "-NOTFOUND$")
    endforeach()
    # CMake gives each option once.
    list(REMOVE_DUPLICATES compile_options)
    list(REMOVE_DUPLICATES link_options)
    list(TRANSFORM link_options REPLACE "^LINKER:" "${CMAKE_CXX_LINKER_WRAPPER_FLAG}")

    set(compile "")
    foreach(directory IN LISTS include_directories)
        list(APPEND compile "${CMAKE_INCLUDE_FLAG_CXX}${directory}")
    endforeach()
    list(TRANSFORM compile_definitions PREPEND -D)
    list(APPEND compile ${compile_definitions})
    # The newest standard that the target asks for, as CMake asks it of this compiler.
    set(standard "")
    foreach(feature IN LISTS compile_features)
        if(feature MATCHES "^cxx_std_([0-9]+)$" AND (NOT standard OR CMAKE_MATCH_1 GREATER standard))
            set(standard ${CMAKE_MATCH_1})
        endif()
    endforeach()
    get_target_property(extensions ${target} CXX_EXTENSIONS)
    if(standard AND extensions)
        list(APPEND compile ${CMAKE_CXX${standard}_EXTENSION_COMPILE_OPTION})
    elseif(standard)
        list(APPEND compile ${CMAKE_CXX${standard}_STANDARD_COMPILE_OPTION})
    endif()
    get_target_property(position_independent ${target} POSITION_INDEPENDENT_CODE)
    if(position_independent)
        list(APPEND compile ${CMAKE_CXX_COMPILE_OPTIONS_PIE})
    endif()
    get_target_property(warnings_as_errors ${target} COMPILE_WARNING_AS_ERROR)
    if(warnings_as_errors)
        list(APPEND compile ${CMAKE_CXX_COMPILE_OPTIONS_WARNING_AS_ERROR})
    endif()
    list(APPEND compile ${compile_options})

    # Both commands take the compiler's flags (in CMAKE_CXX_FLAGS, which the toolchain file fills)
    # and the build type's; CMake's defaults of these, not the cache's, which a caller sets.
    string(TOUPPER "${CMAKE_BUILD_TYPE}" config)
    separate_arguments(config_flags UNIX_COMMAND "${CMAKE_CXX_FLAGS_${config}_INIT}")
    separate_arguments(link_config_flags UNIX_COMMAND "${CMAKE_EXE_LINKER_FLAGS_${config}_INIT}")
    separate_arguments(standard_libraries UNIX_COMMAND "${CMAKE_CXX_STANDARD_LIBRARIES_INIT}")
    list(APPEND compile ${PARENT_DEMO_TOOLCHAIN_CXX_FLAGS} ${config_flags})
    set(link ${PARENT_DEMO_TOOLCHAIN_CXX_FLAGS} ${config_flags} ${link_config_flags} ${link_options} ${standard_libraries})

    # The link rule's own flags (MinGW's names the import library and the image's version). Its
    # placeholders alone are filled from the target; a whole one stands for what is listed above,
    # and -o <TARGET> is the check's to find.
    separate_arguments(rule UNIX_COMMAND "${CMAKE_CXX_LINK_EXECUTABLE}")
    get_target_property(name ${target} OUTPUT_NAME)
    if(NOT name)
        set(name ${target})
    endif()
    get_target_property(version ${target} VERSION)
    set(major 0)
    set(minor 0)
    if(version MATCHES "^([0-9]+)(\\.([0-9]+))?")
        set(major ${CMAKE_MATCH_1})
        if(CMAKE_MATCH_3)
            set(minor ${CMAKE_MATCH_3})
        endif()
    endif()
    foreach(token IN LISTS rule)
        if(token MATCHES "^<[A-Z_]+>$" OR token STREQUAL "-o")
            continue()
        endif()
        string(REPLACE "<TARGET_IMPLIB>" "${CMAKE_IMPORT_LIBRARY_PREFIX}${name}${CMAKE_IMPORT_LIBRARY_SUFFIX}" token "${token}")
        string(REPLACE "<TARGET_VERSION_MAJOR>" "${major}" token "${token}")
        string(REPLACE "<TARGET_VERSION_MINOR>" "${minor}" token "${token}")
        if(token MATCHES "<[A-Z_]+>")
            message(FATAL_ERROR "The list of ${target}'s flags cannot fill ${token} of the link rule: ${CMAKE_CXX_LINK_EXECUTABLE}")
        endif()
        list(APPEND link "${token}")
    endforeach()

    list(TRANSFORM compile PREPEND "compile ")
    list(TRANSFORM link PREPEND "link ")
    list(JOIN compile "\n" compile)
    list(JOIN link "\n" link)
    file(WRITE "${file}" "${compile}\n${link}\n")
endfunction()
