// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <memory>
#include <string>

#include "platform/memory.h"
#include "support/allocation_walk.h"
#include "tree_text.h"
#include "xml/xml_node.h"

namespace {

// Builds small node trees by hand and compares them with expected text, mostly through tree_text,
// which shows attributes in brackets, the text after an equals sign and children in parentheses.
// Buffers and nodes come from the module's allocator, so each one must end up in a tree, be
// refused and released by the test, or be destroyed. The bodies given to walk_allocation_failures
// run again and again with one allocation failing, and fail_at is 0 in the run where none does. In
// those runs a call must either do its whole work or change nothing.
char* heap_text(const char* text) {
    return xml_text_copy_n(text, std::strlen(text));
}

// Ties a tree to a scope, so that an ASSERT that leaves a test early still releases the nodes.
struct NodeDeleter {
    void operator()(XmlNode* node) const { xml_node_destroy(node); }
};
using NodePtr = std::unique_ptr<XmlNode, NodeDeleter>;

// A failed creation gives an empty NodePtr, which the allocation tests compare with nullptr before
// they go on.
NodePtr make(const char* name, const char* text = nullptr) {
    return NodePtr(xml_node_create(name, text));
}

}  // namespace

TEST(XmlText, CopyKeepsZeroBytesAndEqualityNeedsSameLength) {
    char* copy = xml_text_copy_n("a\0b", 3);
    ASSERT_NE(copy, nullptr);
    // Four bytes are compared although three were copied: the fourth is the zero that the copy
    // adds. A string comparison would stop at the zero in the middle and miss the "b".
    EXPECT_EQ(std::memcmp(copy, "a\0b\0", 4), 0);
    mem_free(copy);
    EXPECT_EQ(xml_text_copy_n(nullptr, 0), nullptr);

    // The given lengths decide, not the terminating zeros: the first 2 bytes of "abc" equal "ab",
    // all 3 do not.
    EXPECT_TRUE(xml_text_equal_n("ab", 2, "abc", 2));
    EXPECT_FALSE(xml_text_equal_n("ab", 2, "abc", 3));
    EXPECT_FALSE(xml_text_equal_n("ab", 2, "aB", 2));
    // Two zero lengths are equal even when one pointer is null, so no byte may be read here.
    EXPECT_TRUE(xml_text_equal_n(nullptr, 0, "x", 0));
}

TEST(XmlNode, CreateCopiesNameAndNonEmptyTextOnly) {
    NodePtr a = make("A", "");
    ASSERT_NE(a, nullptr);
    EXPECT_STREQ(xml_node_name(a.get()), "A");
    EXPECT_EQ(xml_node_text(a.get()), nullptr) << "an empty text leaves the node without text";
    EXPECT_EQ(xml_node_create("", "x"), nullptr);
    EXPECT_EQ(xml_node_create(nullptr, "x"), nullptr);
    // The length is 2, but the first byte is zero, so the name would read as empty and is refused
    // like "".
    EXPECT_EQ(xml_node_create_n("\0A", 2, nullptr, 0), nullptr);

    // Both lengths cut their strings: 1 byte of "BCD" gives the name B, 2 bytes of "xyz" give the
    // text xy.
    NodePtr b(xml_node_create_n("BCD", 1, "xyz", 2));
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(tree_text(b.get()), "B=\"xy\"");
    EXPECT_EQ(xml_node_name(nullptr), nullptr);
    EXPECT_EQ(xml_node_text(nullptr), nullptr);
}

TEST(XmlNode, CreateLeavesNothingWhenStorageRunsOut) {
    walk_allocation_failures([](uint64_t fail_at) {
        XmlNode* node = xml_node_create("NAME", "text");
        // The node is null in the failing runs and only there. The destroy call below therefore
        // also has to accept null.
        EXPECT_EQ(node == nullptr, fail_at != 0);
        xml_node_destroy(node);
    });
}

