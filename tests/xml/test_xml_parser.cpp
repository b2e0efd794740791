// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/memory.h"
#include "support/allocation_walk.h"
#include "tree_text.h"
#include "xml/xml_decode.h"
#include "xml/xml_parser.h"
#include "xml/xml_tokenizer.h"

namespace {

// Feeds texts to the parser, the tokenizer and the decoder and compares what comes out with tables
// of expected results. For the parser, parse() turns one input into a result code and a printed
// tree, and expect_parses() runs a whole table through it; a failed parse must give a null root,
// printed as "null". Further tests cover argument checks, the limits on depth and attributes, and
// allocation failures. The last ones go below the parser, to the single tokens and to the decoding
// of references into bytes.
struct ParseOutcome {
    XmlResult result;
    std::string tree;
};

// Root starts as a pointer that is neither null nor a node, so a parser that failed without
// storing null would be noticed. The tree is printed before it is destroyed, and the outcome holds
// no pointer into it.
ParseOutcome parse(const std::string& text) {
    // An exact copy without a terminating zero, so that the sanitizer build
    // catches any read past the end.
    const std::unique_ptr<char[]> exact(new char[text.size()]);
    std::memcpy(exact.get(), text.data(), text.size());
    XmlNode* root = reinterpret_cast<XmlNode*>(&root);  // must be overwritten
    const XmlResult result = xml_parse_n(exact.get(), text.size(), &root);
    ParseOutcome outcome{result, tree_text(root)};
    xml_node_destroy(root);
    return outcome;
}

// The input is a std::string so that a case can hold a zero byte, which then needs an explicit
// length.
struct ParseCase {
    std::string input;
    XmlResult result;
    std::string tree;  // "null" for every failure
};

// Parses every case of the table and compares result and tree.
void expect_parses(const std::vector<ParseCase>& cases) {
    for (const ParseCase& c : cases) {
        const ParseOutcome outcome = parse(c.input);
        // These checks do not stop the loop, so one wrong case does not hide the ones after it.
        EXPECT_EQ(outcome.result, c.result) << "input: " << c.input;
        EXPECT_EQ(outcome.tree, c.tree) << "input: " << c.input;
    }
}

}  // namespace

// White space before a text is dropped and white space after it is kept: "\n    5 " gives "5 ",
// and a text of nothing but white space gives none. A text after a child replaces the earlier one,
// so x<B/>y leaves y. Parsing ends with the root element, whatever bytes follow.
TEST(XmlParser, ElementsTextsAndWhiteSpace) {
    expect_parses({
        {"<A>1</A>", XML_OK, "A=\"1\""},
        {"<A/>", XML_OK, "A"},
        {"<A></A>", XML_OK, "A"},
        {"<A>\n    5 </A>", XML_OK, "A=\"5 \""},
        {"<A> \n\t\r\x0B\x0C </A>", XML_OK, "A"},
        {"<A>x<B/>y</A>", XML_OK, "A=\"y\"(B)"},
        {"<R><B>1</B><C><D>2</D></C></R>", XML_OK, "R(B=\"1\" C(D=\"2\"))"},
        {"<A>a>b\r\n</A>", XML_OK, "A=\"a>b\\x0D\\x0A\""},
        {"<A>\xC3\xA9\x01</A>", XML_OK, "A=\"\\xC3\\xA9\\x01\""},
        {"< A >x</ A >", XML_OK, "A=\"x\""},
        {"<1a_Z/>", XML_OK, "1a_Z"},
        {"<A>1</\"A\">", XML_OK, "A=\"1\""},
        {"<\"A B\" \"c&d\"=\"v\">t</\"A B\">", XML_OK, "A B[c&d=\"v\"]=\"t\""},
        {"<A/><B/>", XML_OK, "A"},
        {"<A/>\xFF<<</ trailing bytes are never read", XML_OK, "A"},
    });
}

