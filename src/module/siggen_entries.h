// SPDX-License-Identifier: Apache-2.0
// The signature-generator entries of the "siggen" table. Each checks its
// arguments, runs one generator operation, maps the internal result to an
// interface status and fills the host's ErrorReport (null allowed): status,
// internal code, and for every status other than 0, 1 and 2 a sentence
// naming the cause.
#pragma once

#include <cstdint>

#include "brivelstone/module_interface.h"

extern "C" {
int32_t BRV_CALL CreateGenerator(uint32_t channels, uint32_t sample_rate, uint32_t bits_per_sample,
                                 const char* config_text, void** generator_out,
                                 ErrorReport* report) noexcept;
int32_t BRV_CALL DestroyGenerator(void** generator, ErrorReport* report) noexcept;
int32_t BRV_CALL Feed(void* generator, const void* data, uint32_t byte_count,
                      ErrorReport* report) noexcept;
int32_t BRV_CALL GetResultSize(void* generator, uint32_t* size_out, ErrorReport* report) noexcept;
int32_t BRV_CALL GetResult(void* generator, char* buffer, uint32_t buffer_size,
                           ErrorReport* report) noexcept;
int32_t BRV_CALL Reset(void* generator, ErrorReport* report) noexcept;
int32_t BRV_CALL EstimateSignalStart(void* generator, const void* data, uint32_t byte_count,
                                     uint32_t* offset_out, ErrorReport* report) noexcept;
}
