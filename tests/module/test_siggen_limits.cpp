// SPDX-License-Identifier: Apache-2.0
// The module's own limits as a host meets them: texts and settings beyond
// them are refused at creation with 7 (code 3) and a message naming the
// limit, texts and settings at them are taken, and stored results stop at
// the band-result cap.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "siggen_support.h"
#include "support/allocation_walk.h"
#include "support/xml_text_cases.h"

namespace {

std::string bv_config(const std::string& keys) {
    return "<c><BV_CONFIG>" + keys + "</BV_CONFIG></c>";
}

constexpr const char kRawInput[] = "<INPUT_FORMAT>Raw</INPUT_FORMAT>";

// A Raw-input text padded with blanks to `length` bytes.
std::string padded_raw_input(size_t length) {
    std::string text = bv_config(kRawInput);
    return text + std::string(length - text.size(), ' ');
}

// A Raw-input text whose INPUT_FORMAT tag carries `count` attributes.
std::string attributed_raw_input(size_t count) {
    std::string tag = "<INPUT_FORMAT";
    for (size_t i = 0; i < count; ++i) {
        tag += " a" + std::to_string(i) + "=\"1\"";
    }
    return bv_config(tag + ">Raw</INPUT_FORMAT>");
}

// `count` bands each covering 0 Hz to `upper` Hz, as FREQ_BAND_LIST text.
std::string band_list(uint32_t count, const char* upper) {
    std::string text;
    for (uint32_t i = 0; i < count; ++i) {
        text += std::string(i == 0 ? "" : " ") + "0 " + upper;
    }
    return "<FREQ_BAND_LIST>" + text + "</FREQ_BAND_LIST>";
}

}  // namespace

TEST(SiggenLimits, CreationRefusesWhatLiesBeyondTheLimits) {
    struct Case {
        const char* what;
        std::string config;
        uint32_t rate;
        const char* refused_for;  // a part of the message; null: accepted
    };
    const Case cases[] = {
        {"a text of 1 MiB", padded_raw_input(size_t{1} << 20), 44100, nullptr},
        {"a text over 1 MiB", padded_raw_input((size_t{1} << 20) + 1), 44100,
         "longer than 1048576 bytes"},
        {"256 attributes", attributed_raw_input(256), 44100, nullptr},
        {"257 attributes", attributed_raw_input(257), 44100, "more than 256 attributes"},
        {"a frame every 12 samples", bv_config("<FRAME_SAMPLE_OFFSET>12</FRAME_SAMPLE_OFFSET>"),
         44100, nullptr},
        {"a frame every sample", bv_config("<FRAME_SAMPLE_OFFSET>1</FRAME_SAMPLE_OFFSET>"), 44100,
         "FRAME_SAMPLE_OFFSET"},
        {"3 Hz up to 999999 Hz, a frame every sample",
         bv_config("<SAMPLE_RATE>999999</SAMPLE_RATE><FRAME_SAMPLE_OFFSET>1</FRAME_SAMPLE_OFFSET>"),
         3, "FRAME_SAMPLE_OFFSET"},
        {"a silence window of 2 samples", bv_config("<MIN_SIGNAL_WIDTH>2</MIN_SIGNAL_WIDTH>"),
         44100, nullptr},
        {"a silence window of 1 sample", bv_config("<MIN_SIGNAL_WIDTH>1</MIN_SIGNAL_WIDTH>"), 44100,
         "MIN_SIGNAL_WIDTH below 2 never finds the signal"},
        {"a silence window of 1 sample, not skipping",
         bv_config("<SKIP_INITIAL_SILENCE>0</SKIP_INITIAL_SILENCE>"
                   "<MIN_SIGNAL_WIDTH>1</MIN_SIGNAL_WIDTH>"),
         44100, nullptr},
        {"a silence window of 1 sample, Raw input",
         bv_config(std::string(kRawInput) + "<MIN_SIGNAL_WIDTH>1</MIN_SIGNAL_WIDTH>"), 44100,
         nullptr},
        {"1024 bands over the whole spectrum of the longest frame",
         bv_config("<LOG2_FRAME_SAMPLES>23</LOG2_FRAME_SAMPLES>" + band_list(1024, "5512")), 44100,
         "FREQ_BAND_LIST"},
    };
    for (const Case& c : cases) {
        void* handle = reinterpret_cast<void*>(0x1);
        ErrorReport report = dirty_report();
        const int32_t status =
            siggen().create_generator(1, c.rate, 16, c.config.c_str(), &handle, &report);
        if (c.refused_for == nullptr) {
            EXPECT_EQ(status, STATUS_OK) << c.what << ": " << report.message;
        } else {
            EXPECT_EQ(status, STATUS_BAD_ARGUMENT) << c.what;
            EXPECT_EQ(report.code, RESULT_BAD_ARGUMENT) << c.what;
            EXPECT_EQ(handle, nullptr) << c.what;
            EXPECT_NE(std::string(report.message).find(c.refused_for), std::string::npos)
                << c.what << ": " << report.message;
        }
        if (status == STATUS_OK && c.config.find(kRawInput) != std::string::npos) {
            // The text was read: its Raw input holds.
            EXPECT_EQ(static_cast<SignatureGenerator*>(handle)->input_format, INPUT_FORMAT_RAW)
                << c.what;
        }
        siggen().destroy_generator(&handle, nullptr);
    }
}

