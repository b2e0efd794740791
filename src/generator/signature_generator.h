// SPDX-License-Identifier: Apache-2.0
// One signature generator per audio stream: the declared audio format, the
// configuration read from the host's text, the engine, the timing figures and
// the cached result document.
#pragma once

#include <cstdint>

#include "engine/sig_config.h"
#include "generator/work_order_link.h"
#include "platform/result_code.h"

struct FingerprintEngine;

enum InputFormat : int32_t {
    INPUT_FORMAT_PCM = 0,  // interleaved integer PCM
    INPUT_FORMAT_RAW = 1,  // Raw blocks of frame results
};

enum OutputFormat : int32_t {
    OUTPUT_FORMAT_TRADITIONAL = 0,  // the 16-bit fingerprint values
    OUTPUT_FORMAT_RAW = 1,          // the per-frame band results
};

// Sample sizes the PCM input can convert; anything else is refused at creation.
inline constexpr uint32_t kPcmBits8 = 8;
inline constexpr uint32_t kPcmBits16 = 16;

struct SignatureGenerator {
    int32_t input_format;       // InputFormat
    int32_t output_format;      // OutputFormat
    char* fp_version;           // FP_VERSION text, owned; null when not configured
    SigConfig* config;          // owned
    FingerprintEngine* engine;  // owned
    char* result_text;          // cached result document, owned; null when none
    uint32_t result_length;     // length of result_text without its NUL
    uint32_t channels;          // as declared by the host
    uint32_t sample_rate;       // input rate in Hz, as declared by the host
    uint32_t bits_per_sample;   // as declared by the host
    WorkOrderLink* work_order;  // attached work order, not owned; null when none
    uint32_t start_tick;        // tick count when creation began
    uint32_t comp_ms;           // processing time so far (COMP_TIME)
    uint32_t total_ms;   // creation to the end of the first output write (TOTAL_TIME); 0 = not yet
    int32_t frame_lost;  // non-zero from a frame result lost for lack of storage until Reset
};

// Creates a generator for the declared audio format, applying the BV_CONFIG
// keys of `config_text` (null or empty: defaults; a text that does not parse
// is ignored). On success stores the generator in `generator_out` and returns
// RESULT_OK. Otherwise stores null, leaves nothing allocated and returns
// RESULT_BAD_ARGUMENT (a value the engine refuses, a PCM sample size other
// than 8 or 16 bits, or a MIN_SIGNAL_WIDTH of 1 where PCM input skips its
// initial silence) or RESULT_NO_MEMORY; `reason_out`, when given, then
// receives a static sentence naming the cause.
ResultCode generator_create(uint32_t channels, uint32_t sample_rate, uint32_t bits_per_sample,
                            const char* config_text, SignatureGenerator** generator_out,
                            const char** reason_out);

// Releases the cached text, the engine, the configuration and the version
// text, and unlinks an attached work order (which stays its owner's). Null is allowed.
void generator_destroy(SignatureGenerator* generator);

// Passes a block to the engine (PCM or Raw, by the input format); the time is
// added to COMP_TIME. RESULT_OK, RESULT_COMPLETE, RESULT_BAD_ARGUMENT or
// RESULT_NO_MEMORY. When a completed frame's result could not be stored the
// fingerprint lacks that frame for good: the generator then keeps answering
// RESULT_NO_MEMORY to feeds and result requests until it is reset (a Raw block
// refused for lack of storage changes nothing and may simply be fed again).
ResultCode generator_feed(SignatureGenerator* generator, const void* bytes, uint32_t byte_count);

// Whether a frame result was lost since creation or the last reset.
bool generator_frame_lost(const SignatureGenerator* generator);

// The sentence naming why a feed or estimate of this block was refused.
const char* generator_block_refusal(const SignatureGenerator* generator, const void* bytes,
                                    uint32_t byte_count);

// RESULT_COMPLETE when the engine holds every frame it needs, else
// RESULT_NOT_READY; RESULT_NO_MEMORY after a lost frame.
ResultCode generator_is_complete(const SignatureGenerator* generator);

// Restarts the engine, forgets a lost frame and drops the cached result;
// configuration, work order and timing figures stay. Returns the engine's
// code (RESULT_OK).
ResultCode generator_reset(SignatureGenerator* generator);

// The engine's byte offset of the signal start within the block.
// RESULT_BAD_ARGUMENT for a generator made for Raw input, which has no audio
// to look at, for a MIN_SIGNAL_WIDTH of 1, whose detector never finds a
// signal, and for the blocks the feed refuses.
ResultCode generator_estimate(SignatureGenerator* generator, const void* bytes, uint32_t byte_count,
                              uint32_t* offset_out);

// The sentence naming why an estimate of this block was refused.
const char* generator_estimate_refusal(const SignatureGenerator* generator, const void* bytes,
                                       uint32_t byte_count);

// The result document: the cached text, or a new one computed from the
// engine's output block and cached. RESULT_OK with the text (owned by the
// generator) and its length; RESULT_NOT_READY while the engine cannot write
// its block; RESULT_NO_MEMORY when the block or the document cannot be made
// (nothing is cached then, and the next request tries again), and after a
// lost frame until reset.
ResultCode generator_result(SignatureGenerator* generator, const char** text_out,
                            uint32_t* length_out);

// Builds the result document for the engine's `block` (n bytes, by the output
// format) with the generator's settings and figures and caches it, replacing
// an earlier one. Returns false, leaving any earlier text in place, when the
// document cannot be built (see build_result_document).
bool generator_build_document(SignatureGenerator* generator, const uint8_t* block, uint32_t n,
                              uint32_t offset_ms, uint32_t duration_ms, const char* identifier);

// Releases the cached result text.
void generator_drop_result(SignatureGenerator* generator);

inline constexpr const char kReasonFrameLost[] =
    "out of storage: a frame's result could not be stored, so no fingerprint of this audio can "
    "be given; Reset the generator and feed the audio again";
