// SPDX-License-Identifier: Apache-2.0
#include "engine/fingerprint_engine.h"

#include <cmath>
#include <cstddef>
#include <cstring>

#include "engine/analysis_budget.h"
#include "frontend/resampler.h"
#include "frontend/silence_detector.h"
#include "platform/little_endian.h"
#include "platform/memory.h"
#include "platform/reason_text.h"

namespace {

// Drives audio from input bytes to frame results. engine_create checks the format and settings
// before it allocates anything, then builds the resampler, fingerprint state, silence detector and
// ring as one unit that release_parts frees together. engine_feed_pcm repeats
// engine_pipeline_step, which writes resampled samples straight into the ring, then trims leading
// silence and passes each full ring to the state. engine_feed_raw bypasses that chain and adds
// records to the state directly. The signal-start estimate runs the same resampler and detector as
// the feed, so the two share their history until engine_reset clears it.
constexpr ReasonText kReasonRates =
    reason_text("SAMPLE_RATE and the input rate must be positive and at most ",
                static_cast<uint32_t>(MAX_RESAMPLER_RATE), " Hz");
constexpr ReasonText kReasonSignalWidth =
    reason_text("MIN_SIGNAL_WIDTH must lie between 1 and ", MAX_SILENCE_WIDTH);
constexpr ReasonText kReasonChannels = reason_text("channel count is above ", ENGINE_MAX_CHANNELS);
constexpr ReasonText kReasonFrameBytes =
    reason_text("a sample frame must take between 1 and ", ENGINE_MAX_FRAME_BYTES, " bytes");

ResultCode refuse(const char** reason_out, ResultCode code, const char* reason) {
    set_reason(reason_out, reason);
    return code;
}

// The test subtracts from the maximum instead of adding first, so it cannot wrap itself: for a =
// 4294967290 and b = 10 the bound is 4294967285, a is above it, and the result stays at
// UINT32_MAX.
uint32_t saturating_add(uint32_t a, uint32_t b) {
    return a > UINT32_MAX - b ? UINT32_MAX : a + b;
}

// Why a part that the settings passed could still not be built: a setting
// that the part itself refuses, or else storage.
const char* build_failure_reason(const FingerprintEngine* engine, const SigConfig* config) {
    // A null pointer marks the part that failed. Several can be null at once, and the first match
    // below decides the text, so causes the caller can correct are tried before storage.
    if (engine->resampler == nullptr &&
        (!resampler_rate_is_usable(static_cast<float>(engine->sample_rate)) ||
         !resampler_rate_is_usable(config->analysis_rate))) {
        return kReasonRates.text;
    }
    if (engine->state == nullptr && config->log2_frame_samples == 0) {
        return kReasonLog2FrameSamples.text;
    }
    if (engine->silence_detector == nullptr &&
        (config->min_signal_width <= 0 ||
         static_cast<uint32_t>(config->min_signal_width) > MAX_SILENCE_WIDTH)) {
        return kReasonSignalWidth.text;
    }
    // Reached with a null resampler only when both rates passed the test above, so the text has to
    // leave the cause open.
    if (engine->resampler == nullptr) {
        return "the sample-rate converter cannot be built for these rates, or storage ran out";
    }
    return kReasonOutOfStorage;
}

// Also takes an engine whose build failed: engine_create calls it with at least one of the four
// pointers null, so these calls have to accept null. The engine goes last because the other
// pointers are read from it.
void release_parts(FingerprintEngine* engine) {
    resampler_destroy(engine->resampler);
    fingerprint_state_destroy(engine->state);
    silence_detector_destroy(engine->silence_detector);
    mem_free(engine->ring);
    mem_free(engine);
}

}  // namespace

