// SPDX-License-Identifier: Apache-2.0
// Refusal sentences put together at compile time from the limits they name:
// each limit is written once, as its constant, and every message that states
// it is made from that constant, so the two cannot drift apart.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>

// Room of one sentence with its NUL; a longer one does not compile (the
// builder writes past its array, which a constant evaluation refuses).
inline constexpr size_t kReasonTextCapacity = 192;

// The refusal of every operation that could not get the storage it needed.
inline constexpr const char kReasonOutOfStorage[] = "out of storage";

// Stores `reason` where the caller asked for one; a null `reason_out` asks for none.
inline void set_reason(const char** reason_out, const char* reason) {
    if (reason_out != nullptr) {
        *reason_out = reason;
    }
}

struct ReasonText {
    char text[kReasonTextCapacity];
};

namespace reason_text_detail {

constexpr void append(ReasonText& out, size_t& length, const char* part) {
    while (*part != '\0') {
        out.text[length++] = *part++;
    }
}

template <std::integral T>
constexpr void append(ReasonText& out, size_t& length, T value) {
    bool negative = false;
    uint64_t magnitude = 0;
    if constexpr (std::signed_integral<T>) {
        negative = value < 0;
        magnitude =
            negative ? uint64_t{0} - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    } else {
        magnitude = static_cast<uint64_t>(value);
    }
    char digits[24] = {};
    size_t count = 0;
    do {
        digits[count++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (negative) {
        out.text[length++] = '-';
    }
    while (count > 0) {
        out.text[length++] = digits[--count];
    }
}

}  // namespace reason_text_detail

// The parts (texts and integers, integers in decimal) one after the other.
// Use it to initialise a constexpr ReasonText.
template <typename... Parts>
constexpr ReasonText reason_text(const Parts&... parts) {
    ReasonText out{};
    size_t length = 0;
    (reason_text_detail::append(out, length, parts), ...);
    out.text[length] = '\0';
    return out;
}
