# SPDX-License-Identifier: Apache-2.0
# Where an installed tree puts things, decided once: the install rules, the
# packages and the program's default module path all read it from here.
include(GNUInstallDirs)

# The module is a plugin: hosts load it by path and nothing links against it,
# so it lives in a folder of its own (on Debian /usr/lib/<triplet>/brivelstone)
# rather than among the libraries the dynamic linker searches; the program's
# FFmpeg decoder plugin lies beside it. Windows keeps the DLL with the programs.
if(WIN32)
  set(BRIVELSTONE_INSTALL_MODULEDIR ${CMAKE_INSTALL_BINDIR})
else()
  set(BRIVELSTONE_INSTALL_MODULEDIR ${CMAKE_INSTALL_LIBDIR}/brivelstone)
endif()
# The module's file name (BRIVELSTONE_MODULE_FILE_NAME) and its place in an
# installed tree (BRIVELSTONE_INSTALL_MODULE_FILE) are set beside the module's
# target, in src/CMakeLists.txt.

# Install components, one per package: the module, the program and its
# documentation (runtime); the program's FFmpeg decoder plugin (ffmpeg),
# apart because FFmpeg's libraries bring a hundred packages with them; what
# hosts compile and link against (dev); the Python package (python); the
# example host of the Windows bundle (example). Every install rule names one
# of these.
set(BRIVELSTONE_COMPONENT_RUNTIME runtime)
set(BRIVELSTONE_COMPONENT_FFMPEG ffmpeg)
set(BRIVELSTONE_COMPONENT_DEV dev)
set(BRIVELSTONE_COMPONENT_PYTHON python)
set(BRIVELSTONE_COMPONENT_EXAMPLE example)
