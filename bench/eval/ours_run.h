// SPDX-License-Identifier: Apache-2.0
// Our matcher over a whole corpus: every indexed reference fingerprinted and
// added, every query fingerprinted at its phases and identified, once with
// the full index and once with its own track taken out.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "eval_manifest.h"
#include "eval_tally.h"
#include "work_timer.h"

namespace brivelstone {
class Module;
}

namespace brivelstone::eval {

struct OursResults {
    Tally fit;
    Tally heldout;
    double reference_seconds = 0;
    WorkTime decode_time;  // decoding the references (left out of the speed)
    WorkTime add_time;     // module, features and index insertion for them, summed over threads
    uint64_t index_bytes = 0;
    // Per query: path, variant, source track, indexed|open, the full index's
    // first match and confidence, the same with the own track out, and the
    // brute-force comparison's best wrong track and confidence, the distances
    // of the true track and the two nearest others, overlap frames, split.
    std::vector<std::string> details;
};

// `shared`, when given, holds per query the other tracks that carry its
// audio (see PeerResults): answering one of them is counted apart, not as a
// false accept.
OursResults run_ours(const Corpus& corpus, const Module& module, const std::string& index_path,
                     unsigned jobs, const std::vector<std::set<std::string>>* shared);

}  // namespace brivelstone::eval
