// SPDX-License-Identifier: Apache-2.0
#include "stream_generator.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <optional>

#include "error_translation.h"
#include "file_fingerprint.h"

namespace brivelstone::python {
namespace {

Generator create(const Module& module, uint32_t channels, uint32_t sample_rate,
                 const std::string& config_text) {
    try {
        return Generator(module, channels, sample_rate, 16, config_text);
    } catch (const GeneratorError& error) {
        if (error.status() == STATUS_NO_MEMORY)
            throw;
        const std::string cause = error.message().empty() ? error.what() : error.message();
        throw ExtensionError(ErrorKind::Refused,
                             "the module refused the settings (" + std::to_string(channels) +
                                 " channels, " + std::to_string(sample_rate) + " Hz): " + cause,
                             error.status(), error.code(), error.message());
    }
}

std::string too_short_text(const Module& module, const std::string& config_text, uint64_t frames,
                           uint32_t sample_rate) {
    const double needed = needed_seconds(module, config_text);
    char text[200];
    std::snprintf(text, sizeof text,
                  "too short: the module needs %.2f s of audio after the leading silence, the "
                  "input has %.2f s in all",
                  needed, sample_rate ? static_cast<double>(frames) / sample_rate : 0.0);
    return text;
}

}  // namespace

StreamGenerator::StreamGenerator(ModuleHandle module, uint32_t channels, uint32_t sample_rate,
                                 const std::string& config_text, uint32_t block_frames)
    : module_(std::move(module)),
      generator_(create(*module_, channels, sample_rate, config_text)),
      channels_(channels),
      sample_rate_(sample_rate),
      block_frames_(block_frames),
      config_text_(config_text) {
    const uint64_t block_bytes = uint64_t{block_frames} * channels * sizeof(int16_t);
    if (block_frames == 0 || block_bytes > std::numeric_limits<uint32_t>::max()) {
        throw ExtensionError(ErrorKind::Settings, "blocks of " + std::to_string(block_frames) +
                                                      " frames of " + std::to_string(channels) +
                                                      " channels cannot be fed");
    }
    pending_.reserve(block_frames_ * channels_);
}

bool StreamGenerator::feed_block(const int16_t* samples, size_t frames) {
    complete_ = generator_.feed(samples, static_cast<uint32_t>(frames * channels_ * 2));
    frames_fed_ += frames;
    return complete_;
}

bool StreamGenerator::feed(const int16_t* samples, size_t frames) {
    std::lock_guard<std::mutex> lock(mutex_);
    const size_t block_values = block_frames_ * channels_;
    size_t offset = 0;  // in frames
    // Complete the block that an earlier chunk began.
    if (!pending_.empty() && !complete_) {
        const size_t missing = block_frames_ - pending_.size() / channels_;
        const size_t taken = std::min(missing, frames);
        pending_.insert(pending_.end(), samples, samples + taken * channels_);
        offset = taken;
        if (pending_.size() == block_values) {
            feed_block(pending_.data(), block_frames_);
            pending_.clear();
        }
    }
    while (!complete_ && frames - offset >= block_frames_) {
        feed_block(samples + offset * channels_, block_frames_);
        offset += block_frames_;
    }
    if (!complete_ && offset < frames)
        pending_.insert(pending_.end(), samples + offset * channels_, samples + frames * channels_);
    return complete_;
}

bool StreamGenerator::complete() {
    std::lock_guard<std::mutex> lock(mutex_);
    return complete_;
}

std::string StreamGenerator::result() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!complete_ && !pending_.empty()) {
        feed_block(pending_.data(), pending_.size() / channels_);
        pending_.clear();
    }
    std::optional<std::string> document = generator_.result();
    if (!document) {
        throw ExtensionError(ErrorKind::TooShort,
                             too_short_text(*module_, config_text_, frames_fed_, sample_rate_),
                             STATUS_NOT_READY, STATUS_NOT_READY, {}, "too_short");
    }
    return std::move(*document);
}

void StreamGenerator::reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    generator_.reset();
    pending_.clear();
    frames_fed_ = 0;
    complete_ = false;
}

}  // namespace brivelstone::python
