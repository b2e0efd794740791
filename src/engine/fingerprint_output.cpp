// SPDX-License-Identifier: Apache-2.0
#include "engine/fingerprint_output.h"

#include <cmath>
#include <cstddef>
#include <cstring>

#include "platform/little_endian.h"
#include "platform/memory.h"

namespace {

// The 64-bit range, as doubles: [-2^63, 2^63).
constexpr double kInt64Low = -9223372036854775808.0;
// The upper bound is exclusive because 2^63 - 1 has no exact double: it would round up to 2^63,
// which no longer fits int64_t.
constexpr double kInt64High = 9223372036854775808.0;

}  // namespace

int16_t traditional_value(double product) {
    // Written as a negated in-range test because comparisons with a non-number are false, so that
    // case lands here too. The test has to precede the cast below, which is undefined for a value
    // int64_t cannot hold.
    if (!(product >= kInt64Low && product < kInt64High)) {
        return 0;  // also every value that is not a number
    }
    // For example, 40000.7 truncates to 40000 and comes out as 40000 - 65536 = -25536, while -1.9
    // truncates to -1 and stays -1.
    const int64_t truncated = static_cast<int64_t>(product);
    // The low 16 bits, taken through unsigned values so nothing overflows.
    const uint16_t low = static_cast<uint16_t>(static_cast<uint64_t>(truncated) & 0xFFFFu);
    return static_cast<int16_t>(low);
}

uint32_t fingerprint_state_traditional_size(const FingerprintState* state) {
    // Two 16-bit values per band, so 33 bands take 132 bytes.
    return state == nullptr ? 0 : 4 * state->band_count;
}

// Walks the frame list twice per band, first for the sums and then for the deviations from the
// mean, and turns both results into shares of their totals over all bands. If the scratch arrays
// cannot be had it returns with output and output_valid untouched, which is how the writer below
// notices the failure.
void fingerprint_state_compute_output(FingerprintState* state) {
    if (state == nullptr) {
        return;
    }
    const uint32_t bands = state->band_count;
    float* levels = mem_alloc_n<float>(bands);
    float* variations = mem_alloc_n<float>(bands);
    if (levels == nullptr || variations == nullptr) {
        mem_free(levels);
        mem_free(variations);
        return;
    }
    // Where a quotient is undefined (no frames, one frame, a set summing to
    // 0) it is not a number and E() stores 0 for it.
    const uint32_t n = state->stored_frames;
    const double signed_n = static_cast<double>(static_cast<int32_t>(n));
    // The subtraction is done on signed values so that an empty list gives -1 rather than
    // 4294967295. With one frame the divisor is 0 and so is the deviation sum, so only the
    // variation half becomes zeros.
    const double signed_n_less_one = static_cast<double>(static_cast<int32_t>(n) - 1);
    double level_total = 0.0;
    double variation_total = 0.0;
    for (uint32_t i = 0; i < bands; ++i) {
        double energy_sum = 0.0;
        double rms_sum = 0.0;
        for (const FrameBands* frame = state->first_frame; frame != nullptr; frame = frame->next) {
            energy_sum += static_cast<double>(frame->energy[i]);
            rms_sum += static_cast<double>(frame->rms[i]);
        }
        // The sum is rounded to single here and the mean again below. These roundings are part of
        // the result: since the output is truncated, a tiny difference can move a value by one.
        const float rms_sum_single = static_cast<float>(rms_sum);
        const double level = std::sqrt(energy_sum / signed_n);
        levels[i] = static_cast<float>(level);
        // The total adds up the unrounded doubles, although the shares are later taken from the
        // singles in levels.
        level_total += level;

        const float mean_rms =
            static_cast<float>(static_cast<double>(rms_sum_single) / static_cast<double>(n));
        double deviation_sum = 0.0;
        for (const FrameBands* frame = state->first_frame; frame != nullptr; frame = frame->next) {
            const double deviation =
                static_cast<double>(frame->rms[i]) - static_cast<double>(mean_rms);
            deviation_sum += deviation * deviation;
        }
        // Sample standard deviation, with n - 1 as divisor: RMS values 1 and 3 have mean 2 and
        // deviation sum 2, giving sqrt(2 / 1), about 1.414.
        const double variation = std::sqrt(deviation_sum / signed_n_less_one);
        variations[i] = static_cast<float>(variation);
        variation_total += variation;
    }
    const double scale = static_cast<double>(state->scaling_factor);
    for (uint32_t i = 0; i < bands; ++i) {
        // Levels 3 and 1 become shares 0.75 and 0.25, which a scaling factor of 1000 turns into
        // 750 and 250.
        const float level = static_cast<float>(static_cast<double>(levels[i]) / level_total);
        const float variation =
            static_cast<float>(static_cast<double>(variations[i]) / variation_total);
        state->output[i] = traditional_value(scale * static_cast<double>(level));
        // The levels fill the first band_count slots and the variations the next band_count.
        state->output[bands + i] = traditional_value(scale * static_cast<double>(variation));
    }
    mem_free(levels);
    mem_free(variations);
    state->output_valid = 1;
}

