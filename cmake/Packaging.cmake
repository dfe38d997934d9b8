# `cpack` in the build folder makes a .deb and a .tar.gz of everything `cmake --install` puts in
# place: the tools, their man pages, the reader library with its headers and package files,
# the README and the LICENSE.
if(WIN32)
  # On Windows a .zip of the two .exe files with the README and the LICENSE beside them.
  install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION .
          COMPONENT tools)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_ALL tools)
  set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
  set(CPACK_SYSTEM_NAME win64)
else()
  install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE
          DESTINATION ${CMAKE_INSTALL_DOCDIR})
  set(CPACK_GENERATOR "DEB;TGZ")
endif()
set(CPACK_PACKAGE_NAME d88cut)
set(CPACK_PACKAGE_VENDOR "the d88cut authors")
set(CPACK_PACKAGE_CONTACT "the d88cut authors")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "cut and list the data files of one software title in floppy-disk image files")
set(CPACK_PACKAGE_DESCRIPTION
    "d88cut cuts the data files of one multi-disk software title out of D88, raw, FDI, DIM, \
NFD and DCP floppy-disk images; d88ls lists what an image file holds and what d88cut would \
get from it. Includes the static reader library d88image with its headers, CMake package \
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
