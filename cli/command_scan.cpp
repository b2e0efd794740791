// SPDX-License-Identifier: Apache-2.0
// brivelstone scan DB RECORDING...: the timeline of long recordings. Each is
// decoded block by block and fed to a timeline scanner as it comes, so an
// hour or a day takes the memory of a few minutes of frames; each segment is
// printed as soon as it is certain. A progress bar shows the seconds done
// when the length is known and standard error is a terminal.
#include "command_scan.h"

#include <brivelstone/host/generator.h>
#include <brivelstone/match/error.h>
#include <brivelstone/match/fingerprinter.h>
#include <brivelstone/match/index.h>
#include <brivelstone/match/open_store.h>
#include <brivelstone/match/timeline.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <memory>
#include <vector>

#include "brivelstone/kit/audio_source.h"
#include "cli_options.h"
#include "command_output.h"
#include "command_table.h"
#include "input_list.h"
#include "job_count.h"
#include "match_output.h"
#include "progress_bar.h"

namespace brivelstone::cli {
namespace {

constexpr size_t kReadFrames = 1 << 16;

// Scans one recording; false (after saying why) when it could not be read
// to its end or the index failed. Segments found before a failure stay printed.
bool scan_one(const Module& module, match::Index& index, const MatchOptions& common,
              const ScanOptions& options, const std::string& path, bool& output_lost) {
    try {
        const std::unique_ptr<kit::AudioSource> source = kit::open_audio_source(path, std::nullopt);
        const kit::AudioFormat format = source->format();
        const bool known = format.frames > 0;
        const size_t total_seconds =
            known ? static_cast<size_t>(format.frames / format.sample_rate) : 0;
        match::TimelineSettings settings;
        settings.phases = options.phases;
        ProgressBar bar(stderr, total_seconds, !common.quiet && known && isatty(STDERR_FILENO) != 0,
                        "s");
        match::TimelineScanner scanner(
            module, index, format.channels, format.sample_rate,
            [&](const match::Segment& segment) {
                bar.clear();  // the line replaces it
                if (!output_lost && !emit(segment_line(common.format, path, segment)))
                    output_lost = true;
            },
            settings);
        std::vector<uint8_t> bytes;
        std::vector<int16_t> samples;
        size_t shown = 0;
        for (;;) {
            source->read(bytes, kReadFrames);
            if (bytes.empty())
                break;
            samples.resize(bytes.size() / 2);
            for (size_t i = 0; i < samples.size(); ++i) {
                samples[i] = static_cast<int16_t>(static_cast<uint16_t>(
                    bytes[2 * i] | static_cast<uint16_t>(bytes[2 * i + 1]) << 8));
            }
            scanner.feed(samples.data(), samples.size() / format.channels);
            const auto seconds = static_cast<size_t>(scanner.frames_fed() / format.sample_rate);
            if (seconds != shown) {
                shown = seconds;
                bar.update(std::min(seconds, total_seconds));
            }
            if (output_lost)
                return false;
        }
        bar.clear();
        scanner.finish();
        return !output_lost;
    } catch (const GeneratorError& error) {
        if (!report_failure(common, path, kit::ErrorKind::Refused,
                            std::string("the module refused the input: ") + error.what()))
            output_lost = true;
    } catch (const std::exception& error) {
        if (!report_failure(common, path, kit::error_kind_of(std::current_exception()),
                            error.what()))
            output_lost = true;
    }
    return false;
}

}  // namespace

int run_scan(const Module& module, const MatchOptions& common, const ScanOptions& options) {
    const std::unique_ptr<match::Store> store =
        match::open_store(options.database, match::OpenMode::ReadOnly);
    match::Index index(*store);
    bool any_failed = false;
    bool output_lost = false;
    for (const std::string& path : options.recordings) {
        if (!scan_one(module, index, common, options, path, output_lost))
            any_failed = true;
        if (output_lost)
            break;
    }
    return any_failed ? kExitSomeFailed : kExitOk;
}

std::vector<CommandRun> add_scan_command(CLI::App& app, CommandLine& line) {
    auto options = std::make_shared<ScanOptions>();
    CLI::App* command = app.add_subcommand("scan", command_summary("scan"));
    command->add_option("DB", options->database, "The index file")->required();
    command
        ->add_option("RECORDING", options->recordings,
                     "Audio files, scanned in turn ('-': standard input)")
        ->required();
    command
        ->add_option("--phases", options->phases,
                     "Phases of a frame step fingerprinted: fewer are faster, " +
                         std::to_string(match::kPhaseCount) +
                         " place windows on the index's frame grid most finely")
        ->check(CLI::Range(1u, match::kPhaseCount))
        ->capture_default_str();
    add_common(command, line, false);
    CommandRun run{command, true, nullptr, nullptr};
    run.run = [options, &line](const Module* module) {
        return finish_output(run_scan(*module, line.common, *options));
    };
    return {run};
}

}  // namespace brivelstone::cli
