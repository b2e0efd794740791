// SPDX-License-Identifier: Apache-2.0
// Parsing the matching commands' command lines and dispatching to them.
#include "match_commands.h"

#include <brivelstone/host/module.h>
#include <brivelstone/match/fingerprinter.h>
#include <brivelstone/match/index.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>

#include "cli_options.h"
#ifdef BRIVELSTONE_HAVE_SERVE
#include "command_serve.h"
#endif
#include "brivelstone/kit/cut_seconds.h"
#include "brivelstone/kit/text_escape.h"
#include "input_list.h"
#include "memory_guard.h"
#include "nearest_word.h"
#include "output_stream.h"
#include "worker_threads.h"

namespace brivelstone::cli {
namespace {

// Recognises the matching commands in argv, parses their options and runs the one that was named.
// run_match_command first looks at the bare words, then builds the whole parser over local option
// structs, checks what the parser cannot express, and calls the command's run function, loading
// the module only for commands that need it. Results go out through emit, errors through
// report_error and report_failure, and finish_output has the last word on the exit status, because
// lost output turns a success into a failure. The shared MatchOptions carries quiet, format and
// job count to these helpers.
const char* const kExitFooter =
    R"(Exit status: 0 every query or file was answered ("no match" is an answer),
1 some failed (one line each on standard error) or the index could not be
used, 2 usage error.)";

// No bound but the type's: a run starts no more jobs than it has inputs, and
// jobs beyond the memory there is are warned about (memory_guard.h).
constexpr unsigned kMaxJobs = std::numeric_limits<unsigned>::max();

// A command has to be listed here to be reached: names_match_command looks words up in this table,
// and a subcommand added to the parser alone would be left to the program's other commands.
constexpr CommandSummary kSummaries[] = {
    {"compare",
     "Are two recordings the same music? Best offset, distance, overlap, verdict and "
     "confidence"},
    {"index", "Build and inspect an index: add, remove, list, stats, rebuild, prune"},
    {"identify",
     "Find queries in an index: best matches with offset, distance and confidence, and the "
     "segments each query holds"},
    {"scan", "The timeline of long recordings: which indexed tracks they hold, and where"},
    {"dedup", "Groups of duplicates: of an index (dedup DB) or of audio files (dedup FILES...)"},
#ifdef BRIVELSTONE_HAVE_SERVE
    {"serve", "The lookup service: identify, tracks and stats over HTTP with JSON answers"},
#endif
};

// Callers take the empty string as "no such command", so each entry needs a summary that is not
// empty.
const char* summary_of(const char* name) {
    for (const CommandSummary& command : kSummaries) {
        if (std::strcmp(command.name, name) == 0)
            return command.summary;
    }
    return "";
}

// The first word that is not --module or its value decides. In "--module m.so scan DB" the loop
// skips two words and finds scan; with --help in front the answer is false.
bool names_match_command(int argc, const char* const* argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        if (word == "--module") {
            // Skips the value too, so that a module path spelled like a command is not taken for
            // one.
            ++i;
            continue;
        }
        if (word.rfind("--module=", 0) == 0)
            continue;
        return *summary_of(word.c_str()) != '\0';
    }
    return false;
}

// Every command that calls this binds the same variables, which works because a single command
// runs. Only commands that analyse a batch of inputs get --jobs.
void add_common(CLI::App* command, MatchOptions& common, std::string& format, bool jobs) {
    command->add_option("--module", common.module_path, "The module to load")->type_name("PATH");
    command->add_option("-f,--format", format, "Output format: text or json")
        ->check(CLI::IsMember({"text", "json"}))
        ->capture_default_str();
    if (jobs)
        command
            ->add_option("-j,--jobs", common.jobs,
                         "Inputs analysed at a time (default: one per core this process may use)")
            ->check(CLI::Range(1u, kMaxJobs));
    command->add_flag("-q,--quiet", common.quiet, "No progress bar and no per-file error lines");
    command->footer(kExitFooter);
}

