// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/memory.h"
#include "support/allocation_walk.h"
#include "xml/xml_writer.h"

namespace {

// Builds trees and compares the writer's output byte for byte under its three switches:
// declaration, indent and line breaks. Most tests collect the output as one string, which the
// caller releases with mem_free; one passes a sink to xml_write and records the pieces as they
// arrive. The table in write_cases() holds the layout and escaping rules. The remaining tests use
// very deep trees, a text of several megabytes and failing allocations.
struct NodeDeleter {
    void operator()(XmlNode* node) const { xml_node_destroy(node); }
};
using NodePtr = std::unique_ptr<XmlNode, NodeDeleter>;

// Returns the new node so that calls can be nested to go one level deeper. The node belongs to its
// parent and is not released on its own.
XmlNode* child(XmlNode* parent, const char* name, const char* text = nullptr) {
    XmlNode* node = nullptr;
    EXPECT_EQ(xml_add_child(parent, XML_OK, name, text, &node), XML_OK);
    return node;
}

// Written text as a std::string (released here), or "<null>".
std::string written(const XmlNode* root, int declaration, int indent, int line_breaks) {
    char* text = xml_write_text_ex(root, declaration, indent, line_breaks);
    if (text == nullptr) {
        return "<null>";
    }
    // The text is copied so that the writer's buffer can be released before returning.
    std::string out(text);
    mem_free(text);
    return out;
}

// A, with B (text 1) and C, where C holds D (text 2).
XmlNode* nested_tree() {
    // The caller owns the returned root and puts it into a NodePtr; the children go with it.
    XmlNode* a = xml_node_create("A", nullptr);
    child(a, "B", "1");
    child(child(a, "C"), "D", "2");
    return a;
}

// The blank before "?>" belongs to the exact output. The line break after it does not, as it
// depends on the switch.
const std::string kDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>";

// Build is a function and not a finished tree, so each case makes its own tree when it runs and
// releases it before the next.
struct WriteCase {
    const char* what;
    std::function<XmlNode*()> build;
    int declaration, indent, line_breaks;
    std::string expected;
};

// Each row pins one rule. "<" and "&" are escaped everywhere, quotes only in attribute values, and
// ">" nowhere. An element without children stays on one line with its text; with children, the
// text gets a line of its own at the children's depth. An element without content still gets both
// tags.
const std::vector<WriteCase>& write_cases() {
    static const std::vector<WriteCase> cases = {
        {"empty element has both tags", [] { return xml_node_create("A", nullptr); }, 0, 1, 1,
         "<A></A>\n"},
        {"declaration and line break first", [] { return xml_node_create("A", nullptr); }, 1, 1, 1,
         kDeclaration + "\n<A></A>\n"},
        {"declaration without line breaks", [] { return xml_node_create("A", nullptr); }, 1, 1, 0,
         kDeclaration + "<A></A>"},
        {"text and attribute escaping",
         [] {
             XmlNode* a = xml_node_create("A", "x<y>z");
             xml_node_set_attribute(a, "X", "1&2");
             return a;
         },
         0, 1, 1, "<A X=\"1&amp;2\">x&lt;y>z</A>\n"},
        {"quotes escaped in attributes only",
         [] {
             XmlNode* a = xml_node_create("A", "\"'&");
             xml_node_set_attribute(a, "Q", "\"'<>");
             return a;
         },
         0, 1, 1, "<A Q=\"&quot;&apos;&lt;>\">\"'&amp;</A>\n"},
        {"attributes in order, names unescaped",
         [] {
             XmlNode* a = xml_node_create("A", nullptr);
             xml_node_set_attribute(a, "b", "2");
             xml_node_set_attribute(a, "a", "1");
             xml_node_set_attribute(a, "c", "3");
             return a;
         },
         0, 1, 1, "<A b=\"2\" a=\"1\" c=\"3\"></A>\n"},
        {"nested, both switches", nested_tree, 0, 1, 1,
         "<A>\n  <B>1</B>\n  <C>\n    <D>2</D>\n  </C>\n</A>\n"},
        {"nested, indent without line breaks", nested_tree, 0, 1, 0,
         "<A>  <B>1</B>  <C>    <D>2</D>  </C></A>"},
        {"nested, line breaks without indent", nested_tree, 0, 0, 1,
         "<A>\n<B>1</B>\n<C>\n<D>2</D>\n</C>\n</A>\n"},
        {"nested, compact", nested_tree, 0, 0, 0, "<A><B>1</B><C><D>2</D></C></A>"},
        {"text of an element with children on its own line",
         [] {
             XmlNode* a = xml_node_create("A", "t");
             child(a, "B");
             return a;
         },
         0, 1, 1, "<A>\n  t\n  <B></B>\n</A>\n"},
        {"text with children at depth 1",
         [] {
             XmlNode* a = xml_node_create("A", nullptr);
             // B is at depth 1, so its tags get two blanks, while its text and its child C stand
             // at depth 2 with four.
             child(child(a, "B", "u&v"), "C", "w");
             return a;
         },
         0, 1, 1, "<A>\n  <B>\n    u&amp;v\n    <C>w</C>\n  </B>\n</A>\n"},
        {"text with children, compact",
         [] {
             XmlNode* a = xml_node_create("A", "t");
             child(a, "B");
             return a;
         },
         0, 0, 0, "<A>t<B></B></A>"},
        {"UTF-8 and control bytes pass through",
         [] { return xml_node_create("A", "\xC3\xA9\t\x01\x7F\xFF"); }, 0, 1, 1,
         "<A>\xC3\xA9\t\x01\x7F\xFF</A>\n"},
        {"line breaks in texts are kept as they are",
         [] {
             XmlNode* a = xml_node_create("A", "a\r\nb");
             xml_node_set_attribute(a, "k", "x\ny");
             return a;
         },
         0, 1, 1, "<A k=\"x\ny\">a\r\nb</A>\n"},
    };
    return cases;
}

}  // namespace