// The declaration is recognised by the lower-case start "<?xml" alone, which is why
// "<?xmlstylesheet" passes too. It has to close with "?>" in one piece, and only white space may
// come before it. A declaration that never closes is a syntax error, while a closed one with
// nothing after it is an unexpected end.
TEST(XmlParser, TheDeclaration) {
    expect_parses({
        {"  \n<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<A>1</A>", XML_OK, "A=\"1\""},
        {"<?xml?><A/>", XML_OK, "A"},
        {"<?xmlstylesheet href=\"x\"?><A/>", XML_OK, "A"},
        {"<?xml version=\"1.0\" ? ><A/>", XML_SYNTAX_ERROR, "null"},
        {"<?XML?><A/>", XML_SYNTAX_ERROR, "null"},
        {"<?pi?><A/>", XML_SYNTAX_ERROR, "null"},
        {"<?xm", XML_SYNTAX_ERROR, "null"},
        {"<?xml version=\"1.0\"", XML_SYNTAX_ERROR, "null"},
        {"<?xml?", XML_SYNTAX_ERROR, "null"},
        {"<?xml?>", XML_UNEXPECTED_END, "null"},
        {"<?xml?>x<A/>", XML_SYNTAX_ERROR, "null"},
        {"<", XML_SYNTAX_ERROR, "null"},
        {"   ", XML_SYNTAX_ERROR, "null"},
        {"x<A/>", XML_SYNTAX_ERROR, "null"},
    });
}

// A repeated name acts like a second xml_node_set_attribute: the last value wins and moves to the
// end, and an empty value removes the attribute. Values may stand without quotes, but single
// quotes are refused. Inside double quotes white space is kept, and a bare ">" or "&" is allowed.
TEST(XmlParser, Attributes) {
    expect_parses({
        {"<A a=\"1\" a=\"2\"/>", XML_OK, "A[a=\"2\"]"},
        {"<A a=\"1\" b=\"2\" a=\"3\"></A>", XML_OK, "A[b=\"2\" a=\"3\"]"},
        {"<A x=\"\" y=b></A>", XML_OK, "A[y=\"b\"]"},
        {"<A a=\"1\" a=\"\"/>", XML_OK, "A"},
        {"<A a=\"1\"b=\"2\"/>", XML_OK, "A[a=\"1\" b=\"2\"]"},
        {"<A x=1/>", XML_OK, "A[x=\"1\"]"},
        {"<A v=\"a&quot;b&apos;c&lt;&gt;&#10;>&x\t\"/>", XML_OK,
         "A[v=\"a\\x22b'c<>\\x0A>&x\\x09\"]"},
        {"<A v=\"\xC3\xA9\"/>", XML_OK, "A[v=\"\\xC3\\xA9\"]"},
        {"<A x/>", XML_SYNTAX_ERROR, "null"},
        {"<A x=/>", XML_SYNTAX_ERROR, "null"},
        {"<A =\"1\"/>", XML_SYNTAX_ERROR, "null"},
        {"<A x='1'/>", XML_BAD_CHARACTER, "null"},
        {"<A x=\"1/>", XML_UNEXPECTED_END, "null"},
    });
}

// What is not a complete, known reference is copied as it stands, including "&nbsp;" and the
// upper-case "&#X41;". Numbers are taken modulo 2 to the 32nd: 4294967361 is 4294967296 + 65 and
// gives "A". 2147483648 is beyond the largest value that can be encoded and gives nothing. A
// reference to 0 puts a zero byte into the text, which then ends there.
TEST(XmlParser, EntitiesAndReferences) {
    expect_parses({
        {"<A>&lt;&#65;&#x42;&amp;amp;&nbsp;</A>", XML_OK, "A=\"<AB&amp;&nbsp;\""},
        {"<A>&#233;|&#x20AC;|&#X41;</A>", XML_OK, "A=\"\\xC3\\xA9|\\xE2\\x82\\xAC|&#X41;\""},
        {"<A>AT&T &#; &#x; &#6x; &lt</A>", XML_OK, "A=\"AT&T &#; &#x; &#6x; &lt\""},
        {"<A>&#65</A>", XML_OK, "A=\"&#65\""},
        {"<A>x&#2147483648;y&#4294967361;</A>", XML_OK, "A=\"xyA\""},
        {"<A>&#x7FFFFFFF;&#x110000;&#xD800;</A>", XML_OK,
         "A=\"\\xFD\\xBF\\xBF\\xBF\\xBF\\xBF\\xF4\\x90\\x80\\x80\\xED\\xA0\\x80\""},
        {"<A>&#65;&#x61;&#x4A;</A>", XML_OK, "A=\"AaJ\""},
        {"<A>a&#0;b</A>", XML_OK, "A=\"a\""},
    });
}

