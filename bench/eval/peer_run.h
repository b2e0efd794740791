// SPDX-License-Identifier: Apache-2.0
// The peer baseline over a whole corpus: every indexed reference and every
// query fingerprinted by fpcalc, each query aligned with every reference by
// bit error rate. A query is accepted when its best reference's bit error
// rate is at most a threshold fitted on the fit part only: just below the
// lowest wrong-track score seen there.
//
// Some tracks of the corpus share material (a theme reused in another
// track). A wrong track that the peer aligns with the query at a bit error
// rate far below any chance alignment holds the query's audio: answering it
// is no false accept, for either matcher; it is counted apart.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "eval_manifest.h"
#include "eval_tally.h"
#include "work_timer.h"

namespace brivelstone::eval {

// Far below chance (about 0.35 and up for the best of all offsets of
// unrelated music, 0.45 on average) and above every variant of the same audio.
inline constexpr double kSharedMaterialBitErrorRate = 0.2;

struct PeerResults {
    Tally fit;
    Tally heldout;
    double threshold = 0;
    double reference_seconds = 0;  // audio fingerprinted as references
    WorkTime reference_time;       // fpcalc's CPU and wall time for them, summed
    size_t reference_items = 0;    // 32-bit items stored for them
    // Per query (in corpus order): the other tracks holding its audio.
    std::vector<std::set<std::string>> shared;
    // Per query: path, variant, source track, bit error rate at the true
    // track, at the nearest other and at the nearest sharing track.
    std::vector<std::string> details;
};

PeerResults run_peer(const Corpus& corpus, const std::string& fpcalc, unsigned jobs);

}  // namespace brivelstone::eval
