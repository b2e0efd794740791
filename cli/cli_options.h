// SPDX-License-Identifier: Apache-2.0
// The command line of the brivelstone program, parsed with CLI11 into plain
// options, with every cross-option check that makes a usage error (exit 2).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "brivelstone/kit/audio_source.h"
#include "brivelstone/kit/config_text.h"
#include "brivelstone/kit/fingerprint_job.h"
#include "output_format.h"

namespace brivelstone::cli {

inline constexpr int kExitOk = 0;
inline constexpr int kExitSomeFailed = 1;
inline constexpr int kExitUsage = 2;

struct Options {
    enum class Command { Fingerprint, Info };
    Command command = Command::Info;
    std::string module_path;          // empty: the module installed with the program
    std::vector<std::string> inputs;  // as given; directories expanded later
    std::string files_from;           // --files-from
    bool nul_separated = false;       // -0
    bool all_files = false;           // --all-files: folders give every file
    OutputFormat format = OutputFormat::Text;
    std::string output_dir;        // xml only: one document per input
    kit::ConfigSettings settings;  // --set
    std::string config_file;       // --config
    bool raw_block = false;        // --raw-block
    std::optional<kit::RawPcmFormat> raw_pcm;
    uint32_t block_frames = kit::kDefaultBlockFrames;
    unsigned jobs = 0;  // 0: one per core the program may run on
    uint32_t max_silence_seconds = kit::kDefaultMaxSilenceSeconds;
    bool no_timing = false;
    bool quiet = false;
    std::string work_order_id;
};

struct ParseResult {
    // Set when the program should stop now with this status (help, version,
    // usage error); `output` then goes to standard output for status 0 and to
    // standard error otherwise.
    std::optional<int> exit_status;
    std::string output;
};

ParseResult parse_command_line(int argc, const char* const* argv, Options& options);

// The configuration text for the generators: --config's file as it is, or the
// text built from --set and --raw-block. Throws ConfigError when the file
// cannot be read or the module would not read it as meant.
std::string configuration_text(const Options& options);

}  // namespace brivelstone::cli
