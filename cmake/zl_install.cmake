# The SDK as a device maker installs it: libzlumo.so with its SONAME, the public headers, a
# CMake package (find_package(zlumo) gives the imported target zlumo::zlumo) and zlumo.pc;
# CPack makes a .deb for the build's architecture (amd64, or armhf in the cross build).
include(CMakePackageConfigHelpers)

install(TARGETS zlumo EXPORT zlumoTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT sdk NAMELINK_COMPONENT sdk)
install(DIRECTORY include/zlumo include/zqs DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT sdk
  FILES_MATCHING PATTERN "*.h")

set(ZL_CMAKE_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/zlumo)
install(EXPORT zlumoTargets NAMESPACE zlumo:: DESTINATION ${ZL_CMAKE_PACKAGE_DIR} COMPONENT sdk)
configure_package_config_file(cmake/zlumoConfig.cmake.in ${PROJECT_BINARY_DIR}/zlumoConfig.cmake
  INSTALL_DESTINATION ${ZL_CMAKE_PACKAGE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/zlumoConfigVersion.cmake COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/zlumoConfig.cmake ${PROJECT_BINARY_DIR}/zlumoConfigVersion.cmake
  DESTINATION ${ZL_CMAKE_PACKAGE_DIR} COMPONENT sdk)

# pkg-config finds the prefix from the file's own place, so a staged install works as well.
set(ZL_PC_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
file(RELATIVE_PATH ZL_PC_TO_PREFIX /${ZL_PC_DIR} /)
string(REGEX REPLACE "/$" "" ZL_PC_TO_PREFIX "${ZL_PC_TO_PREFIX}")
configure_file(cmake/zlumo.pc.in ${PROJECT_BINARY_DIR}/zlumo.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/zlumo.pc DESTINATION ${ZL_PC_DIR} COMPONENT sdk)

# The .deb holds the SDK component only (no test programs or tools).
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(arm|armv7)")
  set(ZL_DEB_ARCH armhf)
else()
  set(ZL_DEB_ARCH amd64)
endif()
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zlumo-dev)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "zlumo maintainers <zlumo@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "embedded voice-assistant SDK: libzlumo.so, headers, CMake package, pkg-config file")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_COMPONENTS_ALL sdk)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${ZL_DEB_ARCH})
set(CPACK_DEBIAN_FILE_NAME zlumo-dev_${PROJECT_VERSION}_${ZL_DEB_ARCH}.deb)
set(CPACK_DEBIAN_PACKAGE_SECTION libdevel)
set(CPACK_STRIP_FILES ON)
# The shared libraries libzlumo.so is linked with, as Debian 12 names their packages.
set(CPACK_DEBIAN_PACKAGE_DEPENDS
  "libc6, libstdc++6, libcurl4, libssl3, zlib1g, libsqlite3-0, libjsoncpp25, libjsoncpp-dev, libuv1, libpcre3, libopus0, libopencore-amrnb0, libopencore-amrwb0, libvo-amrwbenc0, libcjson1")
include(CPack)
