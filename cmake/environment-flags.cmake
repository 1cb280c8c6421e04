# The program that ships (PARENT_DEMO_STATIC) is built with the project's flags and Debian's
# hardening alone. The caller's CXXFLAGS and LDFLAGS would reach it through CMake's first configure,
# CXXFLAGS even through its compiler checks, so they are set aside before the language is enabled;
# CPPFLAGS, which CMake never reads, too, so that nothing the configure runs sees it.
if(PARENT_DEMO_STATIC)
    set(ignored "")
    foreach(variable IN ITEMS CXXFLAGS CPPFLAGS LDFLAGS)
        if(NOT "$ENV{${variable}}" STREQUAL "")
            list(APPEND ignored "${variable}=$ENV{${variable}}")
        endif()
        unset(ENV{${variable}})
    endforeach()
    if(ignored)
        list(JOIN ignored "\n  " ignored)
        message(WARNING "The static program is built with the project's own flags; from the environment, "
                        "these are ignored:\n  ${ignored}")
    endif()
endif()