// The reason parse_cut_seconds gives, as CLI11 reports a failed check.
CLI::Validator cut_seconds(bool zero_allowed) {
    // An empty string tells the parser that the value passed; other text is shown as the reason.
    // The exception must not leave the validator, since the parser expects a returned message.
    return CLI::Validator(
        [zero_allowed](const std::string& text) -> std::string {
            try {
                kit::parse_cut_seconds(text, zero_allowed);
                return "";
            } catch (const std::invalid_argument& error) {
                return error.what();
            }
        },
        "SECONDS");
}

// The callbacks keep a reference to `cut`, so it has to outlive the parse. Each option is parsed
// twice by the same function, once as a check and once for its value, so both agree on what is
// valid.
void add_cut(CLI::App* command, Cut& cut) {
    command
        ->add_option_function<std::string>(
            "--start",
            [&cut](const std::string& text) {
                // A start of zero is allowed and skips nothing; a duration of zero is refused, as
                // it would leave no audio.
                cut.start_seconds = kit::parse_cut_seconds(text, true);
            },
            "Seconds to skip at the start of a query")
        ->check(cut_seconds(true));
    command
        ->add_option_function<std::string>(
            "--duration",
            [&cut](const std::string& text) {
                cut.duration_seconds = kit::parse_cut_seconds(text, false);
            },
            "Seconds of the query to use")
        ->check(cut_seconds(false));
}

// The word after "index" when it names none of its commands, as a message
// naming the nearest, or the commands when none follows (an option there is
// left to the parser).
std::optional<std::string> unknown_index_command(int argc, const char* const* argv,
                                                 const CLI::App* index_command) {
    // The command's own word comes first, after --module and its value.
    int at = 1;
    // "--module m.so index" moves from 1 to 3, "--module=m.so index" from 1 to 2. When the value
    // is missing the position can pass argc, hence the >= below.
    while (at < argc && std::strncmp(argv[at], "--module", 8) == 0)
        at += std::strcmp(argv[at], "--module") == 0 ? 2 : 1;
    if (at >= argc || std::strcmp(argv[at], "index") != 0)
        return std::nullopt;
    std::vector<std::string> names;
    // The empty filter asks for all the declared subcommands; without an argument the call would
    // give those already parsed, and nothing is parsed yet.
    for (const CLI::App* command : index_command->get_subcommands({}))
        names.push_back(command->get_name());
    if (at + 1 >= argc) {
        std::string message = "index needs a command:";
        for (size_t i = 0; i < names.size(); ++i)
            message += (i == 0 ? " " : ", ") + names[i];
        return message;
    }
    // Lets "index --help" reach the parser.
    if (argv[at + 1][0] == '-')
        return std::nullopt;
    const std::string word = argv[at + 1];
    if (std::find(names.begin(), names.end(), word) != names.end())
        return std::nullopt;
    return unknown_word_message(word, "an index command", names);
}

}  // namespace

// The table is static, so the span stays valid for the whole run.
std::span<const CommandSummary> match_command_summaries() {
    return kSummaries;
}

// Commands still answer from the tracks that remain, so this is a warning and does not change the
// exit status.
void report_skipped_tracks(const MatchOptions& common, const match::Index& index) {
    const size_t skipped = index.skipped_tracks();
    if (skipped == 0 || common.quiet)
        return;
    print_message("warning: " + std::to_string(skipped) +
                  (skipped == 1 ? " track of the index was" : " tracks of the index were") +
                  " left out: damaged, or analysed with other settings (index stats counts them)");
}

// Both parts are escaped, because file names and messages that quote them may hold control
// characters.
void report_error(const MatchOptions& common, const std::string& what, const std::string& why) {
    if (!common.quiet)
        print_message(kit::escape_for_terminal(what) + ": " + kit::escape_for_terminal(why));
}

// The result tells whether output still works, not whether the input failed: false means that the
// JSON line could not be written. Text output gets no record, so there it is true. --quiet
// silences the message but leaves the JSON line.
bool report_failure(const MatchOptions& common, const std::string& path, kit::ErrorKind kind,
                    const std::string& why) {
    report_error(common, path, why);
    return common.format != OutputFormat::Json || emit(format_json_error_line(path, kind, why));
}

