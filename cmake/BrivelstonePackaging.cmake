# SPDX-License-Identifier: Apache-2.0
# Debian packages with CPack, one per install component:
#   brivelstone          runtime: the module (a plugin), the program, its man
#                        pages and bash completion
#   brivelstone-ffmpeg   ffmpeg: the program's FFmpeg decoder plugin (M4A/AAC,
#                        ALAC, WavPack, video containers), which the runtime
#                        package recommends
#   libbrivelstone-dev   dev: the public header, the C++ client, the CMake
#                        package and the pkg-config file
#   python3-brivelstone  python: the Python package, once its install rules
#                        (COMPONENT ${BRIVELSTONE_COMPONENT_PYTHON}) exist
# Dependencies on shared libraries come from dpkg-shlibdeps. Build them with
# the package-linux preset (installed under /usr) and `cpack`; scripts/package
# does both and checks the result.
option(BRIVELSTONE_DEBIAN_PACKAGES "Configure the Debian packages (cpack) and their documents" OFF)
if(NOT BRIVELSTONE_DEBIAN_PACKAGES OR WIN32)
  return()
endif()
set(BRIVELSTONE_PACKAGE_MAINTAINER "Brivelstone developers <brivelstone@example.org>"
  CACHE STRING "The Maintainer field of the Debian packages")

# The package of each component.
set(brivelstone_package_of_runtime brivelstone)
set(brivelstone_package_of_ffmpeg brivelstone-ffmpeg)
set(brivelstone_package_of_dev libbrivelstone-dev)
set(brivelstone_package_of_python python3-brivelstone)

# Every install rule must say which package it feeds; a rule without a
# component would silently be left out of every package.
get_cmake_property(brivelstone_components COMPONENTS)
if("Unspecified" IN_LIST brivelstone_components)
  message(FATAL_ERROR "an install() rule names no COMPONENT: give it one of "
    "BRIVELSTONE_COMPONENT_RUNTIME, _FFMPEG, _DEV or _PYTHON (cmake/BrivelstoneLayout.cmake)")
endif()
set(CPACK_COMPONENTS_ALL ${BRIVELSTONE_COMPONENT_RUNTIME} ${BRIVELSTONE_COMPONENT_DEV})
if(BRIVELSTONE_COMPONENT_FFMPEG IN_LIST brivelstone_components)
  list(APPEND CPACK_COMPONENTS_ALL ${BRIVELSTONE_COMPONENT_FFMPEG})
endif()
if(BRIVELSTONE_COMPONENT_PYTHON IN_LIST brivelstone_components)
  list(APPEND CPACK_COMPONENTS_ALL ${BRIVELSTONE_COMPONENT_PYTHON})
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME brivelstone)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Brivelstone developers")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${BRIVELSTONE_PACKAGE_MAINTAINER}")
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION [=[audio fingerprints: module and command-line program
Brivelstone computes compact fingerprints of audio recordings: 30 values
that stay close for the same music whatever its format, sample rate or
channel count.
.
This package holds the fingerprint module, a plugin that host programs load
by path, and the brivelstone program, which fingerprints audio files (WAV,
FLAC, Ogg Vorbis, Opus, MP3 and more) and prints text, JSON or the module's
XML result documents. M4A/AAC, ALAC, WavPack and the audio of video files
are read by the FFmpeg decoder plugin, in the package brivelstone-ffmpeg.]=])

# The program and the Python package load libsndfile when an input needs it,
# SQLite when an index file is opened, libcrypto when a first content hash is
# taken and libpq only for a postgresql:// index, so the dependency tools see
# none of them: they are named here (shlibdeps adds what it does see).
set(CPACK_DEBIAN_RUNTIME_PACKAGE_DEPENDS "libsndfile1, libsqlite3-0, libssl3")
set(brivelstone_recommends "")
if(BRIVELSTONE_COMPONENT_FFMPEG IN_LIST CPACK_COMPONENTS_ALL)
  list(APPEND brivelstone_recommends "brivelstone-ffmpeg (= ${PROJECT_VERSION})")
