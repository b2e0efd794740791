// SPDX-License-Identifier: Apache-2.0
// The rules of the "siggen" entries: argument checks, creation, destruction,
// feeding and the signal-start estimate, with their statuses and reports.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "siggen_support.h"

namespace {

// These tests check what each generator call returns and what it writes into its report. Most of
// them fill a report with garbage, make one call, and compare status, code and message, so a field
// the call fails to write shows up. Refused calls are followed by valid ones on the same generator
// where it matters that a refusal does no lasting harm. The audio is either plain zeros or the
// shared test signal, whose first second is silent. Estimates run on the generator's own state, so
// tests that need a clean history make a new generator or reset it.
std::vector<uint8_t> silence(uint32_t frames) {
    return std::vector<uint8_t>(static_cast<size_t>(frames) * kSignalFrameBytes, 0);
}

}  // namespace

TEST(SiggenEntries, NullHandleGivesBadArgumentWithAMessage) {
    // A marker value: it must still be 5 at the end, which shows that the size and estimate calls
    // leave their output alone when the handle is null.
    uint32_t value = 5;
    char buffer[8] = {};
    const uint8_t byte = 0;
    struct Case {
        const char* entry;
        // One signature wide enough for all entries lets a single loop run them; each lambda uses
        // the arguments its entry needs and ignores the rest.
        int32_t (*call)(ErrorReport*, uint32_t*, char*, const uint8_t*);
    };
    const Case cases[] = {
        {"Feed", [](ErrorReport* r, uint32_t*, char*,
                    const uint8_t* b) { return siggen().feed(nullptr, b, 1, r); }},
        {"Feed query", [](ErrorReport* r, uint32_t*, char*,
                          const uint8_t*) { return siggen().feed(nullptr, nullptr, 0, r); }},
        {"GetResultSize", [](ErrorReport* r, uint32_t* v, char*,
                             const uint8_t*) { return siggen().get_result_size(nullptr, v, r); }},
        {"GetResult", [](ErrorReport* r, uint32_t*, char* b,
                         const uint8_t*) { return siggen().get_result(nullptr, b, 8, r); }},
        {"Reset", [](ErrorReport* r, uint32_t*, char*,
                     const uint8_t*) { return siggen().reset(nullptr, r); }},
        {"EstimateSignalStart",
         [](ErrorReport* r, uint32_t* v, char*, const uint8_t* b) {
             return siggen().estimate_signal_start(nullptr, b, 1, v, r);
         }},
    };
    for (const Case& c : cases) {
        ErrorReport report = dirty_report();
        EXPECT_EQ(c.call(&report, &value, buffer, &byte), STATUS_BAD_ARGUMENT) << c.entry;
        EXPECT_EQ(report.status, STATUS_BAD_ARGUMENT) << c.entry;
        EXPECT_EQ(report.code, 0) << c.entry;
        EXPECT_STREQ(report.message, "generator handle is null") << c.entry;
        // The report is optional, so the same call without one must give the same status.
        EXPECT_EQ(c.call(nullptr, &value, buffer, &byte), STATUS_BAD_ARGUMENT) << c.entry;
    }
    EXPECT_EQ(value, 5u);
}