namespace {

// Once a run, however many writes fail after the first.
void report_lost_output() {
    static bool reported = false;
    if (!reported)
        print_message(standard_output().error_text());
    reported = true;
}

}  // namespace

// Adds the newline itself, so `line` comes without one. On false the loss has been reported, and
// the caller need not print anything.
bool emit(const std::string& line) {
    if (standard_output().write(line + "\n"))
        return true;
    report_lost_output();
    return false;
}

// Called once the command is done, since buffered output may fail only when it is finished. A
// failure here replaces any status, even 0, so that a script does not take truncated output for a
// full answer.
int finish_output(int status) {
    if (!standard_output().finish()) {
        report_lost_output();
        return kExitSomeFailed;
    }
    return status;
}

unsigned job_count(const MatchOptions& common) {
    return common.jobs != 0 ? common.jobs : default_jobs();
}

uint32_t stream_threads(const MatchOptions& common, size_t count, bool query) {
    // At least 1 even for an empty batch, so the division below is defined, and no more than there
    // are inputs: 3 inputs with 16 jobs allowed count as 3.
    const size_t jobs = std::clamp<size_t>(count, 1, std::max(job_count(common), 1u));
    // The whole processors each job gets: 16 shared by 3 jobs give 5. Below 2 the job itself uses
    // up its share, so no extra threads are given.
    const size_t idle = default_jobs() / jobs;
    if (idle < 2)
        return 0;
    // A query gains from one thread per phase and no more; a reference needs just one beside its
    // reader.
    return static_cast<uint32_t>(query ? std::min<size_t>(idle, match::kPhaseCount) : 1);
}

void warn_about_job_memory(const MatchOptions& common, size_t count, bool query) {
    if (!common.quiet) {
        // Only jobs that can run at the same time count: 2 inputs with 8 jobs allowed are
        // estimated as 2.
        warn_about_memory(static_cast<unsigned>(std::min<size_t>(job_count(common), count)),
                          estimated_match_job_bytes(query));
    }
}

