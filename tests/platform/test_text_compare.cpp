// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include "platform/text_compare.h"

namespace {

// Two texts and whether they compare equal.
struct CompareCase {
    const char* a;
    const char* b;
    bool equal;
};

}  // namespace

TEST(TextCompare, FoldsOnlyAsciiLetters) {
    const CompareCase cases[] = {
        {"siggen", "SIGGEN", true},
        {"WorkOrder", "workorder", true},
        {"a_b", "A_B", true},
        {"", "", true},
        {"@", "`", false},  // 0x40 and 0x60 differ by the case bit but are not letters
        {"[", "{", false},
        {"\xC4", "\xE4", false},  // bytes above 0x7F are compared as they are
        {"siggen", "siggen ", false},
        {"sig", "siggen", false},
    };
    for (const CompareCase& c : cases) {
        EXPECT_EQ(text_compare_ascii_nocase(c.a, c.b) == 0, c.equal) << c.a << " vs " << c.b;
    }
}

TEST(TextCompare, OrdersLikeFoldedBytes) {
    EXPECT_LT(text_compare_ascii_nocase("abc", "ABD"), 0);
    EXPECT_GT(text_compare_ascii_nocase("b", "A"), 0);
    EXPECT_LT(text_compare_ascii_nocase("ab", "abc"), 0);
}

TEST(TextCompare, SystemComparisonMatchesInterfaceNamesInAnyCase) {
    const CompareCase cases[] = {
        {"siggen", "SIGGEN", true},
        {"SigGen", "siggen", true},
        {"norlmoduleinterface", "NORLModuleInterface", true},
        {"siggen ", "siggen", false},
        {"sig gen", "siggen", false},
        {"", "siggen", false},
        {"siggenx", "siggen", false},
    };
    for (const CompareCase& c : cases) {
        EXPECT_EQ(text_compare_system_nocase(c.a, c.b) == 0, c.equal) << c.a << " vs " << c.b;
    }
}
