# SPDX-License-Identifier: Apache-2.0
# What `cmake --install` puts in place: the module (in its plugin folder, see
# BrivelstoneLayout.cmake), its public header, the C++ client (static library
# and headers), the command-line program, a CMake package for
# find_package(Brivelstone) and, outside Windows, a pkg-config file. Every
# path in the package and the pkg-config file is relative to the installed
# tree, so `cmake --install build --prefix DIR` gives a tree that works
# wherever it lies. Each rule names its component (runtime, ffmpeg or dev),
# which decides the Debian package it goes to.
include(CMakePackageConfigHelpers)

set(BRIVELSTONE_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Brivelstone)

set_target_properties(brivelstone PROPERTIES EXPORT_NAME module)
install(TARGETS brivelstone EXPORT BrivelstoneTargets
  LIBRARY DESTINATION ${BRIVELSTONE_INSTALL_MODULEDIR} COMPONENT ${BRIVELSTONE_COMPONENT_RUNTIME}
  RUNTIME DESTINATION ${BRIVELSTONE_INSTALL_MODULEDIR} COMPONENT ${BRIVELSTONE_COMPONENT_RUNTIME})
install(FILES ${PROJECT_SOURCE_DIR}/include/brivelstone/module_interface.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/brivelstone COMPONENT ${BRIVELSTONE_COMPONENT_DEV})

if(BRIVELSTONE_BUILD_HOST)
  install(TARGETS brivelstone_host EXPORT BrivelstoneTargets
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT ${BRIVELSTONE_COMPONENT_DEV}
    PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/brivelstone/host
      COMPONENT ${BRIVELSTONE_COMPONENT_DEV})
  install(TARGETS brivelstone_match EXPORT BrivelstoneTargets
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT ${BRIVELSTONE_COMPONENT_DEV}
    PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/brivelstone/match
      COMPONENT ${BRIVELSTONE_COMPONENT_DEV})
  install(TARGETS brivelstone_cli
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT ${BRIVELSTONE_COMPONENT_RUNTIME})
  if(TARGET brivelstone_ffmpeg)
    install(TARGETS brivelstone_ffmpeg
      LIBRARY DESTINATION ${BRIVELSTONE_INSTALL_MODULEDIR} COMPONENT ${BRIVELSTONE_COMPONENT_FFMPEG})
  endif()
endif()

install(EXPORT BrivelstoneTargets
  NAMESPACE Brivelstone::
  FILE BrivelstoneTargets.cmake
  DESTINATION ${BRIVELSTONE_CMAKE_DIR}
  COMPONENT ${BRIVELSTONE_COMPONENT_DEV})

# The template keeps its @PACKAGE_...@ words for configure_package_config_file.
set(PACKAGE_INIT "@PACKAGE_INIT@")
set(PACKAGE_CMAKE_INSTALL_INCLUDEDIR "@PACKAGE_CMAKE_INSTALL_INCLUDEDIR@")
file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/BrivelstoneConfig.cmake.in @ONLY CONTENT [=[
# Brivelstone: find_package(Brivelstone) gives
#   Brivelstone::host     the C++ client (Module, Generator, WorkOrder); link it
#   Brivelstone::match    the matching library (features, compare, index)
#   Brivelstone::module   the module itself; hosts load it at run time, by path
#   BRIVELSTONE_MODULE_FILE  the installed module's path, for such loading
#   BRIVELSTONE_INCLUDE_DIR  where brivelstone/module_interface.h lies (C hosts)
@PACKAGE_INIT@
# Before the dependencies: their own package files reset PACKAGE_PREFIX_DIR.
set_and_check(BRIVELSTONE_INCLUDE_DIR "@PACKAGE_CMAKE_INSTALL_INCLUDEDIR@")
# The static matching library brings its storage and document readers.
if(@BRIVELSTONE_BUILD_HOST@)
  include(CMakeFindDependencyMacro)
  find_dependency(PkgConfig)
  pkg_check_modules(SQLITE3 REQUIRED IMPORTED_TARGET sqlite3)
  if(@BRIVELSTONE_WITH_POSTGRESQL@)
    pkg_check_modules(LIBPQ REQUIRED IMPORTED_TARGET libpq)
  endif()
  find_dependency(pugixml)
  find_dependency(Threads)
endif()
include("${CMAKE_CURRENT_LIST_DIR}/BrivelstoneTargets.cmake")
get_target_property(BRIVELSTONE_MODULE_FILE Brivelstone::module LOCATION)
check_required_components(Brivelstone)
]=])
configure_package_config_file(${PROJECT_BINARY_DIR}/BrivelstoneConfig.cmake.in
  ${PROJECT_BINARY_DIR}/BrivelstoneConfig.cmake
  INSTALL_DESTINATION ${BRIVELSTONE_CMAKE_DIR}
  PATH_VARS CMAKE_INSTALL_INCLUDEDIR)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/BrivelstoneConfigVersion.cmake
  VERSION ${PROJECT_VERSION}
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/BrivelstoneConfig.cmake
  ${PROJECT_BINARY_DIR}/BrivelstoneConfigVersion.cmake
  DESTINATION ${BRIVELSTONE_CMAKE_DIR}
  COMPONENT ${BRIVELSTONE_COMPONENT_DEV})

