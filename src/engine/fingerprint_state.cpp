// SPDX-License-Identifier: Apache-2.0
#include "engine/fingerprint_state.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "engine/histogram_equalise.h"
#include "platform/memory.h"
#include "platform/reason_text.h"

namespace {

// The limits are joined into the sentences at compile time, so the texts follow the constants when
// these change.
constexpr ReasonText kReasonHistogramBins =
    reason_text("HIST_EQ_BIN_COUNT must lie between 0 and ", HISTOGRAM_MAX_BIN_COUNT);
constexpr ReasonText kReasonBandValues =
    reason_text("FREQ_BAND_LIST must hold between ", FINGERPRINT_MIN_BAND_VALUES, " and ",
                FINGERPRINT_MAX_BAND_VALUES, " values");

// The effective limit is the smaller of FRAME_COUNT and the capacity, with 0 read as no limit. For
// 100 bands the capacity is 41943, so a FRAME_COUNT of 50000 is cut to that.
uint32_t frame_limit(const FingerprintState* state) {
    return state->frame_count == 0 || state->frame_count > state->frame_capacity
               ? state->frame_capacity
               : state->frame_count;
}

// Hz per transform coefficient, in double and stored as single.
float bin_width_for(float analysis_rate, uint32_t frame_samples) {
    // The N coefficients span 0 Hz to half the rate: 16000 Hz with 1024 samples gives 16000 / 2048
    // = 7.8125 Hz each.
    return static_cast<float>(static_cast<double>(analysis_rate) /
                              (2.0 * static_cast<double>(frame_samples)));
}

// The coefficient index of a band edge: the quotient in double, truncated.
// False when it would fall outside 0 ... N - 1 (or is not a number).
bool edge_index(float edge, float bin_width, uint32_t frame_samples, uint32_t* index_out) {
    // At 7.8125 Hz per coefficient an edge of 300 Hz gives 38.4 and so index 38.
    const double quotient = static_cast<double>(edge) / static_cast<double>(bin_width);
    // Truncation takes anything above -1 to 0, so a slightly negative edge still counts as
    // coefficient 0. A quotient of exactly N is refused, so at 16000 Hz an edge of 8000 Hz fails.
    // The test precedes the cast because an out-of-range conversion to uint32_t is undefined.
    if (!(quotient > -1.0 && quotient < static_cast<double>(frame_samples))) {
        return false;
    }
    *index_out = static_cast<uint32_t>(quotient);
    return true;
}

// Fills `work` with the frame without equalisation: the spans' values as they are.
void copy_frame(const float* first, uint32_t first_length, const float* second,
                uint32_t second_length, float* work, uint32_t frame_samples) {
    // Both lengths are clamped so that work never receives more than N values: with N = 8 and
    // spans of 5 and 6, 5 and then 3 values are copied. A null span counts as empty.
    const uint32_t len1 =
        first == nullptr ? 0 : (first_length < frame_samples ? first_length : frame_samples);
    const uint32_t room = frame_samples - len1;
    const uint32_t len2 = second == nullptr ? 0 : (second_length < room ? second_length : room);
    if (len1 > 0) {
        std::memcpy(work, first, sizeof(float) * len1);
    }
    if (len2 > 0) {
        std::memcpy(work + len1, second, sizeof(float) * len2);
    }
    const uint32_t used = len1 + len2;
    // A short frame is padded with zeros, which also clears the coefficients left in work by the
    // previous frame.
    if (used < frame_samples) {
        std::memset(work + used, 0, sizeof(float) * (frame_samples - used));
    }
}

}  // namespace

// The squares of single values are exact in double; the sums run in
// ascending index order.
namespace {

// Bands measured side by side: each keeps its own sum, in ascending
// coefficient order, so their chains of additions overlap without changing
// any sum.
constexpr uint32_t kBandsSideBySide = 4;

// Both edges are inclusive, so the width is at least 1 and the division is always defined as long
// as low does not exceed high. Coefficients 10 to 13 with a sum of 16 give width 4 and an RMS of
// 2. The RMS is taken from the double sum, not from the rounded energy.
void store_band(const FingerprintState* state, FrameBands* result, uint32_t band, double sum) {
    const uint32_t width = state->band_high[band] - state->band_low[band] + 1;
    result->energy[band] = static_cast<float>(sum);
    result->rms[band] = static_cast<float>(std::sqrt(sum / static_cast<double>(width)));
}

// Adds the squares of coefficients from ... to (inclusive) to `sum`, in order.
double add_squares(const float* work, uint32_t from, uint32_t to, double sum) {
    // When from is one past to, the loop does not run and the sum comes back unchanged; the
    // grouped path below relies on this for its narrowest band.
    for (uint32_t k = from; k <= to; ++k) {
        const double value = static_cast<double>(work[k]);
        sum += value * value;
    }
    return sum;
}

}  // namespace