// FP_VERSION is written into every result document as it is: a version that
// XML cannot carry is refused, whether it came as bytes or as a character
// reference the parser decoded.
TEST(SiggenLimits, VersionTextsXmlCannotCarryAreRefused) {
    auto escaped = [](const std::string& text) {
        std::string out;
        for (const char c : text) {
            out += c == '<'   ? std::string("&lt;")
                   : c == '&' ? std::string("&amp;")
                              : std::string(1, c);
        }
        return out;
    };
    struct Case {
        std::string name;
        std::string element_text;
        bool carried;
    };
    std::vector<Case> cases;
    for (const brivelstone::test::XmlTextCase& c : brivelstone::test::kXmlTextCases) {
        cases.push_back({c.name, escaped(c.text), c.carried});
    }
    cases.push_back({"reference to 0x01", "a&#1;", false});
    cases.push_back({"reference to U+FFFE", "&#xFFFE;", false});
    cases.push_back({"reference to a surrogate", "&#xD800;", false});
    cases.push_back({"reference beyond U+10FFFF", "&#x110000;", false});
    cases.push_back({"reference to e acute", "caf&#233;", true});
    for (const Case& c : cases) {
        const std::string config = bv_config("<FP_VERSION>" + c.element_text + "</FP_VERSION>");
        void* handle = reinterpret_cast<void*>(0x1);
        ErrorReport report = dirty_report();
        const int32_t status =
            siggen().create_generator(1, 44100, 16, config.c_str(), &handle, &report);
        if (c.carried) {
            EXPECT_EQ(status, STATUS_OK) << c.name << ": " << report.message;
            ASSERT_NE(handle, nullptr) << c.name;
            EXPECT_NE(static_cast<SignatureGenerator*>(handle)->fp_version, nullptr) << c.name;
        } else {
            EXPECT_EQ(status, STATUS_BAD_ARGUMENT) << c.name;
            EXPECT_EQ(report.code, RESULT_BAD_ARGUMENT) << c.name;
            EXPECT_EQ(handle, nullptr) << c.name;
            EXPECT_STREQ(report.message,
                         "FP_VERSION holds what XML cannot carry (a control character other than "
                         "tab, line feed and carriage return, U+FFFE, U+FFFF, or bytes that are "
                         "not UTF-8)")
                << c.name;
        }
        siggen().destroy_generator(&handle, nullptr);
    }
}

// Nesting deeper than the parser takes: refused, not read as PCM defaults,
// and with every allocation failing in turn either refused or out of storage.
TEST(SiggenLimits, DeepTextsAreRefusedWhateverStorageDoes) {
    // The Raw-input settings beside a chain of elements that reaches the
    // given depth, the root counting as 1.
    auto at_depth = [](int depth) {
        std::string chain;
        for (int level = 1; level < depth; ++level) {
            chain = "<n>" + chain + "</n>";
        }
        return "<c><BV_CONFIG>" + std::string(kRawInput) + "</BV_CONFIG>" + chain + "</c>";
    };
    const std::string deep = at_depth(257);
    walk_allocation_failures([&](uint64_t fail_at) {
        void* handle = nullptr;
        ErrorReport report = dirty_report();
        const int32_t status =
            siggen().create_generator(1, 44100, 16, deep.c_str(), &handle, &report);
        if (fail_at == 0 || status != STATUS_NO_MEMORY) {
            EXPECT_EQ(status, STATUS_BAD_ARGUMENT) << "allocation " << fail_at;
            EXPECT_NE(std::string(report.message).find("deeper than 256 levels"), std::string::npos)
                << report.message;
        }
        EXPECT_EQ(handle, nullptr);
    });
    // At the limit the text is read.
    void* handle = nullptr;
    ASSERT_EQ(siggen().create_generator(1, 44100, 16, at_depth(256).c_str(), &handle, nullptr),
              STATUS_OK);
    EXPECT_EQ(static_cast<SignatureGenerator*>(handle)->input_format, INPUT_FORMAT_RAW);
    siggen().destroy_generator(&handle, nullptr);
}

