// SPDX-License-Identifier: Apache-2.0
// The configuration check reads texts with the module's grammar, and agrees
// with the module itself text for text. Every text here asks for a Raw result
// with FRAME_COUNT 7: a module that reads it gives that result at once (no
// audio is needed for Raw) echoing 7; one that ignores it keeps Traditional
// and gives none.
#include <brivelstone/host/generator.h>
#include <brivelstone/host/module.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "brivelstone/kit/config_grammar.h"
#include "brivelstone/kit/config_text.h"
#include "brivelstone/kit/result_document_reader.h"

namespace {

using brivelstone::Generator;
using brivelstone::Module;
namespace kit = brivelstone::kit;

const std::string kKeys = "<OUTPUT_FORMAT>Raw</OUTPUT_FORMAT><FRAME_COUNT>7</FRAME_COUNT>";
const std::string kConfig = "<BV_CONFIG>" + kKeys + "</BV_CONFIG>";

const Module& module() {
    static const Module loaded = Module::load(BRIVELSTONE_MODULE_FILE);
    return loaded;
}

// True when the module read the text: its Raw echo says FRAME_COUNT 7.
bool module_reads(const std::string& text) {
    Generator generator(module(), 2, 44100, 16, text);
    const std::optional<std::string> result = generator.result();
    if (!result)
        return false;
    const kit::ResultDocument echo = kit::parse_result_document(*result);
    return echo.config_value("FRAME_COUNT") == "7";
}

std::optional<std::string> refusal(const std::string& text) {
    try {
        kit::check_config_text(text);
        return std::nullopt;
    } catch (const kit::ConfigError& error) {
        return std::string(error.what());
    }
}

struct Case {
    const char* name;
    std::string text;
    bool module_reads;   // what the module does with it
    const char* reason;  // why the check refuses it; null: accepted
};

const Case kCases[] = {
    // What the module reads, and the check accepts.
    {"plain", "<c>" + kConfig + "</c>", true, nullptr},
    {"declaration and white space",
     "\n <?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<c>\n  " + kConfig + "\n</c>\n", true,
     nullptr},
    {"attributes and other children",
     "<c a=\"1\"><AUDIO><X/></AUDIO><BV_CONFIG VERSION=\"1.0\">" + kKeys + "</BV_CONFIG></c>", true,
     nullptr},
    {"references in a value",
     "<c><BV_CONFIG><OUTPUT_FORMAT>R&#97;&#x77;</OUTPUT_FORMAT><FRAME_COUNT>&#55;</FRAME_COUNT>"
     "<FP_VERSION>a &amp; b &lt;c&gt;</FP_VERSION></BV_CONFIG></c>",
     true, nullptr},
    // What the module's grammar does not take: it ignores the whole text.
    {"comment", "<c><BV_CONFIG><!-- seven -->" + kKeys + "</BV_CONFIG></c>", false,
     "an XML comment at byte 14"},
    {"comment before the root", "<!-- seven --><c>" + kConfig + "</c>", false,
     "an XML comment at byte 0"},
    {"byte-order mark", "\xEF\xBB\xBF<c>" + kConfig + "</c>", false, "UTF-8 byte-order mark"},
    {"CDATA",
     "<c><BV_CONFIG><OUTPUT_FORMAT>Raw</OUTPUT_FORMAT><FRAME_COUNT><![CDATA[7]]></FRAME_COUNT>"
     "</BV_CONFIG></c>",
     false, "a CDATA section at byte 61"},
    {"single-quoted value", "<c><BV_CONFIG VERSION='1.0'>" + kKeys + "</BV_CONFIG></c>", false,
     "a single-quoted attribute value at byte 22"},
    {"document type", "<!DOCTYPE c>\n<c>" + kConfig + "</c>", false,
     "a document type declaration at byte 0"},
    {"processing instruction", "<c><?pi x?>" + kConfig + "</c>", false,
     "a processing instruction at byte 3"},
    {"leading processing instruction", "<?pi x?><c>" + kConfig + "</c>", false,
     "a processing instruction other than <?xml ...?>"},
    {"namespace prefix", "<c xmlns:n=\"urn:x\">" + kConfig + "</c>", false, "':' inside a tag"},
    {"name outside A-Z, a-z, 0-9, _", "<my-settings>" + kConfig + "</my-settings>", false,
     "'-' inside a tag"},
    {"non-ASCII name", "<caf\xC3\xA9>" + kConfig + "</caf\xC3\xA9>", false, "the byte 195"},
    {"unclosed root", "<c>" + kConfig, false, "ends before the root element is closed"},
    // What the module reads in part, or reads otherwise than an XML reader:
    // refused too, since the user's text does not say what it does.
    {"more after the root", "<c>" + kConfig + "</c><!-- trailing -->", true,
     "goes on after its root element <c>"},
    {"a key twice", "<c><BV_CONFIG>" + kKeys + "<FRAME_COUNT>9</FRAME_COUNT></BV_CONFIG></c>", true,
     "FRAME_COUNT is set more than once"},
    {"a second BV_CONFIG", "<c>" + kConfig + "<BV_CONFIG/></c>", true,
     "more than one BV_CONFIG child"},
    {"bare attribute value", "<c><BV_CONFIG VERSION=1>" + kKeys + "</BV_CONFIG></c>", true,
     "not well-formed XML"},
    {"elements inside a key",
     "<c><BV_CONFIG><OUTPUT_FORMAT>Raw</OUTPUT_FORMAT><FRAME_COUNT>1<x/>7</FRAME_COUNT>"
     "</BV_CONFIG></c>",
     true, "FRAME_COUNT holds elements"},
};

TEST(ConfigGrammar, TheCheckAndTheModuleAgreeOnWhatTheModuleReads) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(module_reads(c.text), c.module_reads);
        bool parsed = true;
        try {
            kit::read_config_as_module(c.text);
        } catch (const kit::ConfigError&) {
            parsed = false;
        }
        EXPECT_EQ(parsed, c.module_reads) << "the reading and the module disagree";
        const std::optional<std::string> reason = refusal(c.text);
        if (c.reason == nullptr) {
            EXPECT_EQ(reason, std::nullopt);
        } else {
            ASSERT_TRUE(reason.has_value()) << "accepted";
            EXPECT_NE(reason->find(c.reason), std::string::npos) << *reason;
        }
        if (!c.module_reads && reason) {
            EXPECT_NE(reason->find("use its defaults"), std::string::npos) << *reason;
        }
    }
}

