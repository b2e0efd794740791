// SPDX-License-Identifier: Apache-2.0
// The "workorder" entries and the link between work orders and generators.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "generator/signature_generator.h"
#include "module/module_work_order.h"
#include "siggen_support.h"
#include "support/allocation_walk.h"
#include "support/xml_text_cases.h"

namespace {

// These tests drive the work order calls through the function table against real generators. A
// typical test makes a generator, links a work order to it, sets texts, reads them back through
// the getters, and looks for the identifier in the WORKORDER_ID element of the result document.
// Generator and work order are separate records with separate lifetimes: each is released by its
// own call, in either order. Generators here are bare handles, so the test that makes one also
// destroys it.
void* create_generator() {
    void* generator = nullptr;
    // Raw output gives a document at any time, without audio.
    EXPECT_EQ(siggen().create_generator(kSignalChannels, kSignalRate, kSignalBits, kRawOutputConfig,
                                        &generator, nullptr),
              STATUS_OK);
    return generator;
}

// Building a std::string from a null pointer is undefined, so an unset text becomes "<null>" and a
// failed comparison still prints something readable.
std::string text_or_null(const char* text) {
    return text != nullptr ? text : "<null>";
}

}  // namespace

TEST(WorkOrder, ConstantEntries) {
    EXPECT_EQ(workorder().work_order_query(), 200);
    EXPECT_EQ(workorder().header_query(), 1);
    EXPECT_EQ(workorder().work_order_hook(1, 2), 0);
    // Compares the two table slots as function pointers, so both names must lead to the same
    // function, not just to functions that return the same value.
    EXPECT_EQ(workorder().work_order_hook_2, workorder().work_order_hook);
}

TEST(WorkOrder, ArgumentChecks) {
    void* generator = create_generator();
    EXPECT_EQ(workorder().create_work_order(nullptr, generator), -1);
    // A refused creation must not leave a half-made link, so the generator's own field is read
    // directly.
    EXPECT_EQ(static_cast<SignatureGenerator*>(generator)->work_order, nullptr);
    // The non-null start value shows that the call writes null on failure; starting from null
    // would prove nothing.
    void* work_order = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(workorder().create_work_order(&work_order, nullptr), -1);
    EXPECT_EQ(work_order, nullptr);
    EXPECT_EQ(workorder().free_work_order(nullptr), -1);
    EXPECT_EQ(workorder().set_work_order_texts(nullptr, "a", "b", "c", "d"), -1);
    // With a null work order a getter answers null, the same answer it gives for a text that was
    // not set.
    for (auto getter : {workorder().get_work_order_id, workorder().get_work_order_text_1,
                        workorder().get_work_order_text_2, workorder().get_work_order_text_4}) {
        EXPECT_EQ(getter(nullptr), nullptr);
    }
    siggen().destroy_generator(&generator, nullptr);
}

TEST(WorkOrder, TextsAreCopiedAndOnlyGivenOnesChange) {
    void* generator = create_generator();
    void* work_order = nullptr;
    ASSERT_EQ(workorder().create_work_order(&work_order, generator), 0);
    EXPECT_EQ(workorder().get_work_order_id(work_order), nullptr);
    EXPECT_EQ(workorder().get_work_order_text_1(work_order), nullptr);
    EXPECT_EQ(workorder().get_work_order_text_2(work_order), nullptr);
    EXPECT_EQ(workorder().get_work_order_text_4(work_order), nullptr);

    char id[] = "order-1";
    // The arguments after the work order are text 1, text 2, the identifier and text 4, so here
    // only the identifier carries content. Null and the empty string both mean "leave this text as
    // it is": text 2 is given "" and still reads back as null below.
    ASSERT_EQ(workorder().set_work_order_texts(work_order, nullptr, "", id, nullptr), 0);
    id[0] = 'X';  // the module keeps its own copy
    EXPECT_EQ(text_or_null(workorder().get_work_order_id(work_order)), "order-1");
    EXPECT_EQ(workorder().get_work_order_text_1(work_order), nullptr);
    EXPECT_EQ(workorder().get_work_order_text_2(work_order), nullptr);
    // The empty string stands in the identifier's place this time, and "order-1" survives it, so
    // an empty text does not clear a stored one.
    ASSERT_EQ(workorder().set_work_order_texts(work_order, "one", nullptr, "", "four"), 0);
    EXPECT_EQ(text_or_null(workorder().get_work_order_text_1(work_order)), "one");
    EXPECT_EQ(text_or_null(workorder().get_work_order_id(work_order)), "order-1");
    EXPECT_EQ(text_or_null(workorder().get_work_order_text_4(work_order)), "four");
    EXPECT_EQ(workorder().get_work_order_text_2(work_order), nullptr);

    // The identifier reaches the document even though it was set after the work order was linked,
    // because the document is built only at this request.
    EXPECT_EQ(element_text(fetch_result(generator), "WORKORDER_ID"), "order-1");
    EXPECT_EQ(workorder().free_work_order(work_order), 0);
    siggen().destroy_generator(&generator, nullptr);
}

