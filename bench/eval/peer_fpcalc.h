// SPDX-License-Identifier: Apache-2.0
// The peer baseline: the fpcalc tool's raw fingerprints (32-bit items about
// every 0.124 s), identified by sliding the query over every reference
// offset and taking the lowest bit error rate.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace brivelstone::eval {

// Seconds between two fpcalc items (algorithm 2: 1365 samples at 11025 Hz).
inline constexpr double kPeerItemSeconds = 1365.0 / 11025.0;

// The raw fingerprint of a whole file; throws std::runtime_error when fpcalc
// fails or prints no fingerprint. `cpu_ms`, when given, receives the CPU time
// fpcalc spent.
std::vector<uint32_t> peer_fingerprint(const std::string& fpcalc, const std::string& path,
                                       double* cpu_ms = nullptr);

struct PeerAlignment {
    double bit_error_rate = 1.0;  // 1.0 when there is no usable overlap
    double offset_seconds = 0;    // of the query's first item in the reference
};

// The best alignment of `query` in `reference`: overlaps of at least
// `min_overlap_items` items (or the shorter fingerprint's length), lowest
// bit error rate first.
PeerAlignment peer_align(const std::vector<uint32_t>& query, const std::vector<uint32_t>& reference,
                         size_t min_overlap_items);

}  // namespace brivelstone::eval
