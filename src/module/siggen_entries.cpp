// SPDX-License-Identifier: Apache-2.0
#include "module/siggen_entries.h"

#include <cstring>

#include "generator/config_keys.h"
#include "generator/signature_generator.h"
#include "module/error_report.h"
#include "module/interface_status.h"
#include "platform/reason_text.h"

// Hosts read the limit from the public header.
static_assert(kMaxConfigTextBytes == BRV_MAX_CONFIG_TEXT_BYTES);

namespace {

// Offset stored when the block holds no start of signal, or the estimate failed.
constexpr uint32_t kNoSignalStart = 0xFFFFFFFFu;

// These sentences have static storage, so a pointer to one stays valid after the entry has
// returned.
constexpr const char kReasonNullHandle[] = "generator handle is null";
constexpr const char kReasonNullHandleLocation[] = "location for the generator handle is null";
constexpr const char kReasonNullSizeLocation[] = "location for the result size is null";
constexpr const char kReasonNullBuffer[] = "result buffer is null";
constexpr const char kReasonSmallBuffer[] = "result buffer is smaller than the result size";
constexpr const char kReasonNullOffsetLocation[] = "location for the signal offset is null";
constexpr const char kReasonBadArgument[] = "an argument is missing or out of range";
constexpr const char kReasonUnexpected[] = "unexpected internal result";

// A null handle stays null through the cast, so entries can convert first and test the typed
// pointer afterwards.
SignatureGenerator* as_generator(void* handle) {
    return static_cast<SignatureGenerator*>(handle);
}

// Fills the report and returns the status. Only failures carry a message;
// `reason` names the cause where the caller knows it better than the code.
int32_t report_status(ErrorReport* report, int32_t status, int32_t code, const char* reason) {
    const char* message = nullptr;
    // These three statuses are answers, not failures: a reason passed along with one of them is
    // dropped and the message stays null.
    if (status != STATUS_OK && status != STATUS_COMPLETE && status != STATUS_NOT_READY) {
        // The caller's reason comes before the code because entries also fail with RESULT_OK as
        // the code, for example on a null handle, where the code alone would give
        // kReasonUnexpected.
        if (reason != nullptr) {
            message = reason;
        } else if (code == RESULT_NO_MEMORY) {
            message = kReasonOutOfStorage;
        } else if (code == RESULT_BAD_ARGUMENT) {
            message = kReasonBadArgument;
        } else {
            message = kReasonUnexpected;
        }
    }
    error_report_set(report, status, code, message);
    return status;
}

// The result document as GetResultSize and GetResult both ask for it.
struct ResultRequest {
    // The internal code is kept beside the status because it goes into the report and decides the
    // reason.
    ResultCode code;
    int32_t status;
    // Borrowed from the generator: GetResult copies out of it, and neither entry frees it.
    const char* text;
    // Excludes the terminating NUL, so both entries add 1: a length of 10 needs an 11-byte buffer.
    uint32_t length;
};

// Both result entries ask through this function, so the announced size and the copied text follow
// the same request and the same status mapping.
ResultRequest request_result(SignatureGenerator* generator) {
    ResultRequest request{RESULT_OK, STATUS_OK, nullptr, 0};
    request.code = generator_result(generator, &request.text, &request.length);
    request.status = map_status(request.code, STATUS_RESULT_FAILED);
    return request;
}

// The reason of an out-of-storage answer: a lost frame names itself.
const char* storage_reason(const SignatureGenerator* generator, ResultCode code) {
    // Null leaves the choice to report_status: RESULT_NO_MEMORY without a lost frame then gives
    // kReasonOutOfStorage.
    return code == RESULT_NO_MEMORY && generator_frame_lost(generator) ? kReasonFrameLost : nullptr;
}

}  // namespace

