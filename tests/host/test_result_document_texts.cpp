// SPDX-License-Identifier: Apache-2.0
// The texts a host gives the module for its result document (FP_VERSION, a
// work order's identifier), as an XML reader sees the documents: the built
// module through the client, every document checked by xmllint.
#include <brivelstone/host/client.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "support/shell_text.h"
#include "support/xml_text_cases.h"

namespace {

using brivelstone::Generator;
using brivelstone::GeneratorError;
using brivelstone::Module;
using brivelstone::WorkOrder;
using brivelstone::WorkOrderError;
using brivelstone::xml_text_problem;
using brivelstone::test::kXmlTextCases;
using brivelstone::test::shell_quote;
using brivelstone::test::XmlTextCase;

constexpr uint32_t kRate = 11025;  // the analysis rate: nothing to resample
// One short frame makes a complete fingerprint from a fraction of a second.
constexpr const char kShortFrames[] =
    "<LOG2_FRAME_SAMPLES>10</LOG2_FRAME_SAMPLES><FRAME_SAMPLE_OFFSET>1024</FRAME_SAMPLE_OFFSET>"
    "<FRAME_COUNT>1</FRAME_COUNT>";

const Module& module() {
    static const Module loaded = Module::load(BRIVELSTONE_MODULE_FILE);
    return loaded;
}

// `text` as XML element text: what the host's own writer would make of it.
std::string escaped(const std::string& text) {
    std::string out;
    for (const char c : text) {
        if (c == '<') {
            out += "&lt;";
        } else if (c == '&') {
            out += "&amp;";
        } else if (c == '"') {
            out += "&quot;";
        } else {
            out += c;
        }
    }
    return out;
}

std::string config_with(const std::string& extra) {
    return std::string("<c><BV_CONFIG>") + kShortFrames + extra + "</BV_CONFIG></c>";
}

// `text` as the module writes element text: "<" and "&" replaced.
std::string as_module_writes(const std::string& text) {
    std::string out;
    for (const char c : text) {
        out += c == '<' ? std::string("&lt;") : c == '&' ? std::string("&amp;") : std::string(1, c);
    }
    return out;
}

// Whether xmllint reads `document` as well-formed XML.
bool xml_reader_accepts(const std::string& document) {
    std::string path = testing::TempDir() + "result_document_texts_XXXXXX";
    const int descriptor = mkstemp(path.data());
    if (descriptor < 0) {
        ADD_FAILURE() << "cannot make a file in " << testing::TempDir();
        return false;
    }
    close(descriptor);
    std::ofstream(path, std::ios::binary) << document;
    const int status =
        std::system(("xmllint --noout --nonet " + shell_quote(path) + " 2>/dev/null").c_str());
    std::remove(path.c_str());
    return status == 0;
}

std::string fingerprint(Generator& generator) {
    std::vector<int16_t> tone(4096);
    for (size_t i = 0; i < tone.size(); ++i) {
        tone[i] = static_cast<int16_t>(8000.0 * std::sin(0.3 * static_cast<double>(i)));
    }
    generator.feed_all(tone.data(), tone.size() * sizeof(int16_t));
    generator.finish_feeding();
    const std::optional<std::string> document = generator.result();
    EXPECT_TRUE(document.has_value());
    return document.value_or("");
}

class ResultDocumentTexts : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(std::system("command -v xmllint >/dev/null 2>&1"), 0)
            << "xmllint is missing: scripts/install-deps test";
    }
};

}  // namespace

