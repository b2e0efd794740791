// SPDX-License-Identifier: Apache-2.0
#include "brivelstone/kit/fingerprint_job.h"

#include <brivelstone/host/generator.h>
#include <brivelstone/host/module.h>
#include <brivelstone/host/work_order.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <utility>
#include <vector>

namespace brivelstone::kit {
namespace {

// Runs one audio input through the module and reports either its result document or the reason
// there is none. fingerprint_input opens the source and sets up the generator, with an optional
// second one as silence probe; feed_source then gives both the same blocks until the generator is
// done, the silence limit is reached or the input ends. If no result came of it,
// explain_missing_result finds the words. Standard exceptions thrown on the way end up as an error
// kind and text in the JobOutcome.
std::string seconds(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f s", value);
    return text;
}

// Fills `block` with exactly `frames` sample frames, fewer only at the end
// of the input (decoders hand out pieces of their own sizes).
void fill_block(AudioSource& source, std::vector<uint8_t>& block, std::vector<uint8_t>& piece,
                size_t frames) {
    const size_t frame_bytes = source.frame_bytes();
    // Straight into the block: most sources hand out whole blocks, which
    // then need no copy.
    source.read(block, frames);
    if (block.empty())
        return;
    // Asks only for what is missing: with 4096 frames wanted and 1152 received, the next read is
    // for 2944. The division relies on sources handing out whole frames.
    while (block.size() < frames * frame_bytes) {
        source.read(piece, frames - block.size() / frame_bytes);
        if (piece.empty())
            return;
        block.insert(block.end(), piece.begin(), piece.end());
    }
}

// At most one of complete and gave_up is set; when neither is, the input ended first.
struct FeedResult {
    bool complete = false;
    bool signal_found = false;  // the silence probe has seen the signal begin
    bool gave_up = false;       // --max-seconds of leading silence read
};

FeedResult feed_source(AudioSource& source, Generator& generator, Generator* silence_probe,
                       const JobSettings& settings) {
    // Multiplied in 64 bits, since 100000 s at 48000 Hz is already more than 32 bits hold. A
    // result of 0 means no limit.
    const uint64_t max_frames =
        uint64_t{settings.max_silence_seconds} * source.format().sample_rate;
    std::vector<uint8_t> block;
    std::vector<uint8_t> piece;
    FeedResult result;
    for (;;) {
        fill_block(source, block, piece, settings.block_frames);
        if (block.empty())
            return result;  // end of input: a normal end
        // The cast loses nothing: fingerprint_input has refused block sizes that do not fit 32
        // bits.
        const auto bytes = static_cast<uint32_t>(block.size());
        if (silence_probe != nullptr && !result.signal_found) {
            result.signal_found = silence_probe->feed(block.data(), bytes);
            // Checked once per block, so reading may go past the limit by part of a block. Once
            // the signal has been found, neither the limit nor the probe plays a part any more.
            if (!result.signal_found && max_frames != 0 && source.frames_read() >= max_frames) {
                result.gave_up = true;
                return result;
            }
        }
        if (generator.feed(block.data(), bytes)) {
            result.complete = true;
            return result;
        }
    }
}

// Why there is no fingerprint although the input ended normally.
void explain_missing_result(JobOutcome& outcome, const FeedResult& fed, Generator* silence_probe,
                            const JobSettings& settings, uint64_t frames, uint32_t rate) {
    // Comes before the general explanation, which would call the whole file silent although only
    // its beginning was read.
    if (fed.gave_up) {
        outcome.error_kind = ErrorKind::NoSignal;
        outcome.error = "no signal found in the first " +
                        std::to_string(settings.max_silence_seconds) + " s (see --max-seconds)";
        return;
    }
    MissingResult missing = kit::explain_missing_result(
        frames, rate, silence_probe, fed.signal_found, settings.needed_seconds, "file");
    outcome.error_kind = missing.kind;
    outcome.error = std::move(missing.text);
}

std::string refusal_text(const GeneratorError& error, const AudioFormat& format) {
    const std::string cause = error.message().empty() ? error.what() : error.message();
    const std::string what = format.description + ", " + std::to_string(format.channels) +
                             " channels, " + std::to_string(format.sample_rate) + " Hz";
    // The settings passed the probe before the batch, so what fails here is
    // this input's format.
    return "the module cannot take this input (" + what + "): " + cause;
}

}  // namespace

// The order of the checks matters: an input without frames would otherwise be called silent, and a
// silent one too short. Only then is the length itself the reason.
MissingResult explain_missing_result(uint64_t frames, uint32_t rate, Generator* silence_probe,
                                     bool signal_found, double needed_seconds,
                                     const std::string& input) {
    const double total = static_cast<double>(frames) / rate;
    if (frames == 0)
        return {ErrorKind::TooShort, "too short: the " + input + " holds no audio"};
    if (silence_probe != nullptr && !signal_found)
        return {ErrorKind::NoSignal, "no signal: the " + input + " is silent"};
    // Negative means that the length of the leading silence is not known.
    double silence = -1;
    if (silence_probe != nullptr) {
        try {
            if (const std::optional<std::string> text = silence_probe->result())
                silence = std::min(total, parse_result_document(*text).offset_ms / 1000.0);
        } catch (const std::exception&) {
            // The plainer message below.
        }
    }
    // needed_seconds is 0 when the configuration gave no usable length; the message then names no
    // requirement.
    if (silence >= 0 && needed_seconds > 0) {
        return {ErrorKind::TooShort, "too short: the module needs " + seconds(needed_seconds) +
                                         " of audio after the leading silence, the " + input +
                                         " has " + seconds(total - silence) + " (after " +
                                         seconds(silence) + " of silence)"};
    }
    return {ErrorKind::TooShort, "too short: the " + input + " has " + seconds(total) +
                                     " of audio, not enough for a fingerprint"};
}

double needed_seconds(const ResultDocument& document) {
    auto number = [&](const char* key, double fallback) {
        const std::optional<std::string> value = document.config_value(key);
        // The fallback is for a missing key only. Text that is not a number reads as 0, which for
        // SAMPLE_RATE makes the whole result 0.
        return value ? std::strtod(value->c_str(), nullptr) : fallback;
    };
    const double log2_frame = number("LOG2_FRAME_SAMPLES", 15);
    const double hop = number("FRAME_SAMPLE_OFFSET", 11264);
    const double count = std::max(1.0, number("FRAME_COUNT", 12));
    const double offset = std::max(0.0, number("FRAME_OFFSET", 0));
    const double rate = number("SAMPLE_RATE", 11025);
    if (rate <= 0 || log2_frame < 0 || log2_frame > 62)
        return 0;
    // The last frame needed starts (count + offset - 1) hops in and lasts a frame.
    const double samples = (count + offset - 1) * hop + std::exp2(log2_frame);
    // With the fallback values: 11 hops of 11264 samples and a frame of 32768 make 156672 samples,
    // at 11025 Hz about 14.21 s.
    return samples / rate;
}

JobOutcome fingerprint_input(const Module& module, const std::string& path,
                             const JobSettings& settings) {
    JobOutcome outcome;
    try {
        auto source = open_audio_source(path, settings.raw_pcm);
        const AudioFormat& format = source->format();
        // Filled in before any decoding, so a job that fails later still tells what the input was.
        outcome.audio_format = format.description;
        outcome.file_frames = format.frames;
        outcome.file_rate = format.sample_rate;
        const uint64_t block_bytes = uint64_t{settings.block_frames} * source->frame_bytes();
        // The generator takes block sizes as 32-bit byte counts, so a larger block is refused
        // before anything is read.
        if (block_bytes > std::numeric_limits<uint32_t>::max()) {
            outcome.error_kind = ErrorKind::Refused;
            outcome.error = "blocks of " + std::to_string(settings.block_frames) +
                            " frames are too large for " + std::to_string(format.channels) +
                            " channels";
            return outcome;
        }
        std::optional<Generator> generator;
        std::optional<Generator> silence_probe;
        // A separate try, because a failure while setting up is put down to the input's format and
        // worded that way; GeneratorErrors from later steps reach the outer handler.
        try {
            generator.emplace(module, format.channels, format.sample_rate, format.bits_per_sample,
                              settings.config_text);
            if (!settings.silence_probe_config.empty()) {
                silence_probe.emplace(module, format.channels, format.sample_rate,
                                      format.bits_per_sample, settings.silence_probe_config);
            }
        } catch (const GeneratorError& error) {
            outcome.error_kind = ErrorKind::Refused;
            outcome.error = refusal_text(error, format);
            return outcome;
        }
        std::optional<WorkOrder> work_order;
        if (!settings.work_order_id.empty()) {
            // Set up before the first block is fed. Being declared after the generator it is built
            // on, it is also destroyed before it.
            work_order.emplace(module, *generator);
            work_order->set_id(settings.work_order_id);
        }
        Generator* probe = silence_probe ? &*silence_probe : nullptr;
        const FeedResult fed = feed_source(*source, *generator, probe, settings);
        // Asked however the feeding ended: whether there is a result decides the outcome, not
        // fed.complete.
        std::optional<std::string> text = generator->result();
        if (!text) {
            explain_missing_result(outcome, fed, probe, settings, source->frames_read(),
                                   format.sample_rate);
            return outcome;
        }
        // Parsed before the text is moved away in the next step.
        outcome.document = parse_result_document(*text);
        outcome.document_text = std::move(*text);
        // Set last, so that a document that cannot be parsed does not count as a success.
        outcome.ok = true;
    } catch (const AudioError& error) {
        outcome.error_kind = error.kind();
        outcome.error = error.what();
        outcome.system_error = error.system_error();
    } catch (const GeneratorError& error) {
        outcome.error_kind = ErrorKind::Refused;
        outcome.error = std::string("the module failed: ") + error.what();
    } catch (const WorkOrderError& error) {
        outcome.error_kind = ErrorKind::Refused;
        outcome.error = error.what();
    } catch (const std::exception& error) {
        outcome.error_kind = ErrorKind::DecodeFailed;
        outcome.error = error.what();
    }
    return outcome;
}

}  // namespace brivelstone::kit
