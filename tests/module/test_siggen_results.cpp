// SPDX-License-Identifier: Apache-2.0
// The "siggen" result entries: sizes and buffers, the cached document and its
// timing figures, and out of storage through a whole run.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "generator/signature_generator.h"
#include "siggen_support.h"
#include "support/allocation_walk.h"

// Drives the siggen entries as a host would and reads the generator's record beside them, to check
// both the answers and the state behind them. A run feeds audio until STATUS_COMPLETE, asks for
// the size, then copies the text into a buffer of that size. The first successful request builds
// the document and keeps it in result_text; later requests and further feeding give the same text
// until a reset drops it. The timing tests move start_tick and comp_ms by hand, so that figures
// become large enough to check without waiting. The last two tests walk allocation failures and
// check how band lists are read.
TEST(SiggenEntries, ResultSizeAndBufferRules) {
    Generator generator(kSmallConfig);
    ErrorReport report = dirty_report();
    // The odd starting value shows below that a request answered with not ready leaves the
    // caller's size unwritten.
    uint32_t size = 77;
    EXPECT_EQ(siggen().get_result_size(generator.handle(), &size, &report), STATUS_NOT_READY);
    EXPECT_EQ(report.code, RESULT_NOT_READY);
    EXPECT_STREQ(report.message, "");
    EXPECT_EQ(size, 77u);
    char early[4] = {'a', 'b', 'c', 'd'};
    // Four bytes could not hold the finished document either, yet the answer is not ready and not
    // a bad argument.
    EXPECT_EQ(siggen().get_result(generator.handle(), early, 4, &report), STATUS_NOT_READY);

    ASSERT_EQ(feed_all(generator.handle(), test_signal()), STATUS_COMPLETE);
    // A missing size location is refused after the document was built.
    report = dirty_report();
    EXPECT_EQ(siggen().get_result_size(generator.handle(), nullptr, &report), STATUS_BAD_ARGUMENT);
    EXPECT_EQ(report.code, 0);
    EXPECT_STREQ(report.message, "location for the result size is null");
    EXPECT_NE(generator.record().result_text, nullptr);

    ASSERT_EQ(siggen().get_result_size(generator.handle(), &size, &report), STATUS_OK);
    // The reported size counts the terminating NUL, while result_length does not.
    EXPECT_EQ(size, generator.record().result_length + 1);
    // The four extra bytes are guards: filled with '#', they show any write beyond the size passed
    // in.
    std::vector<char> buffer(size + 4, '#');
    report = dirty_report();
    // One byte short is already refused, and nothing is copied in part: the whole buffer, guards
    // included, must still be '#' afterwards.
    EXPECT_EQ(siggen().get_result(generator.handle(), buffer.data(), size - 1, &report),
              STATUS_BAD_ARGUMENT);
    EXPECT_EQ(report.code, 0);
    EXPECT_STREQ(report.message, "result buffer is smaller than the result size");
    EXPECT_EQ(std::string(buffer.begin(), buffer.end()), std::string(size + 4, '#'));

    report = dirty_report();
    // The size is right this time, so the null pointer alone causes the refusal; the status is the
    // same as for a short buffer and the message tells them apart.
    EXPECT_EQ(siggen().get_result(generator.handle(), nullptr, size, &report), STATUS_BAD_ARGUMENT);
    EXPECT_STREQ(report.message, "result buffer is null");

    report = dirty_report();
    EXPECT_EQ(siggen().get_result(generator.handle(), buffer.data(), size, &report), STATUS_OK);
    EXPECT_EQ(report.status, 0);
    EXPECT_EQ(report.code, 0);
    EXPECT_STREQ(report.message, "");
    EXPECT_EQ(buffer[size - 1], '\0');
    EXPECT_EQ(std::strlen(buffer.data()), size - 1);
    EXPECT_EQ(buffer[size], '#') << "bytes beyond the text stay untouched";
    EXPECT_EQ(std::string(buffer.data()), std::string(generator.record().result_text));
}

// The figures are fixed when the document is built, so a second fetch must return the same text
// and leave comp_ms and total_ms as they were.
TEST(SiggenEntries, CachedResultsChangeNoFigure) {
    Generator generator;
    generator.record().start_tick -= 5000;  // as if creation had taken five seconds
    generator.record().comp_ms += 3000;
    ASSERT_EQ(feed_all(generator.handle(), test_signal()), STATUS_COMPLETE);
    const std::string first = fetch_result(generator.handle());
    const uint32_t comp = generator.record().comp_ms;
    const uint32_t total = generator.record().total_ms;
    // These are lower bounds, because the real time of the run is added to the 3000 and 5000 ms
    // put in above.
    EXPECT_GE(comp, 3000u);
    EXPECT_GE(total, 5000u);
    EXPECT_EQ(element_text(first, "COMP_TIME"), std::to_string(comp));
    EXPECT_EQ(element_text(first, "TOTAL_TIME"), std::to_string(total));

    // More audio after the result does not change it, and the cached answer
    // measures nothing. (The feed itself is timed and may add a millisecond
    // to comp_ms, so the figure is taken after it.)
    EXPECT_EQ(siggen().feed(generator.handle(), test_signal().data(), kFeedBytes, nullptr),
              STATUS_COMPLETE);
    const uint32_t comp_after_feed = generator.record().comp_ms;
    EXPECT_GE(comp_after_feed, comp);
    // A new measurement would now come out at least 1000 ms higher, so an unchanged total_ms below
    // shows that none was taken.
    generator.record().start_tick -= 1000;
    EXPECT_EQ(fetch_result(generator.handle()), first);
    EXPECT_EQ(generator.record().comp_ms, comp_after_feed);
    EXPECT_EQ(generator.record().total_ms, total);
}

