// SPDX-License-Identifier: Apache-2.0
#include "brivelstone/match/features.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "brivelstone/match/error.h"

namespace brivelstone::match {
namespace {

// Turns Raw blocks into the vectors and bit keys that matching compares. parse_raw_block validates
// a block and reorders its energies frame by frame; features_from_raw makes each frame a
// zero-mean, unit-length vector of log band energies, or all zeros if it has no usable shape.
// frame_keys packs the signs of band differences from two frames into an integer, and query_probes
// adds variants with the least certain bits flipped. time_scaled resamples the vectors in time.
// The functions share no mutable state.
constexpr uint32_t kRawVersion = 1;
constexpr size_t kEngineHeaderBytes = 8;  // version, skipped samples
constexpr size_t kStateHeaderBytes = 12;  // version, bands, frames
constexpr size_t kPairBytes = 8;          // float energy, float rms
// The share of the frame's total energy added to every band before the
// logarithm: quiet bands then sit near ln(0.001 x total) instead of -inf,
// which keeps noise in empty bands from dominating the distance.
constexpr double kEnergyFloorShare = 0.001;

uint32_t get_u32(const uint8_t* p) {
    // Least significant byte first, whatever the host's order: 01 02 00 00 reads as 513. Each byte
    // is widened before its shift, so a high top byte cannot overflow a signed int.
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

float get_float(const uint8_t* p) {
    const uint32_t bits = get_u32(p);
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

[[noreturn]] void bad_block(const std::string& why) {
    throw MatchError(MatchError::Kind::BadRawBlock, "not a usable Raw block: " + why);
}

}  // namespace

RawFrames parse_raw_block(const uint8_t* bytes, size_t byte_count) {
    if (bytes == nullptr || byte_count < kEngineHeaderBytes + kStateHeaderBytes)
        bad_block("shorter than its header");
    if (get_u32(bytes) != kRawVersion || get_u32(bytes + kEngineHeaderBytes) != kRawVersion)
        bad_block("unknown version");
    RawFrames raw;
    raw.skipped_samples = get_u32(bytes + 4);
    raw.band_count = get_u32(bytes + kEngineHeaderBytes + 4);
    raw.frame_count = get_u32(bytes + kEngineHeaderBytes + 8);
    // Keys are made from differences of neighbouring bands, so fewer than two bands would leave
    // nothing to compare.
    if (raw.band_count < 2 || raw.band_count > kMaxBandCount)
        bad_block("band count " + std::to_string(raw.band_count) + " outside 2 to 16");
    // In 64-bit from 32-bit factors: the product cannot wrap.
    const uint64_t expected = kEngineHeaderBytes + kStateHeaderBytes +
                              uint64_t{kPairBytes} * raw.band_count * raw.frame_count;
    // Checked before the resize, so the header's frame count cannot ask for more than the bytes
    // given can back. Trailing bytes are refused too: 4 bands and 10 frames need exactly 20 + 8 x
    // 40 = 340 bytes.
    if (expected != byte_count)
        bad_block("length does not match its frame count");
    raw.energy.resize(static_cast<size_t>(raw.band_count) * raw.frame_count);
    const uint8_t* pair = bytes + kEngineHeaderBytes + kStateHeaderBytes;
    // The block holds all frames of one band, then the next band; the result holds all bands of
    // one frame together. With 4 bands, band 1 of frame 2 goes to index 2 x 4 + 1 = 9.
    for (uint32_t band = 0; band < raw.band_count; ++band) {
        for (uint32_t frame = 0; frame < raw.frame_count; ++frame, pair += kPairBytes)
            raw.energy[static_cast<size_t>(frame) * raw.band_count + band] = get_float(pair);
    }
    return raw;
}

double Features::covered_seconds() const {
    // The count is unsigned, so subtracting 1 from zero below would wrap.
    if (frame_count == 0)
        return 0;
    return ((frame_count - 1) * double{kFrameHop} + kFrameSamples) / kAnalysisRate;
}

Features features_from_raw(const RawFrames& raw, double extra_start_seconds) {
    Features features;
    features.band_count = raw.band_count;
    features.frame_count = raw.frame_count;
    features.start_seconds = extra_start_seconds + raw.skipped_samples / kAnalysisRate;
    features.values.assign(raw.energy.size(), 0.0f);
    std::vector<double> logs(raw.band_count);
    for (uint32_t f = 0; f < raw.frame_count; ++f) {
        const float* energy = raw.energy.data() + static_cast<size_t>(f) * raw.band_count;
        double total = 0;
        for (uint32_t b = 0; b < raw.band_count; ++b)
            total += std::isfinite(energy[b]) && energy[b] > 0 ? energy[b] : 0.0;
        if (!(total > 0) || !std::isfinite(total))
            continue;  // no signal: the frame stays all zero
        double mean = 0;
        for (uint32_t b = 0; b < raw.band_count; ++b) {
            const double e = std::isfinite(energy[b]) && energy[b] > 0 ? energy[b] : 0.0;
            // Because the floor is a share of the total, a gain on the whole frame adds the same
            // constant to every log, and subtracting the mean removes it. Loudness therefore does
            // not affect the result.
            logs[b] = std::log(e + kEnergyFloorShare * total);
            mean += logs[b];
        }
        mean /= raw.band_count;
        double norm = 0;
        for (uint32_t b = 0; b < raw.band_count; ++b) {
            logs[b] -= mean;
            norm += logs[b] * logs[b];
        }
        if (!(norm > 0))
            continue;  // a flat spectrum carries no shape to compare
        const double scale = 1.0 / std::sqrt(norm);
        float* out = features.values.data() + static_cast<size_t>(f) * raw.band_count;
        for (uint32_t b = 0; b < raw.band_count; ++b)
            out[b] = static_cast<float>(logs[b] * scale);
    }
    return features;
}

Features time_scaled(const Features& features, double rate) {
    Features scaled;
    scaled.band_count = features.band_count;
    scaled.start_seconds = features.start_seconds;
    // The negated test also catches a NaN rate. The result then has no frames but keeps its band
    // count and start.
    if (features.frame_count == 0 || !(rate > 0))
        return scaled;
    const double last = features.frame_count - 1.0;
    // A rate above 1 gives more frames: 5 frames at 1.5 become floor(4 x 1.5) + 1 = 7, and output
    // frame 1 is read at position 0.67.
    scaled.frame_count = static_cast<uint32_t>(std::floor(last * rate)) + 1;
    scaled.values.resize(static_cast<size_t>(scaled.frame_count) * features.band_count);
    for (uint32_t j = 0; j < scaled.frame_count; ++j) {
        // Rounding in the division could land just past the last frame; this clamp and the one on
        // `high` keep both reads inside the values.
        const double at = std::min(j / rate, last);
        const auto low = static_cast<uint32_t>(at);
        const uint32_t high = std::min(low + 1, features.frame_count - 1);
        const auto weight = static_cast<float>(at - low);
        const float* a = features.frame(low);
        const float* b = features.frame(high);
        float* out = scaled.values.data() + static_cast<size_t>(j) * features.band_count;
        // The blend is not scaled back to unit length, so a frame between two differing ones can
        // be shorter than 1.
        for (uint32_t band = 0; band < features.band_count; ++band)
            out[band] = a[band] + weight * (b[band] - a[band]);
    }
    return scaled;
}

bool features_are_silent(const Features& features) {
    // An empty set counts as silent, since all_of holds over nothing.
    return std::all_of(features.values.begin(), features.values.end(),
                       [](float v) { return v == 0.0f; });
}

namespace {

// The 2 x (band_count - 1) values whose signs are the bits of key f, top
// bit first: the differences of neighbouring bands of frame f, then of frame
// f + kKeyFrameGap. (Differences over time, of bands or of band differences,
// were tried too: they left fewer keys of noisy or band-limited queries
// intact.)
void key_values(const Features& features, uint32_t f, float* out) {
    // With 4 bands, `half` is 3 and i = 4 takes the later frame with b = 1, giving x[2] - x[1].
    // The caller must ensure that frame f + kKeyFrameGap exists.
    const uint32_t half = features.band_count - 1;
    for (uint32_t i = 0; i < 2 * half; ++i) {
        const float* x = features.frame(f + (i / half) * kKeyFrameGap);
        const uint32_t b = i % half;
        out[i] = x[b + 1] - x[b];
    }
}

uint32_t key_of(const float* values, uint32_t bits) {
    uint32_t key = 0;
    // The first value ends up in the top bit, and a difference of exactly zero gives 0: 0.2, -0.1,
    // 0.3 make binary 101.
    for (uint32_t i = 0; i < bits; ++i)
        key = key << 1 | (values[i] > 0 ? 1u : 0u);
    return key;
}

}  // namespace

std::vector<uint32_t> frame_keys(const Features& features) {
    std::vector<uint32_t> keys;
    // Also keeps the unsigned subtraction in the reserve below from wrapping.
    if (features.frame_count <= kKeyFrameGap)
        return keys;
    const uint32_t bits = key_bits(features.band_count);
    std::vector<float> values(bits);
    keys.reserve(features.frame_count - kKeyFrameGap);
    for (uint32_t f = 0; f + kKeyFrameGap < features.frame_count; ++f) {
        key_values(features, f, values.data());
        keys.push_back(key_of(values.data(), bits));
    }
    return keys;
}

std::vector<KeyProbe> query_probes(const Features& features, uint32_t flips, bool with_pairs) {
    std::vector<KeyProbe> probes;
    const std::vector<uint32_t> keys = frame_keys(features);
    const uint32_t bits = key_bits(features.band_count);
    std::vector<float> values(bits);
    std::vector<std::pair<float, uint32_t>> margins(bits);
    for (uint32_t f = 0; f < keys.size(); ++f) {
        // The unchanged key comes first, then its variants. With 3 flips a frame gives 1 + 3 = 4
        // probes, or 7 when the 3 pairs are added.
        probes.push_back({keys[f], f});
        if (flips == 0)
            continue;
        key_values(features, f, values.data());
        // key_of puts value 0 in the top bit, so value i belongs to bit `bits - 1 - i`. A small
        // magnitude marks a sign that slight noise could turn.
        for (uint32_t i = 0; i < bits; ++i)
            margins[i] = {std::fabs(values[i]), bits - 1 - i};
        const uint32_t take = std::min(flips, bits);
        // Equal magnitudes are ordered by bit position, so the choice of bits is repeatable.
        std::partial_sort(margins.begin(), margins.begin() + take, margins.end());
        for (uint32_t k = 0; k < take; ++k) {
            probes.push_back({keys[f] ^ (1u << margins[k].second), f});
            for (uint32_t j = k + 1; with_pairs && j < take; ++j)
                probes.push_back(
                    {keys[f] ^ (1u << margins[k].second) ^ (1u << margins[j].second), f});
        }
    }
    return probes;
}

}  // namespace brivelstone::match