TEST(WorkOrder, TextsAbove64KiBAreRefusedAndChangeNothing) {
    void* generator = create_generator();
    void* work_order = nullptr;
    ASSERT_EQ(workorder().create_work_order(&work_order, generator), 0);
    ASSERT_EQ(workorder().set_work_order_texts(work_order, "one", nullptr, "id", nullptr), 0);
    const std::string at_limit(kMaxWorkOrderTextBytes, 'a');
    // One byte over the limit, next to a string of exactly the limit, pins the comparison: the
    // limit itself is accepted and limit plus one is refused.
    const std::string above(kMaxWorkOrderTextBytes + 1, 'b');
    // Text 1 is valid and comes first, yet it must stay "one". The call is all or nothing, so an
    // overlong identifier also holds back the texts given with it.
    EXPECT_EQ(workorder().set_work_order_texts(work_order, "new", nullptr, above.c_str(), nullptr),
              -1);
    EXPECT_EQ(text_or_null(workorder().get_work_order_text_1(work_order)), "one");
    EXPECT_EQ(text_or_null(workorder().get_work_order_id(work_order)), "id");
    EXPECT_EQ(
        workorder().set_work_order_texts(work_order, nullptr, nullptr, at_limit.c_str(), nullptr),
        0);
    EXPECT_EQ(text_or_null(workorder().get_work_order_id(work_order)), at_limit);
    EXPECT_EQ(workorder().free_work_order(work_order), 0);
    siggen().destroy_generator(&generator, nullptr);
}

// The identifier goes into the result document as it is, so one that XML
// cannot carry is refused and nothing changes; the other three texts are
// only stored and handed back, so they take any bytes.
TEST(WorkOrder, IdentifiersXmlCannotCarryAreRefusedAndChangeNothing) {
    // Each case gets a new generator and work order, so a cached document or a stored text from
    // one case cannot affect the next.
    for (const brivelstone::test::XmlTextCase& c : brivelstone::test::kXmlTextCases) {
        void* generator = create_generator();
        void* work_order = nullptr;
        ASSERT_EQ(workorder().create_work_order(&work_order, generator), 0);
        ASSERT_EQ(workorder().set_work_order_texts(work_order, "one", "two", "id", "four"), 0);
        const char* text = c.text.c_str();
        // The valid text 1 travels with the identifier under test, so its value afterwards tells
        // whether a refusal stopped the whole call.
        EXPECT_EQ(workorder().set_work_order_texts(work_order, "new", nullptr, text, nullptr),
                  c.carried ? 0 : -1)
            << c.name;
        EXPECT_EQ(text_or_null(workorder().get_work_order_id(work_order)),
                  c.carried ? c.text : "id")
            << c.name;
        EXPECT_EQ(text_or_null(workorder().get_work_order_text_1(work_order)),
                  c.carried ? "new" : "one")
            << c.name;
        // The same bytes go to the three other texts, with null keeping the identifier from the
        // step before; this must succeed even when the identifier was refused.
        EXPECT_EQ(workorder().set_work_order_texts(work_order, text, text, nullptr, text), 0)
            << c.name;
        EXPECT_EQ(text_or_null(workorder().get_work_order_text_2(work_order)), c.text) << c.name;
        // An accepted identifier may be escaped in the document, so only the opening tag is looked
        // for. After a refusal the old "id" must stand there, and the closing "<" in the pattern
        // rules out a longer text that merely starts with it.
        EXPECT_NE(fetch_result(generator).find(c.carried ? "<WORKORDER_ID>" : "<WORKORDER_ID>id<"),
                  std::string::npos)
            << c.name;
        EXPECT_EQ(workorder().free_work_order(work_order), 0);
        siggen().destroy_generator(&generator, nullptr);
    }
}

