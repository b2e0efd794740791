// SPDX-License-Identifier: Apache-2.0
// Brackets the AVX-512 code of a file. GCC 12's AVX-512 intrinsics start from
// an undefined vector, which its -Wuninitialized and -Wmaybe-uninitialized
// take for a read of an uninitialised value.
#pragma once

#if defined(__GNUC__) && !defined(__clang__)
#define BRIVELSTONE_AVX512_CODE_BEGIN                                                          \
    _Pragma("GCC diagnostic push") _Pragma("GCC diagnostic ignored \"-Wmaybe-uninitialized\"") \
        _Pragma("GCC diagnostic ignored \"-Wuninitialized\"")
#define BRIVELSTONE_AVX512_CODE_END _Pragma("GCC diagnostic pop")
#else
#define BRIVELSTONE_AVX512_CODE_BEGIN
#define BRIVELSTONE_AVX512_CODE_END
#endif