TEST(XmlNode, AttributesKeepOrderAndAResetMovesToTheEnd) {
    NodePtr a = make("A");
    EXPECT_EQ(xml_node_set_attribute(a.get(), "X", "1"), XML_OK);
    EXPECT_EQ(xml_node_set_attribute(a.get(), "Y", "2"), XML_OK);
    // Setting X again does not edit it in place: the old entry goes and the new one is appended,
    // so the order becomes Y, X and the count stays 2.
    EXPECT_EQ(xml_node_set_attribute(a.get(), "X", "3"), XML_OK);
    EXPECT_EQ(tree_text(a.get()), "A[Y=\"2\" X=\"3\"]");
    EXPECT_EQ(xml_node_attribute_count(a.get()), 2u);
    EXPECT_STREQ(xml_node_attribute_name(a.get(), 1), "X");
    EXPECT_STREQ(xml_node_attribute_value(a.get(), 1), "3");
    EXPECT_EQ(xml_node_attribute_name(a.get(), 2), nullptr);

    // Removing the last attribute must move the tail back, or the next one
    // would be linked behind a released record.
    EXPECT_EQ(xml_node_set_attribute(a.get(), "X", ""), XML_OK);
    EXPECT_EQ(xml_node_set_attribute(a.get(), "Z", "4"), XML_OK);
    // A null value removes the attribute just as an empty one does. Y is the head here, so Z has
    // to become the first entry.
    EXPECT_EQ(xml_node_set_attribute(a.get(), "Y", nullptr), XML_OK);
    EXPECT_EQ(xml_node_set_attribute(a.get(), "W", "5"), XML_OK);
    EXPECT_EQ(tree_text(a.get()), "A[Z=\"4\" W=\"5\"]");
    EXPECT_EQ(xml_node_set_attribute(a.get(), "x", ""), XML_OK) << "removing an absent name";
    EXPECT_EQ(xml_node_attribute_count(a.get()), 2u);

    EXPECT_EQ(xml_node_set_attribute(nullptr, "X", "1"), XML_BAD_ARGUMENT);
    EXPECT_EQ(xml_node_set_attribute(a.get(), "", "1"), XML_BAD_ARGUMENT);
    EXPECT_EQ(xml_node_set_attribute(a.get(), nullptr, "1"), XML_BAD_ARGUMENT);
}

// The buffer changes hands with XML_OK and also with XML_NO_MEMORY, where the call has to release
// it. Only XML_BAD_ARGUMENT leaves it with the caller.
TEST(XmlNode, OwnedAttributeValueIsTakenOverOrReleased) {
    NodePtr a = make("A");
    EXPECT_EQ(xml_node_set_attribute_owned(a.get(), "K", 1, heap_text("v")), XML_OK);
    EXPECT_EQ(tree_text(a.get()), "A[K=\"v\"]");
    char* kept = heap_text("w");
    EXPECT_EQ(xml_node_set_attribute_owned(nullptr, "K", 1, kept), XML_BAD_ARGUMENT);
    mem_free(kept);  // with result 1 the buffer stays with the caller
    EXPECT_EQ(xml_node_set_attribute_owned(a.get(), "K", 1, nullptr), XML_OK);
    EXPECT_EQ(xml_node_attribute_count(a.get()), 0u);

    walk_allocation_failures([&](uint64_t fail_at) {
        char* value = heap_text("owned");  // counted and failed too
        // The first allocation of each run is the value itself. When that one fails there is no
        // buffer to hand over, and the run ends.
        if (value == nullptr) {
            EXPECT_NE(fail_at, 0u);
            return;
        }
        // The value is not released here whatever the result is. If a failing call kept it,
        // LeakCheck would count it as a live block after the test.
        const XmlResult result = xml_node_set_attribute_owned(a.get(), "NAME", 4, value);
        EXPECT_EQ(result, fail_at == 0 ? XML_OK : XML_NO_MEMORY);
        EXPECT_EQ(xml_node_attribute_count(a.get()), fail_at == 0 ? 1u : 0u);
        // The node outlives all the runs, so the attribute has to go before the next one, which
        // expects to start from a count of 0.
        xml_node_remove_attribute(a.get(), "NAME", 4);
    });
}

TEST(XmlNode, SetAttributeChangesNothingWhenStorageRunsOut) {
    walk_allocation_failures([](uint64_t) {
        NodePtr a = make("A");
        if (a == nullptr || xml_node_set_attribute(a.get(), "X", "old") != XML_OK ||
            xml_node_set_attribute(a.get(), "Y", "y") != XML_OK) {
            return;  // the failure hit the set-up
        }
        const XmlResult result = xml_node_set_attribute(a.get(), "X", "new");
        // The result is used instead of fail_at because the failing allocation may belong to the
        // set-up or to the call under test.
        if (result == XML_OK) {
            EXPECT_EQ(tree_text(a.get()), "A[Y=\"y\" X=\"new\"]");
        } else {
            EXPECT_EQ(result, XML_NO_MEMORY);
            // Both the old value and the old position have to survive. A call that unlinked X
            // before it had storage for the new entry would be caught here.
            EXPECT_EQ(tree_text(a.get()), "A[X=\"old\" Y=\"y\"]");
        }
    });
}

