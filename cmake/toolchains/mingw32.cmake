# SPDX-License-Identifier: Apache-2.0
# Cross-build for 32-bit Windows with mingw-w64 (i686), tests run under wine.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(BRIVELSTONE_MINGW_TRIPLE i686-w64-mingw32)
set(BRIVELSTONE_WINE_ARCH win32)
# SSE arithmetic rather than x87, whose excess precision would change results.
set(CMAKE_C_FLAGS_INIT "-msse2 -mfpmath=sse")
set(CMAKE_CXX_FLAGS_INIT "-msse2 -mfpmath=sse")
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
