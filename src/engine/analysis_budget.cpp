// SPDX-License-Identifier: Apache-2.0
#include "engine/analysis_budget.h"

#include <cmath>

#include "engine/fingerprint_state.h"
#include "frontend/resampler.h"
#include "platform/reason_text.h"

namespace {

// The two pieces go around the factor, with the source of the work last: "... more than 1000 times
// the default ... comes from FREQ_BAND_LIST". Their outer spaces are part of the joints.
constexpr const char kOverBudget[] = "the settings ask for more than ";
constexpr const char kOverBudgetEnd[] =
    " times the default analysis work per second of input; most of it comes from ";
// Built while compiling and kept for the whole run, so the pointer handed out through reason_out
// stays valid and nobody frees it.
constexpr ReasonText kReasonFrameRate =
    reason_text(kOverBudget, ANALYSIS_WORK_BUDGET_FACTOR, kOverBudgetEnd,
                "SAMPLE_RATE / FRAME_SAMPLE_OFFSET, the frames per second");
constexpr ReasonText kReasonFrameLength =
    reason_text(kOverBudget, ANALYSIS_WORK_BUDGET_FACTOR, kOverBudgetEnd, "LOG2_FRAME_SAMPLES");
constexpr ReasonText kReasonHistogram =
    reason_text(kOverBudget, ANALYSIS_WORK_BUDGET_FACTOR, kOverBudgetEnd, "HIST_EQ_BIN_COUNT");
constexpr ReasonText kReasonBands =
    reason_text(kOverBudget, ANALYSIS_WORK_BUDGET_FACTOR, kOverBudgetEnd, "FREQ_BAND_LIST");
constexpr ReasonText kReasonMixing =
    reason_text(kOverBudget, ANALYSIS_WORK_BUDGET_FACTOR, kOverBudgetEnd,
                "the channel count x (input rate + SAMPLE_RATE / FRAME_SAMPLE_OFFSET)");
constexpr ReasonText kReasonResampling =
    reason_text(kOverBudget, ANALYSIS_WORK_BUDGET_FACTOR, kOverBudgetEnd,
                "resampling from the input rate to SAMPLE_RATE");

// The front end's parts, per second of input.
struct FrontEndParts {
    double mixing;
    double resampling;  // the taps of every output, and the steps' fixed cost
};

FrontEndParts front_end_parts(const SigConfig* config, uint32_t channels, uint32_t input_rate) {
    const double rate = static_cast<double>(config->analysis_rate);
    const double n = std::ldexp(1.0, config->log2_frame_samples);
    // At an analysis rate of 8000, an offset of 80 and N = 1024 this is 100 + 7.8125 + 1 =
    // 108.8125 steps.
    const double steps = rate / static_cast<double>(config->frame_sample_offset) + rate / n + 1.0;
    const double taps = static_cast<double>(
        resampler_taps_per_output(static_cast<float>(input_rate), config->analysis_rate));
    FrontEndParts parts{};
    parts.mixing = static_cast<double>(channels) * (static_cast<double>(input_rate) + steps);
    parts.resampling = rate * taps + steps * PIPELINE_STEP_FIXED_WORK;
    return parts;
}

// The estimate's parts: frames per second and one frame's work by source.
struct WorkParts {
    double frames_per_second;
    double transform;  // fixed cost, N log2 N and N
    double histogram;  // K, weighted
    double bands;      // C
};

WorkParts work_parts(const SigConfig* config) {
    const double n = std::ldexp(1.0, config->log2_frame_samples);
    WorkParts parts{};
    parts.frames_per_second = static_cast<double>(config->analysis_rate) /
                              static_cast<double>(config->frame_sample_offset);
    // N = 1024 gives 1000 + 10240 + 1024 = 12264 operations a frame.
    parts.transform = ANALYSIS_FRAME_FIXED_WORK + n * config->log2_frame_samples + n;
    parts.histogram = static_cast<double>(config->hist_eq_bin_count) * ANALYSIS_HISTOGRAM_BIN_WORK;
    parts.bands = static_cast<double>(fingerprint_state_band_coefficients(config));
    return parts;
}

double frame_work(const WorkParts& parts) {
    return parts.transform + parts.histogram + parts.bands;
}

// Samples count once and the frame's work once per frame: at a rate of 8000, with 100 frames a
// second of 15000 operations each, 8000 + 1500000 = 1508000.
double total_work(const SigConfig* config, const WorkParts& parts) {
    return static_cast<double>(config->analysis_rate) + parts.frames_per_second * frame_work(parts);
}

// The default settings, without any storage of their own.
SigConfig default_settings() {
    SigConfig config{};
    config.skip_initial_silence = kDefaultSkipInitialSilence;
    config.min_signal_width = kDefaultMinSignalWidth;
    config.min_signal_height = kDefaultMinSignalHeight;
    config.signal_clip_threshold = kDefaultSignalClipThreshold;
    config.hist_eq_bin_count = kDefaultHistEqBinCount;
    config.analysis_rate = kDefaultAnalysisRate;
    config.log2_frame_samples = kDefaultLog2FrameSamples;
    config.frame_sample_offset = kDefaultFrameSampleOffset;
    config.band_value_count = kDefaultBandValueCount;
    config.band_list = const_cast<float*>(kDefaultBandList);  // only read
    config.frame_count = kDefaultFrameCount;
    config.frame_offset = kDefaultFrameOffset;
    config.trad_scaling_factor = kDefaultTradScalingFactor;
    return config;
}

// Settings that creation refuses elsewhere, where they fail more plainly.
bool is_estimable(const SigConfig* config) {
    // The order matters: the null test guards the reads after it, and
    // fingerprint_state_check_config runs before the exponent is used in a shift. A NaN rate fails
    // the comparison with zero, while an infinite one needs isfinite. An offset of at least 1
    // keeps work_parts and front_end_parts from dividing by zero.
    return config != nullptr && fingerprint_state_check_config(config, nullptr) == RESULT_OK &&
           config->log2_frame_samples > 0 && config->analysis_rate > 0.0f &&
           std::isfinite(config->analysis_rate) && config->frame_sample_offset >= 1 &&
           config->frame_sample_offset <= (int64_t{1} << config->log2_frame_samples);
}

}  // namespace