TEST(XmlNode, ChildrenKeepOrderAndLookupIsExactAndFirst) {
    NodePtr a = make("A");
    // Once appended, the children belong to the tree. The raw pointers only serve for comparison
    // and must not be destroyed here.
    XmlNode* b1 = xml_node_create("B", "1");
    XmlNode* b2 = xml_node_create("B", "2");
    XmlNode* c = xml_node_create("C", nullptr);
    xml_node_append_child(a.get(), b1);
    xml_node_append_child(a.get(), b2);
    xml_node_append_child(a.get(), c);
    EXPECT_EQ(tree_text(a.get()), "A(B=\"1\" B=\"2\" C)");
    EXPECT_EQ(xml_node_find_child(a.get(), "B"), b1);
    EXPECT_EQ(xml_node_find_child(a.get(), "c"), nullptr);
    EXPECT_EQ(xml_node_find_child(a.get(), "A"), nullptr) << "the node's own name takes no part";
    EXPECT_EQ(xml_node_find_child(a.get(), ""), nullptr);
    // Only the first byte of "CX" counts, so this looks for C.
    EXPECT_EQ(xml_node_find_child_n(a.get(), "CX", 1), c);
    EXPECT_EQ(xml_node_child_count(a.get()), 3u);
    EXPECT_EQ(xml_node_child_at(a.get(), 2), c);
    EXPECT_EQ(xml_node_child_at(a.get(), 3), nullptr);
    EXPECT_EQ(xml_node_child_at(nullptr, 0), nullptr);

    // A node already in a list is refused rather than linked twice (which
    // would make a cycle), and so is a node appended to itself.
    xml_node_append_child(a.get(), b2);
    xml_node_append_child(c, b1);
    xml_node_append_child(c, c);
    EXPECT_EQ(tree_text(a.get()), "A(B=\"1\" B=\"2\" C)");
}

// The last argument of xml_node_detach_child decides who owns the child afterwards: 1 releases it,
// 0 leaves it to the caller. Of B, C, D and E only C stays linked after the first three calls.
TEST(XmlNode, DetachRelinksHeadAndTail) {
    NodePtr a = make("A");
    XmlNode* kids[4];
    const char* names[4] = {"B", "C", "D", "E"};
    for (int i = 0; i < 4; ++i) {
        kids[i] = xml_node_create(names[i], nullptr);
        xml_node_append_child(a.get(), kids[i]);
    }
    xml_node_detach_child(a.get(), kids[0], 1);  // head
    xml_node_detach_child(a.get(), kids[2], 1);  // middle
    xml_node_detach_child(a.get(), kids[3], 0);  // tail, kept
    EXPECT_EQ(tree_text(a.get()), "A(C)");
    EXPECT_EQ(kids[3]->next_sibling, nullptr);
    // The detached node can go elsewhere, and the tail moved back to C.
    xml_node_append_child(kids[1], kids[3]);
    XmlNode* f = xml_node_create("F", nullptr);
    xml_node_append_child(a.get(), f);
    EXPECT_EQ(tree_text(a.get()), "A(C(E) F)");
    XmlNode* stranger = xml_node_create("S", nullptr);
    // Release is asked for, yet a node that is no child has to stay alive, since it is destroyed
    // at the end of the test.
    xml_node_detach_child(a.get(), stranger, 1);  // not a child: nothing happens
    xml_node_detach_child(kids[1], kids[3], 1);
    xml_node_detach_child(a.get(), kids[1], 1);
    xml_node_detach_child(a.get(), f, 1);
    EXPECT_EQ(tree_text(a.get()), "A");
    xml_node_destroy(stranger);
}

TEST(XmlNode, SetTextReplacesTheBuffer) {
    NodePtr a = make("A", "old");
    EXPECT_EQ(xml_node_set_text(a.get(), heap_text("new")), XML_OK);
    EXPECT_STREQ(xml_node_text(a.get()), "new");
    // The node already holds this buffer. Releasing the old text before storing the new one would
    // leave it with a dangling pointer.
    EXPECT_EQ(xml_node_set_text(a.get(), a->text), XML_OK) << "the same buffer again";
    EXPECT_STREQ(xml_node_text(a.get()), "new");
    EXPECT_EQ(xml_node_set_text(a.get(), nullptr), XML_OK);
    EXPECT_EQ(xml_node_text(a.get()), nullptr);
    char* text = heap_text("t");
    // A refused call does not take the buffer over, so the test has to release it.
    EXPECT_EQ(xml_node_set_text(nullptr, text), XML_BAD_ARGUMENT);
    mem_free(text);
}

TEST(XmlNode, ReleaseClearsTheLocation) {
    XmlNode* root = xml_node_create("R", nullptr);
    EXPECT_EQ(xml_add_child(root, XML_OK, "C", "x", nullptr), XML_OK);
    xml_node_release(&root);
    EXPECT_EQ(root, nullptr);
    // The first call set root to null, so a repeated release finds nothing to do. A null address
    // is accepted as well.
    xml_node_release(&root);
    xml_node_release(nullptr);
}