ResultCode engine_create(uint32_t channels, uint32_t sample_rate, uint32_t bits_per_sample,
                         const SigConfig* config, FingerprintEngine** engine_out,
                         const char** reason_out) {
    // Cleared before the first check, so that every later refusal leaves the caller with null and
    // not an old pointer.
    if (engine_out != nullptr) {
        *engine_out = nullptr;
    }
    if (channels == 0) {
        return refuse(reason_out, RESULT_BAD_ARGUMENT, "channel count is zero");
    }
    if (sample_rate == 0) {
        return refuse(reason_out, RESULT_BAD_ARGUMENT, "sample rate is zero");
    }
    if (bits_per_sample == 0) {
        return refuse(reason_out, RESULT_BAD_ARGUMENT, "bits per sample is zero");
    }
    if (engine_out == nullptr) {
        return refuse(reason_out, RESULT_BAD_ARGUMENT, "no location for the engine");
    }
    if (config == nullptr) {
        return refuse(reason_out, RESULT_BAD_ARGUMENT, "the configuration is missing");
    }
    if (channels > ENGINE_MAX_CHANNELS) {
        return refuse(reason_out, RESULT_BAD_ARGUMENT, kReasonChannels.text);
    }
    // In 64-bit: the 32-bit product can wrap to a small or zero frame size.
    const uint64_t frame_bytes = uint64_t{channels} * bits_per_sample / 8;
    // The division by 8 rounds down: 2 channels of 16 bits give 4 bytes, while 1 channel of 4 bits
    // gives 0 and is refused. A zero here would later be the divisor in the whole-frame tests of
    // the feed and the estimate.
    if (frame_bytes == 0 || frame_bytes > ENGINE_MAX_FRAME_BYTES) {
        return refuse(reason_out, RESULT_BAD_ARGUMENT, kReasonFrameBytes.text);
    }
    const ResultCode settings = fingerprint_state_check_config(config, reason_out);
    if (settings != RESULT_OK) {
        return settings;
    }
    // A LOG2_FRAME_SAMPLES of 0 fails below, when the transform is built.
    if (config->log2_frame_samples > 0) {
        const int64_t frame_samples = int64_t{1} << config->log2_frame_samples;
        // The upper bound keeps the ring arithmetic valid: with a hop of at most N, frame_start
        // plus the hop stays below 2N, and the single subtraction in engine_feed_pcm brings it
        // back into the ring. A LOG2_FRAME_SAMPLES of 15 allows hops of 1 to 32768.
        if (config->frame_sample_offset < 1 || config->frame_sample_offset > frame_samples) {
            return refuse(reason_out, RESULT_BAD_ARGUMENT,
                          "FRAME_SAMPLE_OFFSET must lie between 1 and the frame length");
        }
    }

    const ResultCode budget = analysis_budget_check(config, channels, sample_rate, reason_out);
    if (budget != RESULT_OK) {
        return budget;
    }

    FingerprintEngine* engine = mem_alloc_n<FingerprintEngine>(1);
    if (engine == nullptr) {
        return refuse(reason_out, RESULT_NO_MEMORY, kReasonOutOfStorage);
    }
    std::memset(engine, 0, sizeof(*engine));
    engine->channels = channels;
    engine->sample_rate = sample_rate;
    engine->bits_per_sample = bits_per_sample;
    engine->frame_bytes = static_cast<uint32_t>(frame_bytes);
    engine->analysis_rate = config->analysis_rate;
    // The chain, in the order of the pipeline.
    engine->resampler = resampler_create(static_cast<float>(sample_rate), engine->analysis_rate);
    engine->state = fingerprint_state_create(config);
    engine->frame_count = static_cast<uint32_t>(config->frame_count);
    engine->skip_initial_silence = config->skip_initial_silence;
    engine->silence_detector = silence_detector_create(
        static_cast<uint32_t>(config->min_signal_width),
        static_cast<uint32_t>(config->min_signal_height), config->signal_clip_threshold);
    engine->frame_samples = uint32_t{1} << config->log2_frame_samples;
    engine->ring = mem_alloc_n<float>(engine->frame_samples);
    engine->frame_hop = static_cast<uint32_t>(config->frame_sample_offset);
    // Every part is attempted before any is tested, so one branch handles all failures. The reason
    // must be worked out before release_parts, since it reads the engine.
    if (engine->resampler == nullptr || engine->state == nullptr ||
        engine->silence_detector == nullptr || engine->ring == nullptr) {
        const char* reason = build_failure_reason(engine, config);
        release_parts(engine);
        return refuse(reason_out, RESULT_NO_MEMORY, reason);
    }
    // Creation has only stored skip_initial_silence; the reset copies it to skip_active, without
    // which the first feed would keep leading silence.
    engine_reset(engine);
    *engine_out = engine;
    return RESULT_OK;
}

