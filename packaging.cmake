# The packages, made by CPack from the install rules:
#   Linux:   tvq_<version>_amd64.deb      cmake --build BUILD --target package
#   Windows: tvq-<version>-win64.zip      (the MinGW-w64 cross build)
set(CPACK_PACKAGE_NAME tvq)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "tvq")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "write every configuration of a row of counts")
# Lines of less than 80 columns, as a Debian control file wants them.
string(CONCAT CPACK_PACKAGE_DESCRIPTION
  "tvq takes a count for each of a row of positions and writes every\n"
  "configuration, one value per position from 1 to its count, as one line of\n"
  "fixed 10-column fields in tvq.txt, the last position varying fastest.\n"
  "Everything it prints goes to the console and to tvq.log, and it ends by\n"
  "reporting how many configurations it wrote. It lays out every combination\n"
  "of settings for a test matrix, exact to the byte and fast on outputs of\n"
  "gigabytes.")
set(CPACK_STRIP_FILES ON)

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME "tvq-${PROJECT_VERSION}-win64")
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "tvq maintainers <tvq@localhost>" CACHE STRING "The Debian package's Maintainer field")
  # Depends is worked out from the binary by dpkg-shlibdeps (dpkg-dev).
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # What the package holds: every install rule of no named component (CMake
  # calls that one Unspecified), and Debian's copyright file, which stands
  # in the doc folder in place of the LICENSE an install puts there. A rule
  # given a component of its own must be named here to reach the package.
  set(CPACK_INSTALL_CMAKE_PROJECTS
    "${CMAKE_BINARY_DIR};${PROJECT_NAME};Unspecified;/"
    "${CMAKE_BINARY_DIR};${PROJECT_NAME};debian_copyright;/")
endif()

include(CPack)
