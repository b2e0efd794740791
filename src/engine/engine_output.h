// SPDX-License-Identifier: Apache-2.0
// The engine's output operations: the blocks of fingerprint_output.h for the
// whole engine, whose Raw block also carries the skipped samples.
#pragma once

#include <cstdint>

#include "platform/result_code.h"

struct FingerprintEngine;

// Engine level: the blocks with the two millisecond figures (the skipped
// initial silence, and the span of audio the stored frames cover).
ResultCode engine_traditional_size(const FingerprintEngine* engine, uint32_t* size_out);
ResultCode engine_write_traditional(FingerprintEngine* engine, uint8_t* destination,
                                    uint32_t destination_size, uint32_t* offset_ms,
                                    uint32_t* duration_ms);
ResultCode engine_raw_size(const FingerprintEngine* engine, uint32_t* size_out);
ResultCode engine_write_raw(FingerprintEngine* engine, uint8_t* destination,
                            uint32_t destination_size, uint32_t* offset_ms, uint32_t* duration_ms);