// total_ms is set by the first request for a result, even one answered with not ready, and neither
// completion nor reset sets it again. comp_ms also survives a reset but keeps growing with the
// work done.
TEST(SiggenEntries, AnEarlyRequestFixesTotalTimeAndResetKeepsIt) {
    Generator generator;
    generator.record().start_tick -= 5000;
    const std::vector<uint8_t> one_second(test_signal().begin(),
                                          test_signal().begin() + kSignalRate * kSignalFrameBytes);
    ASSERT_EQ(feed_all(generator.handle(), one_second), STATUS_OK);
    uint32_t size = 0;
    // The request fails, but it is the one that fixes total_ms.
    EXPECT_EQ(siggen().get_result_size(generator.handle(), &size, nullptr), STATUS_NOT_READY);
    const uint32_t total = generator.record().total_ms;
    EXPECT_GE(total, 5000u);

    // Measured again, the total would be at least 5000 + 7000 = 12000 ms and would no longer match
    // the figure taken above.
    generator.record().start_tick -= 7000;  // later requests must not measure again
    ASSERT_EQ(feed_all(generator.handle(), test_signal()), STATUS_COMPLETE);
    const std::string first = fetch_result(generator.handle());
    EXPECT_EQ(element_text(first, "TOTAL_TIME"), std::to_string(total));
    const uint32_t comp = generator.record().comp_ms;

    ErrorReport report = dirty_report();
    EXPECT_EQ(siggen().reset(generator.handle(), &report), STATUS_OK);
    EXPECT_EQ(report.code, 0);
    EXPECT_STREQ(report.message, "");
    EXPECT_EQ(generator.record().result_text, nullptr);
    // An empty feed adds no audio, so its status shows the state after the reset: the earlier
    // completion is gone.
    EXPECT_EQ(siggen().feed(generator.handle(), nullptr, 0, nullptr), STATUS_NOT_READY);
    generator.record().comp_ms += 1;  // so that the new COMP_TIME shows it kept the old time
    ASSERT_EQ(feed_all(generator.handle(), test_signal()), STATUS_COMPLETE);
    const std::string second = fetch_result(generator.handle());
    EXPECT_EQ(element_text(second, "TOTAL_TIME"), std::to_string(total));
    // The strict comparison needs the millisecond added above, since a fast second run may itself
    // measure as 0 ms.
    EXPECT_GT(std::stoul(element_text(second, "COMP_TIME")), comp);
    // The first run had an extra second of audio in front of the signal, and DATA is still
    // expected to be the same.
    EXPECT_EQ(element_text(second, "DATA"), element_text(first, "DATA"));
}

TEST(SiggenEntries, RawOutputBeforeCompletionIsCachedUntilReset) {
    Generator generator(kRawOutputConfig);
    // With this configuration a document can be had before any audio is fed; it has a duration of
    // 0 and becomes the cached one.
    const std::string empty = fetch_result(generator.handle());
    EXPECT_NE(empty.find("<DATA TYPE=\"BINARY\" COUNT=\"20\" ENCODING=\"Base64\">"),
              std::string::npos)
        << empty;
    EXPECT_EQ(element_text(empty, "DURATION"), "0");
    ASSERT_EQ(feed_all(generator.handle(), test_signal()), STATUS_COMPLETE);
    // The generator is complete by now, but the early document is still the answer, because only
    // the reset below discards it.
    EXPECT_EQ(fetch_result(generator.handle()), empty);
    ASSERT_EQ(siggen().reset(generator.handle(), nullptr), STATUS_OK);
    ASSERT_EQ(feed_all(generator.handle(), test_signal()), STATUS_COMPLETE);
    EXPECT_NE(fetch_result(generator.handle()).find("COUNT=\"1460\""), std::string::npos);
}

