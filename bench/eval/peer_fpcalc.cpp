// SPDX-License-Identifier: Apache-2.0
#include "peer_fpcalc.h"

#include <algorithm>
#include <bit>
#include <stdexcept>

#include "child_process.h"

namespace brivelstone::eval {

// Turns a recording into 32-bit items by parsing fpcalc's printed line, then compares two item
// lists at each shift that leaves enough overlap. The parser throws rather than return an empty
// list, while the aligner accepts empty lists and then leaves its result at the default rate of
// 1.0. The two share no state, so both can run on several threads at once.
std::vector<uint32_t> peer_fingerprint(const std::string& fpcalc, const std::string& path,
                                       double* cpu_ms) {
    // fpcalc exits non-zero after a decoding warning at the end of some files
    // even though it printed the fingerprint: the printed line decides.
    const ChildOutput child = run_child({fpcalc, "-raw", "-length", "0", path});
    // Set before the output is checked, so the caller has the time even when the parsing below
    // throws.
    if (cpu_ms)
        *cpu_ms = child.cpu_ms;
    const std::string marker = "FINGERPRINT=";
    const size_t at = child.stdout_text.find(marker);
    if (at == std::string::npos)
        throw std::runtime_error("fpcalc gave no fingerprint for " + path + ": " +
                                 child.stderr_text);
    std::vector<uint32_t> items;
    const char* cursor = child.stdout_text.c_str() + at + marker.size();
    while (*cursor >= '0' && *cursor <= '9') {
        uint64_t value = 0;
        while (*cursor >= '0' && *cursor <= '9')
            value = value * 10 + static_cast<uint64_t>(*cursor++ - '0');
        if (value > UINT32_MAX)
            throw std::runtime_error("fpcalc printed an item out of range for " + path);
        items.push_back(static_cast<uint32_t>(value));
        if (*cursor == ',')
            ++cursor;
    }
    if (items.empty())
        throw std::runtime_error("fpcalc gave an empty fingerprint for " + path);
    return items;
}

PeerAlignment peer_align(const std::vector<uint32_t>& query, const std::vector<uint32_t>& reference,
                         size_t min_overlap_items) {
    PeerAlignment best;
    const auto q = static_cast<std::ptrdiff_t>(query.size());
    const auto r = static_cast<std::ptrdiff_t>(reference.size());
    const auto min_overlap = static_cast<std::ptrdiff_t>(
        std::max<size_t>(1, std::min({query.size(), reference.size(), min_overlap_items})));
    // shift = position of the query's first item in the reference (may be negative).
    for (std::ptrdiff_t shift = min_overlap - q; shift <= r - min_overlap; ++shift) {
        // With 100 query items, 1000 reference items and a minimum of 60, shift runs from -40 to
        // 940. At -40 the query's items 40 to 99 meet the reference's items 0 to 59.
        const std::ptrdiff_t first = std::max<std::ptrdiff_t>(0, -shift);
        const std::ptrdiff_t last = std::min(q, r - shift);
        const std::ptrdiff_t overlap = last - first;
        // Reached when either list is empty: the minimum is still 1 but the overlap is 0, which
        // would divide by zero below.
        if (overlap < min_overlap)
            continue;
        uint64_t errors = 0;
        for (std::ptrdiff_t i = first; i < last; ++i)
            errors += static_cast<uint64_t>(std::popcount(query[i] ^ reference[i + shift]));
        const double rate = static_cast<double>(errors) / (32.0 * static_cast<double>(overlap));
        // Strictly lower, so the earliest shift wins a tie.
        if (rate < best.bit_error_rate) {
            best.bit_error_rate = rate;
            best.offset_seconds = static_cast<double>(shift) * kPeerItemSeconds;
        }
    }
    return best;
}

}  // namespace brivelstone::eval
