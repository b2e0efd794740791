// SPDX-License-Identifier: Apache-2.0
// The interface tables as a host sees them, through the loaded library.
#include <brivelstone/host/module.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// Loads the built module and compares the tables it hands out with the layout a host relies on.
// The function-local static loads the library on first use and serves the table tests from then
// on; query fetches a table by name, and word and text_word read it by position. The tests combine
// such reads with calls through the struct types, so a header that disagrees with the module shows
// up. The last test leaves the shared module aside and checks that loading refuses unsuitable
// files.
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
    // The index counts pointer-sized words: word 8 lies at byte 64 with 8-byte pointers and at
    // byte 32 with 4-byte ones. memcpy reads it without accessing the table through an unrelated
    // pointer type.
    std::memcpy(&value, static_cast<const unsigned char*>(table) + index * sizeof(void*),
                sizeof value);
    return value;
}

// Only for words that hold the address of a zero-terminated text; other values must not be turned
// into a pointer and read.
const char* text_word(const void* table, size_t index) {
    return reinterpret_cast<const char*>(word(table, index));
}

// Checks what the tables have in common; only the identifier in word 1 differs. `table` must not
// be null, as the words are read without a check. The two function entries are called through
// InterfaceHeader rather than compared, since their addresses are not known in advance.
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
    // ASSERT rather than EXPECT: it leaves the test at once, before a null table would be read.
    ASSERT_NE(base, nullptr);
    expect_header(base, "baseModuleID");
}

