// SPDX-License-Identifier: Apache-2.0
#include "stream_generator.h"

#include <cstdio>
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
                                 const std::string& config_text)
    : module_(std::move(module)),
      generator_(create(*module_, channels, sample_rate, config_text)),
      channels_(channels),
      sample_rate_(sample_rate),
      config_text_(config_text) {}

bool StreamGenerator::feed(const int16_t* samples, size_t frames) {
    std::lock_guard<std::mutex> lock(mutex_);
    frames_given_ += frames;
    complete_ = generator_.feed_all(samples, frames * channels_ * sizeof(int16_t));
    return complete_;
}

bool StreamGenerator::complete() {
    std::lock_guard<std::mutex> lock(mutex_);
    return complete_;
}

std::string StreamGenerator::result() {
    std::lock_guard<std::mutex> lock(mutex_);
    complete_ = generator_.finish_feeding();
    std::optional<std::string> document = generator_.result();
    if (!document) {
        throw ExtensionError(ErrorKind::TooShort,
                             too_short_text(*module_, config_text_, frames_given_, sample_rate_),
                             STATUS_NOT_READY, STATUS_NOT_READY, {}, "too_short");
    }
    return std::move(*document);
}

void StreamGenerator::reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    generator_.reset();
    frames_given_ = 0;
    complete_ = false;
}

}  // namespace brivelstone::python
