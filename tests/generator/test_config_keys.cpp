// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "generator/config_keys.h"
#include "generator/result_document_writer.h"
#include "hand_generator.h"
#include "support/allocation_walk.h"
#include "xml/xml_parser.h"

namespace {

// Feeds configuration texts to apply_config_text and checks which settings reach a hand-filled
// generator record. Small helpers wrap keys in the two-level XML form and read a field back by
// name, so most cases fit a table of text, field and expected number. Table rows start from a
// fresh HandGenerator, so a default such as a frame count of 12 shows that a key had no effect.
// Later tests cover the size limits, a failure forced at each allocation in turn, and a round trip
// in which a written result document serves as the configuration.
std::string document(const std::string& settings) {
    return "<CONFIG><BV_CONFIG>" + settings + "</BV_CONFIG></CONFIG>";
}

// The text is inserted unescaped, so a case can pass a character reference or entity and have the
// parser decode it.
std::string element(const char* key, const char* text) {
    return std::string("<") + key + ">" + text + "</" + key + ">";
}

// A field read back as a number; the names are those of the record fields.
double field_value(HandGenerator& hand, const std::string& field) {
    const SigConfig& c = hand.config();
    const SignatureGenerator& g = hand.generator;
    if (field == "input_format")
        return g.input_format;
    if (field == "output_format")
        return g.output_format;
    if (field == "skip_initial_silence")
        return c.skip_initial_silence;
    if (field == "min_signal_width")
        return c.min_signal_width;
    if (field == "min_signal_height")
        return c.min_signal_height;
    if (field == "signal_clip_threshold")
        return c.signal_clip_threshold;
    if (field == "hist_eq_bin_count")
        return c.hist_eq_bin_count;
    if (field == "analysis_rate")
        return c.analysis_rate;
    if (field == "log2_frame_samples")
        return c.log2_frame_samples;
    if (field == "frame_sample_offset")
        return c.frame_sample_offset;
    if (field == "band_value_count")
        return c.band_value_count;
    if (field == "frame_count")
        return c.frame_count;
    if (field == "frame_offset")
        return c.frame_offset;
    if (field == "trad_scaling_factor")
        return c.trad_scaling_factor;
    // Zero is a valid expected value in several cases, so a misspelled field name has to fail here
    // instead of passing as 0.
    ADD_FAILURE() << "unknown field " << field;
    return 0;
}

// Copies band_value_count floats starting at band_list, so the count must match the stored list; a
// count of 0 gives an empty vector.
std::vector<float> bands(HandGenerator& hand) {
    return std::vector<float>(hand.config().band_list,
                              hand.config().band_list + hand.config().band_value_count);
}

}  // namespace