// 1024 bands hold at most 4096 frames (4 Mi band results): the feed that
// reaches them completes, and the Raw document carries exactly those.
TEST(SiggenLimits, StoredBandResultsStopAtTheCap) {
    const std::string config = bv_config(
        std::string(kRawInput) + "<OUTPUT_FORMAT>Raw</OUTPUT_FORMAT><FRAME_COUNT>0</FRAME_COUNT>" +
        band_list(1024, "0"));
    Generator generator(config.c_str());
    const std::vector<uint8_t> first = make_raw_block(0, 1024, 4000);
    const std::vector<uint8_t> second = make_raw_block(0, 1024, 97);
    EXPECT_EQ(siggen().feed(generator.handle(), first.data(), static_cast<uint32_t>(first.size()),
                            nullptr),
              STATUS_OK);
    EXPECT_EQ(siggen().feed(generator.handle(), second.data(), static_cast<uint32_t>(second.size()),
                            nullptr),
              STATUS_COMPLETE);
    const std::string document = fetch_result(generator.handle());
    EXPECT_NE(document.find("COUNT=\"" + std::to_string(8 + 12 + 8 * 1024 * 4096) + "\""),
              std::string::npos)
        << document.substr(0, 200);
}

// The work bound counts the declared format: many channels at a low input
// rate, upsampled into tiny frames, were mixed again for every one or two
// analysis samples (about 20 s of one core per second of input). Refused at
// creation, with or without FRAME_OFFSET; the same settings with fewer
// channels or sparser frames are taken.
TEST(SiggenLimits, TheWorkBoundCountsTheDeclaredFormat) {
    const std::string tiny_frames =
        "<SAMPLE_RATE>500000</SAMPLE_RATE><LOG2_FRAME_SAMPLES>1</LOG2_FRAME_SAMPLES>"
        "<HIST_EQ_BIN_COUNT>0</HIST_EQ_BIN_COUNT><FREQ_BAND_LIST>0 0</FREQ_BAND_LIST>";
    const std::string every_sample = "<FRAME_SAMPLE_OFFSET>1</FRAME_SAMPLE_OFFSET>";
    const std::string every_second = "<FRAME_SAMPLE_OFFSET>2</FRAME_SAMPLE_OFFSET>";
    const std::string skip_frames = "<FRAME_OFFSET>2147483647</FRAME_OFFSET>";
    struct Case {
        const char* what;
        uint32_t channels, bits, rate;
        std::string config;
        const char* refused_for;  // null: accepted
    };
    const char* const mixing = "the channel count x (input rate";
    const Case cases[] = {
        {"65535 channels of 8 bits at 1 kHz, frames skipped", 65535, 8, 1000,
         bv_config(tiny_frames + every_sample + skip_frames), mixing},
        {"65535 channels of 8 bits at 1 kHz", 65535, 8, 1000, bv_config(tiny_frames + every_sample),
         mixing},
        {"65535 channels of 8 bits at 1 kHz, a frame every second sample", 65535, 8, 1000,
         bv_config(tiny_frames + every_second), mixing},
        {"mono at 1 kHz, a frame every second sample", 1, 16, 1000,
         bv_config(tiny_frames + every_second), nullptr},
        {"65535 channels of 8 bits at 44.1 kHz, the defaults", 65535, 8, 44100, "", mixing},
        {"65535 channels of 8 bits at 8 kHz, the defaults", 65535, 8, 8000, "", nullptr},
        {"the most channels of 16 bits at 1 Hz, the defaults", 65535, 16, 1, "", nullptr},
    };
    for (const Case& c : cases) {
        void* handle = reinterpret_cast<void*>(0x1);
        ErrorReport report = dirty_report();
        const int32_t status = siggen().create_generator(
            c.channels, c.rate, c.bits, c.config.empty() ? nullptr : c.config.c_str(), &handle,
            &report);
        if (c.refused_for == nullptr) {
            EXPECT_EQ(status, STATUS_OK) << c.what << ": " << report.message;
        } else {
            EXPECT_EQ(status, STATUS_BAD_ARGUMENT) << c.what;
            EXPECT_EQ(report.code, RESULT_BAD_ARGUMENT) << c.what;
            EXPECT_EQ(handle, nullptr) << c.what;
            EXPECT_NE(std::string(report.message).find(c.refused_for), std::string::npos)
                << c.what << ": " << report.message;
        }
        siggen().destroy_generator(&handle, nullptr);
    }
}
