# What `cmake --install` and the packages hold: the library (with its soname
# links, or the DLL and its import libraries and exports list), the one public
# header as globewarp/globe_warp.h, the tool and its man page, a CMake package
# (find_package(globewarp), target globewarp::globewarp), a pkg-config file
# and the licence.
include(CMakePackageConfigHelpers)

set(GLOBEWARP_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/globewarp)
install(TARGETS globewarp EXPORT globewarpTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} NAMELINK_COMPONENT Development
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
if(WIN32 AND GLOBEWARP_LIBRARY_TYPE STREQUAL SHARED)
  install(FILES ${GLOBEWARP_MSVC_IMPORT_LIBRARY} ${GLOBEWARP_DEF_FILE}
          DESTINATION ${CMAKE_INSTALL_LIBDIR})
endif()
install(FILES ${GLOBEWARP_PUBLIC_INCLUDE}/globewarp/globe_warp.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/globewarp)
if(GLOBEWARP_BUILD_TOOL)
  if(NOT WIN32 AND NOT APPLE)
    # The installed tool finds the library of its own prefix, wherever that is moved.
    file(RELATIVE_PATH bin_to_lib ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})
    set_target_properties(globewarp-cli PROPERTIES INSTALL_RPATH "$ORIGIN/${bin_to_lib}")
  endif()
  install(TARGETS globewarp-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${PROJECT_SOURCE_DIR}/docs/globewarp.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/CHANGELOG.md
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The CMake package, installed and in the build tree.
install(EXPORT globewarpTargets NAMESPACE globewarp:: DESTINATION ${GLOBEWARP_CMAKE_DIR})
export(EXPORT globewarpTargets NAMESPACE globewarp:: FILE ${PROJECT_BINARY_DIR}/globewarpTargets.cmake)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/globewarpConfig.cmake.in
  ${PROJECT_BINARY_DIR}/globewarpConfig.cmake INSTALL_DESTINATION ${GLOBEWARP_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/globewarpConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/globewarpConfig.cmake ${PROJECT_BINARY_DIR}/globewarpConfigVersion.cmake
        DESTINATION ${GLOBEWARP_CMAKE_DIR})

# pkg-config, relocatable: every path is found from the file's own place.
file(RELATIVE_PATH pc_to_prefix ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
if(GLOBEWARP_LIBRARY_TYPE STREQUAL STATIC)
  set(pc_cflags " -DGLOBEWARP_STATIC")
  # Only the static library is installed: its C++ runtime goes on every link.
  list(TRANSFORM GLOBEWARP_CXX_RUNTIME PREPEND " -l" OUTPUT_VARIABLE pc_libs)
  list(JOIN pc_libs "" pc_libs)
  if(NOT WIN32 AND NOT APPLE)
    string(PREPEND pc_libs " -Wl,--exclude-libs,libglobewarp.a")
  endif()
endif()
configure_file(${PROJECT_SOURCE_DIR}/cmake/globewarp.pc.in ${PROJECT_BINARY_DIR}/globewarp.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/globewarp.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# Packages: cpack -G DEB (Debian) and cpack -G TGZ, from the build tree.
set(CPACK_PACKAGE_NAME globewarp)
set(CPACK_PACKAGE_VENDOR "globewarp developers")
set(CPACK_PACKAGE_CONTACT "globewarp developers <globewarp@example.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Sphere warp of 24-bit BMP files: library, header and tool")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_GENERATOR DEB TGZ)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON) # the C and C++ runtimes, found by dpkg-shlibdeps
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${PROJECT_HOMEPAGE_URL})
include(CPack)
