// SPDX-License-Identifier: Apache-2.0
// The converter's front door: checks the rates, sets up the filter and the
// working storage, and keeps the record; the streaming step is in
// resampler_process.cpp.
#include "frontend/resampler.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "frontend/resampler_preset_design.h"
#include "frontend/resampler_state.h"
#include "frontend/resampler_tables.h"
#include "platform/memory.h"

namespace {

// The bridge reaches at most this many input samples past a window that
// begins in the history (more would only serve designs with a huge M / L).
constexpr uint64_t MAX_BRIDGE_EXTRA = 4096;
// The branch-plane kernel reads its planes a cache line at a time.
constexpr size_t PLANE_ALIGNMENT = 64;

// The reduced fraction L/M of output_rate / input_rate; false when a rate is
// unusable or the fraction has no usable reduced form.
bool conversion_factors(float input_rate, float output_rate, uint32_t* up, uint32_t* down) {
    if (!resampler_rate_is_usable(input_rate) || !resampler_rate_is_usable(output_rate)) {
        return false;
    }
    const double ratio = static_cast<double>(output_rate) / static_cast<double>(input_rate);
    const double tolerance = ratio * 1e-6;
    int64_t num = 0;
    int64_t den = 0;
    if (!rational_approximation(ratio, &num, &den, tolerance) || num <= 0 || den <= 0 ||
        num > int64_t{UINT32_MAX} || den > int64_t{UINT32_MAX}) {
        return false;
    }
    *up = static_cast<uint32_t>(num);
    *down = static_cast<uint32_t>(den);
    return true;
}

// Pass-through (1/1) and the decimations by 2 and 4 use fixed tables.
bool has_fixed_table(uint32_t up, uint32_t down) {
    return up == 1 && (down == 1 || down == 2 || down == 4);
}

// The fixed table, the preset design or a designed filter; false when
// storage runs out.
bool attach_coefficients(Resampler* resampler) {
    const uint32_t up = resampler->up;
    const uint32_t down = resampler->down;
    if (up == 1 && down == 4) {
        resampler->coefficients = DECIM4_TAPS;
        resampler->taps = DECIM4_TAP_COUNT;
    } else if (up == 1 && down == 2) {
        resampler->coefficients = DECIM2_TAPS;
        resampler->taps = DECIM2_TAP_COUNT;
    } else if (up == PRESET_DESIGN_UP && down == PRESET_DESIGN_DOWN) {
        resampler->coefficients = preset_design_taps();
        resampler->taps = PRESET_DESIGN_TAP_COUNT;
    } else if (!has_fixed_table(up, down)) {
        float* designed = nullptr;
        uint32_t taps = 0;
        design_lowpass(up, down, &designed, &taps);
        if (designed == nullptr) {
            return false;
        }
        resampler->coefficients = designed;
        resampler->owns_coefficients = true;
        resampler->taps = taps;
    }
    return true;
}

// Branch p widened to double and reversed: entry p*N + (N-1-j) = h[p + j*L].
void fill_reversed_rows(const Resampler* resampler, double* rows) {
    const uint64_t up = resampler->up;
    const uint64_t n = resampler->taps_per_phase;
    const float* h = resampler->coefficients;
    for (uint64_t p = 0; p < up; ++p) {
        double* row = rows + p * n;
        for (uint64_t j = 0; j < n; ++j) {
            row[n - 1 - j] = static_cast<double>(h[p + j * up]);
        }
    }
}

// The history and, with the wide kernels, the branch table, the planes and
// the bridge, in one block; false when storage runs out.
bool attach_working_storage(Resampler* resampler, ResamplerWidth widest) {
    const uint32_t up = resampler->up;
    const uint32_t down = resampler->down;
    const uint64_t n = (uint64_t{resampler->taps} + up - 1) / up;
    resampler->taps_per_phase = static_cast<uint32_t>(n);
    // Every branch has N entries (L*N covers the table), so the wide table is
    // L*N doubles; it follows the history at a double boundary.
    const uint64_t rows = uint64_t{up} * n;
    const ResamplerWideKernels kernels = resampler_pick_kernels(up, down, rows, widest);
    const bool wide = kernels.wide_block != nullptr;
    // The preset design's branch table is constant data; others get their own.
    const double* shared_rows =
        resampler->coefficients == preset_design_taps() ? preset_design_reversed_rows() : nullptr;
    const size_t history_bytes = (static_cast<size_t>(n) * sizeof(float) + sizeof(double) - 1) /
                                 sizeof(double) * sizeof(double);
    const size_t rows_bytes =
        wide && shared_rows == nullptr ? static_cast<size_t>(rows) * sizeof(double) : 0;
    // Entry i + m div M of a plane for output i of a run and tap m.
    const size_t plane_stride =
        size_t{PLANE_PASS} * MAX_PLANE_PASSES + static_cast<size_t>((n - 1) / down) + 1;
    const size_t planes_bytes =
        kernels.plane_block != nullptr ? size_t{down} * plane_stride * sizeof(double) : 0;
    const bool branch_planes = wide && kernels.branch_planes != nullptr;
    const size_t branch_bytes =
        branch_planes
            ? static_cast<size_t>(branch_plane_floats(down, n)) * sizeof(float) + PLANE_ALIGNMENT
            : 0;
    // Windows that begin in the history end within its N - 1 following input
    // samples; a block of WIDE_BLOCK outputs needs up to WIDE_BLOCK * ceil(M / L) more.
    uint64_t bridge_extra = uint64_t{WIDE_BLOCK} * ((uint64_t{down} + up - 1) / up);
    bridge_extra = bridge_extra <= MAX_BRIDGE_EXTRA ? bridge_extra : 0;
    const uint64_t bridge_reach = n - 1 + bridge_extra;
    const size_t bridge_bytes =
        wide && !branch_planes ? static_cast<size_t>(n + bridge_reach) * sizeof(float) : 0;
    auto* block = static_cast<unsigned char*>(
        mem_alloc(history_bytes + rows_bytes + planes_bytes + branch_bytes + bridge_bytes));
    if (block == nullptr) {
        return false;
    }
    resampler->history = reinterpret_cast<float*>(block);
    if (wide) {
        double* own_rows =
            rows_bytes > 0 ? reinterpret_cast<double*>(block + history_bytes) : nullptr;
        resampler->reversed_rows = own_rows != nullptr ? own_rows : shared_rows;
        resampler->wide_block = kernels.wide_block;
        unsigned char* after_planes = block + history_bytes + rows_bytes + planes_bytes;
        if (branch_planes) {
            const auto at = reinterpret_cast<uintptr_t>(after_planes);
            const uintptr_t aligned = (at + PLANE_ALIGNMENT - 1) & ~uintptr_t{PLANE_ALIGNMENT - 1};
            resampler->branch_planes = kernels.branch_planes;
            resampler->branch_plane_store = reinterpret_cast<float*>(after_planes + (aligned - at));
            // Lanes the kernel does not fill for a block are read only for
            // dropped outputs; zeros keep even those defined.
            std::memset(resampler->branch_plane_store, 0,
                        static_cast<size_t>(branch_plane_floats(down, n)) * sizeof(float));
        } else {
            resampler->bridge = reinterpret_cast<float*>(after_planes);
            resampler->bridge_reach = static_cast<uint32_t>(bridge_reach);
        }
        if (kernels.plane_block != nullptr) {
            resampler->plane_block = kernels.plane_block;
            resampler->planes = reinterpret_cast<double*>(block + history_bytes + rows_bytes);
            resampler->plane_stride = plane_stride;
        }
        if (own_rows != nullptr) {
            fill_reversed_rows(resampler, own_rows);
        }
    }
    return true;
}

Resampler* create_with_kernel(float input_rate, float output_rate, ResamplerWidth widest) {
    uint32_t up = 0;
    uint32_t down = 0;
    if (!conversion_factors(input_rate, output_rate, &up, &down)) {
        return nullptr;
    }
    if (!has_fixed_table(up, down)) {
        // Refuse an oversized design before anything is allocated.
        uint64_t zeros = 0;
        uint64_t length = 0;
        if (!design_lowpass_size(up, down, &zeros, &length)) {
            return nullptr;
        }
    }
    auto* resampler = mem_alloc_n<Resampler>(1);
    if (resampler == nullptr) {
        return nullptr;
    }
    *resampler = Resampler{};
    resampler->up = up;
    resampler->down = down;
    if (!attach_coefficients(resampler) ||
        (resampler->taps > 0 && !attach_working_storage(resampler, widest))) {
        resampler_destroy(resampler);
        return nullptr;
    }
    resampler_reset(resampler);
    return resampler;
}

}  // namespace

