// SPDX-License-Identifier: Apache-2.0
// The brivelstone command-line host: fingerprints audio files through the
// module's tables, as any third-party host would.
#include <brivelstone/host/module.h>
#include <unistd.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "batch_runner.h"
#include "cli_options.h"
#include "fingerprint_job.h"
#include "match_commands.h"
#include "output_format.h"
#include "progress_bar.h"

#ifndef BRIVELSTONE_MODULE_FROM_BINDIR
#define BRIVELSTONE_MODULE_FROM_BINDIR "../lib/libbrivelstone.so"
#endif

namespace {

namespace fs = std::filesystem;
using namespace brivelstone::cli;

// Each job thread allocates from its own glibc arena. With the default
// thresholds a generator's buffers (a few hundred KB each) are mapped and
// unmapped, or trimmed back to the system, around every file and faulted in
// again for the next one; these keep freed blocks for reuse. Only this
// program's allocator is tuned: the module itself never changes process-wide
// settings.
void keep_freed_memory_for_reuse() {
#if defined(__GLIBC__)
    constexpr int kMapThreshold = 16 << 20;   // blocks below this come from the arenas
    constexpr int kTrimThreshold = 64 << 20;  // free memory an arena keeps at its top
    mallopt(M_MMAP_THRESHOLD, kMapThreshold);
    mallopt(M_TRIM_THRESHOLD, kTrimThreshold);
#endif
}

// The module next to the program (build tree), else where the install puts
// it relative to the program.
std::string default_module_path() {
    std::error_code error;
    const fs::path exe = fs::read_symlink("/proc/self/exe", error);
    const fs::path dir = error ? fs::path(".") : exe.parent_path();
    for (const char* name : {"libbrivelstone.so", "libbrivelstone.so.1"}) {
        if (fs::exists(dir / name, error))
            return (dir / name).string();
    }
    return (dir / BRIVELSTONE_MODULE_FROM_BINDIR).lexically_normal().string();
}

int run_info(const brivelstone::Module& module) {
    const SigGenInterface& siggen = module.siggen();
    std::printf("module:      %s\n", module.path().c_str());
    std::printf("description: %s\n", siggen.get_description());
    std::printf("algorithm:   %s\n", siggen.get_algorithm());
    std::printf("version:     %s\n", siggen.get_version());
    std::printf("tables:      siggen %zu bytes, workorder %zu bytes\n",
                static_cast<size_t>(siggen.table_size),
                static_cast<size_t>(module.workorder().table_size));
    return kExitOk;
}

int run_fingerprint(const brivelstone::Module& module, const Options& options) {
    JobSettings settings;
    try {
        settings.config_text = configuration_text(options);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "brivelstone: %s\n", error.what());
        return kExitUsage;
    }
    settings.block_frames = options.block_frames;
    settings.raw_pcm = options.raw_pcm;
    settings.work_order_id = options.work_order_id;

    std::shared_ptr<const std::string> stdin_data;
    for (const std::string& input : options.inputs) {
        if (input != "-")
            continue;
        try {
            stdin_data = read_standard_input();
        } catch (const std::exception& error) {
            std::fprintf(stderr, "brivelstone: -: %s\n", error.what());
            stdin_data = std::make_shared<const std::string>();
        }
    }
    if (!options.output_dir.empty()) {
        std::error_code error;
        fs::create_directories(options.output_dir, error);
        if (error) {
            std::fprintf(stderr, "brivelstone: cannot create %s: %s\n", options.output_dir.c_str(),
                         error.message().c_str());
            return kExitSomeFailed;
        }
    }

    const size_t count = options.inputs.size();
    const unsigned jobs =
        options.jobs != 0 ? options.jobs : std::max(1u, std::thread::hardware_concurrency());
    std::vector<JobOutcome> outcomes(count);
    ProgressBar bar(stderr, count, !options.quiet && count > 1 && isatty(STDERR_FILENO) != 0);
    std::set<std::string> taken_names;
    bool any_failed = false;

    BatchCallbacks callbacks;
    callbacks.work = [&](size_t index) {
        outcomes[index] = fingerprint_input(module, options.inputs[index], settings, stdin_data);
    };
    callbacks.progress = [&](size_t done) { bar.update(done); };
    callbacks.deliver = [&](size_t index) {
        JobOutcome outcome = std::move(outcomes[index]);
        const std::string& path = options.inputs[index];
        bar.clear();
        if (outcome.ok && options.format == OutputFormat::Xml && !options.output_dir.empty()) {
            const fs::path file = fs::path(options.output_dir) / xml_output_name(path, taken_names);
            std::ofstream out(file, std::ios::binary);
            out << outcome.document_text;
            out.close();
            if (!out) {
                outcome.ok = false;
                outcome.error = "cannot write " + file.string();
            }
        } else if (outcome.ok) {
            std::string text;
            switch (options.format) {
                case OutputFormat::Text:
                    text = format_text_line(path, outcome.document) + "\n";
                    break;
                case OutputFormat::Json:
                    text = format_json_line(path, outcome.audio_format, outcome.document) + "\n";
                    break;
                case OutputFormat::Xml:
                    text = outcome.document_text;
                    break;
            }
            std::fwrite(text.data(), 1, text.size(), stdout);
            std::fflush(stdout);
        }
        if (!outcome.ok) {
            any_failed = true;
            if (!options.quiet) {
                std::fprintf(stderr, "brivelstone: %s: %s\n", path.c_str(), outcome.error.c_str());
            }
        }
        outcomes[index] = JobOutcome{};  // release the document early
    };
    run_batch(count, jobs, callbacks);
    bar.clear();
    return any_failed ? kExitSomeFailed : kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
    keep_freed_memory_for_reuse();
    if (const std::optional<int> status = run_match_command(argc, argv, default_module_path()))
        return *status;
    Options options;
    const ParseResult parsed = parse_command_line(argc, argv, options);
    if (parsed.exit_status) {
        std::fputs(parsed.output.c_str(), *parsed.exit_status == kExitOk ? stdout : stderr);
        return *parsed.exit_status;
    }
    const std::string module_path =
        options.module_path.empty() ? default_module_path() : options.module_path;
    try {
        const brivelstone::Module module = brivelstone::Module::load(module_path);
        if (options.command == Options::Command::Info)
            return run_info(module);
        return run_fingerprint(module, options);
    } catch (const brivelstone::ModuleError& error) {
        std::fprintf(stderr, "brivelstone: %s\n", error.what());
        return kExitSomeFailed;
    }
}
