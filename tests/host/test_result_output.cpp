// SPDX-License-Identifier: Apache-2.0
// Reading the module's result document and printing it as text and JSON,
// from canned documents in the module's own layout.
#include <brivelstone/host/result.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <pugixml.hpp>

#include "brivelstone/kit/result_document_reader.h"
#include "brivelstone/kit/text_escape.h"
#include "output_format.h"
#include "support/xml_text_cases.h"

namespace {

using namespace brivelstone::cli;
using namespace brivelstone::kit;

// Other tests build their documents by searching this text for exact pieces such as VERSION="1.1"
// or A&amp;B and replacing them by length, so an edit here must keep those pieces and their first
// positions. SAMPLE_RATE stands in it twice, 44100 under AUDIO and 11025 under BV_CONFIG, and the
// reader has to keep the two apart.
const char* const kTraditional = R"(<FINGERPRINT ALG="Brivelstone" VERSION="1.1">
  <DATA TYPE="SIGNED_INT_16" COUNT="4" ENCODING="ASCII" SEPARATOR=" ">1 -2 32767 -32768</DATA>
  <COMP_TIME UNITS="ms">12</COMP_TIME>
  <TOTAL_TIME UNITS="ms">-1</TOTAL_TIME>
  <AUDIO>
    <CHANNELS>2</CHANNELS>
    <SAMPLE_RATE>44100</SAMPLE_RATE>
    <SAMPLE_SIZE>16</SAMPLE_SIZE>
    <OFFSET UNITS="ms">9</OFFSET>
    <DURATION UNITS="ms">14210</DURATION>
  </AUDIO>
  <WORKORDER_ID>A&amp;B</WORKORDER_ID>
  <BV_CONFIG VERSION="1.0">
    <SKIP_INITIAL_SILENCE>1</SKIP_INITIAL_SILENCE>
    <SAMPLE_RATE>11025</SAMPLE_RATE>
    <LOG2_FRAME_SAMPLES>15</LOG2_FRAME_SAMPLES>
    <FREQ_BAND_LIST>0 99.8 99.8 200</FREQ_BAND_LIST>
    <FRAME_SAMPLE_OFFSET>11264</FRAME_SAMPLE_OFFSET>
    <FRAME_COUNT>12</FRAME_COUNT>
    <FRAME_OFFSET>0</FRAME_OFFSET>
    <TRAD_SCALING_FACTOR>32768</TRAD_SCALING_FACTOR>
  </BV_CONFIG>
</FINGERPRINT>
)";

// The Raw block header with 15 bands and 12 frames, then two bytes of frame data.
const char* const kRawData = "AQAAAAAAAAABAAAADwAAAAwAAAAAAA==";

// Only the DATA element is exchanged; the audio figures, work order and settings stay those of the
// traditional document.
std::string raw_document() {
    std::string text = kTraditional;
    const size_t start = text.find("<DATA");
    // The 7 is the length of the closing tag, which has to go along with the rest of the element.
    const size_t end = text.find("</DATA>") + 7;
    // COUNT gives the decoded bytes, not the characters: 32 Base64 characters with two of padding
    // make 22 bytes.
    text.replace(start, end - start,
                 std::string("<DATA TYPE=\"BINARY\" COUNT=\"22\" ENCODING=\"Base64\">") + kRawData +
                     "</DATA>");
    return text;
}