// End tags have to match the innermost open element exactly, case included. "=" is special only
// inside a tag, so it is plain text between tags. "<A>1<A>" is no mismatch: the second tag opens a
// nested element, and the input ends with both still open.
TEST(XmlParser, SyntaxErrors) {
    expect_parses({
        {"<A></a>", XML_SYNTAX_ERROR, "null"},
        {"<A><B></A></B>", XML_SYNTAX_ERROR, "null"},
        {"<A>1</A x>", XML_SYNTAX_ERROR, "null"},
        {"<A>1</>", XML_SYNTAX_ERROR, "null"},
        {"<A / >", XML_SYNTAX_ERROR, "null"},
        {"< /A>", XML_SYNTAX_ERROR, "null"},
        {"</A>", XML_SYNTAX_ERROR, "null"},
        {"<>", XML_SYNTAX_ERROR, "null"},
        {"<A>=</A>", XML_OK, "A=\"=\""},
        {"<A><=/></A>", XML_SYNTAX_ERROR, "null"},
        {"<A>1<A>", XML_UNEXPECTED_END, "null"},
        {"<A>1</A</A>", XML_SYNTAX_ERROR, "null"},
    });
}

// Unquoted names take ASCII letters, digits and "_", so "-", "." and ":" are refused, as are bytes
// above 0x7F. Comments, DOCTYPE, CDATA and processing instructions fail in the same way, at their
// "!" or "?". The last case gives its length, 5, because a plain literal would end at the zero
// byte.
TEST(XmlParser, BadCharactersInsideTags) {
    expect_parses({
        {"<!-- c --><A/>", XML_BAD_CHARACTER, "null"},
        {"<!DOCTYPE A><A/>", XML_BAD_CHARACTER, "null"},
        {"<A><![CDATA[x]]></A>", XML_BAD_CHARACTER, "null"},
        {"<A><?pi?></A>", XML_BAD_CHARACTER, "null"},
        {"<A-B/>", XML_BAD_CHARACTER, "null"},
        {"<a.b/>", XML_BAD_CHARACTER, "null"},
        {"<ns:a/>", XML_BAD_CHARACTER, "null"},
        {"<A\xC3\xA9/>", XML_BAD_CHARACTER, "null"},
        {std::string("<A\0/>", 5), XML_BAD_CHARACTER, "null"},
    });
}

// The quotes let a zero byte through as a word of length 1, but a node or attribute name must not
// start with zero. The parser has to report this as a syntax error and not as a lack of memory.
TEST(XmlParser, AQuotedNameThatNoNodeCanCarry) {
    expect_parses({
        {std::string("<\"\0\"/>", 6), XML_SYNTAX_ERROR, "null"},
        {std::string("<A \"\0\"=\"1\"/>", 12), XML_SYNTAX_ERROR, "null"},
    });
}

// Every input here is a valid beginning that merely stops, so the result is XML_UNEXPECTED_END and
// not XML_SYNTAX_ERROR, even in the middle of a tag.
TEST(XmlParser, InputEndingEarly) {
    expect_parses({
        {"<A>", XML_UNEXPECTED_END, "null"},
        {"<A>text", XML_UNEXPECTED_END, "null"},
        {"<A>text<", XML_UNEXPECTED_END, "null"},
        {"<A", XML_UNEXPECTED_END, "null"},
        {"<A/", XML_UNEXPECTED_END, "null"},
        {"<A><B></B>", XML_UNEXPECTED_END, "null"},
        {"<A></A", XML_UNEXPECTED_END, "null"},
        {"<A x=\"1\"", XML_UNEXPECTED_END, "null"},
    });
}