extern "C" {

int32_t BRV_CALL CreateGenerator(uint32_t channels, uint32_t sample_rate, uint32_t bits_per_sample,
                                 const char* config_text, void** generator_out,
                                 ErrorReport* report) noexcept {
    // Tested before anything is created, since a new generator would otherwise have no place to be
    // handed over and could not be released by the host.
    if (generator_out == nullptr) {
        // The generator code has not run at this point, so the internal code is RESULT_OK and only
        // the status tells of the failure.
        return report_status(report, STATUS_BAD_ARGUMENT, RESULT_OK, kReasonNullHandleLocation);
    }
    // Starts as null and is stored in the host's location whatever the outcome, so a failure that
    // leaves it untouched gives the host null.
    SignatureGenerator* generator = nullptr;
    const char* reason = nullptr;
    const ResultCode code =
        generator_create(channels, sample_rate, bits_per_sample, config_text, &generator, &reason);
    *generator_out = generator;
    return report_status(report, map_status(code, STATUS_CREATE_FAILED), code, reason);
}

// Takes the address of the handle so that the host's variable can be set to null after the
// release. Other copies of the handle are not reset and must not be used again.
int32_t BRV_CALL DestroyGenerator(void** generator, ErrorReport* report) noexcept {
    if (generator == nullptr) {
        return STATUS_BAD_ARGUMENT;  // the report is left as it was
    }
    error_report_clear(report);
    generator_destroy(as_generator(*generator));
    *generator = nullptr;
    return STATUS_OK;
}

int32_t BRV_CALL Feed(void* generator, const void* data, uint32_t byte_count,
                      ErrorReport* report) noexcept {
    SignatureGenerator* self = as_generator(generator);
    if (self == nullptr) {
        return report_status(report, STATUS_BAD_ARGUMENT, RESULT_OK, kReasonNullHandle);
    }
    // Both conditions are needed: a null pointer with 16 bytes, or a valid pointer with 0 bytes,
    // still goes to generator_feed as a block.
    if (data == nullptr && byte_count == 0) {
        // The completion query: its answer, not an internal code.
        const ResultCode answer = generator_is_complete(self);
        // This one answer is an internal code and needs translating to STATUS_NO_MEMORY; the other
        // answers are passed on as the status itself.
        if (answer == RESULT_NO_MEMORY) {
            return report_status(report, STATUS_NO_MEMORY, answer, kReasonFrameLost);
        }
        return report_status(report, answer, RESULT_OK, nullptr);
    }
    const ResultCode code = generator_feed(self, data, byte_count);
    // The refusal is looked up only after the feed has answered RESULT_BAD_ARGUMENT, with the same
    // arguments, so that the sentence fits the block just refused.
    const char* reason = code == RESULT_BAD_ARGUMENT
                             ? generator_block_refusal(self, data, byte_count)
                             : storage_reason(self, code);
    return report_status(report, map_status(code, STATUS_FEED_FAILED), code, reason);
}

int32_t BRV_CALL GetResultSize(void* generator, uint32_t* size_out, ErrorReport* report) noexcept {
    SignatureGenerator* self = as_generator(generator);
    if (self == nullptr) {
        return report_status(report, STATUS_BAD_ARGUMENT, RESULT_OK, kReasonNullHandle);
    }
    // Built (or taken from the cache) even when the size location is missing.
    const ResultRequest request = request_result(self);
    const ResultCode code = request.code;
    int32_t status = request.status;
    const char* reason = storage_reason(self, code);
    if (status == STATUS_OK) {
        // Reached only with a usable result, so a failed result is reported as such even when the
        // location is null too.
        if (size_out == nullptr) {
            status = STATUS_BAD_ARGUMENT;
            reason = kReasonNullSizeLocation;
        } else {
            *size_out = request.length + 1;  // room for the NUL; the length is below UINT32_MAX
        }
    }
    return report_status(report, status, code, reason);
}

// Requests the document itself, so a prior GetResultSize call serves only to learn how large the
// buffer must be.
int32_t BRV_CALL GetResult(void* generator, char* buffer, uint32_t buffer_size,
                           ErrorReport* report) noexcept {
    SignatureGenerator* self = as_generator(generator);
    if (self == nullptr) {
        return report_status(report, STATUS_BAD_ARGUMENT, RESULT_OK, kReasonNullHandle);
    }
    if (buffer == nullptr) {
        return report_status(report, STATUS_BAD_ARGUMENT, RESULT_OK, kReasonNullBuffer);
    }
    const ResultRequest request = request_result(self);
    const ResultCode code = request.code;
    int32_t status = request.status;
    const char* reason = storage_reason(self, code);
    if (status == STATUS_OK) {
        // A text of length 10 needs 11 bytes, so a buffer_size of 10 is refused and 11 is
        // accepted; the text is never cut short.
        if (buffer_size < request.length + 1) {
            status = STATUS_BAD_ARGUMENT;  // the buffer stays as it was
            reason = kReasonSmallBuffer;
        } else {
            // The extra byte copies the generator's own NUL. Widening before the addition keeps
            // the sum out of 32-bit arithmetic where size_t is wider.
            std::memcpy(buffer, request.text, static_cast<size_t>(request.length) + 1);
        }
    }
    return report_status(report, status, code, reason);
}

int32_t BRV_CALL Reset(void* generator, ErrorReport* report) noexcept {
    SignatureGenerator* self = as_generator(generator);
    if (self == nullptr) {
        return report_status(report, STATUS_BAD_ARGUMENT, RESULT_OK, kReasonNullHandle);
    }
    const ResultCode code = generator_reset(self);
    // With no reason given, report_status picks the sentence of a failure from the code alone.
    return report_status(report, map_status(code, STATUS_FEED_FAILED), code, nullptr);
}

int32_t BRV_CALL EstimateSignalStart(void* generator, const void* data, uint32_t byte_count,
                                     uint32_t* offset_out, ErrorReport* report) noexcept {
    SignatureGenerator* self = as_generator(generator);
    if (self == nullptr) {
        return report_status(report, STATUS_BAD_ARGUMENT, RESULT_OK, kReasonNullHandle);
    }
    // Must come before the first write to the location, which puts kNoSignalStart there for every
    // later failure.
    if (offset_out == nullptr) {
        return report_status(report, STATUS_BAD_ARGUMENT, RESULT_OK, kReasonNullOffsetLocation);
    }
    *offset_out = kNoSignalStart;
    // The estimate goes into a local first, so the host's location receives it only after the code
    // and range are checked.
    uint32_t offset = kNoSignalStart;
    const ResultCode code = generator_estimate(self, data, byte_count, &offset);
    // An offset counts only inside the block: with 4096 bytes, 4095 is kept and 4096 becomes
    // kNoSignalStart. The status stays a success then, so the host has to compare the offset as
    // well.
    if (code == RESULT_OK) {
        *offset_out = offset < byte_count ? offset : kNoSignalStart;
    }
    const char* reason =
        code == RESULT_BAD_ARGUMENT ? generator_estimate_refusal(self, data, byte_count) : nullptr;
    return report_status(report, map_status(code, STATUS_FEED_FAILED), code, reason);
}

}  // extern "C"
