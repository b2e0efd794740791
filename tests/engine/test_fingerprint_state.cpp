// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "engine/fingerprint_output.h"
#include "engine/fingerprint_state.h"
#include "engine/histogram_equalise.h"
#include "engine_test_support.h"
#include "support/allocation_walk.h"

namespace {

// A small frame (N = 1024) keeps the frame-by-frame tests quick.
ConfigPtr small_config(std::vector<float> bands = {0, 100, 100, 2000}) {
    // The list is read in pairs of lower and upper edge, so the default gives two bands, 0 to 100
    // and 100 to 2000.
    ConfigPtr config = config_with_bands(std::move(bands));
    config->log2_frame_samples = 10;
    return config;
}

// Passes the whole frame as the first span and leaves the second empty. The result is false when
// the frame could not be stored.
bool analyse(FingerprintState* state, const std::vector<float>& frame) {
    return fingerprint_state_analyse_frame(state, frame.data(), static_cast<uint32_t>(frame.size()),
                                           nullptr, 0);
}

std::vector<float> tone(uint32_t n, double cycles_per_sample, float amplitude) {
    std::vector<float> x(n);
    for (uint32_t i = 0; i < n; ++i) {
        x[i] =
            static_cast<float>(amplitude * std::sin(2 * 3.141592653589793 * cycles_per_sample * i));
    }
    return x;
}

}  // namespace

TEST(FingerprintState, DefaultBandsCoverTheseCoefficients) {
    const ConfigPtr config = default_config();
    const StatePtr state = make_state(config.get());
    // The width is 11025 / 65536, half the sample rate spread over 32768 coefficients. It is exact
    // in single precision, so the bits can be compared.
    EXPECT_EQ(bits_of(state->bin_width), bits_of(0.1682281494140625f));
    // Both ends belong to the band, so neighbours share their border: coefficient 593 counts in
    // band 0 and in band 1.
    const uint32_t expected[15][2] = {{0, 593},       {593, 1188},    {1188, 1782},  {1782, 2377},
                                      {2377, 3031},   {3031, 3744},   {3744, 4576},  {4576, 5468},
                                      {5468, 6419},   {6419, 7548},   {7548, 8797},  {8797, 10223},
                                      {10223, 11888}, {11888, 13790}, {13790, 16049}};
    ASSERT_EQ(state->band_count, 15u);
    for (uint32_t i = 0; i < 15; ++i) {
        EXPECT_EQ(state->band_low[i], expected[i][0]) << "band " << i;
        EXPECT_EQ(state->band_high[i], expected[i][1]) << "band " << i;
    }
    EXPECT_EQ(state->hist_bin_count, 256u);
    EXPECT_EQ(state->frame_samples, 32768u);
}

