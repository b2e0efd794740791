// SPDX-License-Identifier: Apache-2.0
// Checks shared by the generator fuzz targets: every entry's status lies in
// its documented set, the report agrees with it, failures carry a message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "brivelstone/module_interface.h"

// Gives fuzz targets their entry point declaration and the checks they share. fuzz_require ends
// the process on a broken rule, fuzz_check_report applies it to one status and its report, and
// fuzz_fetch_result runs both over the two calls that return a result. A target calls
// fuzz_check_report straight after a module call, before the report is used again.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

// Aborts instead of returning an error, so that the fuzzer records the current input as a crash.
inline void fuzz_require(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "fuzz check failed: %s\n", what);
        std::abort();
    }
}

inline void fuzz_check_report(int32_t status, const ErrorReport& report,
                              std::initializer_list<int32_t> allowed, const char* entry) {
    bool known = false;
    for (int32_t s : allowed) {
        known = known || s == status;
    }
    fuzz_require(known, entry);
    fuzz_require(report.status == status, "report status differs from the returned status");
    // The terminator is looked for within the array's bounds, so a message that fills the whole
    // array is caught without reading past it.
    fuzz_require(std::memchr(report.message, '\0', sizeof report.message) != nullptr,
                 "message not terminated");
    const bool quiet =
        status == STATUS_OK || status == STATUS_COMPLETE || status == STATUS_NOT_READY;
    // The rule works both ways: a quiet status must leave the message empty, and any other status
    // must provide one.
    fuzz_require(quiet == (report.message[0] == '\0'), "message rule broken");
}

// GetResultSize then GetResult; checks the text against the size.
inline void fuzz_fetch_result(const SigGenInterface& siggen, void* generator) {
    ErrorReport report{};
    uint32_t size = 0;
    const int32_t status = siggen.get_result_size(generator, &size, &report);
    fuzz_check_report(status, report, {0, 2, 10}, "GetResultSize");
    if (status != STATUS_OK) {
        return;
    }
    // Also protects the size - 1 below from wrapping round.
    fuzz_require(size > 0, "result size of 0");
    // Allocated at exactly the reported size, so that a memory checker can notice a write of even
    // one byte too many.
    char* buffer = static_cast<char*>(std::malloc(size));
    fuzz_require(buffer != nullptr, "host buffer");
    // A buffer one byte short must be refused, and the full-size call after it must still succeed,
    // so the refusal may not use up the result.
    const int32_t short_status = siggen.get_result(generator, buffer, size - 1, &report);
    fuzz_check_report(short_status, report, {7}, "GetResult with a short buffer");
    const int32_t got = siggen.get_result(generator, buffer, size, &report);
    fuzz_check_report(got, report, {0}, "GetResult");
    // The size includes the NUL. Testing the last byte first keeps strlen inside the buffer, and
    // the length test then rules out an earlier NUL.
    fuzz_require(buffer[size - 1] == '\0' && std::strlen(buffer) == size - 1, "result length");
    // 40 is the length of this literal, so the version that follows is left unchecked.
    fuzz_require(std::strncmp(buffer, "<FINGERPRINT ALG=\"Brivelstone\" VERSION=\"", 40) == 0,
                 "document start");
    std::free(buffer);
}
