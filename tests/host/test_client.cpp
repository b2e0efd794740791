// SPDX-License-Identifier: Apache-2.0
// The C++ client against a stand-in module whose behaviour the tests know.
#include <brivelstone/host/client.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using brivelstone::Generator;
using brivelstone::GeneratorError;
using brivelstone::Module;
using brivelstone::ModuleError;
using brivelstone::WorkOrder;

const Module& fake() {
    static const Module module = Module::load(FAKE_MODULE);
    return module;
}

// Catches ModuleError alone, so an exception of another type fails the test instead of passing for
// a refusal.
std::string load_error(const std::string& path) {
    try {
        Module::load(path);
    } catch (const ModuleError& error) {
        return error.what();
    }
    return "";
}

TEST(Client, RefusesLibrariesThatAreNotSignatureGeneratorModules) {
    struct Case {
        std::string path;
        std::string expected;
    };
    // For the missing file just the path at the start is compared, as the rest of the message is
    // the system's wording. The size reported by the last module depends on the pointer width: 80
    // in a 64-bit build, 160 otherwise.
    const Case cases[] = {
        {"/nonexistent/libnothing.so", "/nonexistent/libnothing.so: "},
        {NO_EXPORT_LIBRARY,
         "not a signature-generator module (no NORLModuleQueryInterface export)"},
        {FAKE_MODULE_BAD_IDENTIFIER,
         "has identifier \"someOtherModuleID\", expected \"brivsigModuleID\""},
        {FAKE_MODULE_BAD_SIZE, std::string("interface is ") + (sizeof(void*) == 8 ? "80" : "160") +
                                   " bytes, this host expects"},
    };
    for (const Case& c : cases) {
        const std::string error = load_error(c.path);
        EXPECT_NE(error.find(c.expected), std::string::npos) << c.path << ": " << error;
    }
}

TEST(Client, GeneratorFeedsUntilCompleteAndFetchesTheResult) {
    Generator generator(fake(), 1, 100, 16);  // complete after 200 bytes
    const std::vector<uint8_t> block(120, 0);
    EXPECT_FALSE(generator.is_complete());
    EXPECT_FALSE(generator.result().has_value()) << "not ready before completion";
    // 120 bytes are short of 200. The second block brings the total to 240 and is taken whole, not
    // cut at 200, which is why the result below says 240 bytes in 2 calls.
    EXPECT_FALSE(generator.feed(block.data(), 120));
    EXPECT_TRUE(generator.feed(block.data(), 120));
    EXPECT_TRUE(generator.is_complete());
    const std::optional<std::string> text = generator.result();
    ASSERT_TRUE(text.has_value());
    // rfind with position 0 can match at the start alone, so this tests a prefix.
    EXPECT_EQ(text->rfind("<FINGERPRINT ALG=\"Fake\"", 0), 0u);
    EXPECT_NE(text->find(">240 2 120</DATA>"), std::string::npos) << *text;
    EXPECT_EQ(text->back(), '\n') << "the text ends where the module's NUL was";

    // After reset the same generator counts as incomplete again, without a new handle being made.
    generator.reset();
    EXPECT_FALSE(generator.is_complete());
    EXPECT_EQ(generator.estimate_signal_start(block.data(), 8), std::optional<uint32_t>(4));
    // A block of 2 bytes gives no estimate at all, which callers must tell apart from a start at
    // 0.
    EXPECT_EQ(generator.estimate_signal_start(block.data(), 2), std::nullopt);
}

// Both refusals carry status 7 and code 3, so the message is what tells them apart. what() joins
// the failed call, the status in words, both numbers and the module's message.
TEST(Client, ErrorsCarryStatusCodeAndMessage) {
    try {
        Generator generator(fake(), 0, 44100, 16);
        // Reached if the constructor did not throw. FAIL records the failure and returns; it
        // throws no GeneratorError that the handler below could take for the expected one.
        FAIL() << "a zero channel count must be refused";
    } catch (const GeneratorError& error) {
        EXPECT_EQ(error.status(), STATUS_BAD_ARGUMENT);
        EXPECT_EQ(error.code(), 3);
        EXPECT_EQ(error.message(), "channel count is zero");
        EXPECT_STREQ(
            error.what(),
            "CreateGenerator failed: bad argument (status 7, code 3): channel count is zero");
    }
    Generator generator(fake(), 2, 44100, 16);
    // Stereo 16-bit has frames of 4 bytes, so 6 bytes are one and a half frames.
    const uint8_t bytes[6] = {};
    try {
        generator.feed(bytes, sizeof bytes);
        FAIL() << "a block that is not whole frames must be refused";
    } catch (const GeneratorError& error) {
        EXPECT_EQ(error.status(), STATUS_BAD_ARGUMENT);
        EXPECT_EQ(error.code(), 3);
        EXPECT_EQ(error.message(), "byte count is not a whole number of sample frames");
    }
}

