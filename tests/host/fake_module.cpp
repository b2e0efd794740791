// SPDX-License-Identifier: Apache-2.0
// A stand-in signature-generator module for the host tests: the real tables'
// shape with trivial behaviour that the tests can see through its result
// document. It completes after one second of audio, answers "not ready"
// before that, and echoes settings that ask for exactly one second.
//
// DATA holds three values: bytes fed, Feed calls with data, largest block.
// FAKE_BAD_IDENTIFIER and FAKE_BAD_SIZE build broken variants.
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#define BRIVELSTONE_BUILDING_MODULE
#include "brivelstone/module_interface.h"

namespace {

// The state behind the opaque handle. The first four members are given at creation, while the
// counters grow with Feed and end up as the three DATA values.
struct FakeGenerator {
    uint32_t channels, rate, bits;
    bool raw_output;
    bool quick = false;  // FRAME_COUNT 1: bytes count from the first non-zero one
    bool heard = false;
    uint64_t bytes_fed = 0;
    uint32_t feeds = 0;
    uint32_t largest_block = 0;
    // Borrowed from the id string of a FakeWorkOrder, which sets it in SetWorkOrderTexts.
    // FreeWorkOrder takes it back before that string goes away.
    const char* work_order_id = nullptr;
    // Empty until the document is first asked for, then kept until Reset.
    std::string result;
};

// Owns the identifier text but not the generator, which it only points to and which may be null.
struct FakeWorkOrder {
    std::string id;
    FakeGenerator* generator;
};

// Fills the report if the caller gave one and returns the status, so that a function can report
// and return in one statement.
int32_t report(ErrorReport* r, int32_t status, int32_t code, const char* message = "") {
    if (r != nullptr) {
        r->status = status;
        r->code = code;
        // The bounded write cuts a long message to the size of the array and still terminates it.
        std::snprintf(r->message, sizeof r->message, "%s", message);
    }
    return status;
}

uint64_t bytes_per_second(const FakeGenerator* g) {
    // Widening the first factor makes the whole product 64-bit. For 16-bit stereo at 44100 it is
    // 44100 * 2 * 2 = 176400.
    return uint64_t{g->rate} * g->channels * (g->bits / 8);
}

bool complete(const FakeGenerator* g) {
    // A quick generator needs a quarter of a second: 44100 bytes in place of 176400 for 16-bit
    // stereo at 44100.
    return g->bytes_fed >= (g->quick ? bytes_per_second(g) / 4 : bytes_per_second(g));
}

}  // namespace

