# The packages: for Linux a Debian package and a tarball, for Windows a zip, named so that no two
# targets share a file name. `cpack --preset <preset>` makes them; each has its SHA-256 beside it.
if(CMAKE_SYSTEM_NAME STREQUAL "Windows")
    set(CPACK_GENERATOR ZIP)  # parent-demo-<version>-win64.zip
else()
    set(CPACK_GENERATOR DEB TGZ)
    set(CPACK_SYSTEM_NAME ${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR})  # e.g. Linux-aarch64
endif()
# The one-line summary is the project's DESCRIPTION, as the manual page's NAME line is.
# Debian shows the long description as it stands, so its lines are kept short.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
    "parent-demo creates a Parent object and a Child object, whose class derives"
    "from Parent and adds nothing, and calls their public operations SayA and SayB."
    "It writes six fixed lines to standard output, flushing each one, and exits"
    "with status 0. It takes no options and reads no input.")
set(CPACK_PACKAGE_CONTACT "parent-demo maintainers <maintainers@users.noreply.c-seed-d3c53cb4.example>")
set(CPACK_PACKAGE_VERSION ${PARENT_DEMO_VERSION})
set(CPACK_PACKAGE_CHECKSUM SHA256)
# Read by cpack itself, once for each generator: the release date as SOURCE_DATE_EPOCH, and the
# Debian-only files for the DEB generator alone.
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/cpack-each-generator.cmake)
set(CPACK_PARENT_DEMO_RELEASE_EPOCH ${PARENT_DEMO_RELEASE_EPOCH})
# The same bytes whatever the builder's umask, time zone, user or file system (cpack-repack.cmake).
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/cpack-repack.cmake)
# What the static program contains, named after its link (embedded-libraries.cmake): the Debian
# package's Static-Built-Using and Built-Using come from it, and every package carries the notices;
# those not for Debian carry the full licence texts too, as their systems have none.
if(PARENT_DEMO_STATIC)
    set(CPACK_PARENT_DEMO_EMBEDDED_LIBRARIES ${PARENT_DEMO_EMBEDDED_LIBRARIES})
    set(CPACK_PARENT_DEMO_FULL_LICENCE_TEXTS ${PARENT_DEMO_FULL_LICENCE_TEXTS} ${PARENT_DEMO_DOC_DESTINATION})
endif()

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)  # parent-demo_<version>_<architecture>.deb
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Depends comes from what the binary really links (dpkg-shlibdeps): nothing for the static build.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Debian's names for the processors the project is proven on; elsewhere CPack asks dpkg.
set(debian_architecture_x86_64 amd64)
set(debian_architecture_aarch64 arm64)
set(debian_architecture_s390x s390x)
set(debian_architecture_i686 i386)
set(debian_architecture_riscv64 riscv64)
set(debian_architecture_armv7l armhf)
set(debian_architecture_armv5tel armel)
set(debian_architecture_ppc64le ppc64el)
if(DEFINED debian_architecture_${CMAKE_SYSTEM_PROCESSOR})
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${debian_architecture_${CMAKE_SYSTEM_PROCESSOR}})
endif()

# What only the Debian package carries, staged in the build tree: the changelog in Debian's format
# (made from CHANGELOG.md, so it cannot drift from the version) and the lintian override that
# explains the static link.
if("DEB" IN_LIST CPACK_GENERATOR)
    set(CPACK_PARENT_DEMO_DEBIAN_TREE ${PROJECT_BINARY_DIR}/debian-only)  # the root of the package
    # CPack packs the whole tree, so it is made anew at each configuration: nothing an earlier one
    # left there may ship.
    file(REMOVE_RECURSE ${CPACK_PARENT_DEMO_DEBIAN_TREE})
    # lintian names each static link by its own tag; the package overrides the one its link has.
    if(PARENT_DEMO_LINK STREQUAL "static")
        set(lintian_tag statically-linked-binary)
    elseif(PARENT_DEMO_LINK STREQUAL "static-pie")
        set(lintian_tag shared-library-lacks-prerequisites)
    endif()
    if(DEFINED lintian_tag)
        configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/lintian-overrides.in
            ${CPACK_PARENT_DEMO_DEBIAN_TREE}/usr/share/lintian/overrides/parent-demo @ONLY)
    endif()

    # The entries of the version this build carries, as Debian's changelog writes them.
    string(REGEX REPLACE "(^|\n)  " "\\1    " changes "${PARENT_DEMO_CHANGES}")
    string(REGEX REPLACE "(^|\n)- " "\\1  * " changes "${changes}")
    set(epoch_from_environment "$ENV{SOURCE_DATE_EPOCH}")
    set(ENV{SOURCE_DATE_EPOCH} ${PARENT_DEMO_RELEASE_EPOCH})
    string(TIMESTAMP release_time "%a, %d %b %Y %H:%M:%S +0000" UTC)
    set(ENV{SOURCE_DATE_EPOCH} "${epoch_from_environment}")
    configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/changelog.in ${PROJECT_BINARY_DIR}/debian-changelog @ONLY)

    parent_demo_add_compressed(parent-demo-debian-changelog
        ${PROJECT_BINARY_DIR}/debian-changelog ${CPACK_PARENT_DEMO_DEBIAN_TREE}/usr/share/doc/parent-demo/changelog)
endif()

include(CPack)
