// The interface tables as a host sees them, through the loaded library.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "module.h"

namespace {

const brivelstone::Module& loaded_module() {
    static const brivelstone::Module module = brivelstone::Module::load(BRIVELSTONE_MODULE_FILE);
    return module;
}

const void* query(const char* name) {
    return loaded_module().query_function()(name);
}

// Word `index` of a table, read by position as a host does.
uintptr_t word(const void* table, size_t index) {
    uintptr_t value = 0;
    std::memcpy(&value, static_cast<const unsigned char*>(table) + index * sizeof(void*),
                sizeof value);
    return value;
}

const char* text_word(const void* table, size_t index) {
    return reinterpret_cast<const char*>(word(table, index));
}

void expect_header(const void* table, const char* identifier) {
    EXPECT_EQ(word(table, 0), 0u);
    EXPECT_STREQ(text_word(table, 1), identifier);
    EXPECT_EQ(word(table, 2), 1u);
    EXPECT_EQ(word(table, 3), 128u);
    EXPECT_EQ(word(table, 4), 0u);
    const auto* header = static_cast<const InterfaceHeader*>(table);
    EXPECT_EQ(header->header_hook(12345u), 1);
    EXPECT_EQ(header->header_query(), 1);
}

}  // namespace

TEST(Tables, BaseTableIsTheHeaderAlone) {
    const void* base = query("NORLModuleInterface");
    ASSERT_NE(base, nullptr);
    expect_header(base, "baseModuleID");
}

TEST(Tables, SigGenTableWords) {
    const void* table = query("siggen");
    ASSERT_NE(table, nullptr);
    expect_header(table, "brivsigModuleID");
    EXPECT_EQ(word(table, 7), 1u);
    EXPECT_EQ(word(table, 8), 20 * sizeof(void*));  // 80 bytes on 32-bit platforms
    EXPECT_EQ(word(table, 9), 1u);
    const auto* siggen = static_cast<const SigGenInterface*>(table);
    EXPECT_STREQ(siggen->get_description(), "Brivelstone C");
    EXPECT_STREQ(siggen->get_algorithm(), "Brivelstone");
    EXPECT_STREQ(siggen->get_version(), "1.1");
    // The texts are static: the same address on every call.
    EXPECT_EQ(siggen->get_description(), siggen->get_description());
}

TEST(Tables, WorkOrderTableWords) {
    const void* table = query("workorder");
    ASSERT_NE(table, nullptr);
    expect_header(table, "workorderModuleID");
    EXPECT_EQ(word(table, 7), 2u);
    EXPECT_EQ(word(table, 8), 21 * sizeof(void*));  // 84 bytes on 32-bit platforms
    EXPECT_EQ(word(table, 9), 0u);
    // Word 11 is the same entry as header word 6.
    EXPECT_EQ(word(table, 11), word(table, 6));
}

// On 32-bit platforms the tables are exactly the host's layout: 32-bit words,
// word i at byte offset 4 * i, 80 and 84 bytes.
TEST(Tables, ThirtyTwoBitLayout) {
    if (sizeof(void*) != 4) {
        GTEST_SKIP() << "words are " << sizeof(void*) << " bytes in this build";
    }
    const auto* siggen = static_cast<const unsigned char*>(query("siggen"));
    const auto* workorder = static_cast<const unsigned char*>(query("workorder"));
    ASSERT_NE(siggen, nullptr);
    ASSERT_NE(workorder, nullptr);
    const auto word32 = [](const unsigned char* table, size_t byte_offset) {
        uint32_t value = 0;
        std::memcpy(&value, table + byte_offset, sizeof value);
        return value;
    };
    EXPECT_EQ(sizeof(SigGenInterface), 80u);
    EXPECT_EQ(sizeof(WorkOrderInterface), 84u);
    EXPECT_EQ(word32(siggen, 32), 80u);
    EXPECT_EQ(word32(workorder, 32), 84u);
    EXPECT_EQ(word32(siggen, 28), 1u);
    EXPECT_EQ(word32(workorder, 28), 2u);
    EXPECT_EQ(word32(siggen, 0), 0u);
    EXPECT_EQ(word32(siggen, 16), 0u);
    EXPECT_EQ(word32(siggen, 12), 128u);
    // The entries the host calls by position sit at 4 * index.
    const auto* table = reinterpret_cast<const SigGenInterface*>(siggen);
    GetTextFn version = nullptr;
    std::memcpy(&version, siggen + 4 * 14, sizeof version);
    EXPECT_EQ(version, table->get_version);
    ASSERT_NE(version, nullptr);
    EXPECT_STREQ(version(), "1.1");
    EXPECT_EQ(word32(workorder, 4 * 11), word32(workorder, 4 * 6));
}

TEST(Tables, NamesMatchAsciiCaseInsensitively) {
    const void* base = query("NORLModuleInterface");
    const void* siggen = query("siggen");
    const void* workorder = query("workorder");
    struct Case {
        const char* name;
        const void* expected;
    };
    const Case cases[] = {
        {"norlmoduleinterface", base},
        {"NORLMODULEINTERFACE", base},
        {"SIGGEN", siggen},
        {"SigGen", siggen},
        {"WorkOrder", workorder},
        {"WORKORDER", workorder},
        {"siggen ", nullptr},
        {" siggen", nullptr},
        {"sig gen", nullptr},
        {"", nullptr},
        {"siggenx", nullptr},
        {"unknown", nullptr},
        {"s\xC9GGEN", nullptr},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(query(c.name), c.expected) << '"' << c.name << '"';
    }
    EXPECT_EQ(query(nullptr), nullptr);
}

TEST(Tables, RepeatedRequestsGiveTheSameUnchangedTable) {
    const void* first = query("siggen");
    ASSERT_NE(first, nullptr);
    std::vector<unsigned char> before(
        static_cast<const unsigned char*>(first),
        static_cast<const unsigned char*>(first) + sizeof(SigGenInterface));
    EXPECT_EQ(query("nothing"), nullptr);
    EXPECT_EQ(query("SIGGEN"), first);
    EXPECT_EQ(std::memcmp(first, before.data(), before.size()), 0);
    // An unknown name leaves the base header intact.
    expect_header(query("NORLModuleInterface"), "baseModuleID");
}

TEST(Tables, ConcurrentLookupsAgree) {
    const void* expected[] = {query("NORLModuleInterface"), query("siggen"), query("workorder")};
    const char* const names[] = {"NORLModuleInterface", "SIGGEN", "workorder"};
    constexpr int kThreads = 8;
    constexpr int kRounds = 2000;
    std::vector<int> mismatches(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < kRounds; ++round) {
                for (int n = 0; n < 3; ++n) {
                    const void* table = query(names[n]);
                    if (table != expected[n] || word(table, 2) != 1u) {
                        ++mismatches[static_cast<size_t>(t)];
                    }
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(mismatches[static_cast<size_t>(t)], 0) << "thread " << t;
    }
}

TEST(Loader, RefusesALibraryThatIsNotAModule) {
#if defined(_WIN32)
    EXPECT_THROW(brivelstone::Module::load("kernel32.dll"), brivelstone::ModuleError);
    EXPECT_THROW(brivelstone::Module::load("C:\\nonexistent\\brivelstone.dll"),
                 brivelstone::ModuleError);
#else
    EXPECT_THROW(brivelstone::Module::load("libm.so.6"), brivelstone::ModuleError);
    EXPECT_THROW(brivelstone::Module::load("/nonexistent/libbrivelstone.so"),
                 brivelstone::ModuleError);
#endif
}