ResultCode engine_destroy(FingerprintEngine* engine) {
    if (engine == nullptr) {
        return RESULT_BAD_ARGUMENT;
    }
    release_parts(engine);
    return RESULT_OK;
}

ResultCode engine_reset(FingerprintEngine* engine) {
    if (engine == nullptr) {
        return RESULT_OK;
    }
    resampler_reset(engine->resampler);
    fingerprint_state_reset(engine->state);
    silence_detector_reset(engine->silence_detector);
    engine->skip_active = engine->skip_initial_silence;
    // A frame_start of 0 makes the feed wait until the ring is filled to its end, so the first
    // frame after a reset needs N new samples, not just one hop.
    engine->frame_start = 0;
    engine->write_pos = 0;
    engine->skipped_samples = 0;
    // The ring is not cleared: no sample is read before it is written again.
    return RESULT_OK;
}

void engine_pipeline_step(FingerprintEngine* engine, const uint8_t* bytes, uint32_t byte_count,
                          float* destination, uint32_t capacity, uint32_t* bytes_taken,
                          uint32_t* made) {
    // Converts no more input than the resampler asks for to fill `capacity`. The product is 64-bit
    // because a sample frame can take 2^20 bytes, so 4096 of them already exceed 32 bits.
    const uint64_t wanted =
        uint64_t{resampler_input_frames_for(engine->resampler, capacity)} * engine->frame_bytes;
    const uint32_t limit = wanted < byte_count ? static_cast<uint32_t>(wanted) : byte_count;
    uint32_t taken = 0;
    uint32_t produced = 0;
    uint32_t converted = 0;
    while (converted < limit) {
        const uint32_t frames =
            convert_chunk(engine->channels, engine->bits_per_sample, bytes + converted,
                          limit - converted, engine->convert_buffer);
        // Sample sizes without a conversion end here with nothing taken and nothing made, which
        // the feed treats as its end.
        if (frames == 0) {
            break;
        }
        // The whole chunk counts as converted; what the resampler leaves is
        // not in `taken`, so the caller offers it again.
        converted += frames * engine->frame_bytes;
        uint32_t used = 0;
        do {
            uint32_t consumed = 0;
            uint32_t outputs = 0;
            resampler_process(engine->resampler, engine->convert_buffer + used, frames - used,
                              destination + produced, capacity - produced, &consumed, &outputs);
            // Without this exit a resampler that can neither read nor write more, for instance
            // with the destination full, would keep the loop running, as `used` would never reach
            // `frames`.
            if (consumed == 0 && outputs == 0) {
                break;
            }
            taken += consumed * engine->frame_bytes;
            used += consumed;
            produced += outputs;
        } while (used < frames);
    }
    *bytes_taken = taken;
    *made = produced;
}

