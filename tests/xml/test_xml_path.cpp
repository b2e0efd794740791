// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <string>

#include "xml/xml_parser.h"
#include "xml/xml_path.h"

namespace {

// Looks up elements and texts by slash-separated names in one small tree that is parsed anew for
// each test of the fixture. A path starts at the children of the given node, and each step takes
// the first child with exactly that name, without trying a later one when the rest of the path
// fails. The texts found belong to the tree, so they are used before TearDown releases it and are
// not released themselves.
class XmlPath : public testing::Test {
protected:
    void SetUp() override {
        const char* text =
            "<R>"
            "<BV_CONFIG>c<SAMPLE_RATE>8000</SAMPLE_RATE><EMPTY></EMPTY><BLANK>  \n </BLANK>"
            "<SAME>first</SAME><SAME>second</SAME><DEEP><ER>x</ER></DEEP></BV_CONFIG>"
            "<BV_CONFIG><SAMPLE_RATE>9000</SAMPLE_RATE><LATER>y</LATER></BV_CONFIG>"
            "<ONLY_CHILDREN><K>1</K></ONLY_CHILDREN>"
            "</R>";
        ASSERT_EQ(xml_parse(text, &root_), XML_OK);
    }
    // This also runs when the parse in SetUp failed; root_ is null then, which xml_node_release
    // accepts.
    void TearDown() override { xml_node_release(&root_); }

    XmlNode* root_ = nullptr;
};

}  // namespace

// One slash at the end changes nothing, but a leading or doubled slash makes an empty step that
// matches no child. An element that exists but holds no text, or only white space, gives null just
// like a missing one.
TEST_F(XmlPath, FindsTextsByTheFirstChildOfEachName) {
    const struct {
        const char* path;
        const char* text;  // null: no text found
    } cases[] = {
        {"BV_CONFIG/SAMPLE_RATE", "8000"},
        {"BV_CONFIG/DEEP/ER", "x"},
        {"BV_CONFIG/SAME", "first"},
        {"BV_CONFIG/", "c"},
        {"BV_CONFIG/DEEP/ER/", "x"},
        {"SAMPLE_RATE", nullptr},              // not a child of the root
        {"R/BV_CONFIG/SAMPLE_RATE", nullptr},  // the start node's own name takes no part
        {"BV_CONFIG/LATER", nullptr},          // the second BV_CONFIG is never searched
        {"bv_config/sample_rate", nullptr},
        {"BV_CONFIG/EMPTY", nullptr},
        {"BV_CONFIG/BLANK", nullptr},
        {"ONLY_CHILDREN/", nullptr},
        {"ONLY_CHILDREN/K", "1"},
        {"/BV_CONFIG/SAMPLE_RATE", nullptr},
        {"BV_CONFIG//SAMPLE_RATE", nullptr},
        {"BV_CONFIG/SAMPLE_RATE/X", nullptr},
        {"BV_CONFIG/SAMPLE_RAT", nullptr},
        {"BV_CONFIG/SAMPLE_RATEX", nullptr},
    };
    for (const auto& c : cases) {
        const char* text = xml_path_text(root_, c.path);
        if (c.text == nullptr) {
            // The message is put together only when the check fails, so text is not null when it
            // is printed.
            EXPECT_EQ(text, nullptr) << c.path << " gave " << text;
        } else {
            ASSERT_NE(text, nullptr) << c.path;
            EXPECT_STREQ(text, c.text) << c.path;
        }
    }
}

TEST_F(XmlPath, FindsElementsAndTheStartNodeForAnEmptyPath) {
    const XmlNode* config = xml_node_child_at(root_, 0);
    EXPECT_EQ(xml_find_path(root_, "BV_CONFIG/"), config);
    EXPECT_EQ(xml_find_path(root_, "BV_CONFIG"), config);
    EXPECT_EQ(xml_find_path(root_, ""), root_);
    EXPECT_EQ(xml_find_path(root_, nullptr), root_);
    // Any node can be the start, not just the root; the path then counts from its children.
    EXPECT_EQ(xml_find_path(config, "SAMPLE_RATE"), xml_node_child_at(config, 0));
    EXPECT_EQ(xml_find_path(nullptr, "BV_CONFIG"), nullptr);
    EXPECT_EQ(xml_find_path(nullptr, ""), nullptr);
    EXPECT_EQ(xml_path_text(nullptr, "BV_CONFIG"), nullptr);
}

// Here the root itself is called BV_CONFIG. The first step still looks among its children, so a
// path that repeats the root's name finds nothing.
TEST(XmlPathRoot, ARootNamedLikeTheFirstStepIsNotSkipped) {
    XmlNode* root = nullptr;
    ASSERT_EQ(xml_parse("<BV_CONFIG><SAMPLE_RATE>8000</SAMPLE_RATE></BV_CONFIG>", &root), XML_OK);
    EXPECT_EQ(xml_path_text(root, "BV_CONFIG/SAMPLE_RATE"), nullptr);
    EXPECT_STREQ(xml_path_text(root, "SAMPLE_RATE"), "8000");
    xml_node_release(&root);
}