TEST(SiggenEntries, CreationStatusesAndReports) {
    struct Case {
        uint32_t channels, rate, bits;
        const char* config;
        int32_t status, code;
        const char* message;  // null: empty
    };
    const Case cases[] = {
        {2, 44100, 16, nullptr, STATUS_OK, 0, nullptr},
        {1, 8000, 8, "", STATUS_OK, 0, nullptr},
        {2, 44100, 16, "not xml at all", STATUS_OK, 0, nullptr},
        {0, 44100, 16, nullptr, STATUS_BAD_ARGUMENT, 3, "channel count is zero"},
        {2, 0, 16, nullptr, STATUS_BAD_ARGUMENT, 3, "sample rate is zero"},
        {2, 44100, 0, nullptr, STATUS_BAD_ARGUMENT, 3, "bits per sample is zero"},
        {2, 44100, 24, nullptr, STATUS_BAD_ARGUMENT, 3, "PCM sample size must be 8 or 16 bits"},
        {2, 44100, 12, nullptr, STATUS_BAD_ARGUMENT, 3, "PCM sample size must be 8 or 16 bits"},
        // Raw input reads no samples, so the declared size does not matter.
        {2, 44100, 24, kRawInputConfig, STATUS_OK, 0, nullptr},
        {2, 44100, 16, "<c><BV_CONFIG><FRAME_SAMPLE_OFFSET>0</FRAME_SAMPLE_OFFSET></BV_CONFIG></c>",
         STATUS_BAD_ARGUMENT, 3, "FRAME_SAMPLE_OFFSET must lie between 1 and the frame length"},
        {2, 44100, 16, "<c><BV_CONFIG><SAMPLE_RATE>1e39</SAMPLE_RATE></BV_CONFIG></c>",
         STATUS_NO_MEMORY, 4, nullptr},
    };
    for (const Case& c : cases) {
        // Creation has to overwrite this with null when it fails. If it did not, the destroy call
        // at the end of the loop would be handed an invalid pointer.
        void* handle = reinterpret_cast<void*>(0x1);
        ErrorReport report = dirty_report();
        const int32_t status =
            siggen().create_generator(c.channels, c.rate, c.bits, c.config, &handle, &report);
        const std::string where = std::to_string(c.channels) + "/" + std::to_string(c.rate) + "/" +
                                  std::to_string(c.bits) + " " + (c.config ? c.config : "null");
        EXPECT_EQ(status, c.status) << where;
        EXPECT_EQ(report.status, c.status) << where;
        EXPECT_EQ(report.code, c.code) << where;
        EXPECT_EQ(handle != nullptr, c.status == STATUS_OK) << where;
        // A null expected message means an empty text on success, but on failure only that some
        // text is present. The SAMPLE_RATE 1e39 row relies on the second meaning.
        if (c.status == STATUS_OK) {
            EXPECT_STREQ(report.message, "") << where;
        } else if (c.message != nullptr) {
            EXPECT_STREQ(report.message, c.message) << where;
        } else {
            EXPECT_GT(std::strlen(report.message), 0u) << where;
        }
        // Runs for failed creations too, because destroying a null handle is allowed.
        siggen().destroy_generator(&handle, nullptr);
    }
}

TEST(SiggenEntries, CreateWithoutHandleLocationIsRefused) {
    ErrorReport report = dirty_report();
    EXPECT_EQ(siggen().create_generator(2, 44100, 16, nullptr, nullptr, &report),
              STATUS_BAD_ARGUMENT);
    // The missing location reports code 0, whereas a zero channel count, rate or sample size
    // reports code 3.
    EXPECT_EQ(report.code, 0);
    EXPECT_STREQ(report.message, "location for the generator handle is null");
}

TEST(SiggenEntries, DestroyRules) {
    ErrorReport report = dirty_report();
    // The copy is compared byte by byte, since a null location is the one refusal here that must
    // not touch the report.
    const ErrorReport before = report;
    EXPECT_EQ(siggen().destroy_generator(nullptr, &report), STATUS_BAD_ARGUMENT);
    EXPECT_EQ(std::memcmp(&report, &before, sizeof report), 0) << "the report must stay as it was";

    void* handle = nullptr;
    // A valid location that holds a null handle counts as success, and here the report is written
    // and cleared.
    EXPECT_EQ(siggen().destroy_generator(&handle, &report), STATUS_OK);
    EXPECT_EQ(report.status, 0);
    EXPECT_EQ(report.code, 0);
    EXPECT_STREQ(report.message, "");

    ASSERT_EQ(siggen().create_generator(2, 44100, 16, nullptr, &handle, nullptr), STATUS_OK);
    EXPECT_EQ(siggen().destroy_generator(&handle, &report), STATUS_OK);
    // The call sets the caller's variable to null, which is what makes the second call harmless.
    // Another copy of the handle would still hold the old pointer.
    EXPECT_EQ(handle, nullptr);
    EXPECT_EQ(siggen().destroy_generator(&handle, &report), STATUS_OK);  // twice is harmless
}

TEST(SiggenEntries, FeedStatusesAndTheCompletionQuery) {
    Generator generator(kSmallConfig);
    // A frame is 2 channels of 2 bytes, so 4 bytes. A count of 5 leaves one byte over and a count
    // of 2 is half a frame; both are refused.
    const std::vector<uint8_t> odd(5, 0);
    struct Case {
        const void* data;
        uint32_t count;
        int32_t status, code;
        const char* message;
    };
    // A null block with a count of 4 is an error, while null with a count of 0 is the completion
    // query used further down. The two are told apart by the count.
    const Case refused[] = {
        {nullptr, 4, STATUS_BAD_ARGUMENT, 3, "audio block is null"},
        {odd.data(), 0, STATUS_BAD_ARGUMENT, 3, "byte count is zero"},
        {odd.data(), 5, STATUS_BAD_ARGUMENT, 3,
         "byte count is not a whole number of sample frames"},
        {odd.data(), 2, STATUS_BAD_ARGUMENT, 3,
         "byte count is not a whole number of sample frames"},
    };
    for (const Case& c : refused) {
        ErrorReport report = dirty_report();
        EXPECT_EQ(siggen().feed(generator.handle(), c.data, c.count, &report), c.status)
            << c.message;
        EXPECT_EQ(report.code, c.code);
        EXPECT_STREQ(report.message, c.message);
    }

    ErrorReport report = dirty_report();
    // The refused blocks above left the generator waiting for audio, so the query answers "not
    // ready" with an empty message; it is a status, not an error.
    EXPECT_EQ(siggen().feed(generator.handle(), nullptr, 0, &report), STATUS_NOT_READY);
    EXPECT_EQ(report.code, 0);
    EXPECT_STREQ(report.message, "");
    // The configuration completes after two frames, so feed_all stops at the first status other
    // than OK, long before the 20 seconds are used up.
    EXPECT_EQ(feed_all(generator.handle(), test_signal()), STATUS_COMPLETE);
    report = dirty_report();
    EXPECT_EQ(siggen().feed(generator.handle(), nullptr, 0, &report), STATUS_COMPLETE);
    EXPECT_EQ(report.status, STATUS_COMPLETE);
    EXPECT_EQ(report.code, 0);
    EXPECT_STREQ(report.message, "");
}