// Reads the coefficients that the transform left in work, and fills every band entry of the
// result. Bands go in groups of four, with the remainder one at a time; both paths add in the same
// order, so a band's result does not depend on which path it takes.
void fingerprint_state_measure_bands(const FingerprintState* state, FrameBands* result) {
    const float* work = state->work;
    const uint32_t* low = state->band_low;
    const uint32_t* high = state->band_high;
    uint32_t i = 0;
    for (; i + kBandsSideBySide <= state->band_count; i += kBandsSideBySide) {
        // Starts at the maximum so that the first width replaces it. For widths 3, 5, 5 and 9 the
        // shared loop runs 3 times, leaving 0, 2, 2 and 6 coefficients to add afterwards.
        uint32_t common = UINT32_MAX;  // coefficients every band of the group has
        for (uint32_t j = 0; j < kBandsSideBySide; ++j) {
            const uint32_t width = high[i + j] - low[i + j] + 1;
            common = width < common ? width : common;
        }
        // The bands are only read, so they may overlap or come in any order of frequency.
        const float* x0 = work + low[i];
        const float* x1 = work + low[i + 1];
        const float* x2 = work + low[i + 2];
        const float* x3 = work + low[i + 3];
        double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
        for (uint32_t t = 0; t < common; ++t) {
            const double v0 = static_cast<double>(x0[t]);
            const double v1 = static_cast<double>(x1[t]);
            const double v2 = static_cast<double>(x2[t]);
            const double v3 = static_cast<double>(x3[t]);
            s0 += v0 * v0;
            s1 += v1 * v1;
            s2 += v2 * v2;
            s3 += v3 * v3;
        }
        const double sums[kBandsSideBySide] = {s0, s1, s2, s3};
        // Each band resumes at its first unread coefficient with the sum so far. Starting a fresh
        // sum and adding the two parts could round differently.
        for (uint32_t j = 0; j < kBandsSideBySide; ++j) {
            const uint32_t band = i + j;
            store_band(state, result, band,
                       add_squares(work, low[band] + common, high[band], sums[j]));
        }
    }
    // At most three bands are left: of 10 bands, 8 go through two groups and the last 2 come here.
    for (; i < state->band_count; ++i) {
        store_band(state, result, i, add_squares(work, low[i], high[i], 0.0));
    }
}