TEST(FingerprintState, ConfigurationChecks) {
    struct Case {
        const char* name;
        // A plain function pointer is enough because the lambdas in the table capture nothing;
        // each alters a fresh default configuration.
        void (*change)(SigConfig*);
        ResultCode expected;
    };
    const Case cases[] = {
        {"defaults", [](SigConfig*) {}, RESULT_OK},
        {"negative LOG2_FRAME_SAMPLES", [](SigConfig* c) { c->log2_frame_samples = -1; },
         RESULT_BAD_ARGUMENT},
        {"LOG2_FRAME_SAMPLES 24", [](SigConfig* c) { c->log2_frame_samples = 24; },
         RESULT_BAD_ARGUMENT},
        {"LOG2_FRAME_SAMPLES 23", [](SigConfig* c) { c->log2_frame_samples = 23; }, RESULT_OK},
        {"LOG2_FRAME_SAMPLES 0 is left to creation",
         [](SigConfig* c) { c->log2_frame_samples = 0; }, RESULT_OK},
        {"HIST_EQ_BIN_COUNT -1", [](SigConfig* c) { c->hist_eq_bin_count = -1; },
         RESULT_BAD_ARGUMENT},
        {"HIST_EQ_BIN_COUNT 65537", [](SigConfig* c) { c->hist_eq_bin_count = 65537; },
         RESULT_BAD_ARGUMENT},
        {"HIST_EQ_BIN_COUNT 65536", [](SigConfig* c) { c->hist_eq_bin_count = 65536; }, RESULT_OK},
        {"HIST_EQ_BIN_COUNT 0", [](SigConfig* c) { c->hist_eq_bin_count = 0; }, RESULT_OK},
        {"one band value", [](SigConfig* c) { c->band_value_count = 1; }, RESULT_BAD_ARGUMENT},
        {"no band list", [](SigConfig* c) { sig_config_set_bands(c, nullptr, 0); },
         RESULT_BAD_ARGUMENT},
        {"2049 band values",
         [](SigConfig* c) {
             // Equal edges are allowed, so the number of values is the only thing wrong with this
             // list.
             std::vector<float> many(2049, 10.0f);
             sig_config_set_bands(c, many.data(), 2049);
         },
         RESULT_BAD_ARGUMENT},
        {"2048 band values",
         [](SigConfig* c) {
             // The largest list accepted: 1024 bands, each with both edges on the same
             // coefficient.
             std::vector<float> many(2048, 10.0f);
             sig_config_set_bands(c, many.data(), 2048);
         },
         RESULT_OK},
        {"edge not a number", [](SigConfig* c) { c->band_list[3] = std::nanf(""); },
         RESULT_BAD_ARGUMENT},
        {"infinite edge", [](SigConfig* c) { c->band_list[29] = INFINITY; }, RESULT_BAD_ARGUMENT},
        {"edge at half the rate", [](SigConfig* c) { c->band_list[29] = 5512.5f; },
         RESULT_BAD_ARGUMENT},
        {"edge just below half the rate", [](SigConfig* c) { c->band_list[29] = 5512.3f; },
         RESULT_OK},
        {"negative edge", [](SigConfig* c) { c->band_list[0] = -1.0f; }, RESULT_BAD_ARGUMENT},
        {"lower above upper", [](SigConfig* c) { c->band_list[0] = 150.0f; }, RESULT_BAD_ARGUMENT},
        {"unpaired last value is not an edge",
         [](SigConfig* c) {
             // Keeps the 30 valid edges and adds a 31st value with no partner. It is not checked
             // as an edge, and the state still has 15 bands.
             std::vector<float> bands(c->band_list, c->band_list + 30);
             bands.push_back(std::nanf(""));
             sig_config_set_bands(c, bands.data(), 31);
         },
         RESULT_OK},
    };
    for (const Case& c : cases) {
        ConfigPtr config = default_config();
        c.change(config.get());
        // Starts as null, so a pointer found after a refusal must have been set by the check.
        const char* reason = nullptr;
        EXPECT_EQ(fingerprint_state_check_config(config.get(), &reason), c.expected) << c.name;
        if (c.expected != RESULT_OK) {
            EXPECT_NE(reason, nullptr) << c.name;
            EXPECT_EQ(fingerprint_state_create(config.get()), nullptr) << c.name;
        } else if (config->log2_frame_samples == 0) {
            // Zero passes the check, yet creation refuses it, so the two functions do not agree on
            // this value.
            EXPECT_EQ(fingerprint_state_create(config.get()), nullptr) << c.name;
        } else if (config->log2_frame_samples <= 15) {
            // Only sizes up to 2^15 are really created. The accepted value 23 would mean frames of
            // 8388608 samples, so for it the check alone is tested.
            FingerprintState* state = fingerprint_state_create(config.get());
            EXPECT_NE(state, nullptr) << c.name;
            // EXPECT_NE does not end the test, so the pointer is tested again before it is read.
            if (state != nullptr && config->band_value_count == 31) {
                EXPECT_EQ(state->band_count, 15u);
            }
            fingerprint_state_destroy(state);
        }
    }
}

TEST(FingerprintState, FrameOffsetAndFrameCount) {
    ConfigPtr config = small_config();
    config->frame_offset = 2;
    config->frame_count = 3;
    const StatePtr state = make_state(config.get());
    const std::vector<float> frame = tone(1024, 0.01, 1000.0f);
    analyse(state.get(), frame);
    analyse(state.get(), frame);
    EXPECT_EQ(fingerprint_state_frame_count(state.get()), 0u) << "the first two are passed over";
    for (uint32_t expected = 1; expected <= 3; ++expected) {
        EXPECT_EQ(fingerprint_state_is_complete(state.get()), 0);
        analyse(state.get(), frame);
        EXPECT_EQ(fingerprint_state_frame_count(state.get()), expected);
    }
    EXPECT_EQ(fingerprint_state_is_complete(state.get()), 1);
    // The third and last result in the list. Its next pointer must stay null after another frame,
    // which shows that nothing was linked on beyond the limit.
    const FrameBands* last = state->first_frame->next->next;
    analyse(state.get(), frame);
    EXPECT_EQ(fingerprint_state_frame_count(state.get()), 3u) << "a fourth frame changes nothing";
    EXPECT_EQ(last->next, nullptr);

    fingerprint_state_reset(state.get());
    EXPECT_EQ(fingerprint_state_frame_count(state.get()), 0u);
    // The reset also restores the count of frames to pass over, so a new run skips its first two
    // frames again.
    EXPECT_EQ(state->frames_to_skip, 2u);
    EXPECT_EQ(fingerprint_state_is_complete(nullptr), 0);
    EXPECT_EQ(fingerprint_state_frame_count(nullptr), 0u);
}

