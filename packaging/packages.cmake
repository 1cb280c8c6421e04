# The packages: for Linux a Debian package, an RPM and a tarball, for Windows a zip, named so that no
# two targets share a file name. `cpack --preset <preset>` makes them; each has its SHA-256 beside it.
# Each target's names (the archives' platform, Debian's and RPM's architecture) are the table of
# targets'; a system that it does not name gets CPack's own.
include(${PROJECT_SOURCE_DIR}/cmake/targets.cmake)
parent_demo_this_target(target)
if(CMAKE_SYSTEM_NAME STREQUAL "Windows")
    set(CPACK_GENERATOR ZIP)
else()
    set(CPACK_GENERATOR DEB RPM TGZ)
endif()
if(target_platform)
    set(CPACK_SYSTEM_NAME ${target_platform})  # parent-demo-<version>-<platform>.tar.gz or .zip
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
# The version of the tree as each link of the program finds it: an edit built and then undone leaves
# a program of other sources, which cpack refuses (generator-settings.cmake).
set(CPACK_PARENT_DEMO_BUILT_VERSION ${PROJECT_BINARY_DIR}/built-version.txt)
add_custom_command(TARGET parent-demo POST_BUILD
    COMMAND ${CMAKE_COMMAND} -DPARENT_DEMO_VERSION_FILE=${CPACK_PARENT_DEMO_BUILT_VERSION}
            -P ${PROJECT_SOURCE_DIR}/cmake/release.cmake
    VERBATIM)
set(CPACK_PARENT_DEMO_HOME ${PROJECT_BINARY_DIR}/cpack-home)  # the home folder of the tools cpack runs
set(CPACK_PACKAGE_CHECKSUM SHA256)
# Read by cpack itself, once for each generator: the release date as SOURCE_DATE_EPOCH, the files
# only some packages carry, the RPM's licence.
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/generator-settings.cmake)
set(CPACK_PARENT_DEMO_RELEASE_EPOCH ${PARENT_DEMO_RELEASE_EPOCH})
set(CPACK_PARENT_DEMO_SOURCE_DIR ${PROJECT_SOURCE_DIR})
set(CPACK_PARENT_DEMO_SYSTEM ${CMAKE_SYSTEM_NAME})
set(CPACK_PARENT_DEMO_PYTHON ${PARENT_DEMO_PYTHON})
# The same bytes whatever the builder's umask, time zone, user or file system; then the folder keeps
# the packages of this version alone, each with its bill of materials beside it.
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/normalise-archives.cmake
                             ${CMAKE_CURRENT_LIST_DIR}/bill-of-materials.cmake
                             ${CMAKE_CURRENT_LIST_DIR}/remove-other-versions.cmake)
# What the static program contains, named after its link (list-embedded-libraries.py): the Debian
# package's Static-Built-Using and Built-Using come from it, and every package carries the notices;
# those not for Debian carry the full licence texts too, as their systems have none.
if(PARENT_DEMO_STATIC)
    set(CPACK_PARENT_DEMO_EMBEDDED_LIBRARIES ${PARENT_DEMO_EMBEDDED_LIBRARIES})
    set(CPACK_PARENT_DEMO_PROCESSOR ${target_processor})  # the archives' architecture
    set(CPACK_PARENT_DEMO_FULL_LICENCE_TEXTS ${PARENT_DEMO_FULL_LICENCE_TEXTS} ${PARENT_DEMO_DOC_DESTINATION})
endif()

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)  # parent-demo_<version>_<architecture>.deb
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Depends comes from what the binary really links (dpkg-shlibdeps): nothing for the static build.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
if(target_debian)  # elsewhere CPack asks dpkg
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${target_debian})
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
    configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/changelog.in ${PROJECT_BINARY_DIR}/debian-changelog @ONLY)

    parent_demo_add_compressed(parent-demo-debian-changelog
        ${PROJECT_BINARY_DIR}/debian-changelog ${CPACK_PARENT_DEMO_DEBIAN_TREE}/usr/share/doc/parent-demo/changelog)
endif()

# The RPM, as RPM distributions name and build theirs. The License tag and the bundled(<library>)
# Provides come at packaging time from what the static program embeds (generator-settings.cmake).
if("RPM" IN_LIST CPACK_GENERATOR)
    set(CPACK_RPM_FILE_NAME RPM-DEFAULT)  # parent-demo-<version>-<release>.<architecture>.rpm
    set(CPACK_RPM_PACKAGE_RELEASE 1)
    if(NOT target_rpm)
        message(FATAL_ERROR "cmake/targets.txt gives no RPM architecture for ${CMAKE_SYSTEM_NAME} on ${CMAKE_SYSTEM_PROCESSOR}")
    endif()
    set(CPACK_RPM_PACKAGE_ARCHITECTURE ${target_rpm})
    # CPack's RPM generator would take the description from a file, else a placeholder.
    set(CPACK_RPM_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
    set(CPACK_RPM_PACKAGE_VENDOR "parent-demo maintainers")
    set(CPACK_RPM_COMPRESSION_TYPE gzip)
    set(CPACK_PACKAGE_RELOCATABLE OFF)  # installed where every RPM installs, under /usr
    # The static program needs nothing of the system; rpm's reading of ELF files would have a
    # static-pie one require the dynamic loader's hash style, rtld(GNU_HASH).
    set(CPACK_RPM_PACKAGE_AUTOREQ no)
    # Owned by root, with the Debian package's modes, whatever the builder's user and umask: rpm's
    # %defattr, and the program's own mode.
    set(CPACK_RPM_DEFAULT_USER root)
    set(CPACK_RPM_DEFAULT_GROUP root)
    set(CPACK_RPM_DEFAULT_FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
    set(CPACK_RPM_DEFAULT_DIR_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                          WORLD_READ WORLD_EXECUTE)
    set(CPACK_RPM_USER_FILELIST "%attr(755,root,root) /usr/${CMAKE_INSTALL_BINDIR}/parent-demo")
    # The folders the files go in belong to the system's own packages.
    set(CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION /usr/${CMAKE_INSTALL_MANDIR} /usr/${CMAKE_INSTALL_MANDIR}/man1)
    # rpm's own steps after the install would strip the program again with the host's binutils and
    # compress the manual page anew; the program ships as built, the bytes the Debian package holds.
    # Each file's time is set to the release date instead, which the build time also takes, and the
    # build host is no builder's.
    set(CPACK_RPM_SPEC_INSTALL_POST
        "find %{buildroot} -exec touch --no-dereference --date=@${PARENT_DEMO_RELEASE_EPOCH} {} +")
    string(JOIN "\n" CPACK_RPM_SPEC_MORE_DEFINE
        "%define packager ${CPACK_PACKAGE_CONTACT}"
        "%define _buildhost reproducible"
        "%define use_source_date_epoch_as_buildtime 1"
        "%define clamp_mtime_to_source_date_epoch 1"
        "%define _build_id_links none")

    # The changelog of this version, in RPM's format; rpm would expand a % in it as a macro.
    string(REPLACE "%" "%%" rpm_changes "${PARENT_DEMO_CHANGES}")
    set(CPACK_RPM_CHANGELOG_FILE ${PROJECT_BINARY_DIR}/rpm-changelog)
    file(WRITE ${CPACK_RPM_CHANGELOG_FILE}
        "* ${PARENT_DEMO_RELEASE_RPM_DATE} ${CPACK_PACKAGE_CONTACT} - ${PARENT_DEMO_VERSION}-${CPACK_RPM_PACKAGE_RELEASE}\n${rpm_changes}")
endif()

include(CPack)