ResultCode engine_feed_pcm(FingerprintEngine* engine, const void* bytes, uint32_t byte_count) {
    if (engine == nullptr || bytes == nullptr || byte_count == 0 ||
        byte_count % engine->frame_bytes != 0) {
        return RESULT_BAD_ARGUMENT;
    }
    // Tested before any input is converted, so a finished fingerprint leaves the ring and the
    // resampler as they were.
    if (fingerprint_state_is_complete(engine->state)) {
        return RESULT_COMPLETE;
    }
    const uint8_t* input = static_cast<const uint8_t*>(bytes);
    const uint32_t n = engine->frame_samples;
    uint32_t consumed = 0;
    while (consumed < byte_count) {
        // Never past the ring's end nor past the start of the frame being collected.
        const uint32_t room = engine->frame_start > engine->write_pos
                                  ? engine->frame_start - engine->write_pos
                                  : n - engine->write_pos;
        float* destination = engine->ring + engine->write_pos;
        uint32_t taken = 0;
        uint32_t made = 0;
        engine_pipeline_step(engine, input + consumed, byte_count - consumed, destination, room,
                             &taken, &made);
        // A step can make samples from the resampler's history alone; only a
        // step that neither takes nor makes anything ends the feed.
        if (taken == 0 && made == 0) {
            return RESULT_OK;
        }
        consumed += taken;
        if (engine->skip_active != 0) {
            // If the whole step is silent, `made` becomes 0, write_pos stays put and the next step
            // overwrites the same samples. Otherwise the signal has begun: of 100 samples with 30
            // silent, the last 70 slide down to `destination`, so the first frame starts with
            // retained audio. The two ranges can overlap, hence memmove.
            const uint32_t silent =
                silence_detector_process(engine->silence_detector, destination, made);
            engine->skipped_samples = saturating_add(engine->skipped_samples, silent);
            made -= silent;
            if (made != 0) {
                engine->skip_active = 0;
                if (silent > 0) {
                    std::memmove(destination, destination + silent, sizeof(float) * made);
                }
                silence_detector_reset(engine->silence_detector);
            }
        }
        engine->write_pos += made;
        // After the first frame only one hop of samples is new. With N = 8 and a hop of 6,
        // frame_start becomes 6 and the next frame is complete when write_pos reaches 6;
        // frame_start then moves to 12 - 8 = 4, and write_pos runs through the ring's end up to 4.
        const bool complete = engine->frame_start != 0 ? engine->write_pos == engine->frame_start
                                                       : engine->write_pos == n;
        // Wrapped only after `complete` is known, because a frame that starts at 0 is recognised
        // by write_pos being N.
        if (engine->write_pos == n) {
            engine->write_pos = 0;
        }
        if (complete) {
            // The frame's N samples, oldest first, as two spans of the ring.
            const uint32_t start = engine->frame_start;
            // With N = 8 and frame_start 2 the spans are the 6 samples from index 2 and then the 2
            // from index 0; with frame_start 0 the second span is empty.
            const bool stored = fingerprint_state_analyse_frame(engine->state, engine->ring + start,
                                                                n - start, engine->ring, start);
            engine->frame_start += engine->frame_hop;
            if (engine->frame_start >= n) {
                engine->frame_start -= n;
            }
            if (!stored) {
                // The frame's result is lost; going on would fingerprint other audio.
                return RESULT_NO_MEMORY;
            }
            if (fingerprint_state_is_complete(engine->state)) {
                return RESULT_COMPLETE;
            }
        }
    }
    // A partly collected frame stays in the ring, and the next call continues it.
    return RESULT_OK;
}

ResultCode engine_feed_raw(FingerprintEngine* engine, const void* bytes, uint32_t byte_count) {
    // A block of just the header is refused too, so state_bytes is at least 1 and the subtraction
    // cannot wrap.
    if (engine == nullptr || bytes == nullptr || byte_count <= ENGINE_RAW_HEADER_BYTES) {
        return RESULT_BAD_ARGUMENT;
    }
    const uint8_t* block = static_cast<const uint8_t*>(bytes);
    const uint8_t* state_block = block + ENGINE_RAW_HEADER_BYTES;
    const uint32_t state_bytes = byte_count - ENGINE_RAW_HEADER_BYTES;
    // The whole block is checked before anything changes.
    if (get_le32(block) != RAW_BLOCK_VERSION ||
        !fingerprint_state_raw_is_valid(engine->state, state_block, state_bytes)) {
        return RESULT_BAD_ARGUMENT;
    }
    // The first block that carries a non-zero count sets it.
    const bool takes_skip_count = engine->write_pos == 0 && engine->skipped_samples == 0;
    if (fingerprint_state_add_raw(engine->state, state_block, state_bytes) == 0) {
        return RESULT_NO_MEMORY;  // the block is valid, so only storage can have failed
    }
    // Applied only after the records were added, so a storage failure leaves the count unchanged.
    if (takes_skip_count) {
        engine->skipped_samples = get_le32(block + 4);
    }
    return fingerprint_state_is_complete(engine->state) ? RESULT_COMPLETE : RESULT_OK;
}

