// SPDX-License-Identifier: Apache-2.0
// Fuzz target of Raw blocks fed into a Raw-input generator.
//
// The first input byte picks the output format, FRAME_COUNT and FRAME_OFFSET;
// the rest is a sequence of blocks, each a 16-bit little-endian length and
// that many bytes (a length running past the end takes what is left). Every
// block is fed, then the result is requested; statuses and reports are
// checked, and the thread must hold no module blocks after each input.
#include <cstdint>
#include <string>

#include "fuzz_kernels.h"
#include "fuzz_support.h"
#include "module/interface_tables.h"
#include "platform/memory.h"

namespace {

constexpr const char* kFrameCounts[] = {"12", "0", "2", "1"};
constexpr const char* kFrameOffsets[] = {"0", "2"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    fuzz_choose_kernels();
    const bool raw_output = (data[0] & 1) != 0;
    const std::string config = std::string("<c><BV_CONFIG><INPUT_FORMAT>Raw</INPUT_FORMAT>") +
                               "<OUTPUT_FORMAT>" + (raw_output ? "Raw" : "Traditional") +
                               "</OUTPUT_FORMAT><FRAME_COUNT>" + kFrameCounts[(data[0] >> 1) & 3] +
                               "</FRAME_COUNT><FRAME_OFFSET>" + kFrameOffsets[(data[0] >> 3) & 1] +
                               "</FRAME_OFFSET></BV_CONFIG></c>";
    const int64_t live_before = mem_test_counters().live_blocks;

    const SigGenInterface& siggen = siggen_interface_table;
    void* generator = nullptr;
    ErrorReport report{};
    const int32_t created =
        siggen.create_generator(2, 44100, 16, config.c_str(), &generator, &report);
    fuzz_check_report(created, report, {0}, "CreateGenerator");

    size_t at = 1;
    while (at < size) {
        size_t length = data[at];
        if (at + 1 < size) {
            length |= static_cast<size_t>(data[at + 1]) << 8;
        }
        at += 2;
        if (at > size) {
            at = size;
        }
        if (length > size - at) {
            length = size - at;
        }
        const int32_t fed = siggen.feed(generator, length > 0 ? data + at : nullptr,
                                        static_cast<uint32_t>(length), &report);
        fuzz_check_report(fed, report,
                          length > 0 ? std::initializer_list<int32_t>{0, 1, 7}
                                     : std::initializer_list<int32_t>{1, 2},
                          "Feed");
        at += length;
    }
    fuzz_fetch_result(siggen, generator);
    const int32_t reset = siggen.reset(generator, &report);
    fuzz_check_report(reset, report, {0}, "Reset");
    fuzz_require(siggen.destroy_generator(&generator, &report) == STATUS_OK, "destroy");
    fuzz_require(mem_test_counters().live_blocks == live_before, "module blocks left allocated");
    return 0;
}
