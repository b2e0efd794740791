// SPDX-License-Identifier: Apache-2.0
#include "engine/fast_dct_factors.h"

namespace {

struct PresetTables {
    float factors[FAST_DCT_PRESET_SIZE];
    double wide_factors[FAST_DCT_PRESET_SIZE];
};

constexpr PresetTables build_preset_tables() {
    PresetTables tables{};
    for (uint32_t i = 1; i < FAST_DCT_PRESET_SIZE; ++i) {
        tables.factors[i] = fast_dct_factor(i, FAST_DCT_PRESET_LOG2_SIZE);
        tables.wide_factors[i] = static_cast<double>(tables.factors[i]);
    }
    return tables;
}

// Evaluated by the compiler (constexpr): read-only data of the library, with
// no initialisation at run time and so nothing for threads to race on.
constexpr PresetTables kPresetTables = build_preset_tables();

}  // namespace

const float* fast_dct_preset_factors() {
    return kPresetTables.factors;
}

const double* fast_dct_preset_wide_factors() {
    return kPresetTables.wide_factors;
}
