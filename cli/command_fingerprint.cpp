// SPDX-License-Identifier: Apache-2.0
#include "command_fingerprint.h"

#include <sched.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "batch_runner.h"
#include "brivelstone/kit/fingerprint_job.h"
#include "brivelstone/kit/settings_probe.h"
#include "brivelstone/kit/text_escape.h"
#include "input_list.h"
#include "memory_guard.h"
#include "output_directory.h"
#include "output_format.h"
#include "output_stream.h"
#include "progress_bar.h"
#include "worker_threads.h"

namespace brivelstone::cli {
namespace {

// Checks the options that depend on the expanded inputs; a usage message or nothing.
std::optional<std::string> check_inputs(const Options& options,
                                        const std::vector<std::string>& inputs) {
    // An empty list is a usage error here, not a batch that succeeds with nothing done.
    if (inputs.empty())
        return "no input files (the directories given hold none)";
    // Again after the file list: it may name standard input too.
    if (std::optional<std::string> conflict = standard_input_conflict(inputs, options.files_from))
        return conflict;
    // The count is taken after expansion: one directory holding two recordings is refused without
    // --output-dir, while a single file may go to standard output.
    if (options.format == OutputFormat::Xml && inputs.size() > 1 && options.output_dir.empty()) {
        return "--format xml with several files needs --output-dir DIR, so that every "
               "document stays whole in its own file";
    }
    return std::nullopt;
}

// What deliver needs for every outcome. It holds references, so the options and inputs must
// outlive it. A null directory means documents go to standard output; once it is set, names must
// hold one entry per input, at the same position.
struct BatchContext {
    const Options& options;
    const std::vector<std::string>& inputs;
    const OutputDirectory* directory;
    std::vector<std::string> names;  // under --output-dir, by position
    // A failed input only sets this and the batch goes on; a failed write to standard output sets
    // write_failed and ends it.
    bool any_failed = false;
    bool write_failed = false;
};

// Writes one outcome; false when standard output failed (the batch stops).
bool deliver(BatchContext& context, size_t index, kit::JobOutcome& outcome) {
    const Options& options = context.options;
    const std::string& path = context.inputs[index];
    if (outcome.ok && context.directory != nullptr) {
        try {
            context.directory->write(context.names[index], outcome.document_text);
        } catch (const std::exception& error) {
            // The outcome is turned into a failure, so the shared reporting below handles a
            // document that could not be written like an input that could not be analysed.
            outcome.ok = false;
            outcome.error_kind = kit::ErrorKind::CannotOpen;
            outcome.error = error.what();
        }
    } else if (context.directory != nullptr) {
        // A failed input has its name removed from the folder, so that a document from an earlier
        // run is not taken for this run's result.
        context.directory->remove(context.names[index]);
    }
    // Stays empty when there is nothing for standard output: a document already written to the
    // folder, or a failure in a format other than JSON.
    std::string text;
    if (outcome.ok && context.directory == nullptr) {
        switch (options.format) {
            case OutputFormat::Text:
                text = format_text_line(path, outcome.document) + "\n";
                break;
            case OutputFormat::Json: {
                const JsonResult result{path, &outcome.document, outcome.audio_format,
                                        outcome.file_frames, outcome.file_rate};
                text = format_json_line(result, JsonOptions{!options.no_timing}) + "\n";
                break;
            }
            case OutputFormat::Xml:
                // Written as it is, without the newline that the line formats add.
                text = outcome.document_text;
                break;
        }
    } else if (!outcome.ok && options.format == OutputFormat::Json) {
        text = format_json_error_line(path, outcome.error_kind, outcome.error) + "\n";
    }
    // The failure is recorded before quiet is looked at: --quiet drops the message but not the
    // exit status.
    if (!outcome.ok) {
        context.any_failed = true;
        if (!options.quiet)
            print_message(kit::escape_for_terminal(path) + ": " +
                          kit::escape_for_terminal(outcome.error));
    }
    if (!text.empty() && !standard_output().write(text)) {
        context.write_failed = true;
        return false;
    }
    return true;
}

}  // namespace

// Settings and inputs are settled first, then run_batch drives the callbacks: prepare completes
// the settings, work fills one outcome slot per input, and deliver writes the slots out. The
// status is worked out from the flags they leave behind.
int run_fingerprint(const Module& module, const Options& options) {
    kit::JobSettings settings;
    std::vector<std::string> inputs;
    try {
        // Shares the try block with the expansion, so an unreadable configuration and an
        // unreadable file list both end as usage errors before any thread starts.
        settings.config_text = configuration_text(options);
        inputs = expand_inputs({options.inputs, options.files_from, options.nul_separated,
                                // Headerless PCM has no extension of its own.
                                options.all_files || options.raw_pcm.has_value()});
        if (const std::optional<std::string> problem = check_inputs(options, inputs)) {
            print_message(*problem);
            return kExitUsage;
        }
    } catch (const std::exception& error) {
        print_message(error.what());
        return kExitUsage;
    }
    settings.block_frames = options.block_frames;
    settings.raw_pcm = options.raw_pcm;
    settings.work_order_id = options.work_order_id;
    settings.max_silence_seconds = options.max_silence_seconds;
    const size_t count = inputs.size();
    const unsigned jobs = options.jobs != 0 ? options.jobs : default_jobs();

    std::unique_ptr<OutputDirectory> directory;
    // Starts without a folder or names; prepare fills both in once the folder exists.
    BatchContext context{options, inputs, nullptr, {}};
    std::optional<int> not_started;  // the exit status when no job ran
    // Sized once and never resized, so each job can write its own slot while others are in use.
    std::vector<kit::JobOutcome> outcomes(count);
    ProgressBar bar(stderr, count, !options.quiet && count > 1 && isatty(STDERR_FILENO) != 0);
    BatchCallbacks callbacks;
    // While the job threads start: the settings probed, the output folder made.
    callbacks.prepare = [&] {
        kit::ProbedSettings probed;
        try {
            // Trying the settings once up front gives a single message and status 2 for a bad
            // configuration, instead of the same failure for every input.
            probed = kit::probe_settings(module, settings.config_text, options.work_order_id,
                                         options.raw_pcm);
        } catch (const std::exception& error) {
            print_message(error.what());
            not_started = kExitUsage;
            return false;
        }
        // The jobs read these fields through the shared settings, so they must be set before the
        // first job runs.
        settings.needed_seconds = probed.needed_seconds;
        settings.silence_probe_config = probed.silence_probe_config;
        if (!options.output_dir.empty()) {
            try {
                directory = std::make_unique<OutputDirectory>(options.output_dir);
            } catch (const std::exception& error) {
                print_message(kit::escape_for_terminal(error.what()));
                // A folder that cannot be made gives status 1, unlike rejected settings, which
                // give 2.
                not_started = kExitSomeFailed;
                return false;
            }
            // Only borrowed: the unique_ptr outside the callbacks keeps the folder object alive
            // until the batch is over.
            context.directory = directory.get();
            context.names = xml_output_names(inputs);
        }
        // No more jobs run at once than there are inputs: with 8 jobs and 3 files the estimate is
        // for 3. A frame size of 0 gives nothing to estimate from, so the warning is skipped.
        if (!options.quiet && probed.frame_samples != 0)
            warn_about_memory(static_cast<unsigned>(std::min<size_t>(jobs, count)),
                              kit::estimated_job_bytes(probed.frame_samples));
        if (options.quiet)
            silence_library_messages();
        return true;
    };
    callbacks.work = [&](size_t index) {
        outcomes[index] = kit::fingerprint_input(module, inputs[index], settings);
    };
    if (bar.enabled())
        callbacks.progress = [&](size_t done) { bar.update(done); };
    callbacks.deliver = [&](size_t index) {
        // The bar is taken off the terminal first, so that output lines do not run into it.
        bar.clear();
        const bool written = deliver(context, index, outcomes[index]);
        outcomes[index] = kit::JobOutcome{};  // release the document early
        return written;
    };
    run_batch(count, jobs, callbacks);
    bar.clear();
    // Comes before the output checks, since no outcome was delivered and the reason has already
    // been printed.
    if (not_started)
        return *not_started;
    // finish is called only when no write has failed. It can still turn the run into a failure
    // when every input succeeded.
    if (context.write_failed || !standard_output().finish()) {
        print_message(standard_output().error_text());
        return kExitSomeFailed;
    }
    return context.any_failed ? kExitSomeFailed : kExitOk;
}

}  // namespace brivelstone::cli
