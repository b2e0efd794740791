// SPDX-License-Identifier: Apache-2.0
#include "stream_generator.h"

#include <algorithm>
#include <cstdio>
#include <optional>

#include "brivelstone/kit/fingerprint_job.h"
#include "error_translation.h"
#include "file_fingerprint.h"

namespace brivelstone::python {
namespace {

// Runs one fingerprint generator, with an optional silence probe beside it, and turns refused
// settings and missing results into ExtensionErrors that give a cause. The constructor builds the
// main generator through create and then tries for the probe; feed hands the same samples to both
// until the probe reports a signal. try_result flushes pending audio before it reads the document,
// and result falls back on an error built from the frame count and the probe. One mutex guards
// this state, and missing_result_error expects its caller to hold it.
Generator create(const Module& module, uint32_t channels, uint32_t sample_rate,
                 const std::string& config_text) {
    try {
        return Generator(module, channels, sample_rate, 16, config_text);
    } catch (const GeneratorError& error) {
        // Running out of memory says nothing about the settings, so it passes on unchanged instead
        // of becoming a refusal.
        if (error.status() == STATUS_NO_MEMORY)
            throw;
        const std::string cause = error.message().empty() ? error.what() : error.message();
        throw ExtensionError(ErrorKind::Refused,
                             "the module refused the settings (" + std::to_string(channels) +
                                 " channels, " + std::to_string(sample_rate) + " Hz): " + cause,
                             error.status(), error.code(), error.message());
    }
}

}  // namespace

// Worded as the program words a file that gave no fingerprint.
ExtensionError StreamGenerator::missing_result_error() {
    const kit::MissingResult missing = kit::explain_missing_result(
        frames_given_, sample_rate_, silence_probe_ ? &*silence_probe_ : nullptr, signal_found_,
        needed_seconds_, "input");
    return ExtensionError(class_of(missing.kind), missing.text, STATUS_NOT_READY, STATUS_NOT_READY,
                          {}, kit::error_kind_name(missing.kind));
}

StreamGenerator::StreamGenerator(ModuleHandle module, uint32_t channels, uint32_t sample_rate,
                                 const std::string& config_text, bool explain_failure)
    : module_(std::move(module)),
      generator_(create(*module_, channels, sample_rate, config_text)),
      channels_(channels),
      sample_rate_(sample_rate) {
    if (!explain_failure)
        return;
    kit::ProbedSettings probed;
    try {
        probed = probed_settings(module_, config_text);
    } catch (const ExtensionError&) {
        return;  // refused in the probe's format only: this one works, the messages say less
    }
    needed_seconds_ = probed.needed_seconds;
    if (!probed.silence_probe_config.empty()) {
        try {
            silence_probe_.emplace(*module_, channels, sample_rate, 16,
                                   probed.silence_probe_config);
        } catch (const GeneratorError&) {
            // No probe for this format: the messages say less.
        }
    }
}

bool StreamGenerator::feed(const int16_t* samples, size_t frames) {
    std::lock_guard<std::mutex> lock(mutex_);
    frames_given_ += frames;
    const size_t bytes = frames * channels_ * sizeof(int16_t);
    // Once true, signal_found_ holds until reset, and the probe gets no further audio.
    if (silence_probe_ && !signal_found_)
        signal_found_ = silence_probe_->feed_all(samples, bytes);
    complete_ = generator_.feed_all(samples, bytes);
    return complete_;
}

bool StreamGenerator::complete() {
    std::lock_guard<std::mutex> lock(mutex_);
    return complete_;
}

std::optional<std::string> StreamGenerator::try_result() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Finishing comes before result() so that a last block shorter than the fixed size still
    // counts. The probe is finished too, or a signal that begins in its own last block would be
    // missed.
    complete_ = generator_.finish_feeding();
    if (silence_probe_ && !signal_found_)
        signal_found_ = silence_probe_->finish_feeding();
    return generator_.result();
}

std::string StreamGenerator::result() {
    std::optional<std::string> document = try_result();
    if (!document) {
        // Locked only now because try_result takes the same mutex itself, and a std::mutex cannot
        // be locked twice by one thread.
        std::lock_guard<std::mutex> lock(mutex_);
        throw missing_result_error();
    }
    return std::move(*document);
}

void StreamGenerator::reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    generator_.reset();
    if (silence_probe_)
        silence_probe_->reset();
    // needed_seconds_ is left alone, since it follows from the settings and not from the audio
    // fed.
    signal_found_ = false;
    frames_given_ = 0;
    complete_ = false;
}

}  // namespace brivelstone::python