TEST(WorkOrder, OutOfStorageKeepsTheOldTexts) {
    void* generator = create_generator();
    void* work_order = nullptr;
    ASSERT_EQ(workorder().create_work_order(&work_order, generator), 0);
    ASSERT_EQ(workorder().set_work_order_texts(work_order, "1", "2", "id", "4"), 0);
    // Each of the four copies failing in turn (the texts are restored
    // between the runs, outside the armed failure).
    for (uint64_t fail_at = 1; fail_at <= 4; ++fail_at) {
        // Copies made before the failing one must be released again. With fail_at 3, two copies
        // already exist when the third fails, and a leak of either would raise this count.
        const int64_t live = mem_test_counters().live_blocks;
        mem_test_fail_at(fail_at);
        const int32_t result =
            workorder().set_work_order_texts(work_order, "one", "two", "identifier", "four");
        // The failure is disarmed before the checks, so that it cannot strike anything but the
        // call under test.
        mem_test_reset();
        EXPECT_EQ(result, -1) << "allocation " << fail_at;
        EXPECT_EQ(mem_test_counters().live_blocks, live);
        EXPECT_EQ(text_or_null(workorder().get_work_order_text_1(work_order)), "1");
        EXPECT_EQ(text_or_null(workorder().get_work_order_text_2(work_order)), "2");
        EXPECT_EQ(text_or_null(workorder().get_work_order_id(work_order)), "id");
        EXPECT_EQ(text_or_null(workorder().get_work_order_text_4(work_order)), "4");
    }
    ASSERT_EQ(workorder().set_work_order_texts(work_order, "one", "two", "identifier", "four"), 0);
    EXPECT_EQ(text_or_null(workorder().get_work_order_id(work_order)), "identifier");
    // The walk also calls this with fail_at 0, which stands for a run without a failure; there
    // creation must succeed, and in the other runs it must return -1 and a null handle.
    walk_allocation_failures([&](uint64_t fail_at) {
        void* second = reinterpret_cast<void*>(0x1);
        const int32_t result = workorder().create_work_order(&second, generator);
        EXPECT_EQ(result, fail_at == 0 ? 0 : -1);
        EXPECT_EQ(second == nullptr, fail_at != 0);
        if (second != nullptr) {
            EXPECT_EQ(workorder().free_work_order(second), 0);
        }
    });
    EXPECT_EQ(workorder().free_work_order(work_order), 0);
    siggen().destroy_generator(&generator, nullptr);
}