std::optional<int> run_match_command(int argc, const char* const* argv,
                                     const std::string& default_module_path) {
    // Decided before a parser exists, so that the other commands get an untouched command line.
    if (!names_match_command(argc, argv))
        return std::nullopt;
    CLI::App app{"brivelstone: find recordings by their fingerprints", "brivelstone"};
    app.require_subcommand(1);
    // The options below are bound to these locals by reference, so they must be declared in this
    // scope and outlive both the parse and the run.
    MatchOptions common;
    std::string format = "text";
    // The same variable as each command's own --module, so the option works before the command's
    // name as well as after it; names_match_command skips it there.
    app.add_option("--module", common.module_path, "The module to load")->type_name("PATH");

    CompareOptions compare;
    CLI::App* compare_command = app.add_subcommand("compare", summary_of("compare"));
    compare_command->add_option("A", compare.reference, "The reference recording")->required();
    compare_command
        ->add_option("B", compare.query,
                     "The recording compared with it ('-': "
                     "standard input)")
        ->required();
    // Two recordings make no batch, so there is no --jobs.
    add_common(compare_command, common, format, false);
    add_cut(compare_command, compare.cut);

    CLI::App* index_command = app.add_subcommand("index", summary_of("index"));
    index_command->require_subcommand(1);
    IndexAddOptions add;
    CLI::App* add_command = index_command->add_subcommand("add",
                                                          "Add audio files to an index "
                                                          "(created when missing)");
    add_command->add_option("DB", add.database, "The index file")->required();
    // Not marked as required, because --files-from may supply the files instead; the check after
    // the parse refuses a call that has neither.
    add_command->add_option("FILE", add.inputs, "Audio files and directories");
    add_command
        ->add_option("--files-from", add.files_from,
                     "Also the paths in FILE, one a line "
                     "('-': standard input)")
        ->type_name("FILE");
    add_command->add_option("--batch", add.batch_size, "Files committed together")
        ->check(CLI::Range(size_t{1}, size_t{100000}))
        ->capture_default_str();
    // One KEY=VALUE per --meta, as --set takes them: without the guard the
    // option would take the database and the files after it as values.
    add_command->add_option("--meta", add.metadata, "KEY=VALUE stored with every file added")
        ->type_name("KEY=VALUE")
        ->allow_extra_args(false)
        ->take_all();
    add_command->add_flag("--all-files", add.all_files,
                          "Folders give every file, not only those with an audio extension");
    add_command->add_flag("--no-tags", add.no_tags,
                          "Store no title, artist, album or duration read from the files");
    add_common(add_command, common, format, true);
    IndexRemoveOptions remove;
    CLI::App* remove_command =
        index_command->add_subcommand("remove", "Remove tracks by id or path");
    remove_command->add_option("DB", remove.database, "The index file")->required();
    remove_command->add_option("TRACK", remove.tracks, "Track ids or paths")->required();
    add_common(remove_command, common, format, false);
    // Shared by list and stats, of which only one can be named in a run.
    std::string listed;
    CLI::App* list_command = index_command->add_subcommand("list", "List the tracks of an index");
    list_command->add_option("DB", listed, "The index file")->required();
    add_common(list_command, common, format, false);
    CLI::App* stats_command =
        index_command->add_subcommand("stats", "Size and contents of an index");
    stats_command->add_option("DB", listed, "The index file")->required();
    add_common(stats_command, common, format, false);

    std::string pruned;
    bool dry_run = false;
    CLI::App* prune_command = index_command->add_subcommand(
        "prune", "Remove the tracks whose files are gone, listing them");
    prune_command->add_option("DB", pruned, "The index file")->required();
    prune_command->add_flag("-n,--dry-run", dry_run, "List them only; the index stays as it is");
    add_common(prune_command, common, format, false);

    std::string rebuilt;
    CLI::App* rebuild_command = index_command->add_subcommand(
        "rebuild", "Fingerprint every track again from its stored path, keeping ids and metadata");
    rebuild_command->add_option("DB", rebuilt, "The index file")->required();
    // Takes --jobs, unlike the other upkeep commands here, because it fingerprints every stored
    // track again.
    add_common(rebuild_command, common, format, true);

    IdentifyOptions identify;
    CLI::App* identify_command = app.add_subcommand("identify", summary_of("identify"));
    identify_command->add_option("DB", identify.database, "The index file")->required();
    // Takes several queries, so standard input could be named twice; that is checked after the
    // parse.
    identify_command->add_option("QUERY", identify.queries, "Audio files ('-': standard input)")
        ->required();
    identify_command->add_option("-k,--top", identify.top, "Matches reported per query")
        ->check(CLI::Range(1u, 1000u))
        ->capture_default_str();
    add_common(identify_command, common, format, true);
    add_cut(identify_command, identify.cut);

    ScanOptions scan;
    CLI::App* scan_command = app.add_subcommand("scan", summary_of("scan"));
    scan_command->add_option("DB", scan.database, "The index file")->required();
    scan_command
        ->add_option("RECORDING", scan.recordings,
                     "Audio files, scanned in turn ('-': standard input)")
        ->required();
    scan_command
        ->add_option("--phases", scan.phases,
                     "Phases of a frame step fingerprinted: fewer are faster, " +
                         std::to_string(match::kPhaseCount) +
                         " place windows on the index's frame grid most finely")
        ->check(CLI::Range(1u, match::kPhaseCount))
        ->capture_default_str();
    // Recordings are scanned in turn, so there is no --jobs to set.
    add_common(scan_command, common, format, false);

    DedupOptions dedup;
    CLI::App* dedup_command = app.add_subcommand("dedup", summary_of("dedup"));
    // Either one index or audio files; the parser takes both as plain words and run_dedup receives
    // them unsorted. An empty list is refused after the parse unless --files-from is given.
    dedup_command->add_option("INPUT", dedup.inputs, "One index, or audio files and directories");
    dedup_command->add_option("--files-from", dedup.files_from, "Also the paths in FILE")
        ->type_name("FILE");
    dedup_command->add_flag("--all-files", dedup.all_files,
                            "Folders give every file, not only those with an audio extension");
    add_common(dedup_command, common, format, true);

#ifdef BRIVELSTONE_HAVE_SERVE
    ServeOptions serve;
    // Kept as text during the parse; parse_listen_address splits it afterwards, so a bad address
    // gets its own message.
    std::string listen = serve::kDefaultListen;
    std::string log_format = "text";
    CLI::App* serve_command = app.add_subcommand("serve", summary_of("serve"));
    serve_command->add_option("DB", serve.database, "The index file or PostgreSQL URL")->required();
    // Added on its own, since add_common would also bring --format, --quiet and an exit status
    // footer that do not fit a service.
    serve_command->add_option("--module", common.module_path, "The module to load")
        ->type_name("PATH");
    serve_command
        ->add_option("--listen", listen, "HOST:PORT to listen on (port 0: a free one, printed)")
        ->capture_default_str();
    serve_command
        ->add_option("--max-body", serve.service.max_body_bytes, "Largest request body in bytes")
        ->check(CLI::Range(size_t{1}, size_t{1} << 40))
        ->capture_default_str();
    serve_command
        ->add_option("--max-in-flight", serve.service.max_in_flight,
                     "Requests answered at once; more get 503 with Retry-After")
        ->check(CLI::Range(1u, 1024u))
        ->capture_default_str();
    serve_command
        ->add_option("--max-header-bytes", serve.service.max_header_bytes,
                     "Largest request head (target and headers) in bytes; more is refused with "
                     "431 before the body is read")
        ->check(CLI::Range(size_t{1024}, size_t{1} << 30))
        ->capture_default_str();
    serve_command
        ->add_option("--max-connections", serve.service.max_connections,
                     "Connections served at once, idle ones included (a thread each); more wait "
                     "to be accepted")
        ->check(CLI::Range(1u, 1000000u))
        ->capture_default_str();
    serve_command
        ->add_option("--read-timeout", serve.service.read_timeout_seconds,
                     "Seconds a client may take to send more of its request")
        ->check(CLI::Range(1u, 3600u))
        ->capture_default_str();
    serve_command
        ->add_option("--write-timeout", serve.service.write_timeout_seconds,
                     "Seconds a client may take to read more of the answer")
        ->check(CLI::Range(1u, 3600u))
        ->capture_default_str();
    serve_command
        ->add_option("--idle-timeout", serve.service.idle_timeout_seconds,
                     "Seconds a kept-alive connection waits for its next request")
        ->check(CLI::Range(1u, 3600u))
        ->capture_default_str();
    serve_command
        ->add_option("--max-audio", serve.service.max_audio_seconds,
                     "Most seconds of audio a query may hold (after its start and duration); "
                     "longer is refused with 422")
        ->check(CLI::Range(1.0, 86400.0))
        ->capture_default_str();
    // Shows no captured default, because the default follows another option, --max-in-flight.
    serve_command
        ->add_option("--db-connections", serve.database_connections,
                     "Connections a PostgreSQL index may open (default: --max-in-flight)")
        ->check(CLI::Range(1u, 1024u));
    serve_command
        ->add_option("--db-wait", serve.database_wait_seconds,
                     "Seconds a request waits for a free PostgreSQL connection; then 503 with "
                     "Retry-After")
        ->check(CLI::Range(0.001, 3600.0))
        ->capture_default_str();
    serve_command
        ->add_option("--log-format", log_format,
                     "One line per request on standard error: text, or json (one object)")
        ->check(CLI::IsMember({"text", "json"}))
        ->capture_default_str();
    // Only the path is stored at this point; the parse does not open the file.
    serve_command
        ->add_option("--token-file", serve.service.token_file,
                     "A file (mode 0600 or 0400) whose first line is the bearer token that "
                     "allows POST /v1/tracks and DELETE /v1/tracks/ID; without it they are off")
        ->type_name("FILE");
    serve_command->footer(
        "Each header line is limited to 8 KiB by the HTTP library. SIGTERM or SIGINT: "
        "stops accepting, finishes the requests in flight, exits 0.");
#endif

    // Has to come after the index commands are declared, since their names are read from the
    // parser, and before the parse, which would otherwise report the unknown word in its own
    // terms.
    if (const std::optional<std::string> unknown =
            unknown_index_command(argc, argv, index_command)) {
        std::fprintf(stderr, "brivelstone: %s\nRun with --help for more information.\n",
                     unknown->c_str());
        return kExitUsage;
    }

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        // Help also arrives as an exception, with code 0. app.exit prints the help or the error;
        // the parser's various other codes all become the usage status.
        return app.exit(error) == 0 ? kExitOk : kExitUsage;
    }
    // The parser has let through only "text" and "json", so whatever is not json is text.
    common.format = format == "json" ? OutputFormat::Json : OutputFormat::Text;
    // A command converts to true when it was named on the command line. Its two sources of files
    // are each optional, so only here can both be found empty.
    if (*add_command && add.inputs.empty() && add.files_from.empty()) {
        std::fprintf(stderr, "brivelstone: index add: no files given\n");
        return kExitUsage;
    }
    if (*dedup_command && dedup.inputs.empty() && dedup.files_from.empty()) {
        std::fprintf(stderr, "brivelstone: dedup: give an index or audio files\n");
        return kExitUsage;
    }