TEST(FingerprintState, EqualisationOffMeasuresTheRawCoefficients) {
    // Constant c: only coefficient 0 = N c sqrt(1/2), so only the band holding
    // it has energy. A band whose edges fall on one coefficient has that
    // coefficient's magnitude as its rms.
    ConfigPtr config = small_config({0, 0, 100, 2000, 50, 50});
    // Zero bins switch the equalisation off. With it on, a constant frame would become all zeros
    // and coefficient 0 would vanish.
    config->hist_eq_bin_count = 0;
    const StatePtr state = make_state(config.get());
    const float c = 3.0f;
    analyse(state.get(), std::vector<float>(1024, c));
    ASSERT_EQ(fingerprint_state_frame_count(state.get()), 1u);
    const FrameBands* result = state->first_frame;
    // 1024 x 3 x sqrt(1/2) is about 2172.23, and its square is 4718592. Floats of that size are
    // 0.5 apart, so the tolerance of 1 on the energy covers two steps.
    const double coefficient0 = 1024 * c * std::sqrt(0.5);
    EXPECT_NEAR(result->energy[0], coefficient0 * coefficient0, 1.0);
    EXPECT_NEAR(result->rms[0], coefficient0, 1e-3);
    EXPECT_NEAR(result->energy[1], 0.0, 1e-3);
    EXPECT_NEAR(result->energy[2], 0.0, 1e-6);
}

TEST(FingerprintState, BandsSumTheSquaresOfTheirCoefficients) {
    // Against the same frame equalised and transformed by hand.
    ConfigPtr config = small_config({0, 300, 300, 2000});
    const StatePtr state = make_state(config.get());
    std::vector<float> frame = tone(1024, 0.013, 5000.0f);
    analyse(state.get(), frame);

    std::vector<float> work(1024);
    std::vector<uint32_t> counts(HISTOGRAM_COUNTER_SETS * 256);
    std::vector<float> cumulative(256);
    // The whole frame goes in as the first span. The output lands in work, which the transform
    // below then overwrites with the coefficients.
    histogram_equalise(frame.data(), 1024, nullptr, 0, work.data(), 1024, counts.data(), 256,
                       cumulative.data());
    FastDct* dct = fast_dct_create(10);
    fast_dct_transform(dct, work.data(), 0);
    fast_dct_destroy(dct);
    // 11025 / 2048 = 5.38330078125. The edge 300 falls at 55.7 and is cut to 55, and 2000 falls at
    // 371.5 and is cut to 371, so the bands run from 0 to 55 and from 55 to 371.
    const double width = static_cast<double>(static_cast<float>(11025.0 / 2048.0));
    for (uint32_t band = 0; band < 2; ++band) {
        const uint32_t lo =
            static_cast<uint32_t>(static_cast<double>(config->band_list[2 * band]) / width);
        const uint32_t hi =
            static_cast<uint32_t>(static_cast<double>(config->band_list[2 * band + 1]) / width);
        double sum = 0.0;
        for (uint32_t k = lo; k <= hi; ++k)
            sum += static_cast<double>(work[k]) * work[k];
        EXPECT_EQ(bits_of(state->first_frame->energy[band]), bits_of(static_cast<float>(sum)));
        // The rms comes from the double sum, not from the energy already rounded to float, and
        // divides by the number of coefficients with both ends included, 56 for band 0.
        EXPECT_EQ(bits_of(state->first_frame->rms[band]),
                  bits_of(static_cast<float>(std::sqrt(sum / (hi - lo + 1)))));
    }
}

