// SPDX-License-Identifier: Apache-2.0
#include "brivelstone/match/fingerprinter.h"

#include <brivelstone/host/result.h>

#include <string>
#include <utility>

#include "brivelstone/match/error.h"
#include "brivelstone/match/feature_stream.h"

namespace brivelstone::match {

const char* raw_frames_config_text() {
    return "<BRIVELSTONE><BV_CONFIG><FRAME_COUNT>0</FRAME_COUNT>"
           "<OUTPUT_FORMAT>Raw</OUTPUT_FORMAT></BV_CONFIG></BRIVELSTONE>";
}

std::vector<uint8_t> raw_block_from_document(const std::string& document) {
    try {
        Result result = parse_result(document);
        if (!result.raw)
            throw MatchError(MatchError::Kind::BadRawBlock, "result document carries no Raw block");
        return std::move(result.raw_block);
    } catch (const ResultError& error) {
        throw MatchError(MatchError::Kind::BadRawBlock, error.what());
    }
}

Features Fingerprinter::features(const Pcm16& pcm, uint32_t phase) const {
    if (pcm.frames > 0 && pcm.samples == nullptr)
        throw MatchError(MatchError::Kind::BadRawBlock, "no audio format given");
    FeatureStream stream(*module_, pcm.channels, pcm.sample_rate, phase, 1);
    stream.feed(pcm.samples, pcm.frames);
    return std::move(stream.finish().front());
}

std::vector<Features> Fingerprinter::query_phases(const Pcm16& pcm) const {
    if (pcm.frames > 0 && pcm.samples == nullptr)
        throw MatchError(MatchError::Kind::BadRawBlock, "no audio format given");
    FeatureStream stream(*module_, pcm.channels, pcm.sample_rate, 0, kPhaseCount);
    stream.feed(pcm.samples, pcm.frames);
    return stream.finish();
}

}  // namespace brivelstone::match