// The estimate runs the generator's own converter and detector and leaves
// them where it brought them: the document fed afterwards starts from that
// history, and a Reset gives the fresh generator's document again.
TEST(SiggenEntries, EstimatesCarryIntoTheNextDocumentUntilReset) {
    const std::string fresh = mask_timing(run_document(nullptr, test_signal()));
    // One feed block is 4410 frames, or 17640 bytes, and lies wholly within the silent first
    // second.
    const std::vector<uint8_t> first_block(test_signal().begin(),
                                           test_signal().begin() + kFeedBytes);
    for (const bool reset : {false, true}) {
        Generator generator;
        // Repeating the estimate on the same silent block lets the converter and detector build up
        // a history that differs from a new generator's.
        for (int i = 0; i < 4; ++i) {
            uint32_t offset = 0;
            ASSERT_EQ(siggen().estimate_signal_start(generator.handle(), first_block.data(),
                                                     kFeedBytes, &offset, nullptr),
                      STATUS_OK);
        }
        if (reset) {
            ASSERT_EQ(siggen().reset(generator.handle(), nullptr), STATUS_OK);
        }
        ASSERT_EQ(feed_all(generator.handle(), test_signal()), STATUS_COMPLETE);
        const std::string document = mask_timing(fetch_result(generator.handle()));
        // Only the reset run can be compared with the whole fresh document. The other must differ
        // in OFFSET, or the estimates would have left no trace.
        if (reset) {
            EXPECT_EQ(document, fresh);
        } else {
            // Here the skipped silence comes out 1 ms longer (1000 ms, not 999).
            EXPECT_NE(element_text(document, "OFFSET"), element_text(fresh, "OFFSET"));
        }
    }
}

// A one-sample window never measures a deviation: the estimate would call
// every block silent, so it is refused; two samples find the start.
TEST(SiggenEntries, EstimateSignalStartNeedsAWindowThatCanFindTheSignal) {
    // This is 44100 * 4 = 176400 bytes. The block begins 4000 bytes earlier, at 172400, so its
    // 40000 bytes hold 1000 silent frames followed by 9000 frames of signal.
    const size_t start = kSignalRate * kSignalFrameBytes;  // the signal's first second is silent
    const size_t lead = 1000 * kSignalFrameBytes;
    for (const char* width : {"1", "2"}) {
        const std::string config = std::string("<c><BV_CONFIG><SKIP_INITIAL_SILENCE>0") +
                                   "</SKIP_INITIAL_SILENCE><MIN_SIGNAL_WIDTH>" + width +
                                   "</MIN_SIGNAL_WIDTH></BV_CONFIG></c>";
        Generator generator(config.c_str());
        ErrorReport report = dirty_report();
        uint32_t offset = 5;
        const int32_t status = siggen().estimate_signal_start(
            generator.handle(), test_signal().data() + start - lead, 40000, &offset, &report);
        if (std::string(width) == "1") {
            EXPECT_EQ(status, STATUS_BAD_ARGUMENT);
            EXPECT_EQ(report.code, 3);
            // The refusal still writes the output: the 5 set above is replaced by the all-ones
            // value that stands for no offset.
            EXPECT_EQ(offset, 0xFFFFFFFFu);
            EXPECT_STREQ(report.message,
                         "MIN_SIGNAL_WIDTH below 2 never finds the signal, so there is no start "
                         "to estimate");
        } else {
            EXPECT_EQ(status, STATUS_OK) << report.message;
            // The estimate may come early but not late: it must lie between 2000 and 4000 bytes,
            // at most 500 frames before the true start.
            EXPECT_LE(offset, lead);
            EXPECT_GE(offset, lead / 2);
        }
    }
}

