// SPDX-License-Identifier: Apache-2.0
// The program's side of the lookup service: a query body is analysed as
// `identify` analyses a file, and answers are rendered by the same code as
// `--format json`, so both give the same document for the same audio.
#include "command_serve.h"

#include <brivelstone/match/compare.h>
#include <brivelstone/match/content_hash.h>
#include <brivelstone/match/error.h>
#include <brivelstone/match/features.h>
#include <brivelstone/match/index.h>
#include <brivelstone/match/open_store.h>
#include <brivelstone/match/segments.h>

#include <CLI/CLI.hpp>
#include <limits>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>

#include "brivelstone/kit/audio_error.h"
#include "brivelstone/kit/error_kind_of.h"
#include "brivelstone/kit/text_escape.h"
#include "command_output.h"
#include "command_table.h"
#include "job_count.h"
#include "lookup_service.h"
#include "match_input.h"
#include "match_output.h"

namespace brivelstone::cli {

namespace {

using serve::FailureKind;
using serve::Outcome;

// The query's name in the answer: the body is read as standard input is.
constexpr const char* kQueryName = "-";
// The statuses add_answer picks between: 201 when the index reports the track as added, 200 for
// any other outcome of the add.
constexpr int kOk = 200;
constexpr int kCreated = 201;

// Sorts the failure of a decoded input by who can mend it: audio in a form that cannot be read,
// audio that was read but cannot be matched, or a fault on the service's side. The switch has no
// default, so a compiler that warns about unhandled enumerators will point out a new kind; until
// it is given a case it counts as Internal.
FailureKind kind_of(kit::ErrorKind kind) {
    switch (kind) {
        case kit::ErrorKind::UnsupportedFormat:
        case kit::ErrorKind::DecodeFailed:
            return FailureKind::UnsupportedAudio;
        case kit::ErrorKind::TooShort:
        case kit::ErrorKind::NoSignal:
        case kit::ErrorKind::Refused:  // by the module, or too long to match at once
            return FailureKind::Unprocessable;
        case kit::ErrorKind::CannotOpen:
            break;  // the service's own temporary file
    }
    return FailureKind::Internal;
}

// The same sorting for errors thrown by the matching library. Kinds that have an audio equivalent
// go through the overload above, so one problem gets one answer whether the decoder or the matcher
// noticed it. The switch sees just the kinds for which audio_kind_of gives nothing.
FailureKind kind_of(match::MatchError::Kind kind) {
    if (const std::optional<kit::ErrorKind> audio = kit::audio_kind_of(kind))
        return kind_of(*audio);
    switch (kind) {
        case match::MatchError::Kind::BadRawBlock:
        case match::MatchError::Kind::Mismatch:
        case match::MatchError::Kind::RateTooLow:
            return FailureKind::Unprocessable;
        case match::MatchError::Kind::TooLong:
            return FailureKind::Unprocessable;
        case match::MatchError::Kind::NotFound:
            return FailureKind::NotFound;
        case match::MatchError::Kind::InvalidText:
            return FailureKind::BadRequest;
        // Trouble reaching the store is kept apart from Internal, and a busy store apart from
        // both, so that a client can tell a passing condition from a failure that will repeat.
        case match::MatchError::Kind::StoreLocked:
        case match::MatchError::Kind::StoreIo:
            return FailureKind::Unavailable;
        case match::MatchError::Kind::StoreBusy:
            return FailureKind::Busy;
        default:
            return FailureKind::Internal;
    }
}

// A query's cut within the service's limit on the audio it analyses: a
// little more than the limit is read, so that longer audio is told from
// audio of just the limit's length.
constexpr double kOverLimitSeconds = 1.0;

// With a limit of 600 s, a query without a duration is cut to 601 s, and so is one that asks for
// 700 s; one that asks for 30 s keeps its 30. The caller must pass the decoded input to
// over_limit, since the cut alone refuses nothing.
Cut limited_cut(double start_seconds, std::optional<double> duration_seconds, double limit) {
    if (!duration_seconds || *duration_seconds > limit)
        duration_seconds = limit + kOverLimitSeconds;
    return Cut{start_seconds, duration_seconds};
}

// A track that is not there, told from a path the service does not have.
constexpr const char* kNoTrackDetail = "no_track";
// More audio than the service (or the matcher) takes at once.
constexpr const char* kTooLongDetail = "too_long";

// Works on what limited_cut let through. With a limit of 600 s, an hour of audio arrives here as
// about 601 s and is refused, while audio of exactly 600 s passes because the comparison includes
// the limit. A request for 700 s of a recording that holds 500 also passes: the length found
// counts, not the length asked for.
std::optional<Outcome> over_limit(const MatchInput& input, double limit) {
    if (input.duration_seconds <= limit)
        return std::nullopt;
    return Outcome::fail(FailureKind::Unprocessable,
                         "the query holds more than " + decimal(limit, 1) +
                             " s of audio, the most this service analyses; send a part of it "
                             "or give duration",
                         kTooLongDetail);
}

// A query or reference the program could not use, with the kind its JSON
// error records give.
Outcome input_failure(const MatchInput& input, const std::string& prefix = {}) {
    // The prefix lets compare_answer say which of its two inputs failed; the other callers have a
    // single input and leave it out.
    return Outcome::fail(kind_of(input.error_kind), prefix + input.error,
                         kit::error_kind_name(input.error_kind));
}

// The matcher's refusals of audio in the words the program's error records
// and Python's MatchError use; none for the index's own failures.
std::string detail_of(match::MatchError::Kind kind) {
    // The empty default matters: guarded passes this result on for each MatchError, including
    // those of the store, which have no audio word to give.
    switch (kind) {
        case match::MatchError::Kind::TooShort:
            return "too_short";
        case match::MatchError::Kind::Silent:
            return "no_signal";
        case match::MatchError::Kind::TooLong:
            return kTooLongDetail;
        default:
            return {};
    }
}

// Runs one answer, a failure of the index in the answer's words.
template <typename Answer>
Outcome guarded(Answer answer) {
    // Turns exceptions into outcomes, so the backend's callbacks that go through here return a
    // failure instead of throwing into the service. The MatchError handler has to stay ahead of
    // the general one, which would report Internal and lose the kind and its detail.
    try {
        return answer();
    } catch (const match::MatchError& error) {
        return Outcome::fail(kind_of(error.kind()), error.what(), detail_of(error.kind()));
    } catch (const std::exception& error) {
        return Outcome::fail(FailureKind::Internal, error.what());
    }
}

// The best match's distance at every offset beside the answer's fields;
// none when the track went away since it matched.
void add_profile(std::string& answer, match::Store& store, const match::TrackRecord& track,
                 const MatchInput& input) {
    // The features are fetched by id after the match was found, and another writer may have
    // removed the track in between. The answer is then left as it was, without a profile, rather
    // than turned into a failure.
    const std::optional<match::StoredFeatures> stored = store.features(track.id);
    if (!stored)
        return;
    const match::DistanceProfile profile =
        match::distance_profile(match::widen(*stored), input.phases);
    // Reopens the rendered answer to add one field, which keeps the rest identical to what
    // identify_lines wrote. This needs the text to be a single JSON object: parse throws on
    // several documents in a row, and guarded would then report Internal.
    nlohmann::json document = nlohmann::json::parse(answer);
    document["profile"] =
        nlohmann::json::parse(profile_object(track, profile, input.duration_seconds));
    // An indent of -1 gives the compact form on one line. The replace handler writes U+FFFD for
    // bytes that are not UTF-8, where the default handler would throw.
    answer = document.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The service's answers, each as the program's commands give it.
Outcome identify_answer(const Module& module, match::Index& index,
                        const serve::IdentifyRequest& request) {
    // A Raw block already holds fingerprint data, so this branch decodes no audio and does not
    // need the module. It returns on each path, and the code after it can count on an audio file.
    if (request.raw_block != nullptr) {
        const std::string& bytes = *request.raw_block;
        const match::Features features = match::features_from_raw(
            match::parse_raw_block(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
        // The position where the block ends, not just the length it covers: a block that starts at
        // 10 s and covers 20 s counts as 30 s, both against the limit and as the query length
        // given to find_segments.
        const double seconds = features.start_seconds + features.covered_seconds();
        if (seconds > request.max_audio_seconds)
            return Outcome::fail(FailureKind::Unprocessable,
                                 "the Raw block holds more than " +
                                     decimal(request.max_audio_seconds, 1) +
                                     " s of audio, the most this service analyses");
        // The lookup and the segment search take a list of phases; a Raw block supplies one set of
        // features, so the list has one entry.
        const std::vector<match::Features> phases{features};
        std::vector<match::Match> matches = index.identify(phases, request.top);
        const std::vector<match::Segment> segments =
            match::find_segments(index, phases, {}, seconds, &matches);
        return Outcome::answer(identify_lines(OutputFormat::Json, kQueryName, matches, segments));
    }
    const Cut cut =
        limited_cut(request.start_seconds, request.duration_seconds, request.max_audio_seconds);
    // The third argument is true for queries, whose phases are all used, and false for references
    // and added tracks, of which just phases.front() is used. A failure comes back in input.ok and
    // input.error, so check ok before reading the phases.
    MatchInput input = features_of_input(module, request.audio_path, true, cut);
    if (!input.ok)
        return input_failure(input);
    // Must come before the lookup: the input was cut about a second past the limit, and matching
    // it would give an answer for part of the query as if it were the whole.
    if (std::optional<Outcome> refusal = over_limit(input, request.max_audio_seconds))
        return *refusal;
    std::vector<match::Match> matches = index.identify(input.phases, request.top);
    // The matches found above are handed on by pointer, so the lookup has to run first and the
    // vector has to live through this call.
    const std::vector<match::Segment> segments =
        match::find_segments(index, input.phases, {}, input.duration_seconds, &matches);
    std::string answer = identify_lines(OutputFormat::Json, kQueryName, matches, segments);
    // The profile describes the first match alone, and the check for an empty list protects
    // front().
    if (request.profile && !matches.empty())
        add_profile(answer, index.store(), matches.front().track, input);
    return Outcome::answer(std::move(answer));
}

// The reference is decoded first and whole, since Cut{} sets no bounds; if it fails, the query is
// not decoded at all. The start, the duration and the audio limit apply to the query.
Outcome compare_answer(const Module& module, const serve::CompareRequest& request) {
    const MatchInput reference = features_of_input(module, request.reference_path, false, Cut{});
    if (!reference.ok)
        return input_failure(reference, request.reference_name + ": ");
    const Cut cut =
        limited_cut(request.start_seconds, request.duration_seconds, request.max_audio_seconds);
    const MatchInput query = features_of_input(module, request.query_path, true, cut);
    if (!query.ok)
        return input_failure(query, request.query_name + ": ");
    if (std::optional<Outcome> refusal = over_limit(query, request.max_audio_seconds))
        return *refusal;
    // One phase of the reference is compared with all phases of the query, the same asymmetry as
    // between a stored track and a query in a lookup.
    const match::Comparison comparison = match::compare(reference.phases.front(), query.phases);
    return Outcome::answer(comparison_line(OutputFormat::Json, request.reference_name,
                                           request.query_name, comparison));
}

Outcome add_answer(const Module& module, match::Index& index, bool server_index,
                   const serve::AddRequest& request) {
    // Checked before the index is touched, so that the client gets a BadRequest that names the
    // path instead of an error from the database. An index file takes the path as it is.
    if (server_index && !kit::is_valid_utf8(request.path))
        return Outcome::fail(FailureKind::BadRequest,
                             "the path is not UTF-8 text, which a PostgreSQL index "
                             "cannot store");
    // Unlike the path, metadata has to be UTF-8 for either kind of index. Keys and values are both
    // tested, and the first bad one ends the request before anything is stored.
    for (const auto& [key, value] : request.metadata) {
        if (!kit::is_valid_utf8(key) || !kit::is_valid_utf8(value))
            return Outcome::fail(FailureKind::BadRequest, "metadata must be UTF-8 text");
    }
    // A body is stored under the name it is given, never taken for moved.
    match::Admission admission = index.admit_named(request.path, request.content_hash);
    // An outcome here means the index settled the request from the name and content hash alone.
    // Returning now saves decoding and fingerprinting the body.
    if (admission.outcome)
        return Outcome::answer(add_line(OutputFormat::Json, request.path, *admission.outcome));
    MatchInput input = features_of_input(module, request.audio_path, false, Cut{});
    if (!input.ok)
        return input_failure(input);
    match::TrackRecord record;
    // The record takes the path the admission gave back, while the answers below name
    // request.path, so the client sees the name it sent.
    record.path = std::move(admission.path);
    record.content_hash = request.content_hash;
    record.duration_seconds = input.duration_seconds;
    record.metadata = request.metadata;
    // The index adds in batches and gives a list of outcomes; a batch of one makes front() the
    // outcome of this track. It can still be something other than Added although the admission
    // left the matter open, hence the choice of status below.
    const std::vector<match::AddOutcome> outcomes =
        index.add({match::prepare_track(std::move(record), input.phases.front())});
    return Outcome::answer(add_line(OutputFormat::Json, request.path, outcomes.front()),
                           outcomes.front().result == match::AddResult::Added ? kCreated : kOk);
}

Outcome remove_answer(match::Store& store, uint64_t id) {
    const std::string what = "no track " + std::to_string(id);
    // Ids arrive as unsigned 64-bit numbers. One beyond the range of TrackId would change its
    // value in the cast below and could then name a different track, so it is answered as not
    // found first.
    if (id > static_cast<uint64_t>(std::numeric_limits<match::TrackId>::max()))
        return Outcome::fail(FailureKind::NotFound, what, kNoTrackDetail);
    const auto track_id = static_cast<match::TrackId>(id);
    // The record is read before the removal because the answer describes the removed track, and
    // afterwards there is nothing left to read. If another client removes it between the two
    // calls, remove returns false and this request gets the same answer as for an unknown id.
    const std::optional<match::TrackRecord> track = store.find(track_id);
    if (!track || !store.remove(track_id))
        return Outcome::fail(FailureKind::NotFound, what, kNoTrackDetail);
    return Outcome::answer(track_line(OutputFormat::Json, *track));
}

}  // namespace

// Opens the index, wires each operation of the service to it and then serves until run_service
// returns its exit code. The callbacks hold the module, the store and the index by reference, so
// these must outlive the service; they do because run_service is called from within this function.
int run_serve(const Module& module, const ServeOptions& options) {
    // Writable only when writes are allowed, that is with a token file.
    const bool writes = !options.service.token_file.empty();
    match::StoreOptions pool;
    // Zero stands for no --db-connections option. With 16 requests in flight the pool then gets 16
    // connections, one for each request that can be answered at once.
    pool.connections = options.database_connections != 0 ? options.database_connections
                                                         : options.service.max_in_flight;
    pool.wait_seconds = options.database_wait_seconds;
    const std::unique_ptr<match::Store> store = match::open_store(
        options.database, writes ? match::OpenMode::ReadWrite : match::OpenMode::ReadOnly, pool);
    match::Index index(*store);
    const bool server_index = match::is_postgres_location(options.database);

    serve::Backend backend;
    backend.identify = [&](const serve::IdentifyRequest& request) {
        return guarded([&] { return identify_answer(module, index, request); });
    };
    backend.compare = [&](const serve::CompareRequest& request) {
        return guarded([&] { return compare_answer(module, request); });
    };
    // Shared by both ways of finding a track. The second argument completes the message, as in "no
    // track 17" or "no track at that path".
    const auto answer_track = [](const std::optional<match::TrackRecord>& track,
                                 const std::string& what) {
        if (!track)
            return Outcome::fail(FailureKind::NotFound, "no track " + what, kNoTrackDetail);
        return Outcome::answer(track_line(OutputFormat::Json, *track));
    };
    backend.track = [&](uint64_t id) {
        return guarded([&] {
            // The same range check as in remove_answer, needed before the cast for the same
            // reason.
            if (id > static_cast<uint64_t>(std::numeric_limits<match::TrackId>::max()))
                return Outcome::fail(FailureKind::NotFound, "no track " + std::to_string(id),
                                     kNoTrackDetail);
            return answer_track(store->find(static_cast<match::TrackId>(id)), std::to_string(id));
        });
    };
    backend.track_at_path = [&](const std::string& path) {
        return guarded([&] { return answer_track(store->find_path(path), "at that path"); });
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
        // Only whether the store can answer matters here: finding no track is a success, and a
        // thrown error becomes a failure through guarded.
        Outcome outcome = guarded([&] {
            // Any query the index must answer: an id no track has.
            (void)store->find(0);
            return Outcome::answer("");
        });
        // Whatever kind guarded chose, such as Internal or Busy, a failed check means not ready,
        // so the kind is overwritten while the rest of the outcome stays.
        if (outcome.failure)
            outcome.failure = FailureKind::Unavailable;
        return outcome;
    };
    backend.store_use = [&] {
        serve::StoreUse use;
        // A store that reports no connection use leaves the StoreUse at its defaults.
        if (const std::optional<match::ConnectionUse> connections = store->connection_use()) {
            use.connections = connections->open;
            use.in_use = connections->in_use;
            use.limit = connections->limit;
            use.waiting = connections->waiting;
        }
        return use;
    };
    backend.content_hash = [](const std::string& bytes) {
        return match::content_hash(bytes.data(), bytes.size());
    };
    // Without a token file these two callbacks stay unset and the store above was opened
    // read-only. Both follow from the same flag and have to change together, or a write would
    // reach a store that cannot take it.
    if (writes) {
        backend.add = [&](const serve::AddRequest& request) {
            return guarded([&] { return add_answer(module, index, server_index, request); });
        };
        backend.remove = [&](uint64_t id) {
            return guarded([&] { return remove_answer(*store, id); });
        };
    }
    return serve::run_service(options.service, backend);
}

namespace {

// The service's limits: request sizes, requests and connections at once,
// timeouts and the most audio a query may hold.
void add_serve_limits(CLI::App& serve_command, serve::ServiceOptions& service) {
    serve_command.add_option("--max-body", service.max_body_bytes, "Largest request body in bytes")
        ->check(CLI::Range(size_t{1}, size_t{1} << 40))
        ->capture_default_str();
    serve_command
        .add_option("--max-in-flight", service.max_in_flight,
                    "Requests answered at once; more get 503 with Retry-After")
        ->check(CLI::Range(1u, 1024u))
        ->capture_default_str();
    serve_command
        .add_option("--queue-wait", service.queue_wait_ms,
                    "Milliseconds a request waits for a slot when --max-in-flight are answered; "
                    "then 503 with Retry-After (0: at once)")
        ->check(CLI::Range(0u, 60000u))
        ->capture_default_str();
    // No default is captured for the help text because it depends on another option; the usage
    // check in add_serve_command works it out after parsing. Zero is a valid choice and means that
    // nothing waits.
    serve_command
        .add_option("--max-queued", service.max_queued,
                    "Requests waiting for a slot at most (default: 4 per --max-in-flight); more "
                    "get 503 at once")
        ->check(CLI::Range(0u, 100000u));
    serve_command
        .add_option("--max-header-bytes", service.max_header_bytes,
                    "Largest request head (target and headers) in bytes; more is refused with "
                    "431 before the body is read")
        ->check(CLI::Range(size_t{1024}, size_t{1} << 30))
        ->capture_default_str();
    serve_command
        .add_option("--max-connections", service.max_connections,
                    "Connections served at once, idle ones included (a thread each); more wait "
                    "to be accepted")
        ->check(CLI::Range(1u, 1000000u))
        ->capture_default_str();
    serve_command
        .add_option("--read-timeout", service.read_timeout_seconds,
                    "Seconds a client may take to send more of its request")
        ->check(CLI::Range(1u, 3600u))
        ->capture_default_str();
    serve_command
        .add_option("--write-timeout", service.write_timeout_seconds,
                    "Seconds a client may take to read more of the answer")
        ->check(CLI::Range(1u, 3600u))
        ->capture_default_str();
    serve_command
        .add_option("--idle-timeout", service.idle_timeout_seconds,
                    "Seconds a kept-alive connection waits for its next request")
        ->check(CLI::Range(1u, 3600u))
        ->capture_default_str();
    // The upper bound is one day. Queries are read up to one second past this value, so that
    // longer audio can be recognised and refused.
    serve_command
        .add_option("--max-audio", service.max_audio_seconds,
                    "Most seconds of audio a query may hold (after its start and duration); "
                    "longer is refused with 422")
        ->check(CLI::Range(1.0, 86400.0))
        ->capture_default_str();
}

}  // namespace

// Parsing happens after this function has returned, and the parser writes into the variables bound
// here. They are therefore held by shared pointers that the callbacks below copy, which keeps them
// alive until the command has run.
std::vector<CommandRun> add_serve_command(CLI::App& app, CommandLine& line) {
    auto options = std::make_shared<ServeOptions>();
    auto listen = std::make_shared<std::string>(serve::kDefaultListen);
    auto log_format = std::make_shared<std::string>("text");
    CLI::App* serve_command = app.add_subcommand("serve", command_summary("serve"));
    serve_command->add_option("DB", options->database, "The index file or PostgreSQL URL")
        ->required();
    // Bound to the same variable as the program-wide --module, so the option works before or after
    // the word serve.
    serve_command->add_option("--module", line.common.module_path, "The module to load")
        ->type_name("PATH");
    serve_command
        ->add_option("--listen", *listen, "HOST:PORT to listen on (port 0: a free one, printed)")
        ->capture_default_str();
    add_serve_limits(*serve_command, options->service);
    // The range starts at 1, so a value of 0 can only mean that the option was not given, which
    // run_serve relies on.
    serve_command
        ->add_option("--db-connections", options->database_connections,
                     "Connections a PostgreSQL index may open (default: --max-in-flight)")
        ->check(CLI::Range(1u, 1024u));
    serve_command
        ->add_option("--db-wait", options->database_wait_seconds,
                     "Seconds a request waits for a free PostgreSQL connection; then 503 with "
                     "Retry-After")
        ->check(CLI::Range(0.001, 3600.0))
        ->capture_default_str();
    serve_command
        ->add_option("--log-format", *log_format,
                     "One line per request on standard error: text, or json (one object)")
        ->check(CLI::IsMember({"text", "json"}))
        ->capture_default_str();
    serve_command
        ->add_option("--token-file", options->service.token_file,
                     "A file (mode 0600 or 0400) whose first line is the bearer token that "
                     "allows POST /v1/tracks and DELETE /v1/tracks/ID; without it they are off")
        ->type_name("FILE");
    serve_command->footer(
        "Each header line is limited to 8 KiB by the HTTP library. SIGTERM or SIGINT: "
        "stops accepting, finishes the requests in flight, exits 0.");
    CommandRun run{serve_command, true, nullptr, nullptr};
    // Called after a successful parse and before the module is loaded. It also completes the
    // options, so run_serve depends on it having run: the listen address, the queue length and the
    // log format are set here.
    run.usage_problem = [options, listen, log_format,
                         serve_command]() -> std::optional<std::string> {
        try {
            serve::parse_listen_address(*listen, options->service);
        } catch (const std::invalid_argument& error) {
            return std::string("serve: --listen: ") + error.what();
        }
        // Counting the option tells an absent one from an explicit 0, which must be kept. At 4 per
        // slot, 8 requests in flight give a queue of 32.
        if (serve_command->count("--max-queued") == 0)
            options->service.max_queued =
                options->service.max_in_flight * serve::kDefaultMaxQueuedPerSlot;
        // IsMember has already refused other words, so anything that is not json is text.
        options->service.log_format =
            *log_format == "json" ? serve::LogFormat::Json : serve::LogFormat::Text;
        return std::nullopt;
    };
    // The pointer can be dereferenced because the command is marked as needing a module, and
    // run_chosen then loads one first.
    run.run = [options](const Module* module) { return run_serve(*module, *options); };
    return {run};
}

}  // namespace brivelstone::cli
