// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "module/error_report.h"
#include "module/interface_status.h"

TEST(MapStatus, MapsEveryInternalCodeAndFallsBackOtherwise) {
    struct Case {
        int32_t code, fallback, status;
    };
    // Codes 0 to 4 have a fixed status and ignore the fallback: {3, 8, 7} gives 7, not 8. Other
    // codes return the fallback, tested right next to the known range with -1 and 5 and far from
    // it with 9 and INT32_MIN.
    const Case cases[] = {
        {0, 5, 0}, {1, 4, 1},  {2, 8, 2}, {3, 8, 7},         {4, 4, 10},
        {9, 8, 8}, {-1, 5, 5}, {5, 4, 4}, {INT32_MIN, 8, 8},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(map_status(c.code, c.fallback), c.status) << c.code << ", " << c.fallback;
    }
}

TEST(ErrorReport, KeepsAtMost255CharactersOfTheMessage) {
    ErrorReport report;
    // Filling the report with 'x' makes a missing terminator visible: the message would run on
    // past its 255 characters instead of ending there.
    std::memset(&report, 'x', sizeof report);
    const std::string long_message(300, 'm');
    error_report_set(&report, 7, 3, long_message.c_str());
    EXPECT_EQ(report.status, 7);
    EXPECT_EQ(report.code, 3);
    EXPECT_EQ(std::string(report.message), std::string(255, 'm'));

    error_report_set(&report, 10, 4, "out of storage");
    EXPECT_STREQ(report.message, "out of storage");
}

TEST(ErrorReport, SuccessOverwritesAnEarlierFailure) {
    ErrorReport report;
    error_report_set(&report, 7, 3, "channel count is zero");
    // A null message has to clear the earlier text, not leave it standing beside status 0.
    error_report_set(&report, 0, 0, nullptr);
    EXPECT_EQ(report.status, 0);
    EXPECT_EQ(report.code, 0);
    EXPECT_STREQ(report.message, "");

    error_report_set(&report, 10, 4, "out of storage");
    error_report_clear(&report);
    EXPECT_EQ(report.status, 0);
    EXPECT_EQ(report.code, 0);
    EXPECT_STREQ(report.message, "");
}

// There is nothing to assert: the test passes if both calls return without touching the null
// pointer.
TEST(ErrorReport, NullReportIsIgnored) {
    error_report_set(nullptr, 7, 3, "ignored");
    error_report_clear(nullptr);
}