// The checks run in order and the first failure supplies the reason. The ranges of the frame size
// and band list are settled before either is used for a shift or a read.
ResultCode fingerprint_state_check_config(const SigConfig* config, const char** reason_out) {
    if (config == nullptr) {
        set_reason(reason_out, "the configuration is missing");
        return RESULT_BAD_ARGUMENT;
    }
    if (config->log2_frame_samples < 0 ||
        config->log2_frame_samples > static_cast<int32_t>(FAST_DCT_MAX_LOG2_SIZE)) {
        set_reason(reason_out, kReasonLog2FrameSamples.text);
        return RESULT_BAD_ARGUMENT;
    }
    if (config->hist_eq_bin_count < 0 ||
        config->hist_eq_bin_count > static_cast<int32_t>(HISTOGRAM_MAX_BIN_COUNT)) {
        set_reason(reason_out, kReasonHistogramBins.text);
        return RESULT_BAD_ARGUMENT;
    }
    if (config->band_list == nullptr || config->band_value_count < FINGERPRINT_MIN_BAND_VALUES ||
        config->band_value_count > FINGERPRINT_MAX_BAND_VALUES) {
        set_reason(reason_out, kReasonBandValues.text);
        return RESULT_BAD_ARGUMENT;
    }
    const float rate = config->analysis_rate;
    if (config->log2_frame_samples == 0 || !(rate > 0.0f) || !std::isfinite(rate)) {
        return RESULT_OK;  // nothing to place the bands on; creation fails
    }
    const uint32_t frame_samples = uint32_t{1} << config->log2_frame_samples;
    const float bin_width = bin_width_for(rate, frame_samples);
    const uint32_t band_count = config->band_value_count / 2;
    for (uint32_t i = 0; i < band_count; ++i) {
        const float lower = config->band_list[2 * i];
        const float upper = config->band_list[2 * i + 1];
        // Tested ahead of the index so that an infinite or NaN edge gets its own reason and not
        // the range message.
        if (!std::isfinite(lower) || !std::isfinite(upper)) {
            set_reason(reason_out, "FREQ_BAND_LIST holds an edge that is not a finite number");
            return RESULT_BAD_ARGUMENT;
        }
        uint32_t lo = 0;
        uint32_t hi = 0;
        if (!edge_index(lower, bin_width, frame_samples, &lo) ||
            !edge_index(upper, bin_width, frame_samples, &hi)) {
            set_reason(reason_out,
                       "FREQ_BAND_LIST edges must lie between 0 Hz and half of SAMPLE_RATE");
            return RESULT_BAD_ARGUMENT;
        }
        // The comparison is between indices, not frequencies. At 7.8125 Hz per coefficient, a
        // lower edge of 303 Hz and an upper edge of 301 Hz both give 38, so the band passes with a
        // single coefficient.
        if (lo > hi) {
            set_reason(reason_out,
                       "FREQ_BAND_LIST holds a band whose lower edge lies above its upper edge");
            return RESULT_BAD_ARGUMENT;
        }
    }
    return RESULT_OK;
}

uint64_t fingerprint_state_band_coefficients(const SigConfig* config) {
    // The same conditions as in creation, so settings that creation refuses count as 0. They also
    // guarantee that the edge_index calls below succeed, which is why their results are not
    // tested.
    if (fingerprint_state_check_config(config, nullptr) != RESULT_OK ||
        config->log2_frame_samples == 0 || !(config->analysis_rate > 0.0f) ||
        !std::isfinite(config->analysis_rate)) {
        return 0;
    }
    const uint32_t frame_samples = uint32_t{1} << config->log2_frame_samples;
    const float bin_width = bin_width_for(config->analysis_rate, frame_samples);
    uint64_t total = 0;
    for (uint32_t i = 0; i < config->band_value_count / 2; ++i) {
        uint32_t lo = 0;
        uint32_t hi = 0;
        edge_index(config->band_list[2 * i], bin_width, frame_samples, &lo);
        edge_index(config->band_list[2 * i + 1], bin_width, frame_samples, &hi);
        // A coefficient shared by overlapping bands is counted once for each of them, as it is
        // when measuring. Indices 38 to 40 add 3.
        total += uint64_t{hi} - lo + 1;
    }
    return total;
}

