// SPDX-License-Identifier: Apache-2.0
// The brivelstone command-line host: fingerprints audio files through the
// module's tables, as any third-party host would.
#include <brivelstone/host/module.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>

#include "brivelstone/kit/audio_source.h"
#include "brivelstone/kit/text_escape.h"
#include "cli_options.h"
#include "command_fingerprint.h"
#include "command_table.h"
#include "output_stream.h"

// Both come from the install layout (cmake/BrivelstoneLayout.cmake).
#if !defined(BRIVELSTONE_MODULE_FILE_NAME) || !defined(BRIVELSTONE_MODULE_FROM_BINDIR)
#error "the build defines the module's file name and its path from the program's folder"
#endif

namespace {

namespace fs = std::filesystem;
using namespace brivelstone::cli;
namespace kit = brivelstone::kit;

// Each job thread allocates from its own glibc arena. With the default
// thresholds a generator's buffers (a few hundred KB each) are mapped and
// unmapped, or trimmed back to the system, around every file and faulted in
// again for the next one; these keep freed blocks for reuse. A new arena
// also grew a few pages at a time, one system call each (about twenty in a
// thread's first file, each holding up the other threads' page faults): it
// now grows by at least the top pad. Only this program's allocator is tuned:
// the module itself never changes process-wide settings.
void keep_freed_memory_for_reuse() {
#if defined(__GLIBC__)
    constexpr int kMapThreshold = 16 << 20;   // blocks below this come from the arenas
    constexpr int kTrimThreshold = 64 << 20;  // free memory an arena keeps at its top
    constexpr int kTopPad = 4 << 20;          // reserved only: pages are touched as used
    mallopt(M_MMAP_THRESHOLD, kMapThreshold);
    mallopt(M_TRIM_THRESHOLD, kTrimThreshold);
    mallopt(M_TOP_PAD, kTopPad);
#endif
}

// The module next to the program (build tree), else where the install puts
// it relative to the program; nothing when neither exists.
std::string default_module_path(std::string& looked_at) {
    std::error_code error;
    const fs::path exe = fs::read_symlink("/proc/self/exe", error);
    const fs::path dir = error ? fs::path(".") : exe.parent_path();
    if (fs::exists(dir / BRIVELSTONE_MODULE_FILE_NAME, error))
        return (dir / BRIVELSTONE_MODULE_FILE_NAME).string();
    const fs::path installed = (dir / BRIVELSTONE_MODULE_FROM_BINDIR).lexically_normal();
    looked_at = (dir / BRIVELSTONE_MODULE_FILE_NAME).string() + " and " + installed.string();
    return fs::exists(installed, error) ? installed.string() : "";
}

int run_info(const brivelstone::Module& module) {
    const SigGenInterface& siggen = module.siggen();
    std::string text;
    text += "module:      " + module.path() + "\n";
    text += std::string("description: ") + siggen.get_description() + "\n";
    text += std::string("algorithm:   ") + siggen.get_algorithm() + "\n";
    text += std::string("version:     ") + siggen.get_version() + "\n";
    text += "tables:      siggen " + std::to_string(siggen.table_size) + " bytes, workorder " +
            std::to_string(module.workorder().table_size) + " bytes\n";
    for (const std::string& line : kit::decoder_format_lines())
        text += "decoders:    " + line + "\n";
    if (!standard_output().write(text) || !standard_output().finish()) {
        print_message(standard_output().error_text());
        return kExitSomeFailed;
    }
    return kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
    guard_standard_descriptors();
    // Past a file size limit (ulimit -f) the signal would end the program
    // without a word; ignored, the write fails with EFBIG and is reported
    // like a full disk.
    std::signal(SIGXFSZ, SIG_IGN);
    keep_freed_memory_for_reuse();
    {
        std::string looked_at;
        const std::string found = default_module_path(looked_at);
        // When none is found, loading the first place looked at names it.
        const std::string fallback = looked_at.substr(0, looked_at.find(" and "));
        if (const std::optional<int> status =
                run_match_command(argc, argv, found.empty() ? fallback : found))
            return *status;
    }
    Options options;
    const ParseResult parsed = parse_command_line(argc, argv, options);
    if (parsed.exit_status) {
        if (*parsed.exit_status != kExitOk) {
            std::fputs(parsed.output.c_str(), stderr);
            return *parsed.exit_status;
        }
        // --help and --version: their output is checked like any other.
        if (!standard_output().write(parsed.output) || !standard_output().finish()) {
            print_message(standard_output().error_text());
            return kExitSomeFailed;
        }
        return kExitOk;
    }
    std::string module_path = options.module_path;
    if (module_path.empty()) {
        std::string looked_at;
        module_path = default_module_path(looked_at);
        if (module_path.empty()) {
            print_message("cannot find the module (looked for " +
                          kit::escape_for_terminal(looked_at) +
                          "); give its path with --module PATH");
            return kExitSomeFailed;
        }
    }
    try {
        const brivelstone::Module module = brivelstone::Module::load(module_path);
        if (options.command == Options::Command::Info)
            return run_info(module);
        return run_fingerprint(module, options);
    } catch (const brivelstone::ModuleError& error) {
        print_message(kit::escape_for_terminal(error.what()));
        return kExitSomeFailed;
    }
}
