// SPDX-License-Identifier: Apache-2.0
// The FINGERPRINT result document built around the engine's output block.
#pragma once

#include <cstdint>

#include "engine/sig_config.h"

// The ALG attribute of every document, and its VERSION when no FP_VERSION is
// configured; the module's text entries answer the same texts.
inline constexpr const char kDocumentAlgorithm[] = "Brivelstone";
inline constexpr const char kDocumentDefaultVersion[] = "1.1";

// What a document says besides the block: the settings and figures of the
// generator it comes from.
struct ResultDocumentFacts {
    bool traditional;         // the block is the Traditional block, else the Raw block
    const SigConfig* config;  // the settings reproduced as BV_CONFIG
    const char* fp_version;   // VERSION; null: kDocumentDefaultVersion
    uint32_t comp_ms;         // COMP_TIME
    uint32_t total_ms;        // TOTAL_TIME
    uint32_t channels;        // the declared audio format
    uint32_t sample_rate;
    uint32_t bits_per_sample;
    uint32_t offset_ms;      // the skipped initial silence
    uint32_t duration_ms;    // the audio the frames cover
    const char* identifier;  // WORKORDER_ID; null or empty: none
};

// Builds the document for `block` (n bytes) and `facts` and writes it as text:
// returns the text (from mem_alloc, the caller releases it with mem_free) and
// stores its length without the NUL in `length_out`. Returns null when the
// document cannot be built or written (no storage, a Raw block of 0 bytes, or
// a text whose size would not fit 32 bits).
char* build_result_document(const ResultDocumentFacts* facts, const uint8_t* block, uint32_t n,
                            uint32_t* length_out);