TEST(ConfigKeys, EachKeySetsItsFieldAsConverted) {
    // expected is a double because it has to hold integer settings as well as the float sample
    // rate without loss.
    struct Case {
        std::string text;
        const char* field;
        double expected;
    };
    // The format keys match "Raw" exactly: other case or a trailing space gives 0. Numbers are
    // read as far as they parse, so "12abc" gives 12 and "abc" gives 0, and an exponent may be
    // written with d as well as e. An integer beyond 32 bits keeps its low half: 4294967297 is
    // 2^32 + 1 and becomes 1. The rate 99.8 is compared as 99.8f widened to double, since the
    // field has only float precision.
    const std::vector<Case> cases = {
        {document(element("INPUT_FORMAT", "Raw")), "input_format", 1},
        {document(element("INPUT_FORMAT", "raw")), "input_format", 0},
        {document(element("INPUT_FORMAT", "Raw ")), "input_format", 0},
        {document(element("OUTPUT_FORMAT", "Raw")), "output_format", 1},
        {document(element("OUTPUT_FORMAT", "RAW")), "output_format", 0},
        {document(element("OUTPUT_FORMAT", "traditional") + element("INPUT_FORMAT", "pcm")),
         "output_format", 0},
        {document(element("SKIP_INITIAL_SILENCE", "0")), "skip_initial_silence", 0},
        {document(element("MIN_SIGNAL_WIDTH", "64")), "min_signal_width", 64},
        {document(element("MIN_SIGNAL_HEIGHT", "-1")), "min_signal_height", -1},
        {document(element("SIGNAL_CLIP_THRESHOLD", "abc")), "signal_clip_threshold", 0},
        {document(element("HIST_EQ_BIN_COUNT", "0")), "hist_eq_bin_count", 0},
        {document(element("SAMPLE_RATE", "8000")), "analysis_rate", 8000},
        {document(element("SAMPLE_RATE", "2.205e4")), "analysis_rate", 22050},
        {document(element("SAMPLE_RATE", "2.205d4")), "analysis_rate", 22050},
        {document(element("SAMPLE_RATE", "abc")), "analysis_rate", 0},
        {document(element("SAMPLE_RATE", "99.8")), "analysis_rate", static_cast<double>(99.8f)},
        {document(element("LOG2_FRAME_SAMPLES", " -3")), "log2_frame_samples", -3},
        {document(element("LOG2_FRAME_SAMPLES", "+7")), "log2_frame_samples", 7},
        {document(element("LOG2_FRAME_SAMPLES", "12abc")), "log2_frame_samples", 12},
        {document(element("FRAME_SAMPLE_OFFSET", "4096")), "frame_sample_offset", 4096},
        {document(element("FRAME_COUNT", "4294967297")), "frame_count", 1},
        {document(element("FRAME_OFFSET", "2")), "frame_offset", 2},
        {document(element("TRAD_SCALING_FACTOR", "1000")), "trad_scaling_factor", 1000},
        // Absent keys keep their defaults.
        {document(element("FRAME_COUNT", "")), "frame_count", 12},
        {document(element("frame_count", "3")), "frame_count", 12},
        {document("<FRAME_COUNT attribute=\"3\"></FRAME_COUNT>"), "frame_count", 12},
        // The settings sit one level below the root, under its first BV_CONFIG.
        {"<BV_CONFIG>" + element("SAMPLE_RATE", "8000") + "</BV_CONFIG>", "analysis_rate", 11025},
        {"<C><BV_CONFIG>" + element("FRAME_COUNT", "3") + "</BV_CONFIG><BV_CONFIG>" +
             element("SAMPLE_RATE", "8000") + "</BV_CONFIG></C>",
         "analysis_rate", 11025},
        {"<C><BV_CONFIG>" + element("FRAME_COUNT", "3") + "</BV_CONFIG><BV_CONFIG>" +
             element("SAMPLE_RATE", "8000") + "</BV_CONFIG></C>",
         "frame_count", 3},
        {"<C><X><BV_CONFIG>" + element("FRAME_COUNT", "3") + "</BV_CONFIG></X></C>", "frame_count",
         12},
        // A text that does not parse changes nothing.
        {"<C><BV_CONFIG>" + element("FRAME_COUNT", "3") + "</BV_CONFIG>", "frame_count", 12},
        {"FRAME_COUNT=3", "frame_count", 12},
        {"<?xml version=\"1.0\"?>\n" + document(element("FRAME_COUNT", "&#51;")), "frame_count", 3},
        // Band lists: white space separates, anything else ends the list.
        {document(element("FREQ_BAND_LIST", "100,200")), "band_value_count", 1},
        {document(element("FREQ_BAND_LIST", "100 200 x 300")), "band_value_count", 2},
        {document(element("FREQ_BAND_LIST", "100 200 300 400")), "band_value_count", 4},
        {document(element("FREQ_BAND_LIST", "x100")), "band_value_count", 0},
        {document(element("FREQ_BAND_LIST", "")), "band_value_count", 30},
    };
    for (const Case& c : cases) {
        // A new record for each row keeps settings from one text out of the next and restores the
        // defaults the absent-key rows rely on.
        HandGenerator hand;
        // RESULT_OK is expected even for rows whose text does not parse, so only the field
        // comparison below tells an ignored text from an applied one.
        EXPECT_EQ(
            apply_config_text(&hand.generator, hand.generator.config, c.text.c_str(), nullptr),
            RESULT_OK);
        EXPECT_EQ(field_value(hand, c.field), c.expected) << c.field << " from " << c.text;
    }
}

TEST(ConfigKeys, BandListValuesInOrder) {
    HandGenerator hand;
    // Leading blanks, the newline and the tab only separate values. 1e3 reads as 1000 and 2d1 as
    // 20; the comma after 7 ends the list, so the 9 is dropped.
    const std::string text = document(element("FREQ_BAND_LIST", "  1e3\n2d1\t-5.5 7 , 9"));
    ASSERT_EQ(apply_config_text(&hand.generator, hand.generator.config, text.c_str(), nullptr),
              RESULT_OK);
    EXPECT_EQ(bands(hand), (std::vector<float>{1000.0f, 20.0f, -5.5f, 7.0f}));
}