// The run-time confirmation asks for a Raw result in the text as it is: one
// key put first in BV_CONFIG, every other byte kept, so that whatever the
// module would ignore in the text it ignores in the question too.
TEST(ConfigGrammar, TheQuestionToTheModuleKeepsTheTextAsItIs) {
    struct Question {
        std::string text;
        std::string asking;
        const char* frame_count;  // what the module's echo then says
    };
    const Question cases[] = {
        {"<c><BV_CONFIG><FRAME_COUNT>7</FRAME_COUNT></BV_CONFIG></c>",
         "<c><BV_CONFIG><OUTPUT_FORMAT>Raw</OUTPUT_FORMAT><FRAME_COUNT>7</FRAME_COUNT></BV_CONFIG>"
         "</c>",
         "7"},
        {"<c><BV_CONFIG VERSION=\"1.0\" /></c>\n",
         "<c><BV_CONFIG VERSION=\"1.0\" ><OUTPUT_FORMAT>Raw</OUTPUT_FORMAT></BV_CONFIG></c>\n",
         "12"},  // the default
        {"<?xml version=\"1.0\"?>\n<c><BV_CONFIG>\n <OUTPUT_FORMAT>Traditional</OUTPUT_FORMAT>"
         "<FRAME_COUNT>7</FRAME_COUNT></BV_CONFIG></c>",
         "<?xml version=\"1.0\"?>\n<c><BV_CONFIG><OUTPUT_FORMAT>Raw</OUTPUT_FORMAT>\n "
         "<OUTPUT_FORMAT>Traditional</OUTPUT_FORMAT><FRAME_COUNT>7</FRAME_COUNT></BV_CONFIG></c>",
         "7"},
    };
    for (const Question& c : cases) {
        const std::string asking =
            kit::config_text_asking_raw(c.text, kit::read_config_as_module(c.text));
        EXPECT_EQ(asking, c.asking);
        Generator as_given(module(), 2, 44100, 16, c.text);
        EXPECT_EQ(as_given.result(), std::nullopt) << "Traditional needs audio first";
        Generator asked(module(), 2, 44100, 16, asking);
        const std::optional<std::string> result = asked.result();
        ASSERT_TRUE(result.has_value()) << asking;
        EXPECT_EQ(kit::parse_result_document(*result).config_value("FRAME_COUNT"), c.frame_count);
    }
}

TEST(ConfigGrammar, KeysAreTheFirstBvConfigsChildrenWithTheirLastTextRun) {
    const kit::ModuleConfigReading reading = kit::read_config_as_module(
        "<?xml version=\"1.0\"?><r><AUDIO><BV_CONFIG/></AUDIO><BV_CONFIG><A> 1 </A><B/>"
        "<C>x<y>z</y>w</C></BV_CONFIG><BV_CONFIG><D>2</D></BV_CONFIG></r> after");
    EXPECT_EQ(reading.root_name, "r");
    EXPECT_EQ(reading.config_count, 2u);
    ASSERT_EQ(reading.keys.size(), 3u);
    EXPECT_EQ(reading.keys[0].name, "A");
    EXPECT_EQ(reading.keys[0].text, "1 ");  // white space before a run is skipped, not after
    EXPECT_EQ(reading.keys[1].text, std::nullopt);
    EXPECT_EQ(reading.keys[2].text, "w");
    EXPECT_TRUE(reading.keys[2].has_elements);
    EXPECT_FALSE(reading.keys[0].has_elements);
    EXPECT_EQ(reading.end,
              std::string_view("<?xml version=\"1.0\"?><r><AUDIO><BV_CONFIG/></AUDIO><BV_CONFIG>"
                               "<A> 1 </A><B/><C>x<y>z</y>w</C></BV_CONFIG><BV_CONFIG><D>2</D>"
                               "</BV_CONFIG></r>")
                  .size());
}

}  // namespace