TEST(XmlWriter, WritesTheExactBytes) {
    for (const WriteCase& c : write_cases()) {
        NodePtr root(c.build());
        ASSERT_NE(root, nullptr) << c.what;
        EXPECT_EQ(written(root.get(), c.declaration, c.indent, c.line_breaks), c.expected)
            << c.what;
    }
}

// The short form takes only the declaration switch and gives the same bytes as the full one with
// indent and line breaks on.
TEST(XmlWriter, WriteTextIsIndentedWithLineBreaks) {
    NodePtr root(nested_tree());
    char* text = xml_write_text(root.get(), 0);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "<A>\n  <B>1</B>\n  <C>\n    <D>2</D>\n  </C>\n</A>\n");
    mem_free(text);
    text = xml_write_text(root.get(), 1);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::string(text),
              kDeclaration + "\n<A>\n  <B>1</B>\n  <C>\n    <D>2</D>\n  </C>\n</A>\n");
    mem_free(text);
    EXPECT_EQ(xml_write_text(nullptr, 1), nullptr);
}

TEST(XmlWriter, IndentsEveryLevelOfADeepTree) {
    // Deeper than the writer's blank run, so indentation comes in pieces.
    constexpr size_t kDepth = 70;
    NodePtr root(xml_node_create("L", nullptr));
    XmlNode* tip = root.get();
    for (size_t i = 1; i < kDepth; ++i) {
        tip = child(tip, "L");
    }
    std::string expected;
    // Level i is indented by 2 * i blanks. The innermost element, i = 69, has no children, so both
    // its tags share one line after 138 blanks.
    for (size_t i = 0; i < kDepth; ++i) {
        expected += std::string(2 * i, ' ') + (i + 1 == kDepth ? "<L></L>\n" : "<L>\n");
    }
    // The closing tags run from level 68 back to 0. The test compares i before lowering it, so the
    // unsigned counter is not used after wrapping below zero.
    for (size_t i = kDepth - 1; i-- > 0;) {
        expected += std::string(2 * i, ' ') + "</L>\n";
    }
    EXPECT_EQ(written(root.get(), 0, 1, 1), expected);
}

TEST(XmlWriter, WritesOnlyTheSubtreeOfALinkedNode) {
    NodePtr root(nested_tree());
    const XmlNode* b = xml_node_child_at(root.get(), 0);
    // B has a sibling after it that must not be followed, and its indentation starts at 0 although
    // it is linked one level down.
    EXPECT_EQ(written(b, 0, 1, 1), "<B>1</B>\n") << "siblings and parent are not written";
    const XmlNode* c = xml_node_child_at(root.get(), 1);
    EXPECT_EQ(written(c, 0, 1, 1), "<C>\n  <D>2</D>\n</C>\n");
}

TEST(XmlWriter, HandlesTreesTooDeepForRecursion) {
    constexpr size_t kDepth = 1000000;
    NodePtr root(xml_node_create("d", nullptr));
    XmlNode* tip = root.get();
    for (size_t i = 1; i < kDepth; ++i) {
        tip = child(tip, "d");
        // Stops at the first failure, since the next round would add a child to a null parent.
        ASSERT_NE(tip, nullptr);
    }
    // Indentation has to be off: with two blanks per level it would add about two trillion bytes
    // at this depth.
    char* text = xml_write_text_ex(root.get(), 0, 0, 0);
    ASSERT_NE(text, nullptr);
    const size_t length = std::strlen(text);
    // Each level takes 3 bytes for "<d>" and 4 for "</d>".
    EXPECT_EQ(length, kDepth * 7);
    EXPECT_EQ(std::memcmp(text, "<d><d>", 6), 0);
    EXPECT_EQ(std::memcmp(text + length - 8, "</d></d>", 8), 0);
    mem_free(text);
}