TEST(ConfigKeys, FpVersionIsCopiedAndReplaced) {
    HandGenerator hand;
    std::string text = document(element("FP_VERSION", "2.0"));
    ASSERT_EQ(apply_config_text(&hand.generator, hand.generator.config, text.c_str(), nullptr),
              RESULT_OK);
    ASSERT_NE(hand.generator.fp_version, nullptr);
    EXPECT_STREQ(hand.generator.fp_version, "2.0");
    // The second text goes to the same record, so the pointer must end up at the new string with
    // its entity decoded. The HandGenerator destructor frees only the pointer held last.
    text = document(element("FP_VERSION", "beta &amp; more"));
    ASSERT_EQ(apply_config_text(&hand.generator, hand.generator.config, text.c_str(), nullptr),
              RESULT_OK);
    EXPECT_STREQ(hand.generator.fp_version, "beta & more");
}

// Texts beyond the module's own limits are refused with a reason, since they
// may hold settings the host relies on; texts at the limits are read.
TEST(ConfigKeys, TextsBeyondTheLimitsAreRefusedWithAReason) {
    const std::string base = document(element("FRAME_COUNT", "3"));
    // Spaces after the root element do not alter the document, so this text has exactly the
    // maximum size and still sets the frame count to 3. One more space crosses the limit.
    const std::string padded = base + std::string(kMaxConfigTextBytes - base.size(), ' ');
    // These elements hold no BV_CONFIG, so the frame count stays 12 even at the accepted depth;
    // the result code and reason tell the two depths apart.
    auto nested = [](size_t depth) {
        std::string text;
        for (size_t i = 0; i < depth; ++i) {
            text += "<e>";
        }
        for (size_t i = 0; i < depth; ++i) {
            text += "</e>";
        }
        return text;
    };
    // The attribute names are numbered because XML forbids repeating a name within one element; a
    // duplicate would make the text fail by grammar and never test the count limit.
    auto attributes = [](size_t count) {
        std::string text = "<C><BV_CONFIG><FRAME_COUNT";
        for (size_t i = 0; i < count; ++i) {
            text += " a" + std::to_string(i) + "=\"1\"";
        }
        return text + ">3</FRAME_COUNT></BV_CONFIG></C>";
    };
    struct Case {
        std::string text;
        ResultCode code;
        const char* reason_part;  // null: no reason
        int32_t frame_count;
    };
    // Each limit is tried at its exact value and one past it. A frame count of 3 means the text
    // was applied, 12 that nothing was taken from it.
    const Case cases[] = {
        {padded, RESULT_OK, nullptr, 3},
        {padded + " ", RESULT_BAD_ARGUMENT, "longer than 1048576 bytes", 12},
        {nested(XML_MAX_DEPTH), RESULT_OK, nullptr, 12},
        {nested(XML_MAX_DEPTH + 1), RESULT_BAD_ARGUMENT, "deeper than 256 levels", 12},
        {attributes(XML_MAX_ATTRIBUTES), RESULT_OK, nullptr, 3},
        {attributes(XML_MAX_ATTRIBUTES + 1), RESULT_BAD_ARGUMENT, "more than 256 attributes", 12},
        // A text that does not parse by the grammar stays ignored.
        {"<C><BV_CONFIG><FRAME_COUNT>3</FRAME_COUNT>", RESULT_OK, nullptr, 12},
    };
    for (const Case& c : cases) {
        HandGenerator hand;
        // Starting from a non-null marker shows that a call without a refusal sets the reason to
        // null instead of leaving the caller's old pointer in place.
        const char* reason = "untouched";
        EXPECT_EQ(
            apply_config_text(&hand.generator, hand.generator.config, c.text.c_str(), &reason),
            c.code)
            << c.text.substr(0, 60);
        if (c.reason_part == nullptr) {
            EXPECT_EQ(reason, nullptr);
        } else {
            ASSERT_NE(reason, nullptr);
            EXPECT_NE(std::string(reason).find(c.reason_part), std::string::npos) << reason;
        }
        EXPECT_EQ(hand.config().frame_count, c.frame_count) << c.text.substr(0, 60);
    }
}

