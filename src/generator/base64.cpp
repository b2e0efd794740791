// SPDX-License-Identifier: Apache-2.0
#include "generator/base64.h"

#include <cstdint>

#include "platform/memory.h"

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kPadding = '=';
constexpr size_t kGroupBytes = 3;
constexpr size_t kGroupCharacters = 4;

// The mask drops the bits above the wanted six, so one 24-bit group serves all four shifts (18,
// 12, 6, 0) unchanged.
char sextet(uint32_t group, unsigned shift) {
    return kAlphabet[(group >> shift) & 0x3Fu];
}

}  // namespace

size_t base64_encoded_length(size_t n) {
    // Rounds up through the remainder, because (n + 2) / 3 would wrap for n near SIZE_MAX. For n =
    // 4 this gives 1 + 1 = 2 groups, hence 8 characters.
    const size_t groups = n / kGroupBytes + (n % kGroupBytes != 0 ? 1 : 0);
    if (groups > SIZE_MAX / kGroupCharacters) {
        return 0;
    }
    return groups * kGroupCharacters;
}

char* base64_encode(const uint8_t* data, size_t n, bool terminate, size_t* length_out) {
    if (length_out != nullptr) {
        *length_out = 0;
    }
    if (data == nullptr || n == 0) {
        return nullptr;
    }
    const size_t length = base64_encoded_length(n);
    // An n of 0 has already returned, so a length of 0 here means that the size did not fit in
    // size_t.
    if (length == 0 || (terminate && length == SIZE_MAX)) {
        return nullptr;
    }
    char* text = static_cast<char*>(mem_alloc(length + (terminate ? 1 : 0)));
    if (text == nullptr) {
        return nullptr;
    }
    char* out = text;
    size_t i = 0;
    // Comparing the bytes left cannot wrap, since i never passes n.
    for (; n - i >= kGroupBytes; i += kGroupBytes) {
        const uint32_t group =
            (uint32_t{data[i]} << 16) | (uint32_t{data[i + 1]} << 8) | data[i + 2];
        *out++ = sextet(group, 18);
        *out++ = sextet(group, 12);
        *out++ = sextet(group, 6);
        *out++ = sextet(group, 0);
    }
    const size_t rest = n - i;
    if (rest > 0) {
        // The missing low bytes stay zero. The single byte 0x4D gives the group 0x4D0000, whose
        // first two sextets are 19 and 16, so the text is "TQ=="; the bytes 0x4D 0x61 give "TWE=".
        uint32_t group = uint32_t{data[i]} << 16;
        if (rest == 2) {
            group |= uint32_t{data[i + 1]} << 8;
        }
        *out++ = sextet(group, 18);
        *out++ = sextet(group, 12);
        *out++ = rest == 2 ? sextet(group, 6) : kPadding;
        *out++ = kPadding;
    }
    if (terminate) {
        *out = '\0';
    }
    if (length_out != nullptr) {
        *length_out = length;
    }
    return text;
}