TEST(XmlParser, RefusesMissingArgumentsAndOverlongTexts) {
    XmlNode* root = nullptr;
    EXPECT_EQ(xml_parse("", &root), XML_BAD_ARGUMENT);
    EXPECT_EQ(root, nullptr);
    // The marker is not null, so the check below can tell whether the location was written. With a
    // null text it stays as it was, unlike after a failed parse, which stores null.
    XmlNode* untouched = reinterpret_cast<XmlNode*>(&root);
    EXPECT_EQ(xml_parse(nullptr, &untouched), XML_BAD_ARGUMENT);
    EXPECT_EQ(untouched, reinterpret_cast<XmlNode*>(&root));
    EXPECT_EQ(xml_parse("<A/>", nullptr), XML_BAD_ARGUMENT);
    EXPECT_EQ(xml_parse_n("<A/>", 0, &root), XML_BAD_ARGUMENT);
    EXPECT_EQ(xml_parse_n(nullptr, 4, &root), XML_BAD_ARGUMENT);
    // Only a size_t wider than 32 bits can hold such a length; in 32 bits the sum would wrap to 0.
    if constexpr (sizeof(size_t) > 4) {
        // Refused on the length alone, before any byte is read.
        const size_t too_long = size_t{UINT32_MAX} + 1;
        EXPECT_EQ(xml_parse_n("<A/>", too_long, &root), XML_BAD_ARGUMENT);
        char* out = nullptr;
        size_t out_length = 0;
        EXPECT_EQ(xml_decode_text("x", too_long, &out, &out_length), XML_BAD_ARGUMENT);
    }
    // xml_parse counts up to the zero; xml_parse_n takes exactly its bytes.
    ASSERT_EQ(xml_parse("<A>1</A>", &root), XML_OK);
    EXPECT_EQ(tree_text(root), "A=\"1\"");
    xml_node_release(&root);
    // The text has 8 bytes, so 7 cut off the last ">" and leave the end tag open. In the next call
    // the 4 bytes end just before "xyz", which is never seen.
    EXPECT_EQ(xml_parse_n("<A>1</A>", 7, &root), XML_UNEXPECTED_END);
    EXPECT_EQ(xml_parse_n("<A/>xyz", 4, &root), XML_OK);
    xml_node_release(&root);
}

TEST(XmlParser, NestingIsBoundedAt256OpenElements) {
    auto nested = [](size_t depth) {
        std::string text;
        for (size_t i = 0; i < depth; ++i) {
            text += "<e>";
        }
        text += "x";
        for (size_t i = 0; i < depth; ++i) {
            text += "</e>";
        }
        return text;
    };
    XmlNode* root = nullptr;
    const std::string deepest = nested(XML_MAX_DEPTH);
    ASSERT_EQ(xml_parse(deepest.c_str(), &root), XML_OK);
    const XmlNode* tip = root;
    // The root counts as the first open element, so the count starts at 1 and reaches the limit at
    // the element that holds "x".
    size_t depth = 1;
    while (tip->first_child != nullptr) {
        tip = tip->first_child;
        ++depth;
    }
    EXPECT_EQ(depth, XML_MAX_DEPTH);
    EXPECT_STREQ(tip->text, "x");
    xml_node_release(&root);
    EXPECT_EQ(xml_parse(nested(XML_MAX_DEPTH + 1).c_str(), &root), XML_LIMIT_EXCEEDED);
    EXPECT_EQ(root, nullptr);
    // A hostile depth ends at the bound, without exhausting the stack, and
    // releases the partial tree.
    std::string hostile;
    // None of these tags is closed, so a parser without the bound would end with
    // XML_UNEXPECTED_END. The bound has to act at the first tag beyond it.
    for (int i = 0; i < 1000000; ++i) {
        hostile += "<e>";
    }
    EXPECT_EQ(xml_parse(hostile.c_str(), &root), XML_LIMIT_EXCEEDED);
}

