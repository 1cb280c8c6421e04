# rpmbuild cannot work in a folder whose path has a blank, and CPack refuses one; rpm's shell steps
# break on a quote, and rpm expands a % as a macro. From a folder whose path has any character but
# letters, digits and "_./+-", the RPM is then made in a private folder that mktemp makes in the
# system's temporary one (TMPDIR), and CPack copies it beside the other packages; the generator
# after RPM removes that folder (with the RPM generator alone, the next cpack run in this package
# folder does). Included by generator-settings.cmake, for each generator.
# The note is the target's own: the workflows of several targets may share a package folder, and
# run at once.
set(rpm_staging_note "${CPACK_PACKAGE_DIRECTORY}/_CPack_Packages/${CPACK_SYSTEM_NAME}/rpm-staging-folder")
if(EXISTS "${rpm_staging_note}")
    file(READ "${rpm_staging_note}" staging)
    file(REMOVE_RECURSE "${staging}" "${rpm_staging_note}")
endif()

set(rpm_safe_path "^[A-Za-z0-9_./+-]+$")
if(CPACK_GENERATOR STREQUAL "RPM" AND NOT CPACK_PACKAGE_DIRECTORY MATCHES "${rpm_safe_path}")
    # The system's temporary folder, or /tmp where its path is one rpmbuild cannot take either.
    set(temporary_folder /tmp)
    if(DEFINED ENV{TMPDIR} AND "$ENV{TMPDIR}" MATCHES "${rpm_safe_path}")
        set(temporary_folder "$ENV{TMPDIR}")
    endif()
    execute_process(COMMAND mktemp -d "${temporary_folder}/parent-demo-rpm.XXXXXXXXXX"
                    RESULT_VARIABLE status OUTPUT_VARIABLE staging OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT status EQUAL 0 OR NOT staging MATCHES "${rpm_safe_path}")
        message(FATAL_ERROR "the RPM needs a temporary folder whose path has only letters, digits and \"_./+-\" (TMPDIR): "
                            "mktemp gave '${staging}' (${status})")
    endif()
    file(WRITE "${rpm_staging_note}" "${staging}")
    set(CPACK_TOPLEVEL_DIRECTORY "${staging}")
    set(CPACK_TEMPORARY_DIRECTORY "${CPACK_TOPLEVEL_DIRECTORY}/${CPACK_PACKAGE_FILE_NAME}")
    set(CPACK_TEMPORARY_INSTALL_DIRECTORY "${CPACK_TEMPORARY_DIRECTORY}")
endif()