// Every allocation of a whole run failing in turn: creation and result
// requests report out of storage (10, code 4) and a later request succeeds;
// nothing stays allocated after destruction.
TEST(SiggenEntries, OutOfStorageWalkThroughAWholeRun) {
    const char* configs[] = {kSmallConfig,
                             "<c><BV_CONFIG><FRAME_COUNT>2</FRAME_COUNT><OUTPUT_FORMAT>Raw"
                             "</OUTPUT_FORMAT><FP_VERSION>9</FP_VERSION></BV_CONFIG></c>"};
    for (const char* config : configs) {
        std::string reference;
        // fail_at names the allocation that fails, and 0 stands for a run without failure. That
        // run has to come first, since the failing runs compare their text with the reference it
        // leaves.
        const uint64_t count = walk_allocation_failures([&](uint64_t fail_at) {
            void* handle = nullptr;
            ErrorReport report = dirty_report();
            const int32_t created = siggen().create_generator(
                kSignalChannels, kSignalRate, kSignalBits, config, &handle, &report);
            if (created != STATUS_OK) {
                EXPECT_NE(fail_at, 0u);
                EXPECT_EQ(created, STATUS_NO_MEMORY) << "allocation " << fail_at;
                EXPECT_EQ(report.code, RESULT_NO_MEMORY);
                EXPECT_NE(std::string(report.message).find("storage"), std::string::npos)
                    << report.message;
                // A failed creation hands out no generator, so this path returns without
                // destroying one.
                EXPECT_EQ(handle, nullptr);
                return;
            }
            const int32_t fed = feed_all(handle, test_signal());
            if (fed != STATUS_COMPLETE) {
                // A frame result that cannot be stored is reported, not skipped.
                EXPECT_EQ(fed, STATUS_NO_MEMORY) << "allocation " << fail_at;
                // A generator whose feeding failed still has to be destroyed here, or its storage
                // would count as left over.
                EXPECT_EQ(siggen().destroy_generator(&handle, &report), STATUS_OK);
                return;
            }
            uint32_t size = 0;
            report = dirty_report();
            int32_t status = siggen().get_result_size(handle, &size, &report);
            if (status != STATUS_OK) {
                EXPECT_EQ(status, STATUS_NO_MEMORY) << "allocation " << fail_at;
                EXPECT_EQ(report.code, RESULT_NO_MEMORY);
                EXPECT_STREQ(report.message, "out of storage");
                // A failed build leaves no partial text in the cache, which is what lets the retry
                // build the document afresh.
                EXPECT_EQ(static_cast<SignatureGenerator*>(handle)->result_text, nullptr);
                status = siggen().get_result_size(handle, &size, &report);  // the retry
                EXPECT_EQ(status, STATUS_OK) << "retry after allocation " << fail_at;
            }
            std::string text;
            if (status == STATUS_OK) {
                std::vector<char> buffer(size);
                EXPECT_EQ(siggen().get_result(handle, buffer.data(), size, &report), STATUS_OK);
                // COMP_TIME and TOTAL_TIME differ from run to run, so they are masked before the
                // texts are compared.
                text = mask_timing(buffer.data());
            }
            if (fail_at == 0) {
                reference = text;
            } else if (!text.empty()) {
                // What storage failure may never do: change the document silently.
                EXPECT_EQ(text, reference) << "allocation " << fail_at;
            }
            EXPECT_EQ(siggen().destroy_generator(&handle, &report), STATUS_OK);
        });
        // A low count would mean that the walk hardly reached the code under test.
        EXPECT_GT(count, 20u);
    }
}

// FREQ_BAND_LIST is taken as the module defines it: numbers up to the first
// word that is not one, paired into bands, an unpaired last value unused but
// kept, so the echo shows it.
TEST(SiggenEntries, BandListsAreReadUpToTheFirstWordThatIsNotANumber) {
    struct Case {
        const char* list;
        const char* echoed;
        const char* values;  // the DATA element's COUNT: two per band
    };
    // In the third list x ends the reading after 0 and 100: one band, so two values. In the last
    // one 100 is still read up to the comma, which then ends the reading, with the same outcome.
    // The unpaired 300 is echoed but adds nothing to the count of 4.
    const Case cases[] = {
        {"0 100 100 200", "0 100 100 200", "4"},
        {"0 100 100 200 300", "0 100 100 200 300", "4"},
        {"0 100 x 100 200", "0 100", "2"},
        {"0 100,100 200", "0 100", "2"},
    };
    for (const Case& c : cases) {
        const std::string config = std::string("<c><BV_CONFIG><FREQ_BAND_LIST>") + c.list +
                                   "</FREQ_BAND_LIST></BV_CONFIG></c>";
        const std::string document = run_document(config.c_str(), test_signal());
        EXPECT_EQ(element_text(document, "FREQ_BAND_LIST"), c.echoed) << c.list;
        EXPECT_NE(
            document.find(std::string("<DATA TYPE=\"SIGNED_INT_16\" COUNT=\"") + c.values + "\""),
            std::string::npos)
            << c.list << "\n"
            << document.substr(0, 200);
    }
}
