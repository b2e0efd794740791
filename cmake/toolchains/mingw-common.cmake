# SPDX-License-Identifier: Apache-2.0
# What both Windows cross-builds share; the including toolchain file sets
# CMAKE_SYSTEM_PROCESSOR, BRIVELSTONE_MINGW_TRIPLE and BRIVELSTONE_WINE_ARCH.
#
# The -posix compilers are used because the default (win32 thread model)
# variant has no std::mutex or std::thread, which GoogleTest needs. Everything
# is linked -static so that brivelstone.dll and the test programs import only
# KERNEL32 and msvcrt: a DLL that needs libgcc's or libstdc++'s DLL does not
# load where those are missing.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER ${BRIVELSTONE_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${BRIVELSTONE_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${BRIVELSTONE_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${BRIVELSTONE_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")

# Debian's GoogleTest libraries are built for the build machine only, so the
# test suite builds its own from Debian's GoogleTest sources.
set(BRIVELSTONE_GTEST_FROM_SOURCE ON CACHE BOOL "")

# Test programs run under a wine prefix kept in the build tree: headless,
# quiet, and with the debugger and menu builder disabled so that a crashing
# test ends instead of waiting for a debugger that never comes.
find_program(BRIVELSTONE_WINE wine)
if(BRIVELSTONE_WINE)
  set(BRIVELSTONE_WINE_ENVIRONMENT
    WINEPREFIX=${CMAKE_BINARY_DIR}/wine-prefix
    WINEARCH=${BRIVELSTONE_WINE_ARCH}
    WINEDEBUG=-all
    WINEDLLOVERRIDES=winedbg.exe,winemenubuilder.exe=d)
  set(CMAKE_CROSSCOMPILING_EMULATOR
    env -u DISPLAY ${BRIVELSTONE_WINE_ENVIRONMENT} ${BRIVELSTONE_WINE})
endif()
