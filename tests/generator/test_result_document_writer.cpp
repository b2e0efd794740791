// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "generator/result_document_writer.h"
#include "hand_generator.h"
#include "support/allocation_walk.h"
#include "xml/xml_node.h"
#include "xml/xml_parser.h"
#include "xml/xml_path.h"

namespace {

// Traditional block of 16-bit little-endian values.
std::vector<uint8_t> traditional_block(const std::vector<int16_t>& values) {
    std::vector<uint8_t> bytes;
    for (int16_t value : values) {
        // The cast to unsigned keeps the bit pattern and makes the shift below plain: -2 becomes
        // 0xFFFE and is stored as FE FF.
        const auto bits = static_cast<uint16_t>(value);
        bytes.push_back(static_cast<uint8_t>(bits & 0xFF));
        bytes.push_back(static_cast<uint8_t>(bits >> 8));
    }
    return bytes;
}

// Builds a document with the checks shared by the tests. They are EXPECT checks, so a failed build
// is recorded and the caller still gets whatever text the generator holds. A null or omitted
// identifier stands for no work order.
std::string build(HandGenerator& hand, const std::vector<uint8_t>& block,
                  const char* identifier = nullptr) {
    // The fixed 1000 and 14210 come back as OFFSET and DURATION under AUDIO in the expected
    // document.
    EXPECT_TRUE(generator_build_document(&hand.generator, block.data(),
                                         static_cast<uint32_t>(block.size()), 1000, 14210,
                                         identifier));
    EXPECT_EQ(hand.generator.result_length, hand.result().size());
    return hand.result();
}

// Parses a document back to look elements up by path.
struct Parsed {
    XmlNode* root = nullptr;
    explicit Parsed(const std::string& text) {
        // A fatal ASSERT returns from the function it is in, which GoogleTest does not support in
        // a constructor, so a parse error is only recorded here, together with the text that
        // caused it.
        EXPECT_EQ(xml_parse(text.c_str(), &root), XML_OK) << text;
    }
    // The tree belongs to this object. text() hands out copies, so a string taken from it outlives
    // the tree.
    ~Parsed() { xml_node_destroy(root); }
    bool has(const char* path) const { return xml_find_path(root, path) != nullptr; }
    std::string text(const char* path) const {
        const char* value = xml_path_text(root, path);
        return value != nullptr ? value : "<none>";
    }
};

// COUNT is the number of 16-bit values, not of bytes. SAMPLE_RATE occurs twice, as 44100 under
// AUDIO and as 11025 under BV_CONFIG, so lookups have to name the parent element.
const char kDefaultTraditionalDocument[] =
    "<FINGERPRINT ALG=\"Brivelstone\" VERSION=\"1.1\">\n"
    "  <DATA TYPE=\"SIGNED_INT_16\" COUNT=\"3\" ENCODING=\"ASCII\" SEPARATOR=\" \">1 -2 "
    "32767</DATA>\n"
    "  <COMP_TIME UNITS=\"ms\">12</COMP_TIME>\n"
    "  <TOTAL_TIME UNITS=\"ms\">34</TOTAL_TIME>\n"
    "  <AUDIO>\n"
    "    <CHANNELS>2</CHANNELS>\n"
    "    <SAMPLE_RATE>44100</SAMPLE_RATE>\n"
    "    <SAMPLE_SIZE>16</SAMPLE_SIZE>\n"
    "    <OFFSET UNITS=\"ms\">1000</OFFSET>\n"
    "    <DURATION UNITS=\"ms\">14210</DURATION>\n"
    "  </AUDIO>\n"
    "  <BV_CONFIG VERSION=\"1.0\">\n"
    "    <SKIP_INITIAL_SILENCE>1</SKIP_INITIAL_SILENCE>\n"
    "    <MIN_SIGNAL_WIDTH>128</MIN_SIGNAL_WIDTH>\n"
    "    <MIN_SIGNAL_HEIGHT>100</MIN_SIGNAL_HEIGHT>\n"
    "    <SIGNAL_CLIP_THRESHOLD>1000</SIGNAL_CLIP_THRESHOLD>\n"
    "    <HIST_EQ_BIN_COUNT>256</HIST_EQ_BIN_COUNT>\n"
    "    <SAMPLE_RATE>11025</SAMPLE_RATE>\n"
    "    <LOG2_FRAME_SAMPLES>15</LOG2_FRAME_SAMPLES>\n"
    "    <FREQ_BAND_LIST>0 99.8 99.8 200 200 299.8 299.8 400 400 510 510 630 630 769.9 769.9 "
    "920 920 1080 1080 1269.8 1269.8 1480 1480 1719.8 1719.8 2000 2000 2320 2320 "
    "2700</FREQ_BAND_LIST>\n"
    "    <FRAME_SAMPLE_OFFSET>11264</FRAME_SAMPLE_OFFSET>\n"
    "    <FRAME_COUNT>12</FRAME_COUNT>\n"
    "    <FRAME_OFFSET>0</FRAME_OFFSET>\n"
    "    <TRAD_SCALING_FACTOR>32768</TRAD_SCALING_FACTOR>\n"
    "  </BV_CONFIG>\n"
    "</FINGERPRINT>\n";

}  // namespace

