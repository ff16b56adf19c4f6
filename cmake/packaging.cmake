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

# The package's documentation directory, as Debian policy wants it: the
# licence in the machine-readable copyright format, made from LICENSE, and the
# changelog of this native package, compressed; and lintian's overrides of
# the package, each with its reason.
if(UNIX)
  include(GNUInstallDirs)
  find_program(GZIP_PROGRAM gzip REQUIRED)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/LICENSE)
  file(READ ${PROJECT_SOURCE_DIR}/LICENSE licence)
  string(REGEX MATCH "Copyright \\(c\\) ([^\n]*)" licence_copyright "${licence}")
  set(licence_copyright "${CMAKE_MATCH_1}")
  string(FIND "${licence}" "Permission is hereby granted" licence_start)
  string(SUBSTRING "${licence}" ${licence_start} -1 licence_text)
  # Each line of the text indented by a space, an empty line as " .".
  string(STRIP "${licence_text}" licence_text)
  string(REPLACE "\n\n" "\n.\n" licence_text "${licence_text}")
  string(REPLACE "\n" "\n " licence_text " ${licence_text}")
  set(package_doc ${PROJECT_BINARY_DIR}/package-doc)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/copyright.in ${package_doc}/copyright @ONLY)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/changelog.in ${package_doc}/changelog @ONLY)
  add_custom_command(OUTPUT ${package_doc}/changelog.gz
                     COMMAND ${GZIP_PROGRAM} -9 -n -f -k ${package_doc}/changelog
                     DEPENDS ${package_doc}/changelog
                     COMMENT "Compressing the changelog")
  add_custom_target(package_doc ALL DEPENDS ${package_doc}/changelog.gz)
  install(FILES ${package_doc}/copyright ${package_doc}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/debian/lintian-overrides
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides RENAME ${CPACK_PACKAGE_NAME})
endif()
include(CPack)
