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
    EXPECT_FALSE(generator.feed(block.data(), 120));
    EXPECT_TRUE(generator.feed(block.data(), 120));
    EXPECT_TRUE(generator.is_complete());
    const std::optional<std::string> text = generator.result();
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(text->rfind("<FINGERPRINT ALG=\"Fake\"", 0), 0u);
    EXPECT_NE(text->find(">240 2 120</DATA>"), std::string::npos) << *text;
    EXPECT_EQ(text->back(), '\n') << "the text ends where the module's NUL was";

    generator.reset();
    EXPECT_FALSE(generator.is_complete());
    EXPECT_EQ(generator.estimate_signal_start(block.data(), 8), std::optional<uint32_t>(4));
    EXPECT_EQ(generator.estimate_signal_start(block.data(), 2), std::nullopt);
}

TEST(Client, ErrorsCarryStatusCodeAndMessage) {
    try {
        Generator generator(fake(), 0, 44100, 16);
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
    EXPECT_EQ(first.handle(), nullptr);  // NOLINT: checking the moved-from state on purpose
    Generator third(fake(), 1, 100, 16);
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
    const std::vector<uint8_t> block(200, 0);
    generator.feed(block.data(), 200);
    const std::optional<std::string> text = generator.result();
    ASSERT_TRUE(text.has_value());
    EXPECT_NE(text->find("<WORKORDER_ID>job-17</WORKORDER_ID>"), std::string::npos);
}

}  // namespace
