// SPDX-License-Identifier: Apache-2.0
#include "brivelstone/match/fingerprinter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <pugixml.hpp>
#include <string>

#include "brivelstone/host/generator.h"
#include "brivelstone/match/error.h"

namespace brivelstone::match {
namespace {

// Sample frames per Feed call: fixed, because the block size can move the
// module's detected start of the signal by a few samples.
constexpr size_t kBlockFrames = 4096;
// The module's default MIN_SIGNAL_HEIGHT: an input whose samples never reach
// it holds nothing the module would call signal.
constexpr int kSilentPeak = 100;

int base64_value(char c) {
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

std::vector<uint8_t> decode_base64(const char* text) {
    std::vector<uint8_t> bytes;
    uint32_t accumulator = 0;
    int bits = 0;
    for (const char* p = text; *p != '\0' && *p != '='; ++p) {
        const int value = base64_value(*p);
        if (value < 0)
            throw MatchError(MatchError::Kind::BadRawBlock, "Raw block: bad Base64 text");
        accumulator = accumulator << 6 | static_cast<uint32_t>(value);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            bytes.push_back(static_cast<uint8_t>(accumulator >> bits));
        }
    }
    return bytes;
}

int peak_of(const Pcm16& pcm) {
    int peak = 0;
    const size_t count = pcm.frames * pcm.channels;
    for (size_t i = 0; i < count; ++i)
        peak = std::max(peak, std::abs(int{pcm.samples[i]}));
    return peak;
}

// Input sample frames that make `phase` phase steps at the analysis rate.
size_t phase_drop_frames(const Pcm16& pcm, uint32_t phase) {
    return static_cast<size_t>(
        std::llround(phase * double{kPhaseSamples} * pcm.sample_rate / kAnalysisRate));
}

std::optional<Features> phase_features(const Module& module, const Pcm16& pcm, uint32_t phase) {
    const size_t drop = phase_drop_frames(pcm, phase);
    if (drop >= pcm.frames)
        return std::nullopt;
    Generator generator(module, pcm.channels, pcm.sample_rate, 16, raw_frames_config_text());
    const size_t frame_samples = pcm.channels;
    for (size_t at = drop; at < pcm.frames; at += kBlockFrames) {
        const size_t frames = std::min(kBlockFrames, pcm.frames - at);
        generator.feed(pcm.samples + at * frame_samples,
                       static_cast<uint32_t>(frames * frame_samples * sizeof(int16_t)));
    }
    const std::optional<std::string> document = generator.result();
    if (!document)
        return std::nullopt;  // not one whole frame
    const std::vector<uint8_t> block = raw_block_from_document(*document);
    return features_from_raw(parse_raw_block(block.data(), block.size()),
                             static_cast<double>(drop) / pcm.sample_rate);
}

[[noreturn]] void too_short(double seconds) {
    char text[160];
    std::snprintf(text, sizeof text,
                  "too short: matching needs %.1f s of audio after the leading silence, the input "
                  "has %.1f s",
                  kMinSeconds, seconds);
    throw MatchError(MatchError::Kind::TooShort, text, kMinSeconds);
}

}  // namespace

const char* raw_frames_config_text() {
    return "<BRIVELSTONE><BV_CONFIG><FRAME_COUNT>0</FRAME_COUNT>"
           "<OUTPUT_FORMAT>Raw</OUTPUT_FORMAT></BV_CONFIG></BRIVELSTONE>";
}

std::vector<uint8_t> raw_block_from_document(const std::string& document) {
    pugi::xml_document parsed;
    if (!parsed.load_buffer(document.data(), document.size()))
        throw MatchError(MatchError::Kind::BadRawBlock, "result document does not parse");
    const pugi::xml_node data = parsed.child("FINGERPRINT").child("DATA");
    if (!data || std::string(data.attribute("ENCODING").value()) != "Base64")
        throw MatchError(MatchError::Kind::BadRawBlock, "result document carries no Raw block");
    return decode_base64(data.child_value());
}

Features Fingerprinter::features(const Pcm16& pcm, uint32_t phase) const {
    if (pcm.channels == 0 || pcm.sample_rate == 0 || (pcm.frames > 0 && pcm.samples == nullptr))
        throw MatchError(MatchError::Kind::BadRawBlock, "no audio format given");
    const double seconds = static_cast<double>(pcm.frames) / pcm.sample_rate;
    if (seconds < kMinSeconds)
        too_short(seconds);
    if (peak_of(pcm) < kSilentPeak)
        throw MatchError(MatchError::Kind::Silent, "silent: the input holds no signal");
    std::optional<Features> features = phase_features(*module_, pcm, phase);
    if (features && features_are_silent(*features))
        throw MatchError(MatchError::Kind::Silent, "silent: the input holds no signal");
    if (!features || features->frame_count < kMinFrames) {
        too_short(seconds - (features ? features->start_seconds : 0));
    }
    return *features;
}

std::vector<Features> Fingerprinter::query_phases(const Pcm16& pcm) const {
    std::vector<Features> phases;
    phases.push_back(features(pcm, 0));
    for (uint32_t phase = 1; phase < kPhaseCount; ++phase) {
        std::optional<Features> more = phase_features(*module_, pcm, phase);
        if (more && more->frame_count >= kMinFrames)
            phases.push_back(std::move(*more));
    }
    return phases;
}

}  // namespace brivelstone::match