TEST(ResultDocument, ReadsTheTraditionalDocument) {
    const ResultDocument document = parse_result_document(kTraditional);
    EXPECT_EQ(document.algorithm, "Brivelstone");
    EXPECT_EQ(document.version, "1.1");
    EXPECT_FALSE(document.raw);
    EXPECT_EQ(document.data_count, 4u);
    EXPECT_EQ(document.values, (std::vector<int32_t>{1, -2, 32767, -32768}));
    EXPECT_EQ(document.comp_time_ms, 12u);
    // The document holds -1, which is read back as the 32-bit unsigned value with the same bits.
    EXPECT_EQ(document.total_time_ms, 0xFFFFFFFFu) << "unsigned figures are written signed";
    EXPECT_EQ(document.channels, 2u);
    EXPECT_EQ(document.sample_rate, 44100u);
    EXPECT_EQ(document.sample_size, 16u);
    EXPECT_EQ(document.offset_ms, 9u);
    EXPECT_EQ(document.duration_ms, 14210u);
    EXPECT_EQ(document.work_order_id, std::optional<std::string>("A&B"));
    // One entry for each child element of BV_CONFIG; its VERSION attribute is not among them.
    ASSERT_EQ(document.config.size(), 8u);
    EXPECT_EQ(document.config_value("FREQ_BAND_LIST"),
              std::optional<std::string>("0 99.8 99.8 200"));
    // A setting that is absent gives no value at all, which differs from one that is present but
    // empty.
    EXPECT_EQ(document.config_value("MIN_SIGNAL_WIDTH"), std::nullopt);
}

TEST(ResultDocument, ReadsTheRawBlockAndItsFrameCount) {
    const ResultDocument document = parse_result_document(raw_document());
    EXPECT_TRUE(document.raw);
    // The block is kept whole, header included, so it equals the plain decoding of the element's
    // text.
    EXPECT_EQ(document.raw_block, brivelstone::decode_base64(kRawData));
    EXPECT_EQ(document.data_count, 22u);
    EXPECT_EQ(document.raw_frames, 12u);
}

TEST(ResultDocument, RefusesDocumentsItCannotRead) {
    // Announces five values while the list still holds four, so the count is checked against the
    // data.
    std::string wrong_count = kTraditional;
    wrong_count.replace(wrong_count.find("COUNT=\"4\""), 9, "COUNT=\"5\"");
    std::string no_audio = kTraditional;
    // Both tags are renamed to keep the XML well formed; what makes this document unreadable is
    // the lack of an AUDIO section.
    no_audio.replace(no_audio.find("<AUDIO>"), 7, "<AUDIX>");
    no_audio.replace(no_audio.find("</AUDIO>"), 8, "</AUDIX>");
    for (const std::string& text :
         {std::string("<FINGERPRINT"), std::string("<OTHER/>"), wrong_count, no_audio}) {
        EXPECT_THROW(parse_result_document(text), ResultDocumentError) << text;
    }
}

// `text` as the module writes it: "<" and "&" replaced, and in an attribute
// both quotes too.
std::string as_module_writes(const std::string& text, bool attribute) {
    std::string out;
    for (const char c : text) {
        // Each character of the input is replaced once and the output is not scanned again, so the
        // ampersand of a new reference is not escaped a second time. Line ends and tabs go out
        // unchanged.
        out += c == '<'                 ? std::string("&lt;")
               : c == '&'               ? std::string("&amp;")
               : attribute && c == '"'  ? std::string("&quot;")
               : attribute && c == '\'' ? std::string("&apos;")
                                        : std::string(1, c);
    }
    return out;
}

