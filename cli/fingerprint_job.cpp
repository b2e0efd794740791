// SPDX-License-Identifier: Apache-2.0
#include "fingerprint_job.h"

#include <brivelstone/host/generator.h>
#include <brivelstone/host/module.h>
#include <brivelstone/host/work_order.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <vector>

#include "config_text.h"

namespace brivelstone::cli {
namespace {

// Decodes one input, feeds it to a generator in blocks of a fixed size and folds the result, or
// the reason there is none, into a JobOutcome. fingerprint_input drives the pass: open the source,
// create the generator, attach the work order, feed, fetch the result. When the input ends without
// a result, too_short_message opens the same input again for a second pass, and needed_seconds
// turns the settings echoed there into a duration. Both passes share the caller's settings and,
// for standard input, the same bytes held in memory. Standard exceptions end here as text in the
// outcome.
std::string seconds(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f s", value);
    return text;
}

// Standard input cannot be read from its start twice, so both passes take it from memory; a named
// path gets null.
std::shared_ptr<const std::string> memory_for(
    const std::string& path, const std::shared_ptr<const std::string>& stdin_data) {
    return path == "-" ? stdin_data : nullptr;
}

// Feeds the whole source (or until complete) to `generator`; true when complete.
bool feed_source(AudioSource& source, Generator& generator, uint32_t block_frames) {
    // Kept outside the loop so that one buffer serves all the reads.
    std::vector<uint8_t> block;
    for (;;) {
        source.read(block, block_frames);
        // An empty block is the only sign of the end. Neither caller looks at the returned flag;
        // they ask the generator for its result.
        if (block.empty())
            return false;  // end of input: a normal end
        // Feed counts bytes, not frames: 4096 frames of 16-bit stereo are 16384. The cast relies
        // on fingerprint_input having refused larger blocks than 32 bits can count.
        if (generator.feed(block.data(), static_cast<uint32_t>(block.size())))
            return true;
    }
}

// The "too short" cause. The module says only that it has not heard enough;
// a second pass with the Raw output format, which can be written at any time,
// tells how much leading silence it dropped and echoes the settings that fix
// how much audio it needs.
std::string too_short_message(const Module& module, const std::string& path,
                              const JobSettings& settings,
                              const std::shared_ptr<const std::string>& stdin_data,
                              uint64_t frames_read, uint32_t sample_rate) {
    // Leading silence is still included here: 441000 frames at 44100 Hz are 10 s.
    const double total = static_cast<double>(frames_read) / sample_rate;
    try {
        auto source = AudioSource::open(path, settings.raw_pcm, memory_for(path, stdin_data));
        const AudioFormat& format = source->format();
        // Same audio format and block size as the first pass, since the block size can move the
        // detected start.
        Generator probe(module, format.channels, format.sample_rate, format.bits_per_sample,
                        config_text_with_raw_output(settings.config_text));
        feed_source(*source, probe, settings.block_frames);
        const std::optional<std::string> text = probe.result();
        if (text) {
            const ResultDocument raw = parse_result_document(*text);
            // Capped at the whole length, so that the audio left over cannot come out negative: an
            // offset of 2500 ms in a 10 s file leaves 7.5 s.
            const double silence = std::min(total, raw.offset_ms / 1000.0);
            return "too short: the module needs " + seconds(needed_seconds(raw)) +
                   " of audio after the leading silence, the file has " + seconds(total - silence) +
                   " (after " + seconds(silence) + " of silence)";
        }
    } catch (const std::exception&) {
        // Fall through to the plainer message below.
    }
    // Reached when the second pass threw or gave no result either; the length named here includes
    // any leading silence.
    return "too short: the file has " + seconds(total) +
           " of audio, not enough for a fingerprint (the module needs about 14.2 s after the "
           "leading silence with its default settings)";
}

}  // namespace

// With the fallback values: 11 hops of 11264 plus one frame of 32768 make 156672 samples, which at
// 11025 Hz are about 14.21 s.
double needed_seconds(const ResultDocument& document) {
    auto number = [&](const char* key, double fallback) {
        const std::optional<std::string> value = document.config_value(key);
        // Text that is no number becomes 0 instead of an exception; for the rate, the check below
        // then catches it.
        return value ? std::strtod(value->c_str(), nullptr) : fallback;
    };
    const double log2_frame = number("LOG2_FRAME_SAMPLES", 15);
    const double hop = number("FRAME_SAMPLE_OFFSET", 11264);
    const double count = std::max(1.0, number("FRAME_COUNT", 12));
    const double offset = std::max(0.0, number("FRAME_OFFSET", 0));
    const double rate = number("SAMPLE_RATE", 11025);
    // Keeps the division and the power of two within range; 0 stands for a length that cannot be
    // worked out.
    if (rate <= 0 || log2_frame < 0 || log2_frame > 62)
        return 0;
    // The last frame needed starts (count + offset - 1) hops in and lasts a frame.
    const double samples = (count + offset - 1) * hop + std::exp2(log2_frame);
    return samples / rate;
}

JobOutcome fingerprint_input(const Module& module, const std::string& path,
                             const JobSettings& settings,
                             std::shared_ptr<const std::string> stdin_data) {
    JobOutcome outcome;
    try {
        auto source = AudioSource::open(path, settings.raw_pcm, memory_for(path, stdin_data));
        const AudioFormat& format = source->format();
        outcome.audio_format = format.description;
        // Multiplied in 64 bits, so that the product cannot wrap before it is compared with the
        // 32-bit limit.
        const uint64_t block_bytes = uint64_t{settings.block_frames} * source->frame_bytes();
        if (block_bytes > std::numeric_limits<uint32_t>::max()) {
            outcome.error = "blocks of " + std::to_string(settings.block_frames) +
                            " frames are too large for " + std::to_string(format.channels) +
                            " channels";
            return outcome;
        }
        // Created in its own try block, so that a refusal of the settings reads differently from a
        // failure while feeding.
        std::optional<Generator> created;
        try {
            created.emplace(module, format.channels, format.sample_rate, format.bits_per_sample,
                            settings.config_text);
        } catch (const GeneratorError& error) {
            const std::string cause = error.message().empty() ? error.what() : error.message();
            outcome.error = error.status() == STATUS_NO_MEMORY
                                ? "the module ran out of storage: " + cause
                                : "the module refused the settings (" + format.description + ", " +
                                      std::to_string(format.channels) + " channels, " +
                                      std::to_string(format.sample_rate) + " Hz): " + cause;
            return outcome;
        }
        Generator& generator = *created;
        // Declared after the generator it is made with, so it is destroyed first; its id is set
        // before the first block is fed.
        std::optional<WorkOrder> work_order;
        if (!settings.work_order_id.empty()) {
            work_order.emplace(module, generator);
            work_order->set_id(settings.work_order_id);
        }
        feed_source(*source, generator, settings.block_frames);
        std::optional<std::string> text = generator.result();
        if (!text) {
            outcome.error = too_short_message(module, path, settings, stdin_data,
                                              source->frames_read(), format.sample_rate);
            return outcome;
        }
        // Parsed before the text is moved away, and ok is set last: if parsing throws, the outcome
        // stays a failure.
        outcome.document = parse_result_document(*text);
        outcome.document_text = std::move(*text);
        outcome.ok = true;
    } catch (const AudioError& error) {
        outcome.error = error.what();
    } catch (const GeneratorError& error) {
        outcome.error = std::string("the module failed: ") + error.what();
    } catch (const std::exception& error) {
        outcome.error = error.what();
    }
    return outcome;
}

}  // namespace brivelstone::cli