Resampler* resampler_create(float input_rate, float output_rate) {
    return create_with_kernel(input_rate, output_rate, ResamplerWidth::avx512);
}

Resampler* resampler_create_portable(float input_rate, float output_rate) {
    return create_with_kernel(input_rate, output_rate, ResamplerWidth::portable);
}

Resampler* resampler_create_avx2(float input_rate, float output_rate) {
    return create_with_kernel(input_rate, output_rate, ResamplerWidth::avx2);
}

uint32_t resampler_taps_per_output(float input_rate, float output_rate) {
    uint32_t up = 0;
    uint32_t down = 0;
    if (!conversion_factors(input_rate, output_rate, &up, &down) || (up == 1 && down == 1)) {
        return 0;
    }
    uint64_t taps = 0;
    if (up == 1 && down == 4) {
        taps = DECIM4_TAP_COUNT;
    } else if (up == 1 && down == 2) {
        taps = DECIM2_TAP_COUNT;
    } else {
        uint64_t zeros = 0;
        if (!design_lowpass_size(up, down, &zeros, &taps)) {
            return 0;
        }
    }
    return static_cast<uint32_t>((taps + up - 1) / up);
}

bool resampler_rate_is_usable(float rate) {
    // Written so that NaN fails both comparisons.
    return rate > 0.0f && rate <= MAX_RESAMPLER_RATE;
}