bool engine_raw_block_has_unusable_value(const FingerprintEngine* engine, const void* bytes,
                                         uint32_t byte_count) {
    if (engine == nullptr || bytes == nullptr || byte_count <= ENGINE_RAW_HEADER_BYTES) {
        return false;
    }
    const uint8_t* block = static_cast<const uint8_t*>(bytes);
    const uint8_t* state_block = block + ENGINE_RAW_HEADER_BYTES;
    const uint32_t state_bytes = byte_count - ENGINE_RAW_HEADER_BYTES;
    // The order matters: the value check is not given the engine, and it runs only on a block
    // whose version and layout have already passed.
    return get_le32(block) == RAW_BLOCK_VERSION &&
           fingerprint_state_raw_layout_is_valid(engine->state, state_block, state_bytes) &&
           !fingerprint_state_raw_values_are_valid(state_block, state_bytes);
}

int32_t engine_is_complete(const FingerprintEngine* engine) {
    if (engine == nullptr) {
        return 0;
    }
    if (fingerprint_state_is_complete(engine->state)) {
        return 1;
    }
    // With no frame limit one stored frame is enough to report completion. The feeds ask only the
    // state, so this answer alone does not stop them from taking more input.
    return engine->frame_count == 0 && fingerprint_state_frame_count(engine->state) >= 1 ? 1 : 0;
}

ResultCode engine_estimate_signal_start(FingerprintEngine* engine, const void* bytes,
                                        uint32_t byte_count, uint32_t* offset_out) {
    if (engine == nullptr || bytes == nullptr || byte_count == 0 ||
        byte_count % engine->frame_bytes != 0 || offset_out == nullptr) {
        return RESULT_BAD_ARGUMENT;
    }
    const uint8_t* input = static_cast<const uint8_t*>(bytes);
    float probe[ENGINE_PROBE_SAMPLES];
    uint32_t silent = 0;
    uint32_t consumed = 0;
    for (;;) {
        uint32_t taken = 0;
        uint32_t made = 0;
        // The loop goes on only while whole steps are quiet, so `silent` is both the count so far
        // and the next free place in `probe`. The ring, write_pos and skipped_samples are not
        // touched, but the resampler and detector move on and are not reset here.
        engine_pipeline_step(engine, input + consumed, byte_count - consumed, probe + silent,
                             ENGINE_PROBE_SAMPLES - silent, &taken, &made);
        consumed += taken;
        const uint32_t quiet =
            silence_detector_process(engine->silence_detector, probe + silent, made);
        silent += quiet;
        // As in the feed, a step that makes samples without taking input
        // does not end the probe.
        if (quiet < made || (taken == 0 && made == 0) || consumed >= byte_count) {
            break;
        }
    }
    // Turns the count of silent analysis-rate samples back into input bytes: if they correspond to
    // 4096 input frames of 4 bytes, the offset is 16384. Large sample frames can pass 32 bits, so
    // the result is held at UINT32_MAX.
    const uint64_t offset =
        uint64_t{resampler_input_frames_for(engine->resampler, silent)} * engine->frame_bytes;
    *offset_out = offset > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(offset);
    return RESULT_OK;
}