TEST(XmlWriter, StreamsBeginTextsAndEnd) {
    NodePtr root(xml_node_create("A", "a<b"));
    std::vector<std::string> pieces;
    // The lambda captures nothing and reaches the vector through the context pointer, as a plain
    // callback would.
    auto record = [](XmlSinkKind kind, void* context, const char* data, size_t length) {
        auto* out = static_cast<std::vector<std::string>*>(context);
        switch (kind) {
            case SINK_BEGIN:
                out->push_back("BEGIN");
                break;
            case SINK_TEXT:
                // A piece of kind SINK_TEXT is read up to its zero and its length is ignored here,
                // while SINK_BYTES is taken by its length.
                out->push_back(std::string("T:") + data);
                break;
            case SINK_BYTES:
                out->push_back("B:" + std::string(data, length));
                break;
            case SINK_END:
                out->push_back("END");
                break;
        }
    };
    xml_write(root.get(), record, &pieces, 0, 0, 0);
    // Markup, names and escapes arrive as texts; the stretches between escapes arrive as bytes.
    // "a<b" therefore comes in three pieces: a, &lt; and b.
    const std::vector<std::string> expected = {"BEGIN", "T:<",  "T:A", "T:>", "B:a", "T:&lt;",
                                               "B:b",   "T:</", "T:A", "T:>", "END"};
    EXPECT_EQ(pieces, expected);
    pieces.clear();
    xml_write(nullptr, record, &pieces, 1, 1, 1);
    xml_write(root.get(), nullptr, &pieces, 1, 1, 1);
    EXPECT_TRUE(pieces.empty()) << "no calls at all for a null root or sink";
}

TEST(XmlWriter, LargeTextsGrowTheBufferGeometrically) {
    // A multi-megabyte text reaching the buffer in small pieces (every "&"
    // is a piece of its own). Growing by a fixed step would take one resize
    // per 128 bytes.
    constexpr size_t kPairs = 1u << 20;
    std::string big;
    for (size_t i = 0; i < kPairs; ++i) {
        big += "x&";
    }
    NodePtr root(xml_node_create("DATA", big.c_str()));
    // The counters are cleared after the tree is built, so that only the writer's own allocations
    // are counted.
    mem_test_reset();
    char* text = xml_write_text(root.get(), 0);
    const uint64_t attempts = mem_test_counters().allocations;
    ASSERT_NE(text, nullptr);
    const size_t length = std::strlen(text);
    // Each "x&" is written as the 6 bytes "x&amp;". The two tags add 6 and 7 bytes and the line
    // break 1, which makes 6291470.
    EXPECT_EQ(length, kPairs * 6 + 6 + 7 + 1);
    EXPECT_EQ(std::memcmp(text, "<DATA>x&amp;x&amp;", 18), 0);
    EXPECT_EQ(std::memcmp(text + length - 14, "x&amp;</DATA>\n", 14), 0);
    mem_free(text);
    // The count is judged only where the test hooks exist.
    if (mem_test_hooks_available()) {
        // Steps of 128 bytes would need about 49000 resizes for this text. Doubling from 128 bytes
        // passes its length after 16 steps, so the bound leaves room without letting a fixed step
        // through.
        EXPECT_LT(attempts, 40u);
    }
}

TEST(XmlWriter, GivesNullAndLeavesNothingWhenStorageRunsOut) {
    NodePtr root(nested_tree());
    // The long value is there to make the text outgrow the writer's first block, so that a failing
    // growth is among the runs.
    xml_node_set_attribute(xml_node_child_at(root.get(), 0), "k", std::string(300, 'v').c_str());
    // Written before the walk starts, while no allocation is made to fail.
    const std::string expected = written(root.get(), 1, 1, 1);
    uint64_t null_results = 0;
    const uint64_t count = walk_allocation_failures([&](uint64_t fail_at) {
        char* text = xml_write_text(root.get(), 1);
        if (text == nullptr) {
            EXPECT_NE(fail_at, 0u);
            ++null_results;
            return;
        }
        EXPECT_EQ(std::string(text), expected) << "a text is handed out only when complete";
        mem_free(text);
    });
    EXPECT_GE(count, 3u) << "first block, a growth and the final reduction";
    // Only the final reduction may fail without losing the text.
    EXPECT_EQ(null_results + 1, count);
}
