// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "generator/base64.h"
#include "platform/memory.h"
#include "support/allocation_walk.h"

namespace {

// Checks the Base64 encoder through the buffer it returns, which the caller must release with
// mem_free. Known byte strings pin the alphabet and padding, and further tests cover the optional
// terminator, refused input and failed allocations. The helper copies exactly length characters,
// so it also works on unterminated text.
std::string encode(const std::vector<uint8_t>& bytes, bool terminate = true) {
    size_t length = 99;
    char* text = base64_encode(bytes.data(), bytes.size(), terminate, &length);
    if (text == nullptr) {
        return "<null>";
    }
    std::string out(text, length);
    mem_free(text);
    return out;
}

}  // namespace

TEST(Base64, EncodesGroupsAndPadding) {
    struct Case {
        std::vector<uint8_t> bytes;
        const char* text;
    };
    // FF EE regroups into the six-bit values 63, 62 and 56 after zero fill, giving /+4 and one
    // padding character.
    const Case cases[] = {
        {{0x61, 0x62, 0x63}, "YWJj"},
        {{0xFF}, "/w=="},
        {{0xFF, 0xEE}, "/+4="},
        {{0x00, 0x00, 0x00, 0x00}, "AAAAAA=="},
        {{'f', 'o', 'o', 'b', 'a', 'r'}, "Zm9vYmFy"},
        {{'f', 'o', 'o', 'b', 'a'}, "Zm9vYmE="},
        {{0xFB, 0xFF, 0xBF}, "+/+/"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(encode(c.bytes), c.text);
        EXPECT_EQ(base64_encoded_length(c.bytes.size()), std::string(c.text).size());
    }
}

TEST(Base64, TerminatesOnlyWhenAsked) {
    const uint8_t bytes[] = {1, 2, 3, 4};
    char* text = base64_encode(bytes, sizeof bytes, true, nullptr);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "AQIDBA==");
    mem_free(text);
    size_t length = 0;
    // Without a terminator the reported length is the only bound on the text.
    text = base64_encode(bytes, sizeof bytes, false, &length);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::string(text, length), "AQIDBA==");
    mem_free(text);
}

TEST(Base64, RefusesNothingToEncodeAndSizesThatWrap) {
    const uint8_t byte = 7;
    size_t length = 5;
    EXPECT_EQ(base64_encode(nullptr, 3, true, &length), nullptr);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(base64_encode(&byte, 0, true, &length), nullptr);
    // The padded length for SIZE_MAX bytes does not fit in size_t, so 0 stands for no valid
    // length.
    EXPECT_EQ(base64_encoded_length(SIZE_MAX), 0u);
    EXPECT_EQ(base64_encode(&byte, SIZE_MAX, true, &length), nullptr);
}

TEST(Base64, OutOfStorageGivesNoText) {
    const uint8_t bytes[] = {9, 8, 7, 6, 5};
    walk_allocation_failures([&](uint64_t fail_at) {
        char* text = base64_encode(bytes, sizeof bytes, true, nullptr);
        // fail_at is 0 on the run without a forced failure, the only one that may return text.
        EXPECT_EQ(text == nullptr, fail_at != 0);
        mem_free(text);
    });
}