TEST(Tables, SigGenTableWords) {
    const void* table = query("siggen");
    ASSERT_NE(table, nullptr);
    expect_header(table, "brivsigModuleID");
    EXPECT_EQ(word(table, 7), 1u);
    // The table states its own size in bytes, which grows with the pointer size: 160 with 8-byte
    // pointers.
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

#if UINTPTR_MAX == UINT32_MAX
// 32-bit builds only: there the tables are exactly the host's layout, 32-bit
// words, word i at byte offset 4 * i, 80 and 84 bytes. Read here by byte
// offset alone, as a host that knows only the layout does.
TEST(Tables, ThirtyTwoBitLayout) {
    const auto* base = static_cast<const unsigned char*>(query("NORLModuleInterface"));
    const auto* siggen = static_cast<const unsigned char*>(query("siggen"));
    const auto* workorder = static_cast<const unsigned char*>(query("workorder"));
    ASSERT_NE(base, nullptr);
    ASSERT_NE(siggen, nullptr);
    ASSERT_NE(workorder, nullptr);
    // Unlike word(), this uses a fixed stride of 4 bytes and does not rely on the size of a
    // pointer.
    const auto word32 = [](const unsigned char* table, size_t index) {
        uint32_t value = 0;
        std::memcpy(&value, table + 4 * index, sizeof value);
        return value;
    };
    // An entry, taken from its byte offset.
    const auto entry = [&](const unsigned char* table, size_t index, auto function) {
        using Function = decltype(function);
        static_assert(sizeof(Function) == sizeof(uintptr_t));
        const uintptr_t address = word32(table, index);
        // Only the type of the `function` argument matters, as its value is overwritten here.
        // HeaderHookFn{} makes the word callable, and a null const char* makes it a text.
        std::memcpy(&function, &address, sizeof function);
        return function;
    };
    // These sizes come from the header compiled into the test, while words 8 below come from the
    // module; the two must agree.
    EXPECT_EQ(sizeof(BaseInterface), 28u);
    EXPECT_EQ(sizeof(SigGenInterface), 80u);
    EXPECT_EQ(sizeof(WorkOrderInterface), 84u);
    // Word 1 is left out because the identifier differs from table to table; it is checked
    // separately below.
    for (const unsigned char* table : {base, siggen, workorder}) {
        EXPECT_EQ(word32(table, 0), 0u);
        EXPECT_EQ(word32(table, 2), 1u);
        EXPECT_EQ(word32(table, 3), 128u);
        EXPECT_EQ(word32(table, 4), 0u);
        EXPECT_EQ(entry(table, 5, HeaderHookFn{})(7u), 1);
        EXPECT_EQ(entry(table, 6, HeaderQueryFn{})(), 1);
    }
    EXPECT_STREQ(entry(base, 1, static_cast<const char*>(nullptr)), "baseModuleID");

    EXPECT_STREQ(entry(siggen, 1, static_cast<const char*>(nullptr)), "brivsigModuleID");
    EXPECT_EQ(word32(siggen, 7), 1u);
    EXPECT_EQ(word32(siggen, 8), 80u);
    EXPECT_EQ(word32(siggen, 9), 1u);
    // Words 10 to 19 fill the rest of the 80 bytes, and none of them may be null.
    for (size_t index = 10; index < 20; ++index) {
        EXPECT_NE(word32(siggen, index), 0u) << "siggen word " << index;
    }
    EXPECT_STREQ(entry(siggen, 12, GetTextFn{})(), "Brivelstone C");
    EXPECT_STREQ(entry(siggen, 13, GetTextFn{})(), "Brivelstone");
    EXPECT_STREQ(entry(siggen, 14, GetTextFn{})(), "1.1");

    EXPECT_STREQ(entry(workorder, 1, static_cast<const char*>(nullptr)), "workorderModuleID");
    EXPECT_EQ(word32(workorder, 7), 2u);
    EXPECT_EQ(word32(workorder, 8), 84u);
    EXPECT_EQ(word32(workorder, 9), 0u);
    for (size_t index = 10; index < 21; ++index) {
        EXPECT_NE(word32(workorder, index), 0u) << "workorder word " << index;
    }
    EXPECT_EQ(entry(workorder, 10, WorkOrderQueryFn{})(), 200);
    EXPECT_EQ(word32(workorder, 11), word32(workorder, 6));
    // Words 15 and 16 hold the same entry, so the call through word 15 covers both.
    EXPECT_EQ(word32(workorder, 15), word32(workorder, 16));
    EXPECT_EQ(entry(workorder, 15, WorkOrderHookFn{})(1u, 2u), 0);
}
#endif

TEST(Tables, NamesMatchAsciiCaseInsensitively) {
    const void* base = query("NORLModuleInterface");
    const void* siggen = query("siggen");
    const void* workorder = query("workorder");
    struct Case {
        const char* name;
        const void* expected;
    };
    // The expected addresses come from the usual spellings, so a variant must give the very same
    // table. Blanks are not trimmed and a longer name does not match by its prefix. In the last
    // name the byte 0xC9 is "I" (0x49) with the top bit set, which a comparison of only the low
    // seven bits would accept.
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
    // A byte copy taken before the further requests, so that a change made by any of them shows in
    // the memcmp below.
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
    // Looked up before the threads start, which also means the module is already loaded when they
    // run.
    const void* expected[] = {query("NORLModuleInterface"), query("siggen"), query("workorder")};
    const char* const names[] = {"NORLModuleInterface", "SIGGEN", "workorder"};
    constexpr int kThreads = 8;
    constexpr int kRounds = 2000;
    // Each thread writes only its own element, and the elements are read after the joins, so no
    // lock is needed.
    std::vector<int> mismatches(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // `t` is captured by value because the loop goes on changing it. The rest is captured by
        // reference and outlives the threads, which are joined below.
        threads.emplace_back([&, t] {
            for (int round = 0; round < kRounds; ++round) {
                for (int n = 0; n < 3; ++n) {
                    const void* table = query(names[n]);
                    // Counting keeps a failure to one message per thread, although each makes 2000
                    // * 3 = 6000 lookups. The address is compared first, so an unexpected table is
                    // not read.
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
    // A system library without the module's query function and a path that does not exist must
    // both end in ModuleError, so a host needs to handle only one exception type.
    EXPECT_THROW(brivelstone::Module::load("kernel32.dll"), brivelstone::ModuleError);
    EXPECT_THROW(brivelstone::Module::load("C:\\nonexistent\\brivelstone.dll"),
                 brivelstone::ModuleError);
#else
    EXPECT_THROW(brivelstone::Module::load("libm.so.6"), brivelstone::ModuleError);
    EXPECT_THROW(brivelstone::Module::load("/nonexistent/libbrivelstone.so"),
                 brivelstone::ModuleError);
#endif
}