TEST(Client, MovedGeneratorKeepsItsHandle) {
    Generator first(fake(), 1, 100, 16);
    void* handle = first.handle();
    Generator second(std::move(first));
    EXPECT_EQ(second.handle(), handle);
    // The source must give up its handle, or two objects would own the same one.
    EXPECT_EQ(first.handle(), nullptr);  // NOLINT: checking the moved-from state on purpose
    Generator third(fake(), 1, 100, 16);
    // third already holds a handle of its own, so this covers assignment over a live generator and
    // not just construction.
    third = std::move(second);
    EXPECT_EQ(third.handle(), handle);
}

TEST(Client, WorkOrderIdentifierReachesTheResult) {
    Generator generator(fake(), 1, 100, 16);
    WorkOrder work_order(fake(), generator);
    work_order.set_id("job-17");
    work_order.set_texts("", "", "", "");  // empty texts keep the identifier
    EXPECT_EQ(work_order.id(), "job-17");
    EXPECT_EQ(work_order.text_1(), "");
    // 200 bytes are exactly the amount that completes this format, so a result is ready to fetch.
    const std::vector<uint8_t> block(200, 0);
    generator.feed(block.data(), 200);
    const std::optional<std::string> text = generator.result();
    ASSERT_TRUE(text.has_value());
    EXPECT_NE(text->find("<WORKORDER_ID>job-17</WORKORDER_ID>"), std::string::npos);
}

// The stand-in's values: bytes fed, Feed calls, largest block.
TEST(Client, FeedAllCutsAnyChunksIntoBlocksOfTheSameSize) {
    struct Case {
        uint32_t block_frames;
        size_t chunk_bytes;
        size_t total_bytes;
        bool finish;
        std::string values;
    };
    // A frame is 4 bytes. Default blocks of 16384 bytes pass 32000 with the second, at 32768;
    // blocks of 3000 frames are 12000 bytes and need three. The 7-byte chunks never match a frame,
    // so feed_all has to carry leftovers between calls. In the last case one block of 24000 leaves
    // 10003 bytes, of which 10000 are whole frames, giving 34000 in 2 calls.
    const Case cases[] = {
        // 8000 Hz stereo 16-bit: complete after 32000 bytes, the rest unfed.
        {brivelstone::kDefaultBlockFrames, 1000, 100000, false, "32768 2 16384"},
        {brivelstone::kDefaultBlockFrames, 100000, 100000, false, "32768 2 16384"},
        {3000, 7, 100000, false, "36000 3 12000"},
        // The last, shorter block (less a trailing piece of a frame) at the end.
        {6000, 5000, 34003, true, "34000 2 24000"},
    };
    for (const Case& c : cases) {
        Generator generator(fake(), 2, 8000, 16);
        const std::vector<uint8_t> audio(c.total_bytes, 1);
        bool complete = false;
        // Stops at completion, and feed_all must stop inside a call too: the single chunk of
        // 100000 bytes holds six default blocks, yet two are fed.
        for (size_t at = 0; at < audio.size() && !complete; at += c.chunk_bytes) {
            complete = generator.feed_all(
                audio.data() + at, std::min(c.chunk_bytes, audio.size() - at), c.block_frames);
        }
        // After 24000 bytes the generator is still incomplete and the remainder is held back for a
        // full block; finish_feeding sends it and completes the result.
        if (c.finish)
            complete = generator.finish_feeding();
        EXPECT_TRUE(complete) << c.values;
        const brivelstone::Result result = brivelstone::parse_result(generator.result().value());
        std::string values;
        for (const int32_t value : result.values)
            values += (values.empty() ? "" : " ") + std::to_string(value);
        EXPECT_EQ(values, c.values);
    }
}

TEST(Client, ResultFiguresAreReadWithoutAnXmlLibrary) {
    Generator traditional(fake(), 1, 100, 16);
    const std::vector<uint8_t> block(200, 0);
    traditional.feed(block.data(), 200);
    const brivelstone::Result values = brivelstone::parse_result(traditional.result().value());
    EXPECT_FALSE(values.raw);
    EXPECT_EQ(values.values, (std::vector<int32_t>{200, 1, 200}));
    EXPECT_EQ(values.offset_ms, 250u);
    EXPECT_EQ(values.duration_ms, 1000u);

    Generator raw(fake(), 1, 100, 16,
                  "<c><BV_CONFIG><OUTPUT_FORMAT>Raw</OUTPUT_FORMAT></BV_CONFIG></c>");
    const brivelstone::Result block_result = brivelstone::parse_result(raw.result().value());
    EXPECT_TRUE(block_result.raw);
    EXPECT_EQ(block_result.raw_block,
              (std::vector<uint8_t>{1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 15, 0, 0, 0, 0, 0, 0, 0}));

    // Among these are a COUNT of 2 with one value present, and an OFFSET that is not a number.
    // Such text must throw rather than yield partly filled figures.
    for (const char* bad :
         {"", "<FINGERPRINT><DATA COUNT=\"2\" ENCODING=\"ASCII\">1</DATA></FINGERPRINT>",
          "<DATA COUNT=\"1\" ENCODING=\"ASCII\">1</DATA><OFFSET>x</OFFSET>"}) {
        EXPECT_THROW(brivelstone::parse_result(bad), brivelstone::ResultError) << bad;
    }
}

}  // namespace