endif()
if(BRIVELSTONE_WITH_POSTGRESQL)
  list(APPEND brivelstone_recommends "libpq5")
endif()
list(JOIN brivelstone_recommends ", " brivelstone_recommends)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_RECOMMENDS "${brivelstone_recommends}")
set(CPACK_DEBIAN_PYTHON_PACKAGE_RECOMMENDS "${brivelstone_recommends}")

# The plugin is loaded by the program (and the Python package) of the same
# build; shlibdeps adds FFmpeg's libraries.
set(CPACK_DEBIAN_FFMPEG_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_FFMPEG_PACKAGE_DEPENDS "brivelstone (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_FFMPEG_DESCRIPTION [=[audio fingerprints: FFmpeg decoder plugin
Brivelstone computes compact fingerprints of audio recordings: 30 values
that stay close for the same music whatever its format, sample rate or
channel count.
.
This package holds the plugin through which the brivelstone program and
the Python package read what libsndfile does not: M4A/AAC, ALAC, WavPack
and the audio of video containers, decoded with FFmpeg's libraries.]=])

set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
# The CMake package looks up what the static matching library needs:
# pkg-config and the development files of SQLite, pugixml and (with the
# PostgreSQL store) libpq.
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS
  "brivelstone (= ${PROJECT_VERSION}), libpugixml-dev, libsqlite3-dev, pkgconf | pkg-config")
if(BRIVELSTONE_WITH_POSTGRESQL)
  string(APPEND CPACK_DEBIAN_DEV_PACKAGE_DEPENDS ", libpq-dev")
endif()
set(CPACK_DEBIAN_DEV_DESCRIPTION [=[audio fingerprints: development files
Brivelstone computes compact fingerprints of audio recordings: 30 values
that stay close for the same music whatever its format, sample rate or
channel count.
.
This package holds what host programs are built with: the module's public C
header, the C++ client library and its headers, a CMake package for
find_package(Brivelstone) and a pkg-config file.]=])

set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
# The extension is built for one version of Debian's interpreter: that one.
if(BRIVELSTONE_COMPONENT_PYTHON IN_LIST CPACK_COMPONENTS_ALL)
  set(Python3_EXECUTABLE /usr/bin/python3)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  math(EXPR brivelstone_python_next "${Python3_VERSION_MINOR} + 1")
  set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS "brivelstone (= ${PROJECT_VERSION}), \
python3 (>= ${Python3_VERSION_MAJOR}.${Python3_VERSION_MINOR}), \
python3 (<< ${Python3_VERSION_MAJOR}.${brivelstone_python_next}), python3-numpy, libsndfile1, \
libsqlite3-0, libssl3")
endif()
set(CPACK_DEBIAN_PYTHON_DESCRIPTION [=[audio fingerprints: Python package
Brivelstone computes compact fingerprints of audio recordings: 30 values
that stay close for the same music whatever its format, sample rate or
channel count.
.
This package holds the brivelstone Python package: fingerprints, matching
and batch runs from Python.]=])

# Each package's copyright and changelog, as Debian requires. The changelog
# carries the project's version and is compressed without a time stamp.
string(TIMESTAMP brivelstone_changelog_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
set(brivelstone_changelog ${PROJECT_BINARY_DIR}/packaging/debian/changelog)
configure_file(${PROJECT_SOURCE_DIR}/packaging/debian/changelog.in ${brivelstone_changelog} @ONLY)
execute_process(COMMAND gzip -9nkf ${brivelstone_changelog} COMMAND_ERROR_IS_FATAL ANY)
foreach(component IN LISTS CPACK_COMPONENTS_ALL)
  set(package ${brivelstone_package_of_${component}})
  string(TOUPPER ${component} upper)
  set(CPACK_DEBIAN_${upper}_PACKAGE_NAME ${package})
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/debian/copyright ${brivelstone_changelog}.gz
    DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package}
    COMPONENT ${component})
endforeach()

include(CPack)
