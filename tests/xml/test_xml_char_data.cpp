// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include "support/xml_text_cases.h"
#include "xml/xml_char_data.h"

using brivelstone::test::kXmlTextCases;
using brivelstone::test::XmlTextCase;

// Checks the predicate against each row of the shared table, naming any row that fails, then
// against empty and null text.
TEST(XmlCharData, TellsTheTextsXmlCanCarry) {
    for (const XmlTextCase& c : kXmlTextCases) {
        EXPECT_EQ(xml_text_is_char_data(c.text.c_str()), c.carried) << c.name;
    }
    EXPECT_TRUE(xml_text_is_char_data(""));
    // Null needs its own check because the table holds its texts as std::string.
    EXPECT_TRUE(xml_text_is_char_data(nullptr));
}
