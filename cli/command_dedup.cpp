// SPDX-License-Identifier: Apache-2.0
// brivelstone dedup DB | FILES...: groups of recordings of the same music. A
// single argument that opens as an index is that index; otherwise the files
// are analysed into a private index in memory first.
#include <brivelstone/match/error.h>
#include <brivelstone/match/index.h>
#include <brivelstone/match/open_store.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>

#include "batch_runner.h"
#include "brivelstone/kit/text_escape.h"
#include "cli_options.h"
#include "input_list.h"
#include "match_commands.h"
#include "match_output.h"
#include "output_stream.h"

namespace brivelstone::cli {
namespace {

// The first bytes of every SQLite file.
constexpr char kSqliteMagic[] = "SQLite format 3";

bool starts_as_sqlite(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    char head[sizeof kSqliteMagic] = {};
    file.read(head, sizeof head);
    return file.gcount() == static_cast<std::streamsize>(sizeof head) &&
           std::memcmp(head, kSqliteMagic, sizeof head) == 0;
}

std::unique_ptr<match::Store> open_if_index(const std::vector<std::string>& inputs) {
    std::error_code error;
    if (inputs.size() != 1)
        return nullptr;
    const std::string& input = inputs.front();
    if (match::is_postgres_location(input))
        return match::open_store(input, match::OpenMode::ReadOnly);
    if (input == "-" || std::filesystem::is_directory(input, error) ||
        !std::filesystem::exists(input, error))
        return nullptr;
    // One recording alone has no duplicates: a FIFO or a device given alone
    // was meant as the index, and opening it says why it is none. An SQLite
    // file is an index, or one that cannot be used: never audio, so a
    // damaged index is reported as one.
    if (!std::filesystem::is_regular_file(input, error) || starts_as_sqlite(input))
        return match::open_store(input, match::OpenMode::ReadOnly);
    return nullptr;
}

}  // namespace

int run_dedup(const Module& module, const MatchOptions& common, const DedupOptions& options) {
    std::unique_ptr<match::Store> store =
        options.files_from.empty() ? open_if_index(options.inputs) : nullptr;
    bool any_failed = false;
    if (!store) {
        std::vector<std::string> inputs;
        try {
            inputs = expand_inputs(
                InputListRequest{options.inputs, options.files_from, false, options.all_files});
            // Again after the file list: it may name standard input too.
            if (const std::optional<std::string> conflict =
                    standard_input_conflict(inputs, options.files_from)) {
                print_message(*conflict);
                return kExitUsage;
            }
        } catch (const std::exception& error) {
            print_message(kit::escape_for_terminal(error.what()));
            return kExitUsage;
        }
        store = match::open_sqlite_store(":memory:", match::OpenMode::CreateIfMissing);
        std::vector<MatchInput> analysed(inputs.size());
        std::vector<match::NewTrack> tracks;
        BatchCallbacks callbacks;
        const uint32_t threads = stream_threads(common, inputs.size(), false);
        callbacks.work = [&](size_t i) {
            analysed[i] = features_of_input(module, inputs[i], false, Cut{}, threads);
        };
        callbacks.progress = [](size_t) {};
        callbacks.deliver = [&](size_t i) {
            MatchInput input = std::move(analysed[i]);
            if (!input.ok) {
                any_failed = true;
                return report_failure(common, inputs[i], input.error_kind, input.error);
            }
            match::TrackRecord record;
            // Each argument once: a path named twice is one recording.
            record.path = inputs[i];
            record.content_hash = std::to_string(i);
            record.duration_seconds = input.duration_seconds;
            try {
                tracks.push_back(match::prepare_track(std::move(record), input.phases.front()));
            } catch (const std::exception& error) {
                any_failed = true;
                return report_failure(common, inputs[i],
                                      kit::error_kind_of(std::current_exception()), error.what());
            }
            return true;
        };
        warn_about_job_memory(common, inputs.size(), false);
        if (!run_batch(inputs.size(), job_count(common), callbacks))
            return kExitSomeFailed;  // the output is lost
        store->add_batch(tracks);
    }
    match::Index index(*store);
    std::map<match::TrackId, match::TrackRecord> records;
    for (match::TrackRecord& record : store->list())
        records[record.id] = std::move(record);
    for (const std::vector<match::TrackId>& group : index.duplicates()) {
        std::vector<match::TrackRecord> members;
        for (const match::TrackId id : group)
            members.push_back(records[id]);
        if (!emit(group_line(common.format, members)))
            return kExitSomeFailed;
    }
    report_skipped_tracks(common, index);
    return any_failed ? kExitSomeFailed : kExitOk;
}

}  // namespace brivelstone::cli
