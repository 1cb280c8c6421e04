# Run by cpack after each generator, once its archives are normalised (CPACK_POST_BUILD_SCRIPTS).
# The folder keeps one version of each of its packages, with its checksum and bill of materials:
# one of another version, which an earlier build of the same target left there, goes, so that a name
# such as parent-demo_*_amd64.deb means the package just built.
# Only a version the build could have given (X.Y.Z, or X.Y.Z+ and a tree's name) counts as another
# version.
cmake_minimum_required(VERSION 3.25)
foreach(package IN LISTS CPACK_PACKAGE_FILES)
    get_filename_component(name "${package}" NAME)
    string(FIND "${name}" "${CPACK_PACKAGE_VERSION}" at)
    string(SUBSTRING "${name}" 0 ${at} before)
    string(LENGTH "${CPACK_PACKAGE_VERSION}" length)
    math(EXPR after_at "${at} + ${length}")
    string(SUBSTRING "${name}" ${after_at} -1 after)
    file(GLOB candidates "${CPACK_PACKAGE_DIRECTORY}/${before}*${after}" "${CPACK_PACKAGE_DIRECTORY}/${before}*${after}.sha256"
                        "${CPACK_PACKAGE_DIRECTORY}/${before}*${after}.cdx.json")
    string(REGEX REPLACE "[][.*+?^$()|\\]" "\\\\\\0" before "${before}")
    string(REGEX REPLACE "[][.*+?^$()|\\]" "\\\\\\0" after "${after}")
    list(FILTER candidates INCLUDE REGEX "/${before}[0-9]+\\.[0-9]+\\.[0-9]+(\\+[0-9A-Za-z.]+)?${after}(\\.sha256|\\.cdx\\.json)?$")
    list(REMOVE_ITEM candidates "${CPACK_PACKAGE_DIRECTORY}/${name}" "${CPACK_PACKAGE_DIRECTORY}/${name}.sha256"
                                "${CPACK_PACKAGE_DIRECTORY}/${name}.cdx.json")
    if(candidates)
        file(REMOVE ${candidates})
    endif()
endforeach()
