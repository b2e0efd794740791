// SPDX-License-Identifier: Apache-2.0
#include "match_input.h"

#include <brivelstone/host/generator.h>
#include <brivelstone/host/module.h>
#include <brivelstone/host/work_order.h>
#include <brivelstone/match/error.h>
#include <brivelstone/match/feature_stream.h>
#include <brivelstone/match/fingerprinter.h>

#include <utility>

#include "brivelstone/kit/input_features.h"
#include "brivelstone/kit/settings_probe.h"

namespace brivelstone::cli {

// One call to kit::read_input_features does the decoding, hashing and tag reading. This function
// packs the settings for it and turns the outcome, good or bad, into a MatchInput.
MatchInput features_of_input(const Module& module, const std::string& path, bool query,
                             const Cut& cut, uint32_t threads, bool hash_content) {
    MatchInput input;
    try {
        kit::FeatureReading how;
        how.query = query;
        how.cut = cut;
        how.threads = threads;
        how.hash_content = hash_content;
        kit::InputFeatures features = kit::read_input_features(module, path, how);
        input.phases = std::move(features.phases);
        input.duration_seconds = features.duration_seconds;
        input.content_hash = std::move(features.content_hash);
        input.tags = std::move(features.tags);
        // Set after the last move, so an exception from any step above leaves ok false.
        input.ok = true;
    } catch (const GeneratorError& error) {
        // A refusal by the module gets a fixed kind, and the prefix tells the user that the
        // module, not the decoder, turned the input down.
        input.error = std::string("the module refused the input: ") + error.what();
        input.error_kind = kit::ErrorKind::Refused;
    } catch (const std::exception& error) {
        input.error = error.what();
        // current_exception is only set inside a handler, and it hands over the exception with its
        // real type, which a copy of the base would lose.
        input.error_kind = kit::error_kind_of(std::current_exception());
    }
    return input;
}

uint64_t estimated_match_job_bytes(bool query) {
    return kit::estimated_job_bytes(match::kFrameSamples, query ? match::kPhaseCount : 1);
}

}  // namespace brivelstone::cli
