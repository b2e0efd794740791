// SPDX-License-Identifier: Apache-2.0
#include "engine/sig_config.h"

#include <cstring>

#include "platform/memory.h"

namespace {

// A new array holding `count` values, or null for an empty list or when
// storage runs out.
float* copy_values(const float* values, uint32_t count) {
    // A null result covers both an empty list and failed storage, so callers must look at the
    // count to tell the two apart.
    if (values == nullptr || count == 0) {
        return nullptr;
    }
    float* copy = mem_alloc_n<float>(count);
    if (copy != nullptr) {
        std::memcpy(copy, values, sizeof(float) * count);
    }
    return copy;
}

}  // namespace

SigConfig* sig_config_create() {
    auto* config = mem_alloc_n<SigConfig>(1);
    if (config == nullptr) {
        return nullptr;
    }
    *config = SigConfig{kDefaultSkipInitialSilence, kDefaultMinSignalWidth,
                        kDefaultMinSignalHeight,    kDefaultSignalClipThreshold,
                        kDefaultHistEqBinCount,     kDefaultAnalysisRate,
                        kDefaultLog2FrameSamples,   kDefaultFrameSampleOffset,
                        kDefaultBandValueCount,     nullptr,
                        kDefaultFrameCount,         kDefaultFrameOffset,
                        kDefaultTradScalingFactor};
    config->band_list = copy_values(kDefaultBandList, kDefaultBandValueCount);
    // The default list has 30 values, so null here can only mean that storage ran out; the record
    // then owns no list and is released alone.
    if (config->band_list == nullptr) {
        mem_free(config);
        return nullptr;
    }
    return config;
}

void sig_config_destroy(SigConfig* config) {
    if (config == nullptr) {
        return;
    }
    // The list pointer is read from the record, so the record must go last.
    mem_free(config->band_list);
    mem_free(config);
}

bool sig_config_copy_bands(const SigConfig* config, float** values_out, uint32_t* count_out) {
    // This failure leaves both outputs unwritten.
    if (config == nullptr || values_out == nullptr || count_out == nullptr) {
        return false;
    }
    *count_out = config->band_value_count;
    *values_out = copy_values(config->band_list, config->band_value_count);
    // A null copy is a failure only for a non-zero count: 30 gives false, 0 gives true.
    return *values_out != nullptr || config->band_value_count == 0;
}

bool sig_config_set_bands(SigConfig* config, const float* values, uint32_t count) {
    if (config == nullptr) {
        return false;
    }
    float* copy = copy_values(values, count);
    // Null `values` with a count of 5 still succeeds and clears the list.
    const bool ok = copy != nullptr || values == nullptr || count == 0;
    mem_free(config->band_list);
    config->band_list = copy;
    // The count follows the copy, not the argument, so a null list is never left with a non-zero
    // count, which sig_config_copy_bands would report as failure.
    config->band_value_count = copy != nullptr ? count : 0;
    return ok;
}