// The rows themselves: what the client's check says is what an XML reader
// says of a document that holds the text in an attribute and in an element.
TEST_F(ResultDocumentTexts, TheClientsCheckAgreesWithAnXmlReader) {
    for (const XmlTextCase& c : kXmlTextCases) {
        const std::string document =
            "<F V=\"" + escaped(c.text) + "\"><W>" + escaped(c.text) + "</W></F>\n";
        EXPECT_EQ(xml_reader_accepts(document), c.carried) << c.name;
        EXPECT_EQ(!xml_text_problem(c.text).has_value(), c.carried) << c.name;
    }
    EXPECT_EQ(xml_text_problem(std::string("a\0b", 3)), "holds a NUL byte");
    EXPECT_EQ(xml_text_problem("a\x01"), "holds the control character 0x01");
    EXPECT_EQ(xml_text_problem("caf\xe9"), "is not valid UTF-8");
    EXPECT_EQ(xml_text_problem("\xef\xbf\xbe"), "holds U+FFFE or U+FFFF, which XML cannot carry");
}

// A version XML cannot carry is refused at creation; every other one gives a
// document an XML reader reads.
TEST_F(ResultDocumentTexts, VersionsGiveReadableDocumentsOrAreRefused) {
    for (const XmlTextCase& c : kXmlTextCases) {
        const std::string config = config_with("<FP_VERSION>" + escaped(c.text) + "</FP_VERSION>");
        if (c.carried) {
            Generator generator(module(), 1, kRate, 16, config);
            const std::string document = fingerprint(generator);
            EXPECT_TRUE(xml_reader_accepts(document)) << c.name << "\n" << document;
        } else {
            try {
                Generator generator(module(), 1, kRate, 16, config);
                ADD_FAILURE() << c.name << ": the module took the version";
            } catch (const GeneratorError& error) {
                EXPECT_EQ(error.status(), STATUS_BAD_ARGUMENT) << c.name;
                EXPECT_NE(error.message().find("FP_VERSION holds what XML cannot carry"),
                          std::string::npos)
                    << c.name << ": " << error.message();
            }
        }
    }
}

// An identifier XML cannot carry is refused by the client, in words, and by
// the module's own table without the client; the document then carries
// the identifier set before, and an XML reader reads it.
TEST_F(ResultDocumentTexts, IdentifiersGiveReadableDocumentsOrAreRefused) {
    for (const XmlTextCase& c : kXmlTextCases) {
        Generator generator(module(), 1, kRate, 16, config_with(""));
        WorkOrder work_order(module(), generator);
        work_order.set_id("before");
        if (c.carried) {
            work_order.set_id(c.text);
            EXPECT_EQ(work_order.id(), c.text) << c.name;
        } else {
            try {
                work_order.set_id(c.text);
                ADD_FAILURE() << c.name << ": the client took the identifier";
            } catch (const WorkOrderError& error) {
                EXPECT_EQ(std::string(error.what()),
                          "SetWorkOrderTexts: the identifier " + *xml_text_problem(c.text) +
                              ", so the result document could not carry it")
                    << c.name;
            }
            EXPECT_EQ(module().workorder().set_work_order_texts(work_order.handle(), nullptr,
                                                                nullptr, c.text.c_str(), nullptr),
                      -1)
                << c.name;
            EXPECT_EQ(work_order.id(), "before") << c.name;
        }
        const std::string document = fingerprint(generator);
        EXPECT_TRUE(xml_reader_accepts(document)) << c.name << "\n" << document;
        EXPECT_NE(
            document.find("<WORKORDER_ID>" + (c.carried ? as_module_writes(c.text) : "before")),
            std::string::npos)
            << c.name;
    }
}

// A NUL would make the module keep only what comes before it.
TEST_F(ResultDocumentTexts, TheClientRefusesTextsHoldingANul) {
    Generator generator(module(), 1, kRate, 16, config_with(""));
    WorkOrder work_order(module(), generator);
    work_order.set_texts("one", "", "id", "");
    const std::string with_nul("x\0evil", 6);
    EXPECT_THROW(work_order.set_texts(with_nul, "", "", ""), WorkOrderError);
    EXPECT_THROW(work_order.set_texts("", "", with_nul, ""), WorkOrderError);
    EXPECT_THROW(work_order.set_texts("", "", "", with_nul), WorkOrderError);
    EXPECT_EQ(work_order.text_1(), "one");
    EXPECT_EQ(work_order.id(), "id");
    EXPECT_EQ(work_order.text_4(), "");
}