TEST(XmlParser, AStartTagHoldsAtMost256Attributes) {
    // The numbers make each name different. Equal names would replace each other, and the node
    // would hold fewer attributes than the tag.
    auto with_attributes = [](size_t count) {
        std::string text = "<A";
        for (size_t i = 0; i < count; ++i) {
            text += " a" + std::to_string(i) + "=\"" + std::to_string(i) + "\"";
        }
        return text + "/>";
    };
    XmlNode* root = nullptr;
    ASSERT_EQ(xml_parse(with_attributes(XML_MAX_ATTRIBUTES).c_str(), &root), XML_OK);
    EXPECT_EQ(xml_node_attribute_count(root), XML_MAX_ATTRIBUTES);
    // Index 255 is the last of 256, and its value shows that the order was kept.
    EXPECT_STREQ(xml_node_attribute_value(root, 255), "255");
    xml_node_release(&root);
    EXPECT_EQ(xml_parse(with_attributes(XML_MAX_ATTRIBUTES + 1).c_str(), &root),
              XML_LIMIT_EXCEEDED);
    EXPECT_EQ(root, nullptr);
}

TEST(XmlParser, LeavesNothingWhenStorageRunsOut) {
    // One text takes in a declaration, references, an unquoted value, a repeated and an empty
    // attribute, and a text replaced by a later one. Failing each allocation in turn therefore
    // also hits the steps where something already stored is dropped.
    const char* text =
        "<?xml version=\"1.0\"?>\n<CONFIG a=\"1&amp;2\" b=c a=\"3\">\n"
        "  <BV_CONFIG>\n    <SAMPLE_RATE> 8000 </SAMPLE_RATE>\n    <X/>\n  </BV_CONFIG>\n"
        "  text &#233; <Y k=\"\"/> last\n</CONFIG>";
    const std::string expected =
        "CONFIG[b=\"c\" a=\"3\"]=\"last\\x0A\"(BV_CONFIG(SAMPLE_RATE=\"8000 \" X) Y)";
    const uint64_t count = walk_allocation_failures([&](uint64_t fail_at) {
        XmlNode* root = nullptr;
        const XmlResult result = xml_parse(text, &root);
        EXPECT_EQ(result, fail_at == 0 ? XML_OK : XML_NO_MEMORY) << "failing " << fail_at;
        EXPECT_EQ(tree_text(root), fail_at == 0 ? expected : "null");
        xml_node_destroy(root);
    });
    // A handful of allocations would mean that the walk had not got beyond the outer element.
    EXPECT_GT(count, 10u);
}

// Inside a tag the tokenizer skips white space and gives words and signs; between tags it gives
// one word that runs up to the next "<", with trailing blanks kept, as in [t u ]. "/>" is a single
// token only when its two characters touch. White space alone between tags gives no token.
TEST(XmlTokenizer, ReadsTheTokensOfEachMode) {
    const struct {
        std::string input;
        std::string tokens;  // kind letters, words in brackets; the final result last
    } cases[] = {
        {"<A x=\"1\" y=\"\"/>t u </A >", "< [A] [x] = [1] [y] = [] /> [t u ] </ [A] > end"},
        {"<A>\n x<", "< [A] > [x] end"},
        {"<A / >", "< [A] / > end"},
        {"<A\t/>", "< [A] /> end"},
        {"< / >", "< / > end"},
        {"<A\"q\"=>", "< [A] [q] = > end"},
        {"<A>  ", "< [A] > end"},
        {"<A x=\"unclosed", "< [A] [x] = end"},
        {"<A!", "< [A] bad"},
    };
    for (const auto& c : cases) {
        XmlTokenizer t;
        xml_tokenizer_init(&t, c.input.data(), c.input.size());
        std::string tokens;
        XmlResult result;
        // The loop ends for every input, because running out of bytes is itself reported as
        // XML_UNEXPECTED_END, even after a complete element.
        while ((result = xml_next_token(&t)) == XML_OK) {
            switch (t.token_kind) {
                case TOKEN_TAG_OPEN:
                    tokens += "< ";
                    break;
                case TOKEN_TAG_CLOSE:
                    tokens += "> ";
                    break;
                case TOKEN_END_TAG_OPEN:
                    tokens += "</ ";
                    break;
                case TOKEN_EQUALS:
                    tokens += "= ";
                    break;
                case TOKEN_SLASH:
                    tokens += "/ ";
                    break;
                case TOKEN_EMPTY_TAG_CLOSE:
                    tokens += "/> ";
                    break;
                case TOKEN_WORD:
                    // An empty quoted value is still a word, but its start may be null, and a
                    // std::string must not be built from a null pointer.
                    tokens +=
                        "[" +
                        (t.token_start == nullptr ? std::string()
                                                  : std::string(t.token_start, t.token_length)) +
                        "] ";
                    break;
                // No expected string contains "?", so a token without a kind, or an unforeseen
                // final result, fails the case.
                case TOKEN_NONE:
                    tokens += "? ";
                    break;
            }
        }
        tokens += result == XML_UNEXPECTED_END ? "end" : result == XML_BAD_CHARACTER ? "bad" : "?";
        EXPECT_EQ(tokens, c.tokens) << "input: " << c.input;
    }
}

