# `cpack` in the build folder makes a .deb and a .tar.gz of everything `cmake --install` puts in
# place: the tools, their man pages, the reader library with its headers and package files,
# the README, the LICENSE and, as Debian wants them, the copyright file and the changelog.
set(D88CUT_MAINTAINER "the d88cut authors <maintainers@d88cut.invalid>"
    CACHE STRING "The packages' maintainer, as NAME <E-MAIL>")
if(WIN32)
  # On Windows a .zip of the two .exe files with the README and the LICENSE beside them, all in
  # one folder named after the package.
  install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION .
          COMPONENT tools)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_ALL tools)
  set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
  set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY ON)
  set(CPACK_SYSTEM_NAME win64)
else()
  # Debian's copyright file in its machine-readable form, the licence text taken from LICENSE
  # (its lines indented, a blank one written as " ."), and a changelog entry for the version,
  # compressed as dpkg wants it.
  file(READ ${PROJECT_SOURCE_DIR}/LICENSE licence)
  string(REGEX REPLACE "\n+$" "" licence "${licence}")
  string(REGEX REPLACE "\n\n" "\n.\n" licence "${licence}")
  string(REGEX REPLACE "\n" "\n " licence "${licence}")
  string(REGEX MATCH "Copyright \\(c\\) ([^\n]*)" holder "${licence}")
  set(D88CUT_COPYRIGHT_HOLDER ${CMAKE_MATCH_1})
  set(D88CUT_LICENCE_TEXT " ${licence}")
  configure_file(${CMAKE_CURRENT_LIST_DIR}/copyright.in ${PROJECT_BINARY_DIR}/doc/copyright @ONLY)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/changelog.in ${PROJECT_BINARY_DIR}/doc/changelog @ONLY)
  d88cut_gzip(${PROJECT_BINARY_DIR}/doc/changelog)
  install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE
                ${PROJECT_BINARY_DIR}/doc/copyright ${PROJECT_BINARY_DIR}/doc/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DOCDIR})
  set(CPACK_GENERATOR "DEB;TGZ")
endif()
set(CPACK_PACKAGE_NAME d88cut)
set(CPACK_PACKAGE_VENDOR "the d88cut authors")
set(CPACK_PACKAGE_CONTACT ${D88CUT_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "cut, list and convert the data files of one software title in floppy-disk images")
# Debian shows the description as it stands: lines of at most 80 characters.
set(CPACK_PACKAGE_DESCRIPTION
    "d88cut cuts the data files of one multi-disk software title out of
floppy-disk images: D88, raw, FDI, DIM, NFD r0 and r1, DCP/DCU and IMD sector
images, and HFE and SCP flux dumps, whose sectors it decodes and checks by
their CRC. d88ls lists what an image file holds and what d88cut would get
from it. d88conv turns any of these dumps into a clean D88 file, keeping what
the dump says of each sector, or into a raw image.
.
Includes the static reader library d88image with its headers, CMake package
and pkg-config file.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGE_CHECKSUM SHA256)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
# The tools' runtime libraries (libstdc++, libc, whatever else they come to link) become the
# package's Depends, as dpkg-shlibdeps finds them.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

include(CPack)
