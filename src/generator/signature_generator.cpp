// SPDX-License-Identifier: Apache-2.0
#include "generator/signature_generator.h"

#include "engine/engine_output.h"
#include "engine/fingerprint_engine.h"
#include "frontend/silence_detector.h"
#include "generator/config_keys.h"
#include "generator/result_document_writer.h"
#include "platform/memory.h"
#include "platform/reason_text.h"
#include "platform/tick_count.h"
#include "xml/xml_char_data.h"

namespace {

constexpr ReasonText kReasonPcmSampleSize =
    reason_text("PCM sample size must be ", kPcmBits8, " or ", kPcmBits16, " bits");
constexpr ReasonText kReasonSignalWidth =
    reason_text("MIN_SIGNAL_WIDTH below ", MIN_ONSET_SILENCE_WIDTH,
                " never finds the signal (a sample never deviates from its own mean), so "
                "skipping the initial silence would skip everything");
constexpr ReasonText kReasonEstimateSignalWidth =
    reason_text("MIN_SIGNAL_WIDTH below ", MIN_ONSET_SILENCE_WIDTH,
                " never finds the signal, so there is no start to estimate");
constexpr const char kReasonVersionText[] =
    "FP_VERSION holds what XML cannot carry (a control character other than tab, line feed "
    "and carriage return, U+FFFE, U+FFFF, or bytes that are not UTF-8)";
constexpr const char kReasonNullBlock[] = "audio block is null";
constexpr const char kReasonZeroBytes[] = "byte count is zero";
constexpr const char kReasonPartialFrame[] = "byte count is not a whole number of sample frames";
constexpr const char kReasonRawBlock[] =
    "Raw block is malformed or does not match this configuration's band count";
constexpr const char kReasonRawValue[] =
    "Raw block holds an energy or RMS value that is not a finite number at or above zero";
constexpr const char kReasonBlockRefused[] = "audio block refused";
constexpr const char kReasonEstimateRawInput[] =
    "a generator made for Raw input has no audio in which to estimate the signal start";

// Adds the milliseconds since `since` to COMP_TIME; returns the tick read.
uint32_t add_elapsed(SignatureGenerator* generator, uint32_t since) {
    const uint32_t now = tick_count_ms();
    generator->comp_ms += tick_elapsed_ms(since, now);  // wraps like the tick count
    return now;
}

// Whether the silence detector can be built but its window is too narrow to
// find any signal (a width of 0 builds no detector, and no generator).
bool signal_width_finds_nothing(const SigConfig* config) {
    return config->min_signal_width >= 1 &&
           static_cast<uint32_t>(config->min_signal_width) < MIN_ONSET_SILENCE_WIDTH;
}

// The identifier of the attached work order, or null.
const char* work_order_identifier(const SignatureGenerator* generator) {
    return generator->work_order != nullptr ? generator->work_order->id : nullptr;
}

}  // namespace

ResultCode generator_create(uint32_t channels, uint32_t sample_rate, uint32_t bits_per_sample,
                            const char* config_text, SignatureGenerator** generator_out,
                            const char** reason_out) {
    const char* reason = nullptr;
    set_reason(reason_out, nullptr);
    if (generator_out == nullptr) {
        return RESULT_BAD_ARGUMENT;
    }
    *generator_out = nullptr;
    auto* generator = mem_alloc_n<SignatureGenerator>(1);
    if (generator == nullptr) {
        set_reason(reason_out, kReasonOutOfStorage);
        return RESULT_NO_MEMORY;
    }
    *generator = SignatureGenerator{};
    generator->channels = channels;
    generator->sample_rate = sample_rate;
    generator->bits_per_sample = bits_per_sample;
    generator->start_tick = tick_count_ms();

    ResultCode code = RESULT_OK;
    generator->config = sig_config_create();
    if (generator->config == nullptr) {
        code = RESULT_NO_MEMORY;
        reason = kReasonOutOfStorage;
    }
    if (code == RESULT_OK) {
        code = apply_config_text(generator, generator->config, config_text, &reason);
    }
    // The version is written into every result document as it is.
    if (code == RESULT_OK && !xml_text_is_char_data(generator->fp_version)) {
        code = RESULT_BAD_ARGUMENT;
        reason = kReasonVersionText;
    }
    // The PCM conversion knows 8 and 16 bits only; any other size would take
    // every block and never use it. A size of 0 is the engine's to report.
    if (code == RESULT_OK && generator->input_format == INPUT_FORMAT_PCM && bits_per_sample != 0 &&
        bits_per_sample != kPcmBits8 && bits_per_sample != kPcmBits16) {
        code = RESULT_BAD_ARGUMENT;
        reason = kReasonPcmSampleSize.text;
    }
    // Every PCM block would stay initial silence for ever: the feed would
    // never complete, and a Raw or unlimited result would hold no frame.
    if (code == RESULT_OK && generator->input_format == INPUT_FORMAT_PCM &&
        generator->config->skip_initial_silence != 0 &&
        signal_width_finds_nothing(generator->config)) {
        code = RESULT_BAD_ARGUMENT;
        reason = kReasonSignalWidth.text;
    }
    if (code == RESULT_OK) {
        code = engine_create(channels, sample_rate, bits_per_sample, generator->config,
                             &generator->engine, &reason);
        if (code != RESULT_OK) {
            generator->engine = nullptr;
        }
    }
    add_elapsed(generator, generator->start_tick);

    if (code != RESULT_OK) {
        generator_destroy(generator);
        set_reason(reason_out, reason);
        return code;
    }
    *generator_out = generator;
    return RESULT_OK;
}