uint32_t fingerprint_state_write_traditional(FingerprintState* state, uint8_t* destination,
                                             uint32_t destination_size) {
    if (state == nullptr || destination == nullptr) {
        return 0;
    }
    // The output is computed only when it is not marked valid, so repeated writes reuse it.
    if (state->output_valid == 0) {
        fingerprint_state_compute_output(state);
    }
    const uint32_t size = fingerprint_state_traditional_size(state);
    // The flag is tested again because the computation may have failed for lack of storage.
    // Nothing has been written to the destination at this point.
    if (state->output_valid == 0 || size == 0 || destination_size < size) {
        return 0;
    }
    for (uint32_t i = 0; i < 2 * state->band_count; ++i) {
        put_le16(destination + 2 * static_cast<size_t>(i), static_cast<uint16_t>(state->output[i]));
    }
    return size;
}

uint64_t fingerprint_state_raw_size(const FingerprintState* state) {
    if (state == nullptr) {
        return 0;
    }
    // The 64-bit operand comes first so that the whole product is 64-bit. With 33 bands and 100
    // frames it is 12 + 8 * 33 * 100 = 26412.
    return STATE_RAW_HEADER_BYTES +
           uint64_t{RAW_PAIR_BYTES} * state->band_count * state->stored_frames;
}

uint32_t fingerprint_state_write_raw(const FingerprintState* state, uint8_t* destination,
                                     uint32_t destination_size) {
    if (state == nullptr || destination == nullptr) {
        return 0;
    }
    const uint64_t size = fingerprint_state_raw_size(state);
    // Passing this test also proves that size fits in 32 bits, so the cast on return loses
    // nothing.
    if (destination_size < size) {
        return 0;
    }
    put_le32(destination, RAW_BLOCK_VERSION);
    put_le32(destination + 4, state->band_count);
    put_le32(destination + 8, state->stored_frames);
    uint8_t* out = destination + STATE_RAW_HEADER_BYTES;
    // Band by band, and within a band oldest frame first.
    for (uint32_t i = 0; i < state->band_count; ++i) {
        // The space was sized from stored_frames but the list itself is walked, so the two must
        // agree or the writes would not match the size.
        for (const FrameBands* frame = state->first_frame; frame != nullptr; frame = frame->next) {
            put_le_float(out, frame->energy[i]);
            put_le_float(out + 4, frame->rms[i]);
            out += RAW_PAIR_BYTES;
        }
    }
    return static_cast<uint32_t>(size);
}