// The values stand on both sides of each change in length: 0x7F is the last with one byte and 0x80
// the first with two. In 0x80 the low six bits are 0 and the rest is 2, which gives 0xC2 0x80. Six
// bytes reach up to 0x7FFFFFFF; anything above has no encoding and gives a count of 0.
TEST(XmlDecode, EncodesTheSixByteForm) {
    const struct {
        uint32_t value;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {0x0, {0x00}},
        {0x7F, {0x7F}},
        {0x80, {0xC2, 0x80}},
        {0x7FF, {0xDF, 0xBF}},
        {0x800, {0xE0, 0xA0, 0x80}},
        {0xFFFF, {0xEF, 0xBF, 0xBF}},
        {0x10000, {0xF0, 0x90, 0x80, 0x80}},
        {0x1FFFFF, {0xF7, 0xBF, 0xBF, 0xBF}},
        {0x200000, {0xF8, 0x88, 0x80, 0x80, 0x80}},
        {0x3FFFFFF, {0xFB, 0xBF, 0xBF, 0xBF, 0xBF}},
        {0x4000000, {0xFC, 0x84, 0x80, 0x80, 0x80, 0x80}},
        {0x7FFFFFFF, {0xFD, 0xBF, 0xBF, 0xBF, 0xBF, 0xBF}},
        {0x80000000, {}},
        {0xFFFFFFFF, {}},
    };
    for (const auto& c : cases) {
        char out[XML_UTF8_MAX_BYTES] = {};
        const size_t count = xml_encode_utf8(c.value, out);
        EXPECT_EQ(std::vector<uint8_t>(out, out + count), c.bytes) << std::hex << c.value;
    }
}

// One pass means that output is not decoded again: "&amp;lt;" becomes "&lt;" and stays so. The
// case with "&#0;" gives its lengths because both strings hold or produce a zero byte; the decoder
// keeps what follows it and reports the full length.
TEST(XmlDecode, DecodesInOnePassIntoAtMostTheRawLength) {
    const struct {
        std::string raw;
        std::string decoded;
    } cases[] = {
        {"&amp;lt;", "&lt;"},
        {"&lt;&gt;&amp;&apos;&quot;", "<>&'\""},
        {"&LT;&Amp;", "&LT;&Amp;"},
        {"&", "&"},
        {"&#", "&#"},
        {"&#1;", "\x01"},
        {"&#9;&#x9;", "\t\t"},
        {std::string("&#0;x", 5), std::string("\0x", 2)},
        {"&#x80000000;", ""},
        // 99999999999 wraps to 0x4876E7FF in 32 bits.
        {"&#99999999999;", "\xFD\x88\x9D\xAE\x9F\xBF"},
    };
    for (const auto& c : cases) {
        char* out = nullptr;
        size_t length = 0;
        ASSERT_EQ(xml_decode_text(c.raw.data(), c.raw.size(), &out, &length), XML_OK);
        // A non-empty input gets a buffer even when it decodes to nothing, as "&#x80000000;" does.
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(std::string(out, length), c.decoded) << "raw: " << c.raw;
        // A reference is always longer than its bytes. The longest form, six bytes, starts at
        // 0x4000000, whose reference "&#x4000000;" has 11 characters.
        EXPECT_LE(length, c.raw.size());
        EXPECT_EQ(out[length], '\0');
        mem_free(out);
    }
    // Both outputs start with values that the call has to overwrite. An empty input succeeds with
    // a null buffer and length 0, so there is nothing to release.
    char* out = reinterpret_cast<char*>(&out);
    size_t length = 7;
    EXPECT_EQ(xml_decode_text("abc", 0, &out, &length), XML_OK);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(length, 0u);
}
