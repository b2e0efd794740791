// SPDX-License-Identifier: Apache-2.0
// The peer baseline over a whole corpus: every indexed reference and every
// query fingerprinted by fpcalc, each query aligned with every reference by
// bit error rate. A query is accepted when its best reference's bit error
// rate is at most a threshold fitted on the fit part only: just below the
// lowest wrong-track score seen there.
#pragma once

#include <string>

#include "eval_manifest.h"
#include "eval_tally.h"

namespace brivelstone::eval {

struct PeerResults {
    Tally fit;
    Tally heldout;
    double threshold = 0;
    double reference_seconds = 0;  // audio fingerprinted as references
    double reference_ms = 0;       // fpcalc time for them, summed over processes
    size_t reference_items = 0;    // 32-bit items stored for them
};

PeerResults run_peer(const Corpus& corpus, const std::string& fpcalc, unsigned jobs);

}  // namespace brivelstone::eval