// Every order of attaching, setting, freeing, building the result and
// destroying the generator: no order reads a released record (ASan checks
// this), and the identifier appears exactly when it was set and not yet
// freed at the moment the document is built.
TEST(WorkOrder, EveryOrderOfCreateSetFreeAndDestroyIsSafe) {
    enum Step { kCreate, kSet, kFree, kResult, kDestroy };
    // The array starts in ascending order because next_permutation returns false once it wraps
    // round to that order; from any other start some permutations would be skipped.
    std::array<Step, 5> steps = {kCreate, kSet, kFree, kResult, kDestroy};
    int orders = 0;
    do {
        auto position = [&](Step s) {
            return std::find(steps.begin(), steps.end(), s) - steps.begin();
        };
        // Keeps orders where create, set and free follow each other and the result comes before
        // the destruction. The continue jumps to the loop condition, so the next permutation is
        // still produced.
        if (!(position(kCreate) < position(kSet) && position(kSet) < position(kFree) &&
              position(kResult) < position(kDestroy))) {
            continue;
        }
        ++orders;
        void* generator = create_generator();
        void* work_order = nullptr;
        std::string document;
        for (Step step : steps) {
            switch (step) {
                case kCreate:
                    if (generator != nullptr) {
                        ASSERT_EQ(workorder().create_work_order(&work_order, generator), 0);
                    } else {
                        // The generator is gone: make the record on a new one
                        // that is then destroyed at once.
                        void* other = create_generator();
                        // The work order outlives the generator it was linked to, and the set and
                        // free steps that follow must still work on it.
                        ASSERT_EQ(workorder().create_work_order(&work_order, other), 0);
                        siggen().destroy_generator(&other, nullptr);
                    }
                    break;
                case kSet:
                    // The ampersand makes the check below also cover escaping: the document must
                    // hold "ID&amp;1".
                    ASSERT_EQ(
                        workorder().set_work_order_texts(work_order, "t1", "t2", "ID&1", "t4"), 0);
                    break;
                case kFree:
                    ASSERT_EQ(workorder().free_work_order(work_order), 0);
                    work_order = nullptr;
                    break;
                case kResult:
                    document = fetch_result(generator);
                    break;
                case kDestroy:
                    ASSERT_EQ(siggen().destroy_generator(&generator, nullptr), STATUS_OK);
                    break;
            }
        }
        // True for two of the ten orders: create, set, result, then free and destroy in either
        // order. In create, set, free, result, destroy the work order is already gone when the
        // document is built.
        const bool expected_id =
            position(kSet) < position(kResult) && position(kResult) < position(kFree);
        EXPECT_EQ(document.find("<WORKORDER_ID>ID&amp;1</WORKORDER_ID>") != std::string::npos,
                  expected_id)
            << document;
    } while (std::next_permutation(steps.begin(), steps.end()));
    // Of 120 permutations, one in 6 has create, set and free in order and half of those have the
    // result before the destruction: 120 / 6 / 2 = 10. The count guards against a filter that
    // silently skips cases.
    EXPECT_EQ(orders, 10);
}

TEST(WorkOrder, ASecondWorkOrderReplacesTheFirst) {
    void* generator = create_generator();
    void* first = nullptr;
    void* second = nullptr;
    ASSERT_EQ(workorder().create_work_order(&first, generator), 0);
    ASSERT_EQ(workorder().set_work_order_texts(first, nullptr, nullptr, "first", nullptr), 0);
    ASSERT_EQ(workorder().create_work_order(&second, generator), 0);
    ASSERT_EQ(workorder().set_work_order_texts(second, nullptr, nullptr, "second", nullptr), 0);
    // Freeing the replaced one leaves the new link alone.
    EXPECT_EQ(workorder().free_work_order(first), 0);
    EXPECT_EQ(element_text(fetch_result(generator), "WORKORDER_ID"), "second");
    // Destroying the generator does not free the linked work order; its texts stay readable and
    // the caller still has to free it.
    siggen().destroy_generator(&generator, nullptr);
    EXPECT_EQ(text_or_null(workorder().get_work_order_id(second)), "second");
    EXPECT_EQ(workorder().free_work_order(second), 0);
}

TEST(WorkOrder, ResetRebuildsWithTheCurrentIdentifier) {
    void* generator = create_generator();
    void* work_order = nullptr;
    ASSERT_EQ(workorder().create_work_order(&work_order, generator), 0);
    ASSERT_EQ(workorder().set_work_order_texts(work_order, nullptr, nullptr, "old", nullptr), 0);
    EXPECT_EQ(element_text(fetch_result(generator), "WORKORDER_ID"), "old");
    ASSERT_EQ(workorder().set_work_order_texts(work_order, nullptr, nullptr, "new", nullptr), 0);
    // The first fetch fixed the document, so a later change of the identifier does not show until
    // a reset discards it.
    EXPECT_EQ(element_text(fetch_result(generator), "WORKORDER_ID"), "old") << "cached";
    ASSERT_EQ(siggen().reset(generator, nullptr), STATUS_OK);
    EXPECT_EQ(element_text(fetch_result(generator), "WORKORDER_ID"), "new");
    // Freeing the work order removes the link, so the document rebuilt after the next reset has no
    // identifier element at all.
    ASSERT_EQ(workorder().free_work_order(work_order), 0);
    ASSERT_EQ(siggen().reset(generator, nullptr), STATUS_OK);
    EXPECT_EQ(element_text(fetch_result(generator), "WORKORDER_ID"), "<none>");
    siggen().destroy_generator(&generator, nullptr);
}
