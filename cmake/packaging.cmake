# A Debian package and a tarball of the installed tree; `cpack --preset release` makes both.
set(CPACK_GENERATOR DEB TGZ)
# The one-line summary is the project's DESCRIPTION, as the manual page's NAME line is.
# Debian shows the long description as it stands, so its lines are kept short.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
    "parent-demo creates a Parent object and a Child object, whose class derives"
    "from Parent and adds nothing, and calls their public operations SayA and SayB."
    "It writes six fixed lines to standard output, flushing each one, and exits"
    "with status 0. It takes no options and reads no input.")
set(CPACK_PACKAGE_CONTACT "parent-demo maintainers <maintainers@users.noreply.c-seed-d3c53cb4.example>")
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)  # parent-demo_<version>_<architecture>.deb
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Depends comes from what the binary really links (dpkg-shlibdeps): nothing for the static build.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

include(CPack)
