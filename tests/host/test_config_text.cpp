// SPDX-License-Identifier: Apache-2.0
// The configuration text built from --set: known keys only, values checked,
// XML escaped, the last setting of a key wins.
#include <gtest/gtest.h>

#include <pugixml.hpp>

#include "config_text.h"

namespace {

using brivelstone::cli::ConfigError;
using brivelstone::cli::ConfigSettings;

TEST(ConfigText, EscapesEveryMarkupCharacter) {
    EXPECT_EQ(brivelstone::cli::xml_escape("a<b>&\"c'd"), "a&lt;b&gt;&amp;&quot;c&apos;d");
    EXPECT_EQ(brivelstone::cli::xml_escape("plain 1.5"), "plain 1.5");
}

TEST(ConfigText, BuildsOneBvConfigElementWithTheSettingsInOrder) {
    ConfigSettings settings;
    EXPECT_EQ(settings.text(), "") << "no settings: the module's defaults";
    settings.set("FRAME_COUNT=16");
    settings.set("BV_CONFIG/FP_VERSION=2.0 <beta> & co");
    settings.set("SAMPLE_RATE", "2.205e4");
    settings.set("FRAME_COUNT=8");  // the last value wins, in the first place
    EXPECT_EQ(settings.text(),
              "<BRIVELSTONE><BV_CONFIG><FRAME_COUNT>8</FRAME_COUNT>"
              "<FP_VERSION>2.0 &lt;beta&gt; &amp; co</FP_VERSION>"
              "<SAMPLE_RATE>2.205e4</SAMPLE_RATE></BV_CONFIG></BRIVELSTONE>");
    // And an XML reader sees the values as given.
    pugi::xml_document document;
    ASSERT_TRUE(document.load_string(settings.text().c_str()));
    EXPECT_STREQ(document.child("BRIVELSTONE").child("BV_CONFIG").child_value("FP_VERSION"),
                 "2.0 <beta> & co");
}

TEST(ConfigText, RefusesUnknownKeysAndValuesTheKeyCannotTake) {
    struct Case {
        const char* assignment;
        const char* message_part;
    };
    const Case cases[] = {
        {"FRAMECOUNT=12", "unknown key 'FRAMECOUNT'; known keys: INPUT_FORMAT, OUTPUT_FORMAT"},
        {"frame_count=12", "unknown key 'frame_count'"},
        {"FRAME_COUNT", "expects KEY=VALUE"},
        {"FRAME_COUNT=12abc", "expected a whole number, not '12abc'"},
        {"FRAME_COUNT=", "expected a whole number"},
        {"FRAME_COUNT=99999999999", "expected a whole number"},
        {"SAMPLE_RATE=fast", "expected a number, not 'fast'"},
        {"SAMPLE_RATE=inf", "expected a number"},
        {"FREQ_BAND_LIST=100,200", "'100,200' is not a number"},
        {"OUTPUT_FORMAT=raw", "expected Traditional or Raw, not 'raw'"},
        {"INPUT_FORMAT=Raw", "only PCM is possible"},
    };
    for (const Case& c : cases) {
        ConfigSettings settings;
        try {
            settings.set(c.assignment);
            ADD_FAILURE() << c.assignment << " was accepted";
        } catch (const ConfigError& error) {
            EXPECT_NE(std::string(error.what()).find(c.message_part), std::string::npos)
                << error.what();
        }
        EXPECT_TRUE(settings.empty());
    }
    ConfigSettings settings;
    for (const char* good :
         {"FRAME_COUNT=-3", "FRAME_COUNT=+7", "SAMPLE_RATE=8000", "FREQ_BAND_LIST=0 99.8 99.8 200",
          "OUTPUT_FORMAT=Raw", "INPUT_FORMAT=PCM", "FP_VERSION="}) {
        EXPECT_NO_THROW(settings.set(good)) << good;
    }
}

TEST(ConfigText, RawOutputVariantKeepsEveryOtherSetting) {
    using brivelstone::cli::config_text_with_raw_output;
    EXPECT_EQ(
        config_text_with_raw_output(""),
        "<BRIVELSTONE><BV_CONFIG><OUTPUT_FORMAT>Raw</OUTPUT_FORMAT></BV_CONFIG></BRIVELSTONE>");
    EXPECT_EQ(
        config_text_with_raw_output("<x><BV_CONFIG><FRAME_COUNT>3</FRAME_COUNT>"
                                    "<OUTPUT_FORMAT>Traditional</OUTPUT_FORMAT></BV_CONFIG></x>"),
        "<x><BV_CONFIG><FRAME_COUNT>3</FRAME_COUNT><OUTPUT_FORMAT>Raw</OUTPUT_FORMAT>"
        "</BV_CONFIG></x>");
    EXPECT_EQ(config_text_with_raw_output("<x/>"),
              "<x><BV_CONFIG><OUTPUT_FORMAT>Raw</OUTPUT_FORMAT></BV_CONFIG></x>");
    // A text that does not parse leaves the module at its defaults, and so does the variant.
    EXPECT_EQ(config_text_with_raw_output("<x><BV_CONFIG>"), config_text_with_raw_output(""));
}

}  // namespace
