// SPDX-License-Identifier: Apache-2.0
// The program's side of the lookup service: a query body is analysed as
// `identify` analyses a file, and answers are rendered by the same code as
// `--format json`, so both give the same document for the same audio.
#include "command_serve.h"

#include <brivelstone/match/error.h>
#include <brivelstone/match/index.h>
#include <brivelstone/match/open_store.h>
#include <brivelstone/match/segments.h>

#include <limits>
#include <nlohmann/json.hpp>

#include "lookup_service.h"
#include "match_input.h"
#include "match_output.h"

namespace brivelstone::cli {

namespace {

using serve::FailureKind;
using serve::Outcome;

// The query's name in the answer: the body is read as standard input is.
constexpr const char* kQueryName = "-";

FailureKind kind_of(match::MatchError::Kind kind) {
    switch (kind) {
        case match::MatchError::Kind::BadRawBlock:
        case match::MatchError::Kind::TooShort:
        case match::MatchError::Kind::Silent:
        case match::MatchError::Kind::Mismatch:
        case match::MatchError::Kind::RateTooLow:
            return FailureKind::Unprocessable;
        case match::MatchError::Kind::NotFound:
            return FailureKind::NotFound;
        case match::MatchError::Kind::StoreLocked:
        case match::MatchError::Kind::StoreIo:
            return FailureKind::Unavailable;
        default:
            return FailureKind::Internal;
    }
}

FailureKind kind_of(ErrorKind kind) {
    switch (kind) {
        case ErrorKind::UnsupportedFormat:
        case ErrorKind::DecodeFailed:
            return FailureKind::UnsupportedAudio;
        case ErrorKind::TooShort:
        case ErrorKind::NoSignal:
        case ErrorKind::Refused:  // by the module, or too long to match at once
            return FailureKind::Unprocessable;
        case ErrorKind::CannotOpen:
            break;  // the service's own temporary file
    }
    return FailureKind::Internal;
}

// Runs one answer, a failure of the index in the answer's words.
template <typename Answer>
Outcome guarded(Answer answer) {
    try {
        return answer();
    } catch (const match::MatchError& error) {
        return Outcome::fail(kind_of(error.kind()), error.what());
    } catch (const std::exception& error) {
        return Outcome::fail(FailureKind::Internal, error.what());
    }
}

}  // namespace

int run_serve(const Module& module, const ServeOptions& options) {
    const std::unique_ptr<match::Store> store =
        match::open_store(options.database, match::OpenMode::ReadOnly);
    match::Index index(*store);

    serve::Backend backend;
    backend.identify = [&](const serve::IdentifyRequest& request) {
        return guarded([&] {
            const Cut cut{request.start_seconds, request.duration_seconds};
            MatchInput input = features_of_input(module, request.audio_path, true, cut);
            if (!input.ok)
                return Outcome::fail(kind_of(input.error_kind), input.error);
            std::vector<match::Match> matches = index.identify(input.phases, request.top);
            const std::vector<match::Segment> segments =
                match::find_segments(index, input.phases, {}, input.duration_seconds, &matches);
            return Outcome::answer(
                identify_lines(OutputFormat::Json, kQueryName, matches, segments));
        });
    };
    backend.track = [&](uint64_t id) {
        return guarded([&] {
            if (id > static_cast<uint64_t>(std::numeric_limits<match::TrackId>::max()))
                return Outcome::fail(FailureKind::NotFound, "no track " + std::to_string(id));
            const std::optional<match::TrackRecord> track =
                store->find(static_cast<match::TrackId>(id));
            if (!track)
                return Outcome::fail(FailureKind::NotFound, "no track " + std::to_string(id));
            return Outcome::answer(track_line(OutputFormat::Json, *track));
        });
    };
    backend.stats = [&] {
        return guarded([&] {
            // The index's location stays out: a server's URL may hold a password.
            nlohmann::json stats =
                nlohmann::json::parse(stats_line(OutputFormat::Json, "", store->stats()));
            stats.erase("path");
            return Outcome::answer(stats.dump());
        });
    };
    backend.ready = [&] {
        Outcome outcome = guarded([&] {
            // Any query the index must answer: an id no track has.
            (void)store->find(0);
            return Outcome::answer("");
        });
        if (outcome.failure)
            outcome.failure = FailureKind::Unavailable;
        return outcome;
    };
    return serve::run_service(options.service, backend);
}

}  // namespace brivelstone::cli