bool fingerprint_state_raw_layout_is_valid(const FingerprintState* state, const uint8_t* bytes,
                                           uint32_t byte_count) {
    // The length test comes before the header reads, which need all 12 bytes.
    if (state == nullptr || bytes == nullptr || byte_count < STATE_RAW_HEADER_BYTES) {
        return false;
    }
    const uint32_t version = get_le32(bytes);
    const uint32_t bands = get_le32(bytes + 4);
    const uint32_t frames = get_le32(bytes + 8);
    if (version != RAW_BLOCK_VERSION || bands != state->band_count) {
        return false;
    }
    // In 64-bit: a 32-bit product would wrap and let a short block claim
    // millions of frames.
    const uint64_t expected = STATE_RAW_HEADER_BYTES + uint64_t{RAW_PAIR_BYTES} * bands * frames;
    // Equality is required, so surplus bytes at the end are refused as well as a short block.
    return expected == byte_count;
}

bool fingerprint_state_raw_values_are_valid(const uint8_t* bytes, uint32_t byte_count) {
    for (uint32_t at = STATE_RAW_HEADER_BYTES; at + sizeof(float) <= byte_count;
         at += sizeof(float)) {
        const float value = get_le_float(bytes + at);
        // Negative zero passes, as it does not compare below zero.
        if (!std::isfinite(value) || value < 0.0f) {
            return false;
        }
    }
    return true;
}

bool fingerprint_state_raw_is_valid(const FingerprintState* state, const uint8_t* bytes,
                                    uint32_t byte_count) {
    // The layout check runs first and rejects null pointers, so the value scan never sees them.
    return fingerprint_state_raw_layout_is_valid(state, bytes, byte_count) &&
           fingerprint_state_raw_values_are_valid(bytes, byte_count);
}

int32_t fingerprint_state_add_raw(FingerprintState* state, const uint8_t* bytes,
                                  uint32_t byte_count) {
    if (!fingerprint_state_raw_is_valid(state, bytes, byte_count)) {
        return 0;
    }
    const uint32_t frames = get_le32(bytes + 8);
    // The FRAME_OFFSET countdown drops the oldest records and the frame limit
    // the newest; only the ones kept are built.
    const uint32_t skipped = frames < state->frames_to_skip ? frames : state->frames_to_skip;
    // With 10 frames in the block, 3 still to skip and room for 5, skipped is 3, remaining 7 and
    // kept 5: records 3 to 7 are built, counting from 0.
    const uint32_t remaining = frames - skipped;
    const uint32_t room = fingerprint_state_room(state);
    const uint32_t kept = remaining < room ? remaining : room;

    FrameBands* first = nullptr;
    FrameBands** link = &first;
    for (uint32_t f = 0; f < kept; ++f) {
        FrameBands* record = frame_bands_create(state->band_count);
        if (record == nullptr) {
            // The new records are not yet attached to the state, so releasing the partial chain
            // leaves the state as it was.
            frame_bands_destroy_list(first);
            return 0;
        }
        *link = record;
        // Pointing at the next field keeps the records in order without a special case for the
        // first one.
        link = &record->next;
    }
    const uint8_t* pairs = bytes + STATE_RAW_HEADER_BYTES;
    for (uint32_t i = 0; i < state->band_count; ++i) {
        // The stride is the block's full frame count, not kept. With 10 frames and 3 skipped, band
        // 2 starts at pair 2 * 10 + 3 = 23, which is 184 bytes after the header.
        const uint8_t* pair = pairs + (static_cast<size_t>(i) * frames + skipped) * RAW_PAIR_BYTES;
        for (FrameBands* record = first; record != nullptr; record = record->next) {
            record->energy[i] = get_le_float(pair);
            record->rms[i] = get_le_float(pair + 4);
            pair += RAW_PAIR_BYTES;
        }
    }
    // The state changes only from here on, after the last step that can fail. The countdown drops
    // even if no record was kept.
    state->frames_to_skip -= skipped;
    if (first != nullptr) {
        fingerprint_state_append(state, first, kept);
    }
    // A valid block counts as taken even when skipping or a full list left nothing to append.
    return 1;
}
