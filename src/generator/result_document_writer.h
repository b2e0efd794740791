// SPDX-License-Identifier: Apache-2.0
// The FINGERPRINT result document built around the engine's output block.
#pragma once

#include <cstdint>

#include "generator/signature_generator.h"

// The ALG attribute of every document, and its VERSION when no FP_VERSION is
// configured; the module's text entries answer the same texts.
inline constexpr const char kDocumentAlgorithm[] = "Brivelstone";
inline constexpr const char kDocumentDefaultVersion[] = "1.1";

// Builds the document for `block` (n bytes: the Traditional or the Raw block,
// by the generator's output format), the offset and duration figures and the
// work-order identifier (null or empty: no WORKORDER_ID), writes it as text
// and stores it as the generator's result_text, replacing an earlier one.
// Returns false, leaving any earlier text in place, when the document cannot
// be built or written (no storage, or a Raw block of 0 bytes).
bool build_result_document(SignatureGenerator* generator, const uint8_t* block, uint32_t n,
                           uint32_t offset_ms, uint32_t duration_ms, const char* identifier);
