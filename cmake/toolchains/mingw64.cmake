# SPDX-License-Identifier: Apache-2.0
# Cross-build for 64-bit Windows with mingw-w64 (x86_64), run under wine64.
# SSE2 is the x86-64 baseline, so no flags are needed to keep x87 arithmetic out.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(BRIVELSTONE_MINGW_TRIPLE x86_64-w64-mingw32)
set(BRIVELSTONE_WINE_ARCH win64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