bool resampler_uses_wide_kernel(const Resampler* resampler) {
    return resampler != nullptr && resampler->wide_block != nullptr;
}

const double* resampler_wide_rows(const Resampler* resampler) {
    return resampler == nullptr ? nullptr : resampler->reversed_rows;
}

bool resampler_uses_branch_plane_kernel(const Resampler* resampler) {
    return resampler != nullptr && resampler->branch_planes != nullptr;
}

void resampler_destroy(Resampler* resampler) {
    if (resampler == nullptr) {
        return;
    }
    if (resampler->owns_coefficients) {
        mem_free(const_cast<float*>(resampler->coefficients));
    }
    mem_free(resampler->history);
    mem_free(resampler);
}

void resampler_reset(Resampler* resampler) {
    if (resampler == nullptr) {
        return;
    }
    resampler->phase = 0;
    resampler->history_start = 0;
    resampler->history_end = 0;
    if (resampler->taps > 0) {
        // Half the filter's length in zeros, rounded to whole decimation steps,
        // so that the centre tap of the fixed tables falls on input k*M.
        const uint32_t half_taps = resampler->taps / 2;
        const uint32_t prefill = resampler_input_frames_for(resampler, half_taps / resampler->down);
        for (uint32_t i = 0; i < prefill; ++i) {
            resampler->history[i] = 0.0f;
        }
        resampler->history_end = prefill;
    }
}

uint32_t resampler_prefill(const Resampler* resampler) {
    if (resampler == nullptr || resampler->taps == 0) {
        return 0;
    }
    return resampler_input_frames_for(resampler, (resampler->taps / 2) / resampler->down);
}

uint32_t resampler_input_frames_for(const Resampler* resampler, uint32_t output_count) {
    if (resampler == nullptr) {
        return 0;
    }
    const uint64_t frames =
        (uint64_t{output_count} * resampler->down + resampler->up - 1) / resampler->up;
    return frames > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(frames);
}

uint32_t resampler_up_factor(const Resampler* resampler) {
    return resampler == nullptr ? 0 : resampler->up;
}

uint32_t resampler_down_factor(const Resampler* resampler) {
    return resampler == nullptr ? 0 : resampler->down;
}

uint32_t resampler_taps_per_phase(const Resampler* resampler) {
    return resampler == nullptr ? 0 : resampler->taps_per_phase;
}

uint32_t resampler_tap_count(const Resampler* resampler) {
    return resampler == nullptr ? 0 : resampler->taps;
}

const float* resampler_coefficients(const Resampler* resampler) {
    return resampler == nullptr ? nullptr : resampler->coefficients;
}
