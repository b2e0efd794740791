// SPDX-License-Identifier: Apache-2.0
// Answers that must not pass a failure or an absent fingerprint off as a
// result: a lost frame, a request before the first frame, figures that
// saturate, an estimate without audio.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "siggen_support.h"
#include "support/allocation_walk.h"

namespace {

// The first eight seconds of the test signal: a few frames, quickly.
const std::vector<uint8_t>& short_signal() {
    static const std::vector<uint8_t> audio(
        test_signal().begin(), test_signal().begin() + 8 * kSignalRate * kSignalFrameBytes);
    return audio;
}

constexpr const char kNoFrameLimit[] = "<c><BV_CONFIG><FRAME_COUNT>0</FRAME_COUNT></BV_CONFIG></c>";

// Expects the report of a generator that lost a frame.
void expect_frame_lost(int32_t status, const ErrorReport& report, const char* entry) {
    EXPECT_EQ(status, STATUS_NO_MEMORY) << entry;
    EXPECT_EQ(report.status, STATUS_NO_MEMORY) << entry;
    EXPECT_EQ(report.code, RESULT_NO_MEMORY) << entry;
    EXPECT_STREQ(report.message, kReasonFrameLost) << entry;
}

}  // namespace

// Every allocation failing in turn: once a frame's result is lost, Feed, the
// completion query, GetResultSize and GetResult answer 10 with the reason
// until Reset, and after Reset the audio gives the document of a clean run.
TEST(SiggenFailures, ALostFrameStaysAFailureUntilReset) {
    const char* configs[] = {
        "<c><BV_CONFIG><FRAME_COUNT>2</FRAME_COUNT></BV_CONFIG></c>",
        kNoFrameLimit,
        "<c><BV_CONFIG><FRAME_COUNT>0</FRAME_COUNT><OUTPUT_FORMAT>Raw</OUTPUT_FORMAT></BV_CONFIG>"
        "</c>",
    };
    for (const char* config : configs) {
        const std::string reference = mask_timing(run_document(config, short_signal()));
        ASSERT_EQ(reference.find("<status"), std::string::npos) << reference;
        bool lost_one = false;
        walk_allocation_failures([&](uint64_t fail_at) {
            void* handle = nullptr;
            if (siggen().create_generator(kSignalChannels, kSignalRate, kSignalBits, config,
                                          &handle, nullptr) != STATUS_OK) {
                return;
            }
            const int32_t fed = feed_all(handle, short_signal());
            if (fed == STATUS_NO_MEMORY) {
                lost_one = true;
                ErrorReport report = dirty_report();
                const int32_t again =
                    siggen().feed(handle, short_signal().data(), kFeedBytes, &report);
                expect_frame_lost(again, report, "Feed");
                report = dirty_report();
                expect_frame_lost(siggen().feed(handle, nullptr, 0, &report), report, "query");
                uint32_t size = 0;
                report = dirty_report();
                expect_frame_lost(siggen().get_result_size(handle, &size, &report), report,
                                  "GetResultSize");
                std::vector<char> buffer(1 << 16, 'x');
                report = dirty_report();
                expect_frame_lost(
                    siggen().get_result(handle, buffer.data(), static_cast<uint32_t>(buffer.size()),
                                        &report),
                    report, "GetResult");
                EXPECT_EQ(buffer[0], 'x');
                EXPECT_EQ(siggen().reset(handle, nullptr), STATUS_OK);
                feed_all(handle, short_signal());
                EXPECT_EQ(mask_timing(fetch_result(handle)), reference)
                    << "after Reset, allocation " << fail_at;
            }
            siggen().destroy_generator(&handle, nullptr);
        });
        EXPECT_TRUE(lost_one) << config;  // the walk reached a frame's storage
    }
}

