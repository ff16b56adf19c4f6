# The Debian package: `cpack -G DEB` in a build directory makes
# meshtools_<version>_<architecture>.deb, holding what `cmake --install`
# installs (the four programs and their manual pages) under /usr. Its
# dependencies are the shared libraries the programs link, as dpkg-shlibdeps
# finds them (for that CPack needs the Debian packages dpkg-dev and file).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME meshtools)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "meshtools maintainers <maintainers@users.noreply.c-seed-b4841c54.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "list, convert, edit and build binary 3D object files (.3DO)")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
       "meshlist prints every record of an object file as text or JSON and\n"
       "checks its format; meshconv converts an object file into a 3DV text\n"
       "mesh, a Wavefront OBJ file or a binary glTF file, which can show a\n"
       "track with every object it places; meshplace edits the placements of\n"
       "an object on a track in a full-screen terminal editor, or from a CSV\n"
       "or JSON table; meshimport builds a new object file from an OBJ model.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/package_modes.cmake)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
include(CPack)
