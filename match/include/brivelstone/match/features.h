// SPDX-License-Identifier: Apache-2.0
// Per-frame features of a recording, made from the module's Raw block (the
// per-frame band energies of FRAME_COUNT 0): per frame and band
// ln(E + 0.001 x the frame's total energy), minus the frame's mean over the
// bands, scaled to unit length. Frames then compare by their dot product,
// whatever the gain of the recording.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace brivelstone::match {

// The matcher's own analysis settings, given to the module through its
// configuration keys (the default fingerprint is not touched). Frames of 8192
// samples (0.74 s) every 2816 samples (0.26 s) at 11025 Hz: the default grid
// (2.97 s every 1.02 s) gave a 5 s clip two frames, too few to tell music
// apart; this one gives it 17. The bands lie between 300 and 3400 Hz, evenly
// on a log scale: below 300 Hz a telephone or a small speaker leaves nothing
// but noise, and in the default layout the three bands there carried about
// 41 % of each frame's feature, so their key bits flipped at chance.
inline constexpr double kAnalysisRate = 11025.0;
inline constexpr uint32_t kLog2FrameSamples = 13;
inline constexpr uint32_t kFrameSamples = uint32_t{1} << kLog2FrameSamples;
inline constexpr uint32_t kFrameHop = 2816;
inline constexpr double kHopSeconds = kFrameHop / kAnalysisRate;
inline constexpr double kFrameSeconds = kFrameSamples / kAnalysisRate;
// Band edges in Hz, each band a (lower, upper) pair of FREQ_BAND_LIST:
// 300 x (3400 / 300)^(k / 16), rounded to 0.1 Hz.
inline constexpr double kBandEdges[] = {300.0,  349.2,  406.4,  472.9,  550.4,  640.6,
                                        745.6,  867.8,  1010.0, 1175.4, 1368.0, 1592.2,
                                        1853.1, 2156.7, 2510.1, 2921.3, 3400.0};
// Bands the matcher's FREQ_BAND_LIST gives; keys need band_count - 1 <= 15 bits.
inline constexpr uint32_t kDefaultBandCount = sizeof kBandEdges / sizeof kBandEdges[0] - 1;
inline constexpr uint32_t kMaxBandCount = 16;
static_assert(kDefaultBandCount <= kMaxBandCount);
// The frames of a key: frame f and frame f + kKeyFrameGap. Neighbouring
// frames overlap by two thirds and share most of their bits; two steps
// apart they overlap by less than a third.
inline constexpr uint32_t kKeyFrameGap = 2;

// The Raw block as the module writes it: u32 version (1), u32 skipped
// analysis samples, then the state block: u32 version (1), u32 band count,
// u32 frame count, and band by band, oldest frame first, float32 energy and
// float32 rms; all little-endian.
struct RawFrames {
    uint32_t skipped_samples = 0;  // leading silence dropped, at the analysis rate
    uint32_t band_count = 0;
    uint32_t frame_count = 0;
    std::vector<float> energy;  // frame-major: energy[frame * band_count + band]
};

// Throws MatchError (BadRawBlock) for a block of another version, an
// unusable band count or a length that does not match its header.
RawFrames parse_raw_block(const uint8_t* bytes, size_t byte_count);

struct Features {
    uint32_t band_count = 0;
    uint32_t frame_count = 0;
    // Seconds from the start of the input to the start of frame 0 (leading
    // silence the module skipped, plus any audio dropped for a phase).
    double start_seconds = 0;
    std::vector<float> values;  // frame-major unit vectors; a silent frame is all zero

    const float* frame(uint32_t index) const {
        return values.data() + static_cast<size_t>(index) * band_count;
    }
    // Seconds of audio the frames cover.
    double covered_seconds() const;
};

// `extra_start_seconds` is added to the start (audio dropped before feeding).
Features features_from_raw(const RawFrames& raw, double extra_start_seconds = 0);

// The features of the same music played at `rate` seconds of the original
// per second of `features` (1.05: a copy 5 % faster), on the original's
// frame grid: frame j is read at frame j / rate of `features`, between its
// two neighbours. A copy sped up or slowed down drifts a frame step off any
// one offset every 1 / |rate - 1| steps (5 s at 5 %); warped back it lies
// on one offset again.
Features time_scaled(const Features& features, double rate);

// True when no frame carries any signal.
bool features_are_silent(const Features& features);

// The candidate-search keys: per frame the signs of the band_count - 1
// differences of neighbouring bands, and for frames f and f + kKeyFrameGap
// both frames' bits in one key (frame f in the high half): key f belongs to
// frame f, so there is one key per frame but the last kKeyFrameGap.
std::vector<uint32_t> frame_keys(const Features& features);
// Bits of one key.
inline uint32_t key_bits(uint32_t band_count) {
    return 2 * (band_count - 1);
}

// Key probes for a query: every key plus the variants with the `flips`
// least reliable bits of each frame pair inverted one at a time (and, with
// `with_pairs`, every two of them together), each with the query frame it
// belongs to.
struct KeyProbe {
    uint32_t key = 0;
    uint32_t frame = 0;
};
std::vector<KeyProbe> query_probes(const Features& features, uint32_t flips,
                                   bool with_pairs = false);

}  // namespace brivelstone::match
