# SPDX-License-Identifier: Apache-2.0
# 32-bit x86 Linux build on an x86-64 machine (Debian's g++-multilib).
#
# -msse2 -mfpmath=sse everywhere: x87 excess precision would change
# "compute in double, store in single" and so the results.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)

set(CMAKE_C_COMPILER gcc)
set(CMAKE_CXX_COMPILER g++)
set(CMAKE_C_FLAGS_INIT "-m32 -msse2 -mfpmath=sse")
set(CMAKE_CXX_FLAGS_INIT "-m32 -msse2 -mfpmath=sse")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-m32")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-m32")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-m32")

# Only 32-bit libraries may be found: the i386 multiarch folders.
set(CMAKE_SYSTEM_IGNORE_PATH /usr/lib/x86_64-linux-gnu /lib/x86_64-linux-gnu)
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/i386-linux-gnu/pkgconfig:/usr/share/pkgconfig")

# Debian's GoogleTest libraries are 64-bit here, so the test suite builds its
# own from Debian's GoogleTest sources.
set(BRIVELSTONE_GTEST_FROM_SOURCE ON CACHE BOOL "")