// The reader is not an XML library, yet reads every text of the document
// as one does: the version (an attribute), the work order's identifier and
// a setting (element texts), whatever they hold, references included.
TEST(ResultDocument, TextsReadAsAnXmlReaderReadsThem) {
    struct Case {
        std::string name;
        std::string written;  // as it stands in the document
    };
    std::vector<Case> cases;
    // Texts that XML cannot carry are left out, since no well-formed document could hold them for
    // the two readers to compare.
    for (const brivelstone::test::XmlTextCase& c : brivelstone::test::kXmlTextCases) {
        if (c.carried)
            cases.push_back({c.name, c.text});
    }
    // XML readers change these: a carriage return with a line feed becomes one line feed in
    // element text, and line ends and tabs become spaces in an attribute. With its default options
    // pugixml also drops element text made only of blanks, so there the expected value is empty.
    for (const char* text : {"", " ", " \t\n ", " a ", "a\r\nb", "a\rb\r", "a\n\tb"})
        cases.push_back({"blanks and line ends", text});
    // Cases before this index are plain texts still to be escaped; those added after it go into
    // the document exactly as written. Escaping them too would turn &#233; into &amp;#233; and no
    // reference would be left to decode.
    const size_t escaped_cases = cases.size();
    // References the module does not write but an XML reader decodes, or keeps.
    for (const char* written : {"caf&#233;", "caf&#xE9;&#x10FFFF;", "&gt;&apos;&quot;", "a&b",
                                "&bogus;", "&#;", "&#x;", "&#12a;"})
        cases.push_back({"references", written});
    for (size_t i = 0; i < cases.size(); ++i) {
        const bool escape = i < escaped_cases;
        const std::string attribute =
            escape ? as_module_writes(cases[i].written, true) : cases[i].written;
        const std::string text =
            escape ? as_module_writes(cases[i].written, false) : cases[i].written;
        std::string document = kTraditional;
        // The numbers 13, 7 and 15 are the lengths of the pieces replaced. The search finds the
        // root's version, as the one on BV_CONFIG is 1.0.
        document.replace(document.find("VERSION=\"1.1\""), 13, "VERSION=\"" + attribute + "\"");
        document.replace(document.find("A&amp;B"), 7, text);
        document.replace(document.find("0 99.8 99.8 200"), 15, text);
        pugi::xml_document expected;
        // Stops the test when pugixml cannot parse the document, because the expected values below
        // would then mean nothing.
        ASSERT_TRUE(expected.load_string(document.c_str())) << cases[i].name << "\n" << document;
        const pugi::xml_node root = expected.child("FINGERPRINT");
        const ResultDocument read = parse_result_document(document);
        EXPECT_EQ(read.version, root.attribute("VERSION").value())
            << cases[i].name << ": " << attribute;
        // Comparing an optional with a string holds only if a value is present, so an empty
        // identifier element must read as an empty string and not as a missing one.
        EXPECT_EQ(read.work_order_id, std::string(root.child_value("WORKORDER_ID")))
            << cases[i].name << ": " << text;
        EXPECT_EQ(read.config_value("FREQ_BAND_LIST"),
                  std::string(root.child("BV_CONFIG").child_value("FREQ_BAND_LIST")))
            << cases[i].name << ": " << text;
    }
}

TEST(ResultDocument, Base64DecodingFollowsTheStandardAlphabetAndPadding) {
    // Between them the good inputs use no, one and two padding characters and both symbols of the
    // alphabet, + and /.
    EXPECT_EQ(brivelstone::decode_base64("YWJj"), (std::vector<uint8_t>{'a', 'b', 'c'}));
    EXPECT_EQ(brivelstone::decode_base64("/w=="), (std::vector<uint8_t>{0xFF}));
    EXPECT_EQ(brivelstone::decode_base64("+/8="), (std::vector<uint8_t>{0xFB, 0xFF}));
    EXPECT_EQ(brivelstone::decode_base64(""), std::vector<uint8_t>{});
    // In order: a group short of four characters, padding followed by data inside a group (twice),
    // a character outside the alphabet, and a further group after the padding.
    for (const char* bad : {"YWJ", "Y=Jj", "YW=j", "YW!j", "/w==YWJj"}) {
        EXPECT_THROW(brivelstone::decode_base64(bad), brivelstone::ResultError) << bad;
    }
}

