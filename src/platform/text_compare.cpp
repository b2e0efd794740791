// SPDX-License-Identifier: Apache-2.0
#include "platform/text_compare.h"

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#endif

namespace {

// Compares NUL-terminated byte texts without regard to ASCII case, folding each byte to lower case
// before the test; off Windows the system comparison is the same loop.
unsigned char fold_ascii(unsigned char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c - 'A' + 'a') : c;
}

}  // namespace

int text_compare_ascii_nocase(const char* a, const char* b) {
    const auto* pa = reinterpret_cast<const unsigned char*>(a);
    const auto* pb = reinterpret_cast<const unsigned char*>(b);
    for (;; ++pa, ++pb) {
        const unsigned char ca = fold_ascii(*pa);
        const unsigned char cb = fold_ascii(*pb);
        // When the texts differ in length, the shorter one's 0 is unequal to the other's byte, so
        // neither is read past its NUL.
        if (ca != cb || ca == 0) {
            return static_cast<int>(ca) - static_cast<int>(cb);
        }
    }
}

#if defined(_WIN32)
int text_compare_system_nocase(const char* a, const char* b) {
    return lstrcmpiA(a, b);
}
#else
int text_compare_system_nocase(const char* a, const char* b) {
    return text_compare_ascii_nocase(a, b);
}
#endif