extern "C" {

int32_t HeaderHook(uint32_t) noexcept {
    return 1;
}
int32_t HeaderQuery(void) noexcept {
    return 1;
}
const char* GetDescription(void) noexcept {
    return "Fake C";
}
const char* GetAlgorithm(void) noexcept {
    return "Fake";
}
const char* GetVersion(void) noexcept {
    return "0.1";
}

int32_t CreateGenerator(uint32_t channels, uint32_t rate, uint32_t bits, const char* config,
                        void** out, ErrorReport* r) noexcept {
    // The output is checked first, then set to null, so each later failure leaves the caller with
    // a null handle.
    if (out == nullptr)
        return report(r, 7, 0);
    *out = nullptr;
    if (channels == 0)
        return report(r, 7, 3, "channel count is zero");
    // Settings are found by searching the text, not by parsing it. An element with spaces around
    // its value would not match, and the closing "<" keeps -10 from passing for -1.
    if (config != nullptr && std::strstr(config, "<FRAME_COUNT>-1<") != nullptr) {
        return report(r, 7, 3, "FRAME_COUNT must not be negative");
    }
    // The function is noexcept, so a throwing new would end the process; the nothrow form lets the
    // failure be reported as status 10.
    auto* g = new (std::nothrow) FakeGenerator{channels, rate, bits, false};
    if (g == nullptr)
        return report(r, 10, 4, "out of storage");
    g->raw_output = config != nullptr && std::strstr(config, "<OUTPUT_FORMAT>Raw<") != nullptr;
    // The trailing "<" matters here as well: a count of 12 does not switch on the quick mode.
    g->quick = config != nullptr && std::strstr(config, "<FRAME_COUNT>1<") != nullptr;
    *out = g;
    return report(r, 0, 0);
}

int32_t DestroyGenerator(void** handle, ErrorReport* r) noexcept {
    if (handle == nullptr)
        return 7;
    report(r, 0, 0);
    // Deleting null does nothing, and the caller's handle is cleared afterwards, so destroying
    // through the same variable twice is harmless.
    delete static_cast<FakeGenerator*>(*handle);
    *handle = nullptr;
    return 0;
}

// Status 0 asks for more data, 1 means complete, 2 not ready and 7 a bad call.
int32_t Feed(void* handle, const void* data, uint32_t bytes, ErrorReport* r) noexcept {
    auto* g = static_cast<FakeGenerator*>(handle);
    if (g == nullptr)
        return report(r, 7, 0);
    // No data and no bytes is a question about progress; it changes none of the counters.
    if (data == nullptr && bytes == 0)
        return report(r, complete(g) ? 1 : 2, 0);
    const uint32_t frame = g->channels * (g->bits / 8);
    // A 16-bit stereo frame is 4 bytes, so a block of 6 is refused before it is counted.
    if (data == nullptr || bytes == 0 || bytes % frame != 0) {
        return report(r, 7, 3, "byte count is not a whole number of sample frames");
    }
    // Blocks that arrive after completion leave the counters alone, so the DATA values stay those
    // of the block that completed the signature.
    if (complete(g))
        return report(r, 1, 1);
    uint32_t counted = bytes;
    // Until a non-zero byte is heard, leading zeros are not counted: a block of 8 bytes with 3
    // leading zeros adds 5. An all-zero block adds 0, yet still counts as a feed. Once something
    // was heard, zeros count like other bytes.
    if (g->quick && !g->heard) {
        const auto* p = static_cast<const unsigned char*>(data);
        uint32_t first = 0;
        while (first < bytes && p[first] == 0)
            ++first;
        g->heard = first < bytes;
        counted = bytes - first;
    }
    g->bytes_fed += counted;
    g->feeds += 1;
    // Takes the size as handed in, not the count without leading silence, since it records how the
    // caller cut its blocks.
    if (bytes > g->largest_block)
        g->largest_block = bytes;
    // The block that reaches the limit already answers 1, so the caller needs no extra query to
    // learn it.
    return complete(g) ? report(r, 1, 1) : report(r, 0, 0);
}

// The canned document; C++ linkage, since it returns a C++ type.
extern "C++" {
const std::string& build_result(FakeGenerator* g) {
    // The cached text keeps GetResultSize and GetResult in agreement. An identifier set after the
    // first request does not appear until Reset clears the cache.
    if (!g->result.empty())
        return g->result;
    std::string data;
    if (g->raw_output) {
        // Engine block header with a state block of 15 bands and 0 frames.
        data =
            "<DATA TYPE=\"BINARY\" COUNT=\"20\" "
            "ENCODING=\"Base64\">AQAAAAAAAAABAAAADwAAAAAAAAA=</DATA>";
    } else {
        data = "<DATA TYPE=\"SIGNED_INT_16\" COUNT=\"3\" ENCODING=\"ASCII\" SEPARATOR=\" \">" +
               std::to_string(g->bytes_fed) + " " + std::to_string(g->feeds) + " " +
               std::to_string(g->largest_block) + "</DATA>";
    }
    g->result =
        "<FINGERPRINT ALG=\"Fake\" VERSION=\"0.1\">\n  " + data +
        "\n  <COMP_TIME UNITS=\"ms\">1</COMP_TIME>\n  <TOTAL_TIME UNITS=\"ms\">2</TOTAL_TIME>"
        "\n  <AUDIO>\n    <CHANNELS>" +
        std::to_string(g->channels) + "</CHANNELS>\n    <SAMPLE_RATE>" + std::to_string(g->rate) +
        "</SAMPLE_RATE>\n    <SAMPLE_SIZE>" + std::to_string(g->bits) +
        "</SAMPLE_SIZE>\n    <OFFSET UNITS=\"ms\">250</OFFSET>\n"
        "    <DURATION UNITS=\"ms\">1000</DURATION>\n  </AUDIO>\n";
    if (g->work_order_id != nullptr) {
        g->result += "  <WORKORDER_ID>" + std::string(g->work_order_id) + "</WORKORDER_ID>\n";
    }
    // These settings span one second: 2 to the power 10 is 1024 samples in a frame, at 1024
    // samples a second, with a single frame.
    g->result +=
        "  <BV_CONFIG VERSION=\"1.0\">\n    <SAMPLE_RATE>1024</SAMPLE_RATE>\n"
        "    <LOG2_FRAME_SAMPLES>10</LOG2_FRAME_SAMPLES>\n"
        "    <FREQ_BAND_LIST>0 99.8 99.8 200</FREQ_BAND_LIST>\n"
        "    <FRAME_SAMPLE_OFFSET>1024</FRAME_SAMPLE_OFFSET>\n    <FRAME_COUNT>1</FRAME_COUNT>\n"
        "    <FRAME_OFFSET>0</FRAME_OFFSET>\n  </BV_CONFIG>\n</FINGERPRINT>\n";
    return g->result;
}
}  // extern "C++"

int32_t GetResultSize(void* handle, uint32_t* size, ErrorReport* r) noexcept {
    auto* g = static_cast<FakeGenerator*>(handle);
    if (g == nullptr)
        return report(r, 7, 0);
    // Raw output can be fetched at any time; the traditional form has to be complete first.
    if (!g->raw_output && !complete(g))
        return report(r, 2, 2);
    if (size == nullptr)
        return report(r, 7, 0);
    *size = static_cast<uint32_t>(build_result(g).size() + 1);
    return report(r, 0, 0);
}

int32_t GetResult(void* handle, char* buffer, uint32_t size, ErrorReport* r) noexcept {
    auto* g = static_cast<FakeGenerator*>(handle);
    if (g == nullptr)
        return report(r, 7, 0);
    if (!g->raw_output && !complete(g))
        return report(r, 2, 2);
    const std::string& text = build_result(g);
    // The size must cover the terminator that GetResultSize included; a smaller buffer is refused
    // and left untouched.
    if (size < text.size() + 1)
        return report(r, 7, 0);
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return report(r, 0, 0);
}

int32_t Reset(void* handle, ErrorReport* r) noexcept {
    auto* g = static_cast<FakeGenerator*>(handle);
    if (g == nullptr)
        return report(r, 7, 0);
    g->bytes_fed = 0;
    g->feeds = 0;
    g->largest_block = 0;
    // Without this the next request would return the old document with the old counts.
    g->result.clear();
    return report(r, 0, 0);
}

// The audio itself is not looked at: more than 4 bytes gives offset 4, fewer gives the all-ones
// value.
int32_t EstimateSignalStart(void* handle, const void*, uint32_t bytes, uint32_t* offset,
                            ErrorReport* r) noexcept {
    if (handle == nullptr || offset == nullptr)
        return report(r, 7, 0);
    *offset = bytes > 4 ? 4 : 0xFFFFFFFFu;
    return report(r, 0, 0);
}

int32_t WorkOrderQuery(void) noexcept {
    return 200;
}
int32_t WorkOrderHook(uint32_t, uint32_t) noexcept {
    return 0;
}
int32_t CreateWorkOrder(void** out, void* generator) noexcept {
    if (out == nullptr)
        return -1;
    auto* w = new (std::nothrow) FakeWorkOrder{"", static_cast<FakeGenerator*>(generator)};
    *out = w;
    return w != nullptr ? 0 : -1;
}
int32_t FreeWorkOrder(void* work_order) noexcept {
    if (work_order == nullptr)
        return -1;
    auto* w = static_cast<FakeWorkOrder*>(work_order);
    // Compares addresses, not texts: if another work order has since put its own identifier on the
    // generator, that one is left in place.
    if (w->generator != nullptr && w->generator->work_order_id == w->id.c_str()) {
        w->generator->work_order_id = nullptr;
    }
    delete w;
    return 0;
}
int32_t SetWorkOrderTexts(void* work_order, const char*, const char*, const char* id,
                          const char*) noexcept {
    if (work_order == nullptr)
        return -1;
    auto* w = static_cast<FakeWorkOrder*>(work_order);
    // A null or empty identifier keeps the one set before.
    if (id != nullptr && *id != '\0') {
        // Assigning can move the string's storage, so the generator's pointer is renewed straight
        // afterwards.
        w->id = id;
        if (w->generator != nullptr)
            w->generator->work_order_id = w->id.c_str();
    }
    return 0;
}
const char* GetWorkOrderId(void* work_order) noexcept {
    auto* w = static_cast<FakeWorkOrder*>(work_order);
    return w != nullptr && !w->id.empty() ? w->id.c_str() : nullptr;
}
const char* GetNoText(void*) noexcept {
    return nullptr;
}

#if defined(FAKE_BAD_IDENTIFIER)
#define FAKE_SIGGEN_IDENTIFIER "someOtherModuleID"
#else
#define FAKE_SIGGEN_IDENTIFIER BRV_SIGGEN_IDENTIFIER
#endif
#if defined(FAKE_BAD_SIZE)
// The size a module of the other word width would report.
#define FAKE_SIGGEN_SIZE (sizeof(void*) == 8 ? 80 : 160)
#else
#define FAKE_SIGGEN_SIZE sizeof(SigGenInterface)
#endif

const BaseInterface base_table = {{0, BRV_BASE_IDENTIFIER, 1, 128, 0, HeaderHook, HeaderQuery}};
// The initialisers are positional and must follow the member order of the interface struct. The
// tables have static storage, so the pointers handed out by the query function stay valid while
// the library is loaded.
const SigGenInterface siggen_table = {
    {0, FAKE_SIGGEN_IDENTIFIER, 1, 128, 0, HeaderHook, HeaderQuery},
    1,
    FAKE_SIGGEN_SIZE,
    1,
    CreateGenerator,
    DestroyGenerator,
    GetDescription,
    GetAlgorithm,
    GetVersion,
    Feed,
    GetResultSize,
    GetResult,
    Reset,
    EstimateSignalStart};
// Slots without behaviour of their own share a few stub functions, so a caller finds a callable
// function in them and not null.
const WorkOrderInterface workorder_table = {
    {0, BRV_WORKORDER_IDENTIFIER, 1, 128, 0, HeaderHook, HeaderQuery},
    2,
    sizeof(WorkOrderInterface),
    0,
    WorkOrderQuery,
    HeaderQuery,
    CreateWorkOrder,
    FreeWorkOrder,
    SetWorkOrderTexts,
    WorkOrderHook,
    WorkOrderHook,
    GetWorkOrderId,
    GetNoText,
    GetNoText,
    GetNoText};

// Names are compared exactly, including case, and an unknown name gives null.
BRV_EXPORT const void* NORLModuleQueryInterface(const char* name) noexcept {
    if (name == nullptr)
        return nullptr;
    if (std::strcmp(name, "NORLModuleInterface") == 0)
        return &base_table;
    if (std::strcmp(name, "siggen") == 0)
        return &siggen_table;
    if (std::strcmp(name, "workorder") == 0)
        return &workorder_table;
    return nullptr;
}

}  // extern "C"
