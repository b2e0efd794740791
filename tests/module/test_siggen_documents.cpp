// SPDX-License-Identifier: Apache-2.0
// Whole runs through the "siggen" table: golden documents, the Raw round
// trip and parallel generators.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "siggen_support.h"

namespace {

// Compares with the committed golden text; with BRIVELSTONE_WRITE_GOLDEN set
// in the environment, writes it instead (after a reviewed change of output).
void expect_golden(const std::string& masked, const char* name) {
    // Only the presence of the variable counts, whatever its value. In this mode nothing is
    // compared.
    if (std::getenv("BRIVELSTONE_WRITE_GOLDEN") != nullptr) {
        const std::string path = std::string(BRIVELSTONE_GOLDEN_DIR) + "/" + name;
        // Binary mode keeps the bytes exactly as they are, with no newline translation on
        // platforms that do it.
        std::FILE* file = std::fopen(path.c_str(), "wb");
        // A failure here leaves only this function; the calling test goes on.
        ASSERT_NE(file, nullptr) << path;
        std::fwrite(masked.data(), 1, masked.size(), file);
        std::fclose(file);
        return;
    }
    EXPECT_EQ(masked, read_golden(name));
}

}  // namespace

TEST(SiggenDocuments, TraditionalDocumentMatchesTheGoldenText) {
    const std::string document = run_document(nullptr, test_signal());
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test.
    ASSERT_EQ(document.rfind("<FINGERPRINT ALG=\"Brivelstone\" VERSION=\"1.1\">\n", 0), 0u)
        << document;
    // About the second of leading silence (the detector decides the exact sample).
    const int offset = std::stoi(element_text(document, "OFFSET"));
    EXPECT_GE(offset, 900);
    EXPECT_LE(offset, 1000);
    EXPECT_EQ(element_text(document, "DURATION"), "14210");
    // The checks above stand apart from the golden text, so they still guard the output when the
    // golden file is being rewritten.
    expect_golden(mask_timing(document), "traditional.xml");
}

TEST(SiggenDocuments, RawDocumentMatchesTheGoldenText) {
    const std::string document = run_document(kRawOutputConfig, test_signal());
    ASSERT_NE(document.find("<DATA TYPE=\"BINARY\" COUNT=\"1460\" ENCODING=\"Base64\">"),
              std::string::npos)
        << document;
    expect_golden(mask_timing(document), "raw.xml");
}

TEST(SiggenDocuments, RawOutputFedBackGivesTheSameFingerprint) {
    const std::string traditional = run_document(nullptr, test_signal());
    const std::string raw = run_document(kRawOutputConfig, test_signal());
    const std::vector<uint8_t> block = base64_decode(element_text(raw, "DATA"));
    // The decoded size must equal the COUNT that the Raw document declares, 1460 bytes. It is an
    // ASSERT because the block is fed back below.
    ASSERT_EQ(block.size(), 1460u);

    void* generator = nullptr;
    ASSERT_EQ(siggen().create_generator(kSignalChannels, kSignalRate, kSignalBits, kRawInputConfig,
                                        &generator, nullptr),
              STATUS_OK);
    ErrorReport report{};
    // The block already holds the whole fingerprint, so a single feed completes the generator
    // without any audio.
    EXPECT_EQ(siggen().feed(generator, block.data(), static_cast<uint32_t>(block.size()), &report),
              STATUS_COMPLETE);
    const std::string fed_back = fetch_result(generator);
    siggen().destroy_generator(&generator, nullptr);

    for (const char* name : {"DATA", "OFFSET", "DURATION"}) {
        EXPECT_EQ(element_text(fed_back, name), element_text(traditional, name)) << name;
    }
    // Keeps the loop above from passing on two documents that both lack the data.
    EXPECT_NE(element_text(traditional, "DATA"), "<none>");
}

TEST(SiggenDocuments, ParallelGeneratorsGiveTheSequentialDocuments) {
    constexpr int kThreads = 8;
    // Fetched once before the threads start; they all read this one vector and none changes it.
    const std::vector<uint8_t>& signal = test_signal();
    const char* configs[] = {nullptr, kRawOutputConfig};
    std::string sequential[2];
    for (int i = 0; i < 2; ++i) {
        sequential[i] = mask_timing(run_document(configs[i], signal));
    }
    // Sized in advance so that each thread writes only its own element and the vector never moves;
    // no lock is needed.
    std::vector<std::string> parallel(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The index is captured by value because t changes while the threads run; the rest is
        // captured by reference and outlives them, as they are joined below. Even threads build
        // the traditional document, odd ones the Raw one.
        threads.emplace_back(
            [&, t] { parallel[t] = mask_timing(run_document(configs[t % 2], signal)); });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(parallel[t], sequential[t % 2]) << "thread " << t;
    }
}