FingerprintState* fingerprint_state_create(const SigConfig* config) {
    if (fingerprint_state_check_config(config, nullptr) != RESULT_OK ||
        config->log2_frame_samples == 0 || !(config->analysis_rate > 0.0f) ||
        !std::isfinite(config->analysis_rate)) {
        return nullptr;
    }
    FingerprintState* state = mem_alloc_n<FingerprintState>(1);
    if (state == nullptr) {
        return nullptr;
    }
    // The zero fill matters later: it leaves the histogram pointers null when equalisation is off,
    // and the list length at 0.
    std::memset(state, 0, sizeof(*state));
    state->frame_offset = static_cast<uint32_t>(config->frame_offset);
    state->frame_count = static_cast<uint32_t>(config->frame_count);
    state->scaling_factor = static_cast<uint32_t>(config->trad_scaling_factor);
    state->frames_to_skip = state->frame_offset;
    state->first_frame = nullptr;
    // The link points into the state itself while the list is empty, so a state must not be copied
    // or moved as plain bytes.
    state->last_link = &state->first_frame;
    state->frame_samples = uint32_t{1} << config->log2_frame_samples;
    state->bin_width = bin_width_for(config->analysis_rate, state->frame_samples);
    state->band_value_count = config->band_value_count;
    state->band_count = config->band_value_count / 2;
    state->frame_capacity = fingerprint_state_frame_capacity(state->band_count);
    state->hist_bin_count = static_cast<uint32_t>(config->hist_eq_bin_count);

    // The allocations are not tested one by one. A single check below covers them all and hands a
    // partly built state to the destroy function.
    state->work = mem_alloc_n<float>(state->frame_samples);
    state->dct = fast_dct_create(static_cast<uint32_t>(config->log2_frame_samples));
    state->bands = mem_alloc_n<float>(state->band_value_count);
    state->band_low = mem_alloc_n<uint32_t>(state->band_count);
    state->band_high = mem_alloc_n<uint32_t>(state->band_count);
    if (state->hist_bin_count > 0) {
        // Obtained once here, so that no frame is ever analysed without equalisation.
        state->hist_bins =
            mem_alloc_n<uint32_t>(size_t{HISTOGRAM_COUNTER_SETS} * state->hist_bin_count);
        state->hist_cumulative = mem_alloc_n<float>(state->hist_bin_count);
    }
    state->output = mem_alloc_n<int16_t>(2 * static_cast<size_t>(state->band_count));
    // The histogram arrays count as failed only when bins were asked for, since null is their
    // normal value otherwise.
    if (state->work == nullptr || state->dct == nullptr || state->bands == nullptr ||
        state->band_low == nullptr || state->band_high == nullptr || state->output == nullptr ||
        (state->hist_bin_count > 0 &&
         (state->hist_bins == nullptr || state->hist_cumulative == nullptr))) {
        fingerprint_state_destroy(state);
        return nullptr;
    }
    std::memset(state->work, 0, sizeof(float) * state->frame_samples);
    // The state keeps its own copy of the edges, so it does not depend on the configuration's list
    // after creation.
    std::memcpy(state->bands, config->band_list, sizeof(float) * state->band_value_count);
    for (uint32_t i = 0; i < state->band_count; ++i) {
        // Checked above: both indices lie in 0 ... N - 1, lower first.
        edge_index(state->bands[2 * i], state->bin_width, state->frame_samples,
                   &state->band_low[i]);
        edge_index(state->bands[2 * i + 1], state->bin_width, state->frame_samples,
                   &state->band_high[i]);
    }
    std::memset(state->output, 0, sizeof(int16_t) * 2 * state->band_count);
    state->output_valid = 0;
    return state;
}

void fingerprint_state_destroy(FingerprintState* state) {
    if (state == nullptr) {
        return;
    }
    // Everything reachable through the state is released before the state, because the pointers
    // are read from it.
    frame_bands_destroy_list(state->first_frame);
    mem_free(state->output);
    mem_free(state->work);
    fast_dct_destroy(state->dct);
    mem_free(state->bands);
    mem_free(state->band_low);
    mem_free(state->band_high);
    mem_free(state->hist_bins);
    mem_free(state->hist_cumulative);
    mem_free(state);
}

// Returns to the start of a recording but keeps the buffers, the transform and the settings, so no
// allocation is needed and the reset cannot fail.
void fingerprint_state_reset(FingerprintState* state) {
    if (state == nullptr) {
        return;
    }
    frame_bands_destroy_list(state->first_frame);
    state->first_frame = nullptr;
    // The old link may point into a record just released, so it must go back to the head before
    // anything is appended.
    state->last_link = &state->first_frame;
    state->stored_frames = 0;
    state->frames_to_skip = state->frame_offset;
    state->output_valid = 0;
}