double analysis_work_per_second(const SigConfig* config) {
    return total_work(config, work_parts(config));
}

double front_end_work_per_second(const SigConfig* config, uint32_t channels, uint32_t input_rate) {
    const FrontEndParts parts = front_end_parts(config, channels, input_rate);
    return parts.mixing + parts.resampling;
}

ResultCode analysis_budget_check(const SigConfig* config, uint32_t channels, uint32_t input_rate,
                                 const char** reason_out) {
    // OK here means that no estimate was made, not that the settings are valid. *reason_out is
    // left untouched, as on the other OK return.
    if (!is_estimable(config)) {
        return RESULT_OK;
    }
    const SigConfig defaults = default_settings();
    const WorkParts parts = work_parts(config);
    const WorkParts base = work_parts(&defaults);
    const FrontEndParts front = front_end_parts(config, channels, input_rate);
    const double analysis = total_work(config, parts);
    // The limit comes from the analysis work of the defaults alone, yet the front end's work is
    // held against it as well. Changing a default that enters the estimate moves the limit with
    // it.
    const double budget =
        static_cast<double>(ANALYSIS_WORK_BUDGET_FACTOR) * total_work(&defaults, base);
    if (analysis + front.mixing + front.resampling <= budget) {
        return RESULT_OK;
    }
    if (reason_out != nullptr) {
        const char* reason = nullptr;
        // Each front end part is compared with the analysis by itself, not their sum: with mixing
        // 35, resampling 25 and analysis 40, the analysis is blamed. Mixing wins ties. Once this
        // test has failed, resampling that reaches the analysis also exceeds mixing, so the next
        // test need not compare the two.
        if (front.mixing >= analysis && front.mixing >= front.resampling) {
            reason = kReasonMixing.text;
        } else if (front.resampling >= analysis) {
            reason = kReasonResampling.text;
        } else {
            // The frame rate or a part of the frame's work, whichever grew most.
            const double rate_growth = parts.frames_per_second / base.frames_per_second;
            // Frame rate and frame work multiply, so their growth over the defaults can be
            // compared where their raw sizes cannot. A rate 20 times and a frame 60 times the
            // default blames the frame; a tie stays with the rate.
            const double frame_growth = frame_work(parts) / frame_work(base);
            reason = kReasonFrameRate.text;
            if (frame_growth > rate_growth) {
                // Within the frame, raw operation counts decide, not growth. With 12264 for the
                // transform, 2048 for the histogram and 50000 for the bands, the bands are named.
                // They win ties, and the transform wins a tie with the histogram.
                reason = parts.bands >= parts.transform && parts.bands >= parts.histogram
                             ? kReasonBands.text
                             : (parts.histogram > parts.transform ? kReasonHistogram.text
                                                                  : kReasonFrameLength.text);
            }
        }
        *reason_out = reason;
    }
    return RESULT_BAD_ARGUMENT;
}