# pkg-config: the prefix is found from the file's own place. Not on Windows,
# whose users take the DLL and the header and have no pkg-config.
if(NOT WIN32)
  set(brivelstone_dl_flags "")
  foreach(lib IN LISTS CMAKE_DL_LIBS)
    string(APPEND brivelstone_dl_flags " -l${lib}")
  endforeach()
  string(STRIP "${brivelstone_dl_flags}" brivelstone_dl_flags)
  file(RELATIVE_PATH brivelstone_pc_to_prefix
    /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
  string(REGEX REPLACE "/$" "" brivelstone_pc_to_prefix "${brivelstone_pc_to_prefix}")
  file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/brivelstone.pc @ONLY CONTENT [=[
prefix=${pcfiledir}/@brivelstone_pc_to_prefix@
libdir=${prefix}/@CMAKE_INSTALL_LIBDIR@
includedir=${prefix}/@CMAKE_INSTALL_INCLUDEDIR@
module=${prefix}/@BRIVELSTONE_INSTALL_MODULE_FILE@

Name: brivelstone
Description: Brivelstone audio-fingerprint module: public C header and C++ client
Version: @PROJECT_VERSION@
Cflags: -I${includedir}
Libs: -L${libdir} -lbrivelstone_host @brivelstone_dl_flags@
]=])
  install(FILES ${PROJECT_BINARY_DIR}/brivelstone.pc
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT ${BRIVELSTONE_COMPONENT_DEV})

  # The matching library is static only, so what it links against is named in
  # Requires (not Requires.private): a plain --libs gives all of it.
  if(BRIVELSTONE_BUILD_HOST)
    set(brivelstone_match_requires "brivelstone sqlite3 pugixml")
    if(BRIVELSTONE_WITH_POSTGRESQL)
      string(APPEND brivelstone_match_requires " libpq")
    endif()
    file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/brivelstone-match.pc @ONLY CONTENT [=[
prefix=${pcfiledir}/@brivelstone_pc_to_prefix@
libdir=${prefix}/@CMAKE_INSTALL_LIBDIR@
includedir=${prefix}/@CMAKE_INSTALL_INCLUDEDIR@

Name: brivelstone-match
Description: Brivelstone matching library: features, compare, index in SQLite or PostgreSQL
Version: @PROJECT_VERSION@
Requires: @brivelstone_match_requires@
Cflags: -I${includedir}
Libs: -L${libdir} -lbrivelstone_match -pthread
]=])
    install(FILES ${PROJECT_BINARY_DIR}/brivelstone-match.pc
      DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT ${BRIVELSTONE_COMPONENT_DEV})
  endif()
endif()