TEST(SiggenEntries, RawInputRefusalsNameTheBlock) {
    struct Case {
        const char* what;
        std::vector<uint8_t> block;
        const char* message;
    };
    constexpr const char kMalformed[] =
        "Raw block is malformed or does not match this configuration's band count";
    constexpr const char kUnusableValue[] =
        "Raw block holds an energy or RMS value that is not a finite number at or above zero";
    // Each block fails for its own reason. The junk does not begin with the version word 1, the
    // second is well formed but has 14 bands where 15 are accepted, and the last two have the
    // right shape with unusable values.
    const Case cases[] = {
        {"junk", std::vector<uint8_t>(24, 7), kMalformed},
        {"14 bands", make_raw_block(0, 14, 2), kMalformed},
        {"NaN values", make_raw_block(0, 15, 2, std::numeric_limits<float>::quiet_NaN()),
         kUnusableValue},
        {"negative values", make_raw_block(0, 15, 2, -1.0f), kUnusableValue},
    };
    for (const Case& c : cases) {
        // A new generator per case ties the good block's success below to the one refusal before
        // it.
        Generator generator(kRawInputConfig);
        ErrorReport report = dirty_report();
        EXPECT_EQ(siggen().feed(generator.handle(), c.block.data(),
                                static_cast<uint32_t>(c.block.size()), &report),
                  STATUS_BAD_ARGUMENT)
            << c.what;
        EXPECT_EQ(report.code, 3) << c.what;
        EXPECT_STREQ(report.message, c.message) << c.what;
        // Five header words and 2 * 15 * 2 values of 4 bytes make 20 + 240 = 260 bytes. Its
        // acceptance shows that a refused block leaves the generator usable.
        const std::vector<uint8_t> good = make_raw_block(0, 15, 2);
        EXPECT_EQ(siggen().feed(generator.handle(), good.data(), static_cast<uint32_t>(good.size()),
                                &report),
                  STATUS_OK)
            << c.what << ": a good block is still taken";
    }
}

TEST(SiggenEntries, EstimateSignalStart) {
    Generator generator;
    const uint32_t kNone = 0xFFFFFFFFu;
    ErrorReport report = dirty_report();
    // The block is null and the count zero as well, yet the report names the missing location, so
    // that check comes first.
    EXPECT_EQ(siggen().estimate_signal_start(generator.handle(), nullptr, 0, nullptr, &report),
              STATUS_BAD_ARGUMENT);
    EXPECT_EQ(report.code, 0);
    EXPECT_STREQ(report.message, "location for the signal offset is null");

    uint32_t offset = 5;
    const std::vector<uint8_t> quiet = silence(4410);
    EXPECT_EQ(siggen().estimate_signal_start(generator.handle(), quiet.data(), 0, &offset, &report),
              STATUS_BAD_ARGUMENT);
    // With a valid handle a refused estimate overwrites the offset, unlike the null handle case,
    // where the value stays as it was.
    EXPECT_EQ(offset, kNone);
    EXPECT_EQ(report.code, 3);
    EXPECT_STREQ(report.message, "byte count is zero");

    // Silence longer than the probe of 1024 analysis-rate samples: the bytes
    // of those samples (4096 frames at a quarter of the input rate).
    const std::vector<uint8_t> long_quiet = silence(5000);
    offset = 5;
    EXPECT_EQ(
        siggen().estimate_signal_start(generator.handle(), long_quiet.data(),
                                       static_cast<uint32_t>(long_quiet.size()), &offset, &report),
        STATUS_OK);
    // 1024 probe samples at a quarter of the rate cover 4096 input frames, so the offset is 16384
    // bytes and not the 20000 bytes of the whole block. Silence throughout is a success that says
    // how much was examined.
    EXPECT_EQ(offset, 4096u * kSignalFrameBytes);
    EXPECT_STREQ(report.message, "");

    // 1000 frames of silence, then the signal: a start inside the block, on
    // a frame boundary, and the stream itself stays alone.
    Generator fresh;
    const size_t start = kSignalRate * kSignalFrameBytes;  // the signal's first second is silent
    const size_t lead = 1000 * kSignalFrameBytes;
    EXPECT_EQ(siggen().estimate_signal_start(fresh.handle(), test_signal().data() + start - lead,
                                             40000, &offset, &report),
              STATUS_OK);
    // Callers can skip this many bytes and still start on a whole frame, which Feed requires.
    EXPECT_EQ(offset % kSignalFrameBytes, 0u);
    EXPECT_LE(offset, lead);
    EXPECT_GE(offset, lead / 2);
    // The query asks the first generator, not the fresh one, and shows that its estimates did not
    // bring it to completion.
    EXPECT_EQ(siggen().feed(generator.handle(), nullptr, 0, nullptr), STATUS_NOT_READY);
}