// Each helper takes the status so far and returns it unchanged when it is not XML_OK, without
// touching the tree. A chain of calls can thus be checked once, at its end.
TEST(XmlNode, ChainedAddingStopsAtTheFirstFailure) {
    NodePtr a = make("A");
    XmlNode* child = nullptr;
    EXPECT_EQ(xml_add_child(a.get(), XML_NO_MEMORY, "B", "x", &child), XML_NO_MEMORY);
    EXPECT_EQ(child, nullptr);
    // An empty name is reported as XML_NO_MEMORY, the same result that a failed allocation gives,
    // while a missing parent gives XML_BAD_ARGUMENT.
    EXPECT_EQ(xml_add_child(a.get(), XML_OK, "", "x", &child), XML_NO_MEMORY);
    EXPECT_EQ(xml_add_child(nullptr, XML_OK, "B", "x", &child), XML_BAD_ARGUMENT);
    EXPECT_EQ(xml_add_attribute(a.get(), XML_SYNTAX_ERROR, "K", "v"), XML_SYNTAX_ERROR);
    EXPECT_EQ(xml_node_child_count(a.get()), 0u);
    EXPECT_EQ(xml_node_attribute_count(a.get()), 0u);

    XmlResult status = XML_OK;
    status = xml_add_child_int(a.get(), status, "N", -5, &child);
    EXPECT_EQ(child, xml_node_child_at(a.get(), 0));
    // INT32_MIN has no positive counterpart in 32 bits, so a conversion that negates the value
    // first would go wrong here. The null location shows that the new child need not be asked for.
    status = xml_add_child_int(a.get(), status, "M", INT32_MIN, nullptr);
    status = xml_add_attribute_int(a.get(), status, "V", 42);
    status = xml_add_attribute(a.get(), status, "W", "w");
    EXPECT_EQ(status, XML_OK);
    EXPECT_EQ(tree_text(a.get()), "A[V=\"42\" W=\"w\"](N=\"-5\" M=\"-2147483648\")");
}

TEST(XmlNode, ChainedAddingLeavesNothingWhenStorageRunsOut) {
    walk_allocation_failures([](uint64_t fail_at) {
        XmlNode* root = xml_node_create("ROOT", nullptr);
        XmlResult status = root == nullptr ? XML_NO_MEMORY : XML_OK;
        XmlNode* child = nullptr;
        // If root or child is null, the status already holds the failure. The status has to be
        // looked at before the parent, or the later calls would turn XML_NO_MEMORY into
        // XML_BAD_ARGUMENT.
        status = xml_add_child(root, status, "CHILD", "text", &child);
        status = xml_add_attribute_int(child, status, "N", 7);
        status = xml_add_child_int(child, status, "GRANDCHILD", 1, nullptr);
        EXPECT_EQ(status, fail_at == 0 ? XML_OK : XML_NO_MEMORY);
        if (status == XML_OK) {
            EXPECT_EQ(tree_text(root), "ROOT(CHILD[N=\"7\"]=\"text\"(GRANDCHILD=\"1\"))");
        }
        xml_node_destroy(root);
    });
}

TEST(XmlNode, DeepAndWideTreesAreReleasedWithoutRecursion) {
    // Far deeper than any call stack would take if release recursed.
    constexpr int kDepth = 1000000;
    XmlNode* root = xml_node_create("D", nullptr);
    XmlNode* tip = root;
    for (int i = 0; i < kDepth && tip != nullptr; ++i) {
        XmlNode* next = xml_node_create("D", "t");
        ASSERT_NE(next, nullptr);
        xml_node_append_child(tip, next);
        ASSERT_EQ(xml_node_set_attribute(next, "a", "b"), XML_OK);
        tip = next;
        // The side branch is added before the next level, so on every third level the deep branch
        // continues through the second child. Release has to follow sibling links as well as first
        // children.
        if (i % 3 == 0) {  // some side branches too
            ASSERT_EQ(xml_add_child(tip, XML_OK, "S", nullptr, nullptr), XML_OK);
        }
    }
    xml_node_destroy(root);

    // A million children under one parent test the other direction. Appending has to use the tail:
    // walking the list for each child would take about 500 billion steps.
    XmlNode* wide = xml_node_create("W", nullptr);
    for (int i = 0; i < kDepth; ++i) {
        ASSERT_EQ(xml_add_child(wide, XML_OK, "C", nullptr, nullptr), XML_OK);
    }
    xml_node_destroy(wide);
}
