// SPDX-License-Identifier: Apache-2.0
// The module runs inside host processes that may set any locale: its
// documents and its reading of the configuration must not change with it.
// This program sets a German locale (decimal comma) for the whole process,
// as a host may; CTest generates the locale data and points LOCPATH at it.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <string>

#include "siggen_support.h"

namespace {

constexpr const char kCommaLocale[] = "de_DE.UTF-8";

// Sets the locale for the test and restores "C" afterwards.
class CommaLocale : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(std::setlocale(LC_ALL, kCommaLocale), nullptr)
            << kCommaLocale << " is not available (LOCPATH="
            << (std::getenv("LOCPATH") ? std::getenv("LOCPATH") : "unset") << ")";
        // Prove the locale is in force: the C library now writes a comma.
        char probe[32];
        std::snprintf(probe, sizeof probe, "%g", 99.8);
        ASSERT_STREQ(probe, "99,8");
        ASSERT_STREQ(std::localeconv()->decimal_point, ",");
    }
    void TearDown() override { std::setlocale(LC_ALL, "C"); }
};

}  // namespace

TEST_F(CommaLocale, DocumentsAreTheGoldenTexts) {
    EXPECT_EQ(mask_timing(run_document(nullptr, test_signal())), read_golden("traditional.xml"));
    EXPECT_EQ(mask_timing(run_document(kRawOutputConfig, test_signal())), read_golden("raw.xml"));
}

TEST_F(CommaLocale, ConfigurationNumbersAreReadWithAPoint) {
    const std::string document = run_document(
        "<c><BV_CONFIG><OUTPUT_FORMAT>Raw</OUTPUT_FORMAT><SAMPLE_RATE>5.5125d3</SAMPLE_RATE>"
        "<FREQ_BAND_LIST>0 99.8 99.8 1269.8 1,5 7</FREQ_BAND_LIST></BV_CONFIG></c>",
        test_signal());
    EXPECT_EQ(element_text(document, "FREQ_BAND_LIST"), "0 99.8 99.8 1269.8 1");
    EXPECT_NE(document.find("<SAMPLE_RATE>5512.5</SAMPLE_RATE>"), std::string::npos) << document;
}