// A frame passes the countdown, then the room test, and only then costs any work: it is written to
// work, transformed there, measured into a new record and appended. Frames that are skipped or
// find the list full return true, since leaving them out is intended.
bool fingerprint_state_analyse_frame(FingerprintState* state, const float* first,
                                     uint32_t first_length, const float* second,
                                     uint32_t second_length) {
    // A call without either span is not a frame and does not use up the countdown.
    if (state == nullptr || (first == nullptr && second == nullptr)) {
        return true;
    }
    if (state->frames_to_skip > 0) {
        --state->frames_to_skip;
        return true;
    }
    if (fingerprint_state_room(state) == 0) {
        return true;
    }
    if (state->hist_bin_count > 0) {
        histogram_equalise(first, first_length, second, second_length, state->work,
                           state->frame_samples, state->hist_bins, state->hist_bin_count,
                           state->hist_cumulative);
    } else {
        copy_frame(first, first_length, second, second_length, state->work, state->frame_samples);
    }
    // The transform works in place: the samples in work are replaced by the coefficients that the
    // band measurement reads.
    fast_dct_transform(state->dct, state->work, 0);
    // On failure the list and its length are unchanged, but the frame is lost because its samples
    // in work are already overwritten.
    FrameBands* result = frame_bands_create(state->band_count);
    if (result == nullptr) {
        return false;
    }
    fingerprint_state_measure_bands(state, result);
    fingerprint_state_append(state, result, 1);
    return true;
}

uint32_t fingerprint_state_frame_capacity(uint32_t band_count) {
    // Despite its name this is a number of frames. Up to 64 bands the quotient is 65536 or more
    // and the frame cap holds; 65 bands give 64527 and 1024 bands give 4096. Zero bands are
    // handled apart to avoid dividing by 0.
    const uint64_t by_bytes =
        band_count == 0 ? FINGERPRINT_MAX_FRAMES : FINGERPRINT_MAX_BAND_RESULTS / band_count;
    return by_bytes < FINGERPRINT_MAX_FRAMES ? static_cast<uint32_t>(by_bytes)
                                             : FINGERPRINT_MAX_FRAMES;
}

uint32_t fingerprint_state_room(const FingerprintState* state) {
    if (state == nullptr) {
        return 0;
    }
    const uint32_t limit = frame_limit(state);
    // The comparison guards the unsigned subtraction, which would otherwise wrap to a huge room.
    return state->stored_frames >= limit ? 0 : limit - state->stored_frames;
}

int32_t fingerprint_state_is_complete(const FingerprintState* state) {
    if (state == nullptr) {
        return 0;
    }
    // Without the test for 0, a state with no limit would count as complete before its first
    // frame.
    if (state->frame_count != 0 && state->stored_frames >= state->frame_count) {
        return 1;
    }
    // Covers both the unlimited case and a FRAME_COUNT above the capacity, which could never be
    // reached.
    return state->stored_frames >= state->frame_capacity ? 1 : 0;
}

uint32_t fingerprint_state_frame_count(const FingerprintState* state) {
    return state == nullptr ? 0 : state->stored_frames;
}

FrameBands* frame_bands_create(uint32_t band_count) {
    // The record and both arrays in one block; band_count is at most 1024.
    const size_t bytes = sizeof(FrameBands) + 2 * sizeof(float) * static_cast<size_t>(band_count);
    void* block = mem_alloc(bytes);
    if (block == nullptr) {
        return nullptr;
    }
    FrameBands* result = static_cast<FrameBands*>(block);
    // The floats start right after the record: for 3 bands, values 0 to 2 are the energies and 3
    // to 5 the RMS values. They are not initialised here, so the caller must fill them all.
    // Releasing the record releases both arrays, which must not be freed separately.
    float* values =
        reinterpret_cast<float*>(static_cast<unsigned char*>(block) + sizeof(FrameBands));
    result->energy = values;
    result->rms = values + band_count;
    result->next = nullptr;
    return result;
}

void frame_bands_destroy_list(FrameBands* first) {
    while (first != nullptr) {
        // The link is read before the record that holds it is released.
        FrameBands* next = first->next;
        mem_free(first);
        first = next;
    }
}

// The state takes over the records and releases them on reset or destruction. The count must equal
// the length of the given list, as it is not checked here, and the divisors and the Raw size are
// taken from stored_frames. Callers limit the count by the room beforehand.
void fingerprint_state_append(FingerprintState* state, FrameBands* first, uint32_t count) {
    if (state == nullptr || first == nullptr) {
        return;
    }
    *state->last_link = first;
    FrameBands* last = first;
    // Only the new records are walked, so the cost of appending does not grow with the stored
    // list.
    while (last->next != nullptr) {
        last = last->next;
    }
    state->last_link = &last->next;
    state->stored_frames += count;
    // The computed output no longer matches the list, so the next Traditional write computes it
    // again.
    state->output_valid = 0;
}