// The tab separates fields, so the space in the first name stays as it is. The backslash is
// doubled, which keeps a name holding a real tab apart from one holding a backslash and a t. The
// lone byte 0xE9 passes through unchanged.
TEST(OutputFormat, TextLineIsPathTabValues) {
    EXPECT_EQ(format_text_line("dir/a b.wav", parse_result_document(kTraditional)),
              "dir/a b.wav\t1 -2 32767 -32768");
    // A name cannot add a field or a line: its control characters are escaped.
    EXPECT_EQ(format_text_line("a\tb\nc\\d\x1b[31m\xe9.wav", parse_result_document(kTraditional)),
              "a\\tb\\nc\\\\d\\x1B[31m\xe9.wav\t1 -2 32767 -32768");
    // A raw document puts its frame count between the path and the Base64 text, so its line has
    // three fields where a traditional one has two.
    EXPECT_EQ(format_text_line("x.wav", parse_result_document(raw_document())),
              std::string("x.wav\t12\t") + kRawData);
}

TEST(OutputFormat, JsonLineHoldsTheSameValuesAsTheDocument) {
    const ResultDocument document = parse_result_document(kTraditional);
    // The figures after the format are the frames in the input and its sample rate. The document
    // is passed by pointer and has to stay alive during the call.
    const std::string line =
        format_json_line({"a.wav", &document, "WAV 16-bit", 441000, 44100}, JsonOptions{});
    EXPECT_EQ(line.find('\n'), std::string::npos) << "one line per file";
    const nlohmann::json object = nlohmann::json::parse(line);
    EXPECT_EQ(object["path"], "a.wav");
    EXPECT_EQ(object["algorithm"], "Brivelstone");
    EXPECT_EQ(object["version"], "1.1");
    EXPECT_EQ(object["values"], nlohmann::json::array({1, -2, 32767, -32768}));
    EXPECT_EQ(object["offset_ms"], 9);
    EXPECT_EQ(object["duration_ms"], 14210);
    // Worked out from the input and not from the document: 441000 frames at 44100 per second last
    // 10000 ms, while duration_ms repeats the document's 14210.
    EXPECT_EQ(object["file_duration_ms"], 10000);
    EXPECT_EQ(object["timing"]["comp_time_ms"], 12);
    // Stays the unsigned figure; a signed 32-bit conversion on the way would give -1.
    EXPECT_EQ(object["timing"]["total_time_ms"], 4294967295u);
    EXPECT_EQ(object["audio"]["format"], "WAV 16-bit");
    EXPECT_EQ(object["audio"]["channels"], 2);
    EXPECT_EQ(object["audio"]["sample_rate"], 44100);
    EXPECT_EQ(object["audio"]["sample_size"], 16);
    EXPECT_EQ(object["work_order_id"], "A&B");
    EXPECT_EQ(object["config"]["FRAME_COUNT"], 12);
    // Settings are text in the document but numbers in the JSON, and a list separated by blanks
    // becomes an array.
    EXPECT_EQ(object["config"]["SAMPLE_RATE"], 11025.0);
    EXPECT_EQ(object["config"]["FREQ_BAND_LIST"], nlohmann::json::parse("[0, 99.8, 99.8, 200]"));
    // A line carries either values or raw_block, depending on the kind of document; the raw case
    // below checks the reverse.
    EXPECT_FALSE(object.contains("raw_block"));

    // With the option off the whole timing object is missing, not just empty. A frame count of -1
    // stands for an unknown length and gives null, so a reader cannot mistake it for a duration of
    // 0.
    const nlohmann::json untimed = nlohmann::json::parse(
        format_json_line({"a.wav", &document, "", -1, 0}, JsonOptions{false}));
    EXPECT_FALSE(untimed.contains("timing"));
    EXPECT_TRUE(untimed["file_duration_ms"].is_null()) << "unknown length";

    const ResultDocument raw_doc = parse_result_document(raw_document());
    const nlohmann::json raw =
        nlohmann::json::parse(format_json_line({"a.wav", &raw_doc, "", -1, 0}, JsonOptions{}));
    EXPECT_EQ(raw["raw_block"]["base64"], kRawData);
    EXPECT_EQ(raw["raw_block"]["frames"], 12);
    // Counts decoded bytes, as the document's COUNT does, not the 32 characters of the Base64
    // text.
    EXPECT_EQ(raw["raw_block"]["bytes"], 22);
    EXPECT_FALSE(raw.contains("values"));
}

