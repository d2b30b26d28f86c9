# The SDK as a device maker installs it: libzlumo.so with its SONAME, the public headers, a
# CMake package (find_package(zlumo) gives the imported target zlumo::zlumo) and zlumo.pc;
# CPack makes the .debs for the build's architecture (amd64, or armhf in the cross build).
# SPDX-License-Identifier: Apache-2.0
include(CMakePackageConfigHelpers)

# Two components, as Debian splits a library: "runtime" (the library under its SONAME, what a
# board needs) and "dev" (the link name, headers, CMake package and zlumo.pc).
install(TARGETS zlumo EXPORT zlumoTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT dev)
install(DIRECTORY include/zlumo include/zqs DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT dev
  FILES_MATCHING PATTERN "*.h")
install(FILES ${PROJECT_BINARY_DIR}/include/zlumo/zlumo_version.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/zlumo
  COMPONENT dev)

set(ZL_CMAKE_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/zlumo)
install(EXPORT zlumoTargets NAMESPACE zlumo:: DESTINATION ${ZL_CMAKE_PACKAGE_DIR} COMPONENT dev)
configure_package_config_file(cmake/zlumoConfig.cmake.in ${PROJECT_BINARY_DIR}/zlumoConfig.cmake
  INSTALL_DESTINATION ${ZL_CMAKE_PACKAGE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/zlumoConfigVersion.cmake COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/zlumoConfig.cmake ${PROJECT_BINARY_DIR}/zlumoConfigVersion.cmake
  DESTINATION ${ZL_CMAKE_PACKAGE_DIR} COMPONENT dev)

# pkg-config finds the prefix from the file's own place, so a staged install works as well.
set(ZL_PC_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
file(RELATIVE_PATH ZL_PC_TO_PREFIX /${ZL_PC_DIR} /)
string(REGEX REPLACE "/$" "" ZL_PC_TO_PREFIX "${ZL_PC_TO_PREFIX}")
configure_file(cmake/zlumo.pc.in ${PROJECT_BINARY_DIR}/zlumo.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/zlumo.pc DESTINATION ${ZL_PC_DIR} COMPONENT dev)

# Both packages carry the licence and a changelog, where Debian keeps them.
set(ZL_DEB_RUNTIME libzlumo0)
set(ZL_DEB_DEV zlumo-dev)
file(WRITE ${PROJECT_BINARY_DIR}/deb/changelog
"zlumo (${PROJECT_VERSION}) unstable; urgency=medium

  * First release of the SDK: libzlumo.so.0 with the assistant client and the speech SDK.

 -- zlumo maintainers <zlumo@localhost>  Thu, 17 Dec 2026 00:00:00 +0000
")
# Without a name or a time in the gzip header: the packages of both architectures hold this
# file at one path (Multi-Arch: same), so its bytes must be the same in each.
execute_process(COMMAND gzip -9nc INPUT_FILE ${PROJECT_BINARY_DIR}/deb/changelog
  OUTPUT_FILE ${PROJECT_BINARY_DIR}/deb/changelog.Debian.gz COMMAND_ERROR_IS_FATAL ANY)
file(WRITE ${PROJECT_BINARY_DIR}/deb/copyright
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: zlumo
Source: zlumo

Files: *
Copyright: zlumo maintainers
License: Apache-2.0

License: Apache-2.0
 Licensed under the Apache License, Version 2.0 (the \"License\"); you may not use
 this file except in compliance with the License. You may obtain a copy of the
 License at http://www.apache.org/licenses/LICENSE-2.0
 .
 On Debian systems, the complete text of the Apache License, Version 2.0 can be
 found in /usr/share/common-licenses/Apache-2.0.
")
# The API reference with the headers it describes (the same bytes for every architecture).
install(FILES ${PROJECT_SOURCE_DIR}/docs/api.md DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${ZL_DEB_DEV} COMPONENT dev)
foreach(comp_pkg runtime:${ZL_DEB_RUNTIME} dev:${ZL_DEB_DEV})
  string(REPLACE ":" ";" comp_pkg ${comp_pkg})
  list(GET comp_pkg 0 comp)
  list(GET comp_pkg 1 pkg)
  install(FILES ${PROJECT_BINARY_DIR}/deb/copyright ${PROJECT_BINARY_DIR}/deb/changelog.Debian.gz
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${pkg} COMPONENT ${comp})
endforeach()

if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(arm|armv7)")
  set(ZL_DEB_ARCH armhf)
else()
  set(ZL_DEB_ARCH amd64)
endif()
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zlumo)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "zlumo maintainers <zlumo@localhost>")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_COMPONENTS_ALL runtime dev)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING IGNORE)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${ZL_DEB_ARCH})
# Either package installs beside the same package of another architecture (multiarch paths):
# CMake 3.25's CPack writes no Multi-Arch field, so a step after it adds the field.
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/deb_multiarch.cmake)

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME ${ZL_DEB_RUNTIME})
set(CPACK_DEBIAN_RUNTIME_FILE_NAME ${ZL_DEB_RUNTIME}_${PROJECT_VERSION}_${ZL_DEB_ARCH}.deb)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION "embedded voice-assistant SDK: the shared library
libzlumo.so.0: the assistant client (zlumo::ZLumoSDK) over the speech SDK (zqs::ZQSpeechSDK).")
# The Depends of the library are computed from the libraries it links (with their versions).
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SHLIBDEPS ON)
# A shlibs file, so that dpkg-shlibdeps gives a maker's own package its dependency on libzlumo0,
# and an ldconfig trigger (CPack adds it with the shlibs file) in place of maintainer scripts.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME ${ZL_DEB_DEV})
set(CPACK_DEBIAN_DEV_FILE_NAME ${ZL_DEB_DEV}_${PROJECT_VERSION}_${ZL_DEB_ARCH}.deb)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_COMPONENT_DEV_DESCRIPTION "embedded voice-assistant SDK: development files
The link name of libzlumo.so, the public headers, the CMake package (find_package(zlumo)),
the pkg-config file zlumo.pc and the API reference (api.md).")
# The public headers include jsoncpp's.
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "${ZL_DEB_RUNTIME} (= ${PROJECT_VERSION}), libjsoncpp-dev")
include(CPack)