#ifdef BRIVELSTONE_HAVE_SERVE
    if (*serve_command) {
        try {
            // Throws on a malformed address, which counts as a usage error and ends the run before
            // the module is loaded.
            serve::parse_listen_address(listen, serve.service);
            serve.service.log_format =
                log_format == "json" ? serve::LogFormat::Json : serve::LogFormat::Text;
        } catch (const std::invalid_argument& error) {
            std::fprintf(stderr, "brivelstone: serve: --listen: %s\n", error.what());
            return kExitUsage;
        }
    }
#endif
    // Checked before any input is opened, because a stream that has been partly read cannot be
    // given back. The names are compared as typed, before folders are expanded.
    std::optional<std::string> conflict;
    if (*compare_command)
        conflict = standard_input_conflict({compare.reference, compare.query}, "");
    else if (*identify_command)
        conflict = standard_input_conflict(identify.queries, "");
    else if (*dedup_command)
        conflict = standard_input_conflict(dedup.inputs, dedup.files_from);
    if (conflict) {
        std::fprintf(stderr, "brivelstone: %s\n", conflict->c_str());
        return kExitUsage;
    }
    try {
        // These four commands work on the index alone, so they run before the module is loaded and
        // do not fail when it is missing.
        if (*remove_command)
            return finish_output(run_index_remove(common, remove));
        if (*list_command)
            return finish_output(run_index_list(common, listed));
        if (*stats_command)
            return finish_output(run_index_stats(common, listed));
        if (*prune_command)
            return finish_output(run_index_prune(common, pruned, dry_run));
        // The path given on the command line wins over the default. The commands below borrow the
        // module, which lives until they have returned.
        const Module module =
            Module::load(common.module_path.empty() ? default_module_path : common.module_path);
        if (*compare_command)
            return finish_output(run_compare(module, common, compare));
        if (*add_command)
            return finish_output(run_index_add(module, common, add));
        if (*rebuild_command)
            return finish_output(run_index_rebuild(module, common, rebuilt));
        if (*identify_command)
            return finish_output(run_identify(module, common, identify));
        if (*scan_command)
            return finish_output(run_scan(module, common, scan));
#ifdef BRIVELSTONE_HAVE_SERVE
        // Returns the service's own status without finish_output.
        if (*serve_command)
            return run_serve(module, serve);
#endif
        // What remains is dedup, since the parser insists on one command. A new command has to be
        // tested above this line, or it would run as dedup.
        return finish_output(run_dedup(module, common, dedup));
    } catch (const OutputLost&) {
        // Caught ahead of the general handler, so that lost output gets no second message; emit
        // and finish_output report it once between them.
        return finish_output(kExitSomeFailed);
    } catch (const std::exception& error) {
        // Covers a module that cannot be loaded as well as errors thrown by the commands. Output
        // written so far is still finished, and the status is 1, not the usage status.
        print_message(kit::escape_for_terminal(error.what()));
        return finish_output(kExitSomeFailed);
    }
}

}  // namespace brivelstone::cli
