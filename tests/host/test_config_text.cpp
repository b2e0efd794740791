// SPDX-License-Identifier: Apache-2.0
// The configuration text built from --set: known keys only, values checked,
// XML escaped, the last setting of a key wins.
#include <gtest/gtest.h>

#include <pugixml.hpp>

#include "brivelstone/kit/config_text.h"

namespace {

using brivelstone::kit::check_config_text;
using brivelstone::kit::ConfigError;
using brivelstone::kit::ConfigSettings;

// The & written as part of a reference must not be escaped again: < becomes &lt; and not &amp;lt;.
// Both kinds of quote are covered, so the result also fits inside an attribute value.
TEST(ConfigText, EscapesEveryMarkupCharacter) {
    EXPECT_EQ(brivelstone::kit::xml_escape("a<b>&\"c'd"), "a&lt;b&gt;&amp;&quot;c&apos;d");
    EXPECT_EQ(brivelstone::kit::xml_escape("plain 1.5"), "plain 1.5");
}

TEST(ConfigText, BuildsOneBvConfigElementWithTheSettingsInOrder) {
    ConfigSettings settings;
    EXPECT_EQ(settings.text(), "") << "no settings: the module's defaults";
    settings.set("FRAME_COUNT=16");
    // The BV_CONFIG/ in front of the key is accepted and dropped. The value is given unescaped;
    // escaping happens when the text is built.
    settings.set("BV_CONFIG/FP_VERSION=2.0 <beta> & co");
    // This form takes key and value apart. The number is checked but kept as typed: 2.205e4 is not
    // rewritten as 22050.
    settings.set("SAMPLE_RATE", "2.205e4");
    settings.set("FRAME_COUNT=8");  // the last value wins, in the first place
    EXPECT_EQ(settings.text(),
              "<BRIVELSTONE><BV_CONFIG><FRAME_COUNT>8</FRAME_COUNT>"
              "<FP_VERSION>2.0 &lt;beta&gt; &amp; co</FP_VERSION>"
              "<SAMPLE_RATE>2.205e4</SAMPLE_RATE></BV_CONFIG></BRIVELSTONE>");
    // And an XML reader sees the values as given.
    pugi::xml_document document;
    // If loading failed, pugixml would hand back empty nodes and the comparison below would blame
    // the escaping, so the test stops here.
    ASSERT_TRUE(document.load_string(settings.text().c_str()));
    EXPECT_STREQ(document.child("BRIVELSTONE").child("BV_CONFIG").child_value("FP_VERSION"),
                 "2.0 <beta> & co");
}

TEST(ConfigText, RefusesUnknownKeysAndValuesTheKeyCannotTake) {
    struct Case {
        const char* assignment;
        const char* message_part;
    };
    // Keys are matched by case. 99999999999 is all digits but above 4294967295, the largest 32-bit
    // value, and gets the same message as a word would. FREQ_BAND_LIST is split at white space, so
    // 100,200 is one item and no number. The \x01 literal is cut in two because the compiler would
    // read the b as another hex digit.
    const Case cases[] = {
        {"FRAMECOUNT=12", "unknown key 'FRAMECOUNT'; known keys: INPUT_FORMAT, OUTPUT_FORMAT"},
        {"frame_count=12", "unknown key 'frame_count'"},
        {"FRAME_COUNT", "expects KEY=VALUE"},
        {"FRAME_COUNT=12abc", "expected a whole number of 0 or more, not '12abc'"},
        {"FRAME_COUNT=", "expected a whole number"},
        {"FRAME_COUNT=99999999999", "expected a whole number"},
        {"SAMPLE_RATE=fast", "expected a number above 0, not 'fast'"},
        {"SAMPLE_RATE=0", "expected a number above 0"},
        {"FRAME_COUNT=-1", "expected a whole number of 0 or more, not '-1'"},
        {"FRAME_OFFSET=-2", "0 or more"},
        {"FP_VERSION=a\rb", "carriage return"},
        {"FP_VERSION=a\x01"
         "b",
         "control character 0x01"},
        {"FP_VERSION=caf\xe9", "is not valid UTF-8"},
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
        // The value is checked before anything is stored, so a refused assignment leaves no key
        // behind.
        EXPECT_TRUE(settings.empty());
    }
    // One object takes all the good assignments. They mark where the rules differ by key or
    // character: MIN_SIGNAL_HEIGHT may be negative where FRAME_COUNT may not, a plus sign is
    // allowed, a tab is allowed although it is a control character, and a frequency may be
    // repeated in the list.
    ConfigSettings settings;
    for (const char* good : {"MIN_SIGNAL_HEIGHT=-3", "FRAME_COUNT=+7", "FP_VERSION=v\u00e9 2\t(b)",
                             "SAMPLE_RATE=8000", "FREQ_BAND_LIST=0 99.8 99.8 200",
                             "OUTPUT_FORMAT=Raw", "INPUT_FORMAT=PCM", "FP_VERSION="}) {
        EXPECT_NO_THROW(settings.set(good)) << good;
    }
}

// Changing a few keys must not rebuild the text: the root's name and the keys not named in the
// call stay as they were.
TEST(ConfigText, VariantsKeepEveryOtherSetting) {
    using brivelstone::kit::config_text_with;
    const std::vector<std::pair<std::string, std::string>> raw{{"OUTPUT_FORMAT", "Raw"}};
    EXPECT_EQ(
        config_text_with("", raw),
        "<BRIVELSTONE><BV_CONFIG><OUTPUT_FORMAT>Raw</OUTPUT_FORMAT></BV_CONFIG></BRIVELSTONE>");
    // A key already there gets its new value in its old place, while one that is missing goes
    // after the last child, so FRAME_OFFSET follows OUTPUT_FORMAT.
    EXPECT_EQ(config_text_with("<x><BV_CONFIG><FRAME_COUNT>3</FRAME_COUNT>"
                               "<OUTPUT_FORMAT>Traditional</OUTPUT_FORMAT></BV_CONFIG></x>",
                               {{"OUTPUT_FORMAT", "Raw"}, {"FRAME_OFFSET", "0"}}),
              "<x><BV_CONFIG><FRAME_COUNT>3</FRAME_COUNT><OUTPUT_FORMAT>Raw</OUTPUT_FORMAT>"
              "<FRAME_OFFSET>0</FRAME_OFFSET></BV_CONFIG></x>");
    // A root without a BV_CONFIG is given one, and the root keeps its own name.
    EXPECT_EQ(config_text_with("<x/>", raw),
              "<x><BV_CONFIG><OUTPUT_FORMAT>Raw</OUTPUT_FORMAT></BV_CONFIG></x>");
}

// What the module would silently ignore, so that the default fingerprint
// came out under the user's settings' name.
TEST(ConfigText, AConfigurationTextTheModuleWouldNotReadAsMeantIsRefused) {
    struct Case {
        // A std::string and not a char pointer, because some texts hold NUL bytes and need their
        // length kept.
        std::string text;
        const char* message_part;
    };
    // The 63 bytes are 58 of a good configuration, the NUL and 4 of <y/>; without the length the
    // string would end at the NUL and pass. The 1 << 20 spaces are 1048576 bytes, so with the tags
    // the text is over the limit though well-formed. The PNG bytes are not XML either, but the NUL
    // is what gets reported.
    const Case cases[] = {
        {"<x><BV_CONFIG><FRAME_COUNT>3</FRAME_COUNT>", "not well-formed XML"},
        {"FRAME_COUNT=3", "no root element"},
        {"", "no root element"},
        {"<x><FRAME_COUNT>3</FRAME_COUNT></x>", "<x> has no BV_CONFIG child"},
        {"<x><bv_config><FRAME_COUNT>3</FRAME_COUNT></bv_config></x>", "no BV_CONFIG child"},
        {"<x><BV_CONFIG><FRAME_CONT>3</FRAME_CONT></BV_CONFIG></x>", "unknown key 'FRAME_CONT'"},
        {"<x><BV_CONFIG><frame_count>3</frame_count></BV_CONFIG></x>", "unknown key 'frame_count'"},
        {"<x><BV_CONFIG><FRAME_COUNT>-1</FRAME_COUNT></BV_CONFIG></x>", "0 or more"},
        {std::string("<x><BV_CONFIG><FRAME_COUNT>3</FRAME_COUNT></BV_CONFIG></x>\0<y/>", 63),
         "NUL byte"},
        {"<x><BV_CONFIG/>" + std::string(1 << 20, ' ') + "</x>", "larger than the module reads"},
        {std::string("\x89PNG\r\n\x1a\n\x00\x00", 10), "NUL byte"},
    };
    for (const Case& c : cases) {
        try {
            check_config_text(c.text);
            // Cut to 80 bytes, as one of the texts is over a megabyte long.
            ADD_FAILURE() << c.text.substr(0, 80) << " was accepted";
        } catch (const ConfigError& error) {
            EXPECT_NE(std::string(error.what()).find(c.message_part), std::string::npos)
                << c.text.substr(0, 80) << ": " << error.what();
        }
    }
    // The root may have any name, and a declaration, attributes and children beside BV_CONFIG are
    // fine: key names are checked only inside BV_CONFIG.
    for (const char* good :
         {"<BRIVELSTONE><BV_CONFIG><FRAME_COUNT>16</FRAME_COUNT></BV_CONFIG></BRIVELSTONE>",
          "<?xml version=\"1.0\"?><any><BV_CONFIG VERSION=\"1.0\"><SAMPLE_RATE>11025</SAMPLE_RATE>"
          "<FREQ_BAND_LIST>0 99.8 99.8 200</FREQ_BAND_LIST></BV_CONFIG><AUDIO/></any>"}) {
        EXPECT_NO_THROW(check_config_text(good)) << good;
    }
}

}  // namespace