TEST(ResultDocument, DefaultTraditionalDocumentByteForByte) {
    HandGenerator hand;
    // The comparison covers the whole string, so indentation, element order and the final newline
    // count as much as the values. A change to any default setting shows up here too.
    EXPECT_EQ(build(hand, traditional_block({1, -2, 32767})), kDefaultTraditionalDocument);
}

TEST(ResultDocument, RawBlocksAsBase64WithoutScalingFactor) {
    HandGenerator hand;
    hand.generator.output_format = OUTPUT_FORMAT_RAW;
    // In the raw format COUNT is in bytes: the three bytes 61 62 63 give COUNT 3 and the four
    // Base64 characters YWJj, with no padding.
    const std::string text = build(hand, {0x61, 0x62, 0x63});
    EXPECT_NE(text.find("  <DATA TYPE=\"BINARY\" COUNT=\"3\" ENCODING=\"Base64\">YWJj</DATA>\n"),
              std::string::npos)
        << text;
    Parsed parsed(text);
    EXPECT_FALSE(parsed.has("BV_CONFIG/TRAD_SCALING_FACTOR"));
    // FRAME_OFFSET stands just before the scaling factor in the traditional document, so finding
    // it here shows that only the factor was left out.
    EXPECT_EQ(parsed.text("BV_CONFIG/FRAME_OFFSET"), "0");

    // One byte leaves two of the three places in a Base64 group empty, hence two padding signs: FF
    // becomes /w==.
    EXPECT_NE(build(hand, {0xFF}).find(">/w==</DATA>"), std::string::npos);
}

TEST(ResultDocument, ARawBlockOfNoBytesFailsTheDocument) {
    HandGenerator hand;
    hand.generator.output_format = OUTPUT_FORMAT_RAW;
    // A real address with a length of zero makes the length the cause of the failure, not a null
    // pointer.
    const uint8_t byte = 0;
    EXPECT_FALSE(generator_build_document(&hand.generator, &byte, 0, 0, 0, nullptr));
    EXPECT_EQ(hand.generator.result_text, nullptr);
}

TEST(ResultDocument, ATraditionalBlockWithoutValuesHasNoText) {
    HandGenerator hand;
    const uint8_t byte = 0;
    // The same empty input that fails in the raw format succeeds here, with COUNT 0 and nothing
    // between the tags. ASSERT stops the test before it reads a result that was not built.
    ASSERT_TRUE(generator_build_document(&hand.generator, &byte, 0, 0, 0, nullptr));
    EXPECT_NE(
        hand.result().find(
            "<DATA TYPE=\"SIGNED_INT_16\" COUNT=\"0\" ENCODING=\"ASCII\" SEPARATOR=\" \"></DATA>"),
        std::string::npos);
}

TEST(ResultDocument, SilenceElementsOnlyWhileSkipping) {
    HandGenerator hand;
    hand.config().skip_initial_silence = 0;
    Parsed parsed(build(hand, traditional_block({5})));
    EXPECT_EQ(parsed.text("BV_CONFIG/SKIP_INITIAL_SILENCE"), "0");
    EXPECT_FALSE(parsed.has("BV_CONFIG/MIN_SIGNAL_WIDTH"));
    EXPECT_FALSE(parsed.has("BV_CONFIG/MIN_SIGNAL_HEIGHT"));
    EXPECT_FALSE(parsed.has("BV_CONFIG/SIGNAL_CLIP_THRESHOLD"));
    // This element follows the three silence settings in the document and does not depend on the
    // switch.
    EXPECT_TRUE(parsed.has("BV_CONFIG/HIST_EQ_BIN_COUNT"));

    hand.config().skip_initial_silence = -7;  // any non-zero value skips
    // The second build uses the same generator, so the changed setting has to replace the earlier
    // text as well as bring the elements back.
    Parsed skipping(build(hand, traditional_block({5})));
    EXPECT_EQ(skipping.text("BV_CONFIG/MIN_SIGNAL_WIDTH"), "128");
}