// Also the cleanup of a failed generator_create, so the engine may still be null here. The work
// order is detached first, while the record is valid, because detaching writes to the generator;
// the configuration goes after the engine that was created from it.
void generator_destroy(SignatureGenerator* generator) {
    if (generator == nullptr) {
        return;
    }
    work_order_link_detach(generator->work_order);
    generator_drop_result(generator);
    if (generator->engine != nullptr) {
        engine_destroy(generator->engine);
    }
    sig_config_destroy(generator->config);
    mem_free(generator->fp_version);
    mem_free(generator);
}

ResultCode generator_feed(SignatureGenerator* generator, const void* bytes, uint32_t byte_count) {
    if (generator == nullptr) {
        return RESULT_BAD_ARGUMENT;
    }
    // Tested before the engine is called, so no audio is added behind the gap a lost frame left.
    if (generator->frame_lost != 0) {
        return RESULT_NO_MEMORY;
    }
    const uint32_t start = tick_count_ms();
    const bool pcm = generator->input_format == INPUT_FORMAT_PCM;
    const ResultCode code = pcm ? engine_feed_pcm(generator->engine, bytes, byte_count)
                                : engine_feed_raw(generator->engine, bytes, byte_count);
    add_elapsed(generator, start);
    // Only the PCM feed loses a frame; a Raw block is taken whole or not at all.
    if (pcm && code == RESULT_NO_MEMORY) {
        generator->frame_lost = 1;
    }
    return code;
}

bool generator_frame_lost(const SignatureGenerator* generator) {
    return generator != nullptr && generator->frame_lost != 0;
}

const char* generator_block_refusal(const SignatureGenerator* generator, const void* bytes,
                                    uint32_t byte_count) {
    if (bytes == nullptr) {
        return kReasonNullBlock;
    }
    if (byte_count == 0) {
        return kReasonZeroBytes;
    }
    if (generator != nullptr && generator->input_format == INPUT_FORMAT_RAW) {
        return engine_raw_block_has_unusable_value(generator->engine, bytes, byte_count)
                   ? kReasonRawValue
                   : kReasonRawBlock;
    }
    if (generator != nullptr) {
        // The engine's frame size: the product in unsigned 32-bit arithmetic.
        const uint32_t frame_bytes = (generator->channels * generator->bits_per_sample) >> 3;
        if (frame_bytes != 0 && byte_count % frame_bytes != 0) {
            return kReasonPartialFrame;
        }
    }
    return kReasonBlockRefused;
}

ResultCode generator_is_complete(const SignatureGenerator* generator) {
    // Answered before the engine is asked, so an engine that counts itself complete cannot hide a
    // lost frame.
    if (generator_frame_lost(generator)) {
        return RESULT_NO_MEMORY;
    }
    return generator != nullptr && engine_is_complete(generator->engine) == 1 ? RESULT_COMPLETE
                                                                              : RESULT_NOT_READY;
}

ResultCode generator_reset(SignatureGenerator* generator) {
    if (generator == nullptr) {
        return RESULT_BAD_ARGUMENT;
    }
    const ResultCode code = engine_reset(generator->engine);
    // The flag and the cache are cleared whatever code the engine gave. comp_ms keeps growing over
    // the next audio, and a total_ms already set is kept.
    generator->frame_lost = 0;
    generator_drop_result(generator);
    return code;
}

ResultCode generator_estimate(SignatureGenerator* generator, const void* bytes, uint32_t byte_count,
                              uint32_t* offset_out) {
    if (generator == nullptr || generator->input_format == INPUT_FORMAT_RAW ||
        signal_width_finds_nothing(generator->config)) {
        return RESULT_BAD_ARGUMENT;
    }
    return engine_estimate_signal_start(generator->engine, bytes, byte_count, offset_out);
}

