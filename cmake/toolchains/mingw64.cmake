# SPDX-License-Identifier: Apache-2.0
# Cross-build for 64-bit Windows with mingw-w64 (x86_64), run under wine64.
#
# As for 32-bit Windows: the -posix compilers (std::thread and std::mutex for
# GoogleTest) and everything linked -static, so that brivelstone.dll imports
# only KERNEL32 and msvcrt. SSE2 is the x86-64 baseline, so no flags are
# needed to keep x87 arithmetic out.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(BRIVELSTONE_MINGW_TRIPLE x86_64-w64-mingw32)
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

set(BRIVELSTONE_GTEST_FROM_SOURCE ON CACHE BOOL "")

# Test programs run under a 64-bit wine prefix kept in the build tree, headless
# and quiet, with the debugger and menu builder disabled (see mingw32.cmake).
find_program(BRIVELSTONE_WINE wine)
if(BRIVELSTONE_WINE)
  set(BRIVELSTONE_WINE_ENVIRONMENT
    WINEPREFIX=${CMAKE_BINARY_DIR}/wine-prefix
    WINEARCH=win64
    WINEDEBUG=-all
    WINEDLLOVERRIDES=winedbg.exe,winemenubuilder.exe=d)
  set(CMAKE_CROSSCOMPILING_EMULATOR
    env -u DISPLAY ${BRIVELSTONE_WINE_ENVIRONMENT} ${BRIVELSTONE_WINE})
endif()