// With no frame limit there is no fingerprint before the first stored frame:
// not ready, nothing cached, in step with the completion query.
TEST(SiggenFailures, NoFrameLimitIsNotReadyBeforeTheFirstFrame) {
    Generator generator(kNoFrameLimit);
    ErrorReport report = dirty_report();
    EXPECT_EQ(siggen().feed(generator.handle(), nullptr, 0, &report), STATUS_NOT_READY);
    EXPECT_EQ(fetch_result(generator.handle()), "<status 2>");
    report = dirty_report();
    uint32_t size = 0;
    EXPECT_EQ(siggen().get_result_size(generator.handle(), &size, &report), STATUS_NOT_READY);
    EXPECT_EQ(report.code, RESULT_NOT_READY);
    EXPECT_EQ(generator.record().result_text, nullptr);

    ASSERT_EQ(feed_all(generator.handle(), short_signal()), STATUS_OK);
    EXPECT_EQ(siggen().feed(generator.handle(), nullptr, 0, nullptr), STATUS_COMPLETE);
    const std::string values = element_text(fetch_result(generator.handle()), "DATA");
    EXPECT_NE(values.find_first_not_of("0 "), std::string::npos) << values;
}

// OFFSET and DURATION stop at the largest value the field holds; they never
// wrap to a negative number.
TEST(SiggenFailures, MillisecondFiguresSaturateAtTheFieldsLargestValue) {
    struct Case {
        const char* rate;   // SAMPLE_RATE, also the declared input rate
        const char* bands;  // one band below half the rate
        uint32_t skipped;
        uint32_t frames;  // 1024 samples each, not overlapping
        const char* offset;
        const char* duration;
    };
    const Case cases[] = {
        {"1000", "0 100", 2147483647u, 1, "2147483647", "1024"},
        {"1000", "0 100", 2147483648u, 1, "2147483647", "1024"},
        {"1000", "0 100", 0xFFFFFFFFu, 1, "2147483647", "1024"},
        {"1", "0 0.25", 0xFFFFFFFFu, 1, "2147483647", "1024000"},
        {"1", "0 0.25", 2, 2097, "2000", "2147328000"},
        {"1", "0 0.25", 2, 2098, "2000", "2147483647"},
        {"1", "0 0.25", 2, 4200, "2000", "2147483647"},
    };
    for (const Case& c : cases) {
        const std::string config =
            std::string(
                "<c><BV_CONFIG><INPUT_FORMAT>Raw</INPUT_FORMAT><FRAME_COUNT>0"
                "</FRAME_COUNT><LOG2_FRAME_SAMPLES>10</LOG2_FRAME_SAMPLES>"
                "<FRAME_SAMPLE_OFFSET>1024</FRAME_SAMPLE_OFFSET><SAMPLE_RATE>") +
            c.rate + "</SAMPLE_RATE><FREQ_BAND_LIST>" + c.bands +
            "</FREQ_BAND_LIST></BV_CONFIG></c>";
        void* handle = nullptr;
        ASSERT_EQ(siggen().create_generator(1, static_cast<uint32_t>(std::atoi(c.rate)), 16,
                                            config.c_str(), &handle, nullptr),
                  STATUS_OK)
            << config;
        const std::vector<uint8_t> block = make_raw_block(c.skipped, 1, c.frames);
        EXPECT_EQ(siggen().feed(handle, block.data(), static_cast<uint32_t>(block.size()), nullptr),
                  STATUS_OK);
        const std::string document = fetch_result(handle);
        const std::string where = std::string(c.rate) + " Hz, " + std::to_string(c.skipped) +
                                  " skipped, " + std::to_string(c.frames) + " frames";
        EXPECT_EQ(element_text(document, "OFFSET"), c.offset) << where;
        EXPECT_EQ(element_text(document, "DURATION"), c.duration) << where;
        siggen().destroy_generator(&handle, nullptr);
    }
}

// A generator made for Raw input has no audio to estimate a signal start in.
TEST(SiggenFailures, EstimateSignalStartIsRefusedForRawInput) {
    Generator generator(kRawInputConfig);
    const std::vector<uint8_t> block = make_raw_block(0, 15, 1);
    uint32_t offset = 5;
    ErrorReport report = dirty_report();
    EXPECT_EQ(siggen().estimate_signal_start(generator.handle(), block.data(),
                                             static_cast<uint32_t>(block.size()), &offset, &report),
              STATUS_BAD_ARGUMENT);
    EXPECT_EQ(report.code, RESULT_BAD_ARGUMENT);
    EXPECT_EQ(offset, 0xFFFFFFFFu);
    EXPECT_NE(std::string(report.message).find("Raw input"), std::string::npos) << report.message;
    // The refusal changes nothing: the block still feeds.
    EXPECT_EQ(siggen().feed(generator.handle(), block.data(), static_cast<uint32_t>(block.size()),
                            nullptr),
              STATUS_OK);
}