// Two different names must never give the same JSON path: bytes that are
// not UTF-8 are kept in path_base64.
TEST(OutputFormat, JsonPathsStayLosslessWhenTheyAreNotUtf8) {
    const ResultDocument document = parse_result_document(kTraditional);
    for (const std::string& path : {std::string("caf\xe9.wav"), std::string("caf\xe8.wav")}) {
        const nlohmann::json object =
            nlohmann::json::parse(format_json_line({path, &document, "", -1, 0}, JsonOptions{}));
        // Both names show the same path, because the byte that is not UTF-8 becomes U+FFFD. Only
        // path_base64 still tells 0xE9 from 0xE8.
        EXPECT_EQ(object["path"], "caf\xef\xbf\xbd.wav");
        EXPECT_EQ(object["path_base64"], brivelstone::kit::base64_encode(path));
        // Decoding must give back the name byte for byte, so a program can open the file from the
        // JSON alone.
        const std::vector<uint8_t> back = brivelstone::decode_base64(object["path_base64"]);
        EXPECT_EQ(std::string(back.begin(), back.end()), path);
        // Error lines carry the same encoded path, so failures and results can be matched by it.
        const nlohmann::json error = nlohmann::json::parse(
            format_json_error_line(path, brivelstone::kit::ErrorKind::NoSignal, "silent"));
        EXPECT_EQ(error["path_base64"], object["path_base64"]);
        EXPECT_EQ(error["error"], nlohmann::json({{"kind", "no_signal"}, {"message", "silent"}}));
    }
    // A name that is valid UTF-8 gets no path_base64, so its absence tells a reader that path is
    // already exact.
    const nlohmann::json plain = nlohmann::json::parse(
        format_json_line({"caf\xc3\xa9", &document, "", -1, 0}, JsonOptions{}));
    EXPECT_FALSE(plain.contains("path_base64"));
}

TEST(OutputFormat, XmlOutputNamesComeFromThePositionOfEachInput) {
    // Names are built from the last part of each path, so files from different directories can
    // collide; the second input then gets -2 and the third -3. A dash stands for standard input,
    // and a path with no last part falls back to input.xml.
    EXPECT_EQ(xml_output_names({"music/song.flac", "other/song.flac", "song.flac", "-", "/"}),
              (std::vector<std::string>{"song.flac.xml", "song.flac-2.xml", "song.flac-3.xml",
                                        "stdin.xml", "input.xml"}));
}

TEST(TextEscape, TerminalTextCarriesNoControlSequences) {
    using brivelstone::kit::escape_for_terminal;
    // Escape, bell and carriage return become visible text, so the rest of the sequence prints as
    // ordinary characters and cannot set a window title.
    EXPECT_EQ(escape_for_terminal("a\x1b]0;owned\x07\r.wav"), "a\\x1B]0;owned\\x07\\r.wav");
    // The bytes C2 9B are valid UTF-8 for U+009B, a control character that can open a sequence by
    // itself, so they are escaped too, byte by byte; the accented letter passes. The literal is
    // split because the 2 would otherwise be read as part of the hex escape.
    EXPECT_EQ(escape_for_terminal("\xc2\x9b"
                                  "2J \xff caf\xc3\xa9"),
              "\\xC2\\x9B2J \\xFF caf\xc3\xa9");
    // Two bytes need one padding character; four bytes fill one group and leave a single byte that
    // needs two.
    EXPECT_EQ(brivelstone::kit::base64_encode("ab"), "YWI=");
    EXPECT_EQ(brivelstone::kit::base64_encode("abc\xff"), "YWJj/w==");
}

}  // namespace
