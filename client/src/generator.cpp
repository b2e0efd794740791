// SPDX-License-Identifier: Apache-2.0
#include "brivelstone/host/generator.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "brivelstone/host/module.h"

namespace brivelstone {
namespace {

// Drives one signature generator inside a loaded module through the module's table of C function
// pointers, turning status codes and error reports into C++ exceptions. Calls that can fail pass
// in a blank report, and a bad status becomes a GeneratorError built from that report. Audio goes
// in through feed, or through feed_all, which cuts it into equal blocks and keeps the remainder in
// pending_ until the next call or finish_feeding. The text comes out through result once the
// module is ready. The object owns its module handle, while table_ only points at the module's
// table, so the Module must outlive it.
std::string report_message(const ErrorReport& report) {
    // The module NUL-terminates, but a host never trusts a foreign buffer.
    return std::string(report.message, strnlen(report.message, sizeof report.message));
}

// The part after the last colon appears only when the module left a message; otherwise the text
// ends at the closing bracket.
std::string describe(const std::string& operation, const ErrorReport& report, int32_t status) {
    std::string text = operation + " failed: " + status_name(status) + " (status " +
                       std::to_string(status) + ", code " + std::to_string(report.code) + ")";
    const std::string message = report_message(report);
    if (!message.empty()) {
        text += ": " + message;
    }
    return text;
}

// Gives a module call a report that is readable even if the call never writes to it. One NUL at
// the front is enough, because report_message stops there.
ErrorReport fresh_report() {
    ErrorReport report;
    report.status = 0;
    report.code = 0;
    report.message[0] = '\0';
    return report;
}

}  // namespace

// Never returns null, so describe can append the result directly; values outside the list get the
// default text.
const char* status_name(int32_t status) {
    switch (status) {
        case STATUS_OK:
            return "success";
        case STATUS_COMPLETE:
            return "complete";
        case STATUS_NOT_READY:
            return "not ready";
        case STATUS_FEED_FAILED:
            return "feed failed";
        case STATUS_CREATE_FAILED:
            return "creation failed";
        case STATUS_BAD_ARGUMENT:
            return "bad argument";
        case STATUS_RESULT_FAILED:
            return "result failed";
        case STATUS_NO_MEMORY:
            return "out of storage";
        default:
            return "unknown status";
    }
}

// The status comes in separately from the report because callers may replace it, as result does
// when the module succeeds but gives a size of 0.
GeneratorError::GeneratorError(const std::string& operation, const ErrorReport& report,
                               int32_t status)
    : std::runtime_error(describe(operation, report, status)),
      status_(status),
      code_(report.code),
      message_(report_message(report)) {}

Generator::Generator(const Module& module, uint32_t channels, uint32_t sample_rate,
                     uint32_t bits_per_sample, const char* config_text)
    : table_(&module.siggen()) {
    // All entries used by this class are checked once here, so the other methods call through the
    // table without testing for null.
    if (table_->create_generator == nullptr || table_->destroy_generator == nullptr ||
        table_->feed == nullptr || table_->get_result_size == nullptr ||
        table_->get_result == nullptr || table_->reset == nullptr ||
        table_->estimate_signal_start == nullptr) {
        throw ModuleError(module.path() + ": the \"siggen\" interface lacks generator entries");
    }
    ErrorReport report = fresh_report();
    void* handle = nullptr;
    const int32_t status = table_->create_generator(channels, sample_rate, bits_per_sample,
                                                    config_text, &handle, &report);
    // Success needs both a good status and a handle. A good status without a handle is reported as
    // STATUS_CREATE_FAILED, so the exception never carries a success code.
    if (status != STATUS_OK || handle == nullptr) {
        // The destructor does not run for an object whose constructor throws, so a handle that
        // came with a failure has to be released here.
        if (handle != nullptr) {
            table_->destroy_generator(&handle, nullptr);
        }
        throw GeneratorError("CreateGenerator", report,
                             status != STATUS_OK ? status : STATUS_CREATE_FAILED);
    }
    handle_ = handle;
    // Bytes in one frame across all channels, for example 2 channels at 16 bits give 2 * (16 / 8)
    // = 4. feed_all and finish_feeding cut audio by this figure.
    frame_bytes_ = channels * (bits_per_sample / 8);
}

// An empty string reaches the module as a null configuration pointer, not as an empty text.
Generator::Generator(const Module& module, uint32_t channels, uint32_t sample_rate,
                     uint32_t bits_per_sample, const std::string& config_text)
    : Generator(module, channels, sample_rate, bits_per_sample,
                config_text.empty() ? nullptr : config_text.c_str()) {}

// Taking the handle and leaving null behind keeps a single owner, so the source's destructor does
// nothing.
Generator::Generator(Generator&& other) noexcept
    : table_(other.table_),
      handle_(std::exchange(other.handle_, nullptr)),
      frame_bytes_(other.frame_bytes_),
      complete_(other.complete_),
      pending_(std::move(other.pending_)) {}

Generator& Generator::operator=(Generator&& other) noexcept {
    if (this != &other) {
        // The old generator must go before table_ is overwritten, since it has to be destroyed
        // through the table of the module that made it.
        if (handle_ != nullptr) {
            table_->destroy_generator(&handle_, nullptr);
        }
        table_ = other.table_;
        handle_ = std::exchange(other.handle_, nullptr);
        frame_bytes_ = other.frame_bytes_;
        complete_ = other.complete_;
        pending_ = std::move(other.pending_);
    }
    return *this;
}

Generator::~Generator() {
    if (handle_ != nullptr) {
        table_->destroy_generator(&handle_, nullptr);
    }
}

// Passes one block straight to the module and returns true once it has enough audio. It neither
// reads nor updates complete_ and pending_; feed_all and finish_feeding do that around it.
bool Generator::feed(const void* data, uint32_t byte_count) {
    ErrorReport report = fresh_report();
    const int32_t status = table_->feed(handle_, data, byte_count, &report);
    if (status == STATUS_OK || status == STATUS_COMPLETE) {
        return status == STATUS_COMPLETE;
    }
    throw GeneratorError("Feed", report, status);
}

// Example with 4-byte frames and block_frames 1024, so 4096-byte blocks: a call with 3000 bytes
// only stores them. A next call with 6000 takes 1096 to fill that block and feeds it, feeds 4096
// more in place, and keeps 808. Use the same block_frames while a partial block is waiting.
bool Generator::feed_all(const void* data, size_t byte_count, uint32_t block_frames) {
    if (complete_)
        return true;
    const size_t block_bytes = size_t{block_frames} * frame_bytes_;
    // A zero block would keep the loop below running without progress, and the upper limit keeps
    // the casts to the module's 32-bit byte count exact.
    if (block_bytes == 0 || block_bytes > UINT32_MAX)
        throw std::invalid_argument("feed_all: a block must hold 1 to 4 GiB of whole frames");
    const auto* bytes = static_cast<const unsigned char*>(data);
    // Top up a waiting partial block first, then feed whole blocks in place.
    if (!pending_.empty()) {
        const size_t take = std::min(block_bytes - pending_.size(), byte_count);
        pending_.insert(pending_.end(), bytes, bytes + take);
        bytes += take;
        byte_count -= take;
        if (pending_.size() < block_bytes)
            return false;
        complete_ = feed(pending_.data(), static_cast<uint32_t>(block_bytes));
        pending_.clear();
    }
    // Stops as soon as the module reports completion; whatever audio is left in this call is then
    // ignored and not stored.
    while (!complete_ && byte_count >= block_bytes) {
        complete_ = feed(bytes, static_cast<uint32_t>(block_bytes));
        bytes += block_bytes;
        byte_count -= block_bytes;
    }
    if (!complete_)
        pending_.assign(bytes, bytes + byte_count);
    return complete_;
}

// Feeds the last short block, for example 10 waiting bytes with 4-byte frames feed 8. Nothing is
// fed when no whole frame waits, because a feed of zero bytes is the completion query used by
// is_complete.
bool Generator::finish_feeding() {
    // A trailing piece of a frame cannot be fed; it is dropped.
    const size_t whole = frame_bytes_ == 0 ? 0 : pending_.size() - pending_.size() % frame_bytes_;
    if (!complete_ && whole > 0)
        complete_ = feed(pending_.data(), static_cast<uint32_t>(whole));
    pending_.clear();
    return complete_;
}

// A null block of length 0 asks the module for its state without adding audio. Here
// STATUS_NOT_READY is a normal answer, whereas feed treats it as an error.
bool Generator::is_complete() {
    ErrorReport report = fresh_report();
    const int32_t status = table_->feed(handle_, nullptr, 0, &report);
    if (status == STATUS_COMPLETE || status == STATUS_NOT_READY) {
        return status == STATUS_COMPLETE;
    }
    throw GeneratorError("Feed (completion query)", report, status);
}

void Generator::reset() {
    ErrorReport report = fresh_report();
    // The host's own state is cleared only after the module accepts the reset; if this throws,
    // complete_ and pending_ stay as they were.
    const int32_t status = table_->reset(handle_, &report);
    if (status != STATUS_OK) {
        throw GeneratorError("Reset", report, status);
    }
    // What feed_all knew belongs to the audio before the reset.
    complete_ = false;
    pending_.clear();
}

std::optional<uint32_t> Generator::estimate_signal_start(const void* data, uint32_t byte_count) {
    ErrorReport report = fresh_report();
    uint32_t offset = 0;
    const int32_t status =
        table_->estimate_signal_start(handle_, data, byte_count, &offset, &report);
    if (status != STATUS_OK) {
        throw GeneratorError("EstimateSignalStart", report, status);
    }
    // The largest 32-bit value is the module's mark for no start found, so it becomes an empty
    // optional and not an offset.
    if (offset == UINT32_MAX) {
        return std::nullopt;
    }
    return offset;
}

// Asks for the size, then fetches the text into a buffer of exactly that size. An empty optional
// means only that the module is not ready yet; other failures throw.
std::optional<std::string> Generator::result() {
    ErrorReport report = fresh_report();
    uint32_t size = 0;
    int32_t status = table_->get_result_size(handle_, &size, &report);
    if (status == STATUS_NOT_READY) {
        return std::nullopt;
    }
    if (status != STATUS_OK) {
        throw GeneratorError("GetResultSize", report, status);
    }
    // The call itself succeeded, so its report describes no failure; the code is cleared and a
    // failing status is supplied for the exception.
    if (size == 0) {
        report.code = 0;
        throw GeneratorError("GetResultSize (size 0)", report, STATUS_RESULT_FAILED);
    }
    std::vector<char> buffer(size);
    status = table_->get_result(handle_, buffer.data(), size, &report);
    if (status != STATUS_OK) {
        throw GeneratorError("GetResult", report, status);
    }
    // The text ends at its NUL; a module that wrote none still cannot make us
    // read past the buffer.
    return std::string(buffer.data(), strnlen(buffer.data(), buffer.size()));
}

}  // namespace brivelstone