TEST(ConfigKeys, OutOfStorageIsReportedNotIgnored) {
    // The walk below depends on the allocation counters and forced failures, so it cannot run
    // without the hooks.
    ASSERT_TRUE(mem_test_hooks_available());
    const std::string text = document(element("FP_VERSION", "2.0") + element("FRAME_COUNT", "3") +
                                      element("FREQ_BAND_LIST", "1 2 3 4"));
    // Taken before any generator exists, so it can be compared with the count after each generator
    // has been destroyed.
    const int64_t live_before = mem_test_counters().live_blocks;
    uint64_t count = 0;
    {
        HandGenerator hand;
        // Resetting after construction leaves the generator's own allocations out of the count, so
        // count covers only the work of apply_config_text.
        mem_test_reset();
        ASSERT_EQ(apply_config_text(&hand.generator, hand.generator.config, text.c_str(), nullptr),
                  RESULT_OK);
        count = mem_test_counters().allocations;
    }
    // Guards the walk against covering too little: with a count of 0 the loop would run no
    // iterations and the test would pass without checking anything.
    ASSERT_GT(count, 3u);
    // Allocations are numbered from 1, and the loop includes count itself so that the last one is
    // also made to fail.
    for (uint64_t n = 1; n <= count; ++n) {
        {
            HandGenerator hand;  // its own allocations are not part of the walk
            mem_test_fail_at(n);
            const ResultCode code =
                apply_config_text(&hand.generator, hand.generator.config, text.c_str(), nullptr);
            // Ends the forced failure before the checks and the generator's destructor run.
            mem_test_reset();
            // Parser, version copy and band list alike: a text read only in
            // part would silently change the fingerprint, so every failure
            // reports (and the generator's creation fails).
            EXPECT_EQ(code, RESULT_NO_MEMORY) << "allocation " << n;
        }
        // Placed after the inner block because the generator must be destroyed first; what it
        // still owns would otherwise count as live. A higher number here means the failed call
        // left a block behind.
        EXPECT_EQ(mem_test_counters().live_blocks, live_before) << "allocation " << n;
    }
}

TEST(ConfigKeys, AResultDocumentReproducesItsSettings) {
    // Both formats are needed because the scaling factor is written for only one of them, while
    // the other settings must survive in either case.
    for (int32_t output_format : {OUTPUT_FORMAT_TRADITIONAL, OUTPUT_FORMAT_RAW}) {
        HandGenerator source;
        SigConfig& c = source.config();
        // Values such as a rate of 22050.5 and a frame count of 0 differ from the defaults 11025
        // and 12, so a key lost in writing or reading shows up as a mismatch.
        c.skip_initial_silence = 3;
        c.min_signal_width = 77;
        c.min_signal_height = -5;
        c.signal_clip_threshold = 2000;
        c.hist_eq_bin_count = 64;
        c.analysis_rate = 22050.5f;
        c.log2_frame_samples = 14;
        c.frame_sample_offset = 5000;
        // The edges span 1.5e-5 to 1e6 and include 0, yet none needs more than five significant
        // digits, as in 1269.8. That fits the written precision, so the list can be compared
        // exactly after the round trip.
        const float edges[] = {0.0f, 99.8f, 1269.8f, 1719.8f, 1e6f, 1.5e-5f};
        ASSERT_TRUE(sig_config_set_bands(&c, edges, 6));
        c.frame_count = 0;
        c.frame_offset = 2;
        c.trad_scaling_factor = 1000;
        source.generator.output_format = output_format;
        // The block only gives the document a fingerprint to carry; the checks below look at the
        // settings alone.
        const uint8_t block[] = {1, 0, 2, 0};
        ASSERT_TRUE(generator_build_document(&source.generator, block, sizeof block, 0, 0, "id"));

        HandGenerator copy;
        // The result text is passed on unedited, so the writer must use the key names, nesting and
        // number forms that the configuration reader accepts.
        ASSERT_EQ(apply_config_text(&copy.generator, copy.generator.config,
                                    source.generator.result_text, nullptr),
                  RESULT_OK);
        const SigConfig& r = copy.config();
        EXPECT_EQ(r.skip_initial_silence, 3);
        EXPECT_EQ(r.min_signal_width, 77);
        EXPECT_EQ(r.min_signal_height, -5);
        EXPECT_EQ(r.signal_clip_threshold, 2000);
        EXPECT_EQ(r.hist_eq_bin_count, 64);
        // Exact comparison works here because 22050.5 is representable as a float and its six
        // digits are all kept in the text.
        EXPECT_EQ(r.analysis_rate, 22050.5f);
        EXPECT_EQ(r.log2_frame_samples, 14);
        EXPECT_EQ(r.frame_sample_offset, 5000);
        EXPECT_EQ(r.frame_count, 0);
        EXPECT_EQ(r.frame_offset, 2);
        // Echoed for the Traditional output only; otherwise the default stays.
        EXPECT_EQ(r.trad_scaling_factor,
                  output_format == OUTPUT_FORMAT_TRADITIONAL ? 1000 : kDefaultTradScalingFactor);
        // The band texts carry six digits, so values with more come back rounded.
        EXPECT_EQ(bands(copy), (std::vector<float>{0.0f, 99.8f, 1269.8f, 1719.8f, 1e6f, 1.5e-5f}));
    }
}