const char* generator_estimate_refusal(const SignatureGenerator* generator, const void* bytes,
                                       uint32_t byte_count) {
    if (generator != nullptr && generator->input_format == INPUT_FORMAT_RAW) {
        return kReasonEstimateRawInput;
    }
    if (generator != nullptr && signal_width_finds_nothing(generator->config)) {
        return kReasonEstimateSignalWidth.text;
    }
    return generator_block_refusal(generator, bytes, byte_count);
}

ResultCode generator_result(SignatureGenerator* generator, const char** text_out,
                            uint32_t* length_out) {
    if (generator == nullptr || text_out == nullptr || length_out == nullptr) {
        return RESULT_BAD_ARGUMENT;
    }
    // Checked ahead of the cache, so a text built before the loss is not handed out either.
    if (generator->frame_lost != 0) {
        *text_out = nullptr;
        *length_out = 0;
        return RESULT_NO_MEMORY;
    }
    // A cached text comes back with the timing figures it was built with; answering it adds
    // nothing to COMP_TIME.
    if (generator->result_text != nullptr) {
        *text_out = generator->result_text;
        *length_out = generator->result_length;
        return RESULT_OK;
    }
    const uint32_t t0 = tick_count_ms();
    *text_out = nullptr;
    *length_out = 0;

    const bool traditional = generator->output_format == OUTPUT_FORMAT_TRADITIONAL;
    uint32_t size = 0;
    ResultCode code = traditional ? engine_traditional_size(generator->engine, &size)
                                  : engine_raw_size(generator->engine, &size);
    // Leaves before any time is added, so a host that asks too early changes neither COMP_TIME nor
    // TOTAL_TIME.
    if (code != RESULT_OK) {
        return code;
    }
    uint8_t* block = mem_alloc_n<uint8_t>(size);
    uint32_t offset_ms = 0;
    uint32_t duration_ms = 0;
    if (block == nullptr) {
        code = RESULT_NO_MEMORY;
    } else {
        code =
            traditional
                ? engine_write_traditional(generator->engine, block, size, &offset_ms, &duration_ms)
                : engine_write_raw(generator->engine, block, size, &offset_ms, &duration_ms);
    }
    if (code == RESULT_NOT_READY && traditional && engine_is_complete(generator->engine) == 1) {
        // A complete engine refuses its Traditional block only when it cannot
        // get the storage to compute the values: that is out of storage, not
        // "feed more audio".
        code = RESULT_NO_MEMORY;
    }
    // The figures are settled before the document is built because the document contains them; the
    // time spent building the text is therefore not counted.
    const uint32_t t1 = add_elapsed(generator, t0);
    // Set once: with a start tick of 1000 and t1 at 1250 it becomes 250, and later writes keep
    // that value. An elapsed time of 0 ms still reads as not yet set, so the next write measures
    // again.
    if (generator->total_ms == 0) {
        generator->total_ms = tick_elapsed_ms(generator->start_tick, t1);
    }
    if (code == RESULT_OK) {
        if (generator_build_document(generator, block, size, offset_ms, duration_ms,
                                     work_order_identifier(generator))) {
            *text_out = generator->result_text;
            *length_out = generator->result_length;
        } else {
            // A failed build leaves the cache empty and the outputs at null and 0, as set above.
            code = RESULT_NO_MEMORY;
        }
    }
    mem_free(block);
    return code;
}

bool generator_build_document(SignatureGenerator* generator, const uint8_t* block, uint32_t n,
                              uint32_t offset_ms, uint32_t duration_ms, const char* identifier) {
    // Initialised by position, so the order must follow the fields of ResultDocumentFacts; two
    // swapped uint32_t values would compile without complaint.
    const ResultDocumentFacts facts{generator->output_format == OUTPUT_FORMAT_TRADITIONAL,
                                    generator->config,
                                    generator->fp_version,
                                    generator->comp_ms,
                                    generator->total_ms,
                                    generator->channels,
                                    generator->sample_rate,
                                    generator->bits_per_sample,
                                    offset_ms,
                                    duration_ms,
                                    identifier};
    uint32_t length = 0;
    char* text = build_result_document(&facts, block, n, &length);
    if (text == nullptr) {
        return false;
    }
    generator_drop_result(generator);
    generator->result_text = text;
    generator->result_length = length;
    return true;
}

void generator_drop_result(SignatureGenerator* generator) {
    if (generator == nullptr) {
        return;
    }
    mem_free(generator->result_text);
    // The null makes a second drop harmless and tells generator_result to build a new text.
    generator->result_text = nullptr;
    generator->result_length = 0;
}
