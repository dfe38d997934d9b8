# How other programs find the installed reader: a CMake package and a pkg-config file.
include(CMakePackageConfigHelpers)

set(D88IMAGE_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/D88Image)
install(EXPORT D88ImageTargets NAMESPACE D88Image:: DESTINATION ${D88IMAGE_CMAKE_DIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/D88ImageConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/D88ImageConfig.cmake
                              INSTALL_DESTINATION ${D88IMAGE_CMAKE_DIR})
# The reader's calls change only with the major version.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/D88ImageConfigVersion.cmake
                                 VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/D88ImageConfig.cmake
              ${PROJECT_BINARY_DIR}/D88ImageConfigVersion.cmake
        DESTINATION ${D88IMAGE_CMAKE_DIR})

# The .pc file names its prefix relative to its own folder (pkg-config's ${pcfiledir}): the
# package is installed under /usr, the tarball anywhere, CI unpacks the .deb into a scratch
# root, and the prefix given at configure time is none of these.
set(D88IMAGE_PC_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
if(IS_ABSOLUTE "${D88IMAGE_PC_DIR}")
  set(D88IMAGE_PC_PREFIX ${CMAKE_INSTALL_PREFIX})
else()
  file(RELATIVE_PATH up /prefix/${D88IMAGE_PC_DIR} /prefix)
  string(REGEX REPLACE "/$" "" up "${up}")
  set(D88IMAGE_PC_PREFIX "\${pcfiledir}/${up}")
endif()
foreach(kind LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${kind}}")
    set(D88IMAGE_PC_${kind} ${CMAKE_INSTALL_${kind}})
  else()
    set(D88IMAGE_PC_${kind} "\${prefix}/${CMAKE_INSTALL_${kind}}")
  endif()
endforeach()
configure_file(${CMAKE_CURRENT_LIST_DIR}/d88image.pc.in ${PROJECT_BINARY_DIR}/d88image.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/d88image.pc DESTINATION ${D88IMAGE_PC_DIR})