TEST(ResultDocument, WorkOrderIdentifierIsEscapedAndOptional) {
    HandGenerator hand;
    // In element text only & and < change here; both kinds of quote stay as they are. The version
    // test below covers an attribute, where the double quote is escaped too.
    const std::string text = build(hand, traditional_block({5}), "A&B<\"'");
    const size_t id = text.find("  <WORKORDER_ID>A&amp;B&lt;\"'</WORKORDER_ID>\n");
    ASSERT_NE(id, std::string::npos) << text;
    // The two positions fix the order: the identifier comes after the end of AUDIO and before
    // BV_CONFIG.
    EXPECT_LT(text.find("</AUDIO>"), id);
    EXPECT_GT(text.find("<BV_CONFIG"), id);

    // An empty identifier counts as none, the same as null: the element is dropped, not written
    // empty.
    EXPECT_EQ(build(hand, traditional_block({5}), "").find("WORKORDER_ID"), std::string::npos);
    EXPECT_EQ(build(hand, traditional_block({5}), nullptr).find("WORKORDER_ID"), std::string::npos);
}

TEST(ResultDocument, VersionComesFromFpVersionAndIsEscaped) {
    HandGenerator hand;
    hand.generator.fp_version = static_cast<char*>(mem_alloc(8));
    // Seven bytes are the six characters and their terminator, which fits the eight allocated.
    std::memcpy(hand.generator.fp_version, "2.0&\"x", 7);
    const std::string text = build(hand, traditional_block({5}));
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test.
    EXPECT_EQ(text.rfind("<FINGERPRINT ALG=\"Brivelstone\" VERSION=\"2.0&amp;&quot;x\">\n", 0), 0u)
        << text;
}

TEST(ResultDocument, NumbersInTheirFormats) {
    HandGenerator hand;
    // The values cover both exponent signs and the rounding to six significant digits: 123456.7
    // reads 123457, and 1e6 takes an exponent of three digits, 1e+006.
    const float bands[] = {1e6f, 1.5e-5f, 0.1f, 123456.7f, -3.0f, 2700.0f};
    ASSERT_TRUE(sig_config_set_bands(hand.generator.config, bands, 6));
    hand.config().analysis_rate = 22050.5f;
    hand.config().frame_offset = -4;
    hand.generator.comp_ms = 0xFFFFFFFFu;  // unsigned figures show their signed reading
    hand.generator.sample_rate = 0x80000000u;
    Parsed parsed(build(hand, traditional_block({-32768, 0})));
    EXPECT_EQ(parsed.text("BV_CONFIG/FREQ_BAND_LIST"), "1e+006 1.5e-005 0.1 123457 -3 2700");
    EXPECT_EQ(parsed.text("BV_CONFIG/SAMPLE_RATE"), "22050.5");
    EXPECT_EQ(parsed.text("BV_CONFIG/FRAME_OFFSET"), "-4");
    EXPECT_EQ(parsed.text("COMP_TIME"), "-1");
    EXPECT_EQ(parsed.text("AUDIO/SAMPLE_RATE"), "-2147483648");
    EXPECT_EQ(parsed.text("DATA"), "-32768 0");

    // With no bands set the element stays in the document, with empty text.
    ASSERT_TRUE(sig_config_set_bands(hand.generator.config, nullptr, 0));
    EXPECT_NE(build(hand, traditional_block({1})).find("<FREQ_BAND_LIST></FREQ_BAND_LIST>\n"),
              std::string::npos);
}

TEST(ResultDocument, OutOfStorageGivesNoTextAndLeavesNothing) {
    const std::vector<uint8_t> block = traditional_block({1, -2, 3, -4});
    for (int32_t output_format : {OUTPUT_FORMAT_TRADITIONAL, OUTPUT_FORMAT_RAW}) {
        HandGenerator hand;
        hand.generator.output_format = output_format;
        // Holds the text of the undisturbed run, fail_at 0. The comparison below needs that run to
        // come before a run that succeeds in spite of a failed allocation.
        std::string complete;
        walk_allocation_failures([&](uint64_t fail_at) {
            const bool built =
                generator_build_document(&hand.generator, block.data(),
                                         static_cast<uint32_t>(block.size()), 0, 0, "order 7");
            // The return value and the stored text must agree in both directions: text after
            // success, null after failure.
            EXPECT_EQ(hand.generator.result_text != nullptr, built);
            // A failure gives no text or (where the writer could do without
            // the storage) the whole text; never a document that lacks a part,
            // the band list included, which would reproduce other settings.
            if (fail_at == 0) {
                ASSERT_TRUE(built);
                complete = hand.result();
            } else if (built) {
                EXPECT_EQ(hand.result(), complete) << "allocation " << fail_at;
            }
            // Dropping the text after each attempt makes the next check of result_text speak for
            // that attempt alone.
            generator_drop_result(&hand.generator);
        });
    }
}