TEST(FingerprintState, SilenceIsAnalysedWithoutFault) {
    // All-equal frames: every equalised value is 0, so every band is 0.
    const ConfigPtr config = default_config();
    const StatePtr state = make_state(config.get());
    const std::vector<float> silence(20000, 0.0f);
    // The spans of 20000 and 12768 samples make up one frame of 32768. Both can read the same
    // buffer because every sample is zero.
    fingerprint_state_analyse_frame(state.get(), silence.data(), 20000, silence.data(), 12768);
    ASSERT_EQ(fingerprint_state_frame_count(state.get()), 1u);
    for (uint32_t i = 0; i < 15; ++i) {
        EXPECT_EQ(state->first_frame->energy[i], 0.0f);
        EXPECT_EQ(state->first_frame->rms[i], 0.0f);
    }
}

TEST(FingerprintState, CreationOutOfStorageLeavesNothing) {
    // Creation is walked with equalisation on and off, as the bin count may change what has to be
    // allocated.
    for (int32_t bins : {256, 0}) {
        ConfigPtr config = default_config();
        config->hist_eq_bin_count = bins;
        walk_allocation_failures([&](uint64_t fail_at) {
            FingerprintState* state = fingerprint_state_create(config.get());
            EXPECT_EQ(state == nullptr, fail_at != 0);
            // Runs after the failed rounds too, where the pointer is null.
            fingerprint_state_destroy(state);
        });
    }
}

TEST(FingerprintState, ResultWithoutStorageIsReportedAndTheNextFrameCounts) {
    ConfigPtr config = small_config();
    const StatePtr state = make_state(config.get());
    const std::vector<float> frame = tone(1024, 0.02, 300.0f);
    mem_test_fail_at(1);
    EXPECT_FALSE(analyse(state.get(), frame));
    mem_test_reset();
    // The failed frame leaves no trace in the count, and the same state takes the next frame
    // normally.
    EXPECT_EQ(fingerprint_state_frame_count(state.get()), 0u);
    EXPECT_TRUE(analyse(state.get(), frame));
    EXPECT_EQ(fingerprint_state_frame_count(state.get()), 1u);
}

// Band lists of every length against the plain per-band sums, with bands of
// very different widths, overlapping, single coefficients and the whole
// spectrum: each energy is the sum of squares in ascending order, bit for bit.
TEST(FingerprintState, BandEnergiesAreTheInOrderSums) {
    // Nine pairs. At 5.383 per coefficient, 0 to 5 covers only coefficient 0, 40 to 41 only
    // coefficient 7, and 0 to 5490 runs up to coefficient 1019 of 1023.
    const std::vector<float> edges = {7.5f, 7.5f, 0,    5, 300,  310, 100,  2000, 40,
                                      41,   1000, 5000, 0, 5490, 2,   3000, 20,   20};
    // Takes ever longer beginnings of the list, from one band to nine, so the measuring is tried
    // with odd and even numbers of bands.
    for (size_t values = 2; values <= edges.size(); values += 2) {
        const ConfigPtr config =
            small_config(std::vector<float>(edges.begin(), edges.begin() + values));
        const StatePtr state = make_state(config.get());
        ASSERT_NE(state, nullptr) << values;
        // Fills the coefficients directly, without analysing a frame, because the measuring step
        // reads them from work.
        for (uint32_t k = 0; k < state->frame_samples; ++k) {
            // Magnitudes far apart, so that another order of additions shows.
            state->work[k] = static_cast<float>((k % 7 == 0 ? 3.0e4 : 1.5e-3) * std::sin(k * 0.37));
        }
        // This result is never linked into the state's list, so the test has to free it itself at
        // the end of each round.
        FrameBands* result = frame_bands_create(state->band_count);
        ASSERT_NE(result, nullptr);
        fingerprint_state_measure_bands(state.get(), result);
        for (uint32_t b = 0; b < state->band_count; ++b) {
            double sum = 0.0;
            for (uint32_t k = state->band_low[b]; k <= state->band_high[b]; ++k) {
                sum += static_cast<double>(state->work[k]) * static_cast<double>(state->work[k]);
            }
            // Both ends count, so a band on a single coefficient has width 1 and never divides by
            // zero.
            const double width = state->band_high[b] - state->band_low[b] + 1.0;
            EXPECT_EQ(bits_of(result->energy[b]), bits_of(static_cast<float>(sum)))
                << values / 2 << " bands, band " << b;
            EXPECT_EQ(bits_of(result->rms[b]), bits_of(static_cast<float>(std::sqrt(sum / width))))
                << values / 2 << " bands, band " << b;
        }
        frame_bands_destroy_list(result);
    }
}
