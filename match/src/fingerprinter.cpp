// SPDX-License-Identifier: Apache-2.0
#include "brivelstone/match/fingerprinter.h"

#include <brivelstone/host/result.h>

#include <cmath>
#include <iterator>
#include <string>
#include <utility>

#include "brivelstone/match/error.h"
#include "brivelstone/match/feature_stream.h"

namespace brivelstone::match {

namespace {

// An edge in tenths of a hertz, written without the C library so that the
// host's locale cannot change the decimal point.
std::string edge_text(double hertz) {
    // 250.5 becomes 2505 and prints as "250" and "5". An edge must not be negative, or the
    // remainder would bring a second minus sign.
    const long tenths = std::lround(hertz * 10);
    return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10);
}

std::string make_config_text() {
    std::string text = "<BRIVELSTONE><BV_CONFIG><OUTPUT_FORMAT>Raw</OUTPUT_FORMAT>";
    for (const auto& [key, value] : matching_settings())
        text += "<" + key + ">" + value + "</" + key + ">";
    return text + "</BV_CONFIG></BRIVELSTONE>";
}

}  // namespace

std::vector<std::pair<std::string, std::string>> matching_settings() {
    std::string bands;
    // Neighbouring edges form the bands, so each inner edge is written twice: 300, 400 and 500
    // give "300.0 400.0 400.0 500.0".
    for (size_t i = 0; i + 1 < std::size(kBandEdges); ++i) {
        if (i != 0)
            bands += ' ';
        bands += edge_text(kBandEdges[i]) + " " + edge_text(kBandEdges[i + 1]);
    }
    return {{"FRAME_COUNT", "0"},
            {"LOG2_FRAME_SAMPLES", std::to_string(kLog2FrameSamples)},
            {"FRAME_SAMPLE_OFFSET", std::to_string(kFrameHop)},
            {"FREQ_BAND_LIST", bands}};
}

const char* raw_frames_config_text() {
    // Static, so that the pointer returned stays valid after the call; the text is built once.
    static const std::string text = make_config_text();
    return text.c_str();
}

std::vector<uint8_t> raw_block_from_document(const std::string& document) {
    try {
        Result result = parse_result(document);
        if (!result.raw)
            throw MatchError(MatchError::Kind::BadRawBlock, "result document carries no Raw block");
        // A member is not moved implicitly on return, so without std::move the block would be
        // copied.
        return std::move(result.raw_block);
    } catch (const ResultError& error) {
        throw MatchError(MatchError::Kind::BadRawBlock, error.what());
    }
}

Features Fingerprinter::features(const Pcm16& pcm, uint32_t phase) const {
    // Null samples pass when there are no frames: feed ignores the empty piece and finish reports
    // the input as too short.
    if (pcm.frames > 0 && pcm.samples == nullptr)
        throw MatchError(MatchError::Kind::BadRawBlock, "no audio format given");
    FeatureStream stream(*module_, pcm.channels, pcm.sample_rate, phase, 1);
    stream.feed(pcm.samples, pcm.frames);
    // front() exists because with a single phase finish either throws or returns its result.
    return std::move(stream.finish().front());
}

std::vector<Features> Fingerprinter::query_phases(const Pcm16& pcm) const {
    if (pcm.frames > 0 && pcm.samples == nullptr)
        throw MatchError(MatchError::Kind::BadRawBlock, "no audio format given");
    // Zero threads, the full set of phases and the known length let the stream consider resampling
    // the query just once.
    FeatureStream stream(*module_, pcm.channels, pcm.sample_rate, 0, kPhaseCount, 0, pcm.frames);
    stream.feed(pcm.samples, pcm.frames);
    return stream.finish();
}

}  // namespace brivelstone::match
