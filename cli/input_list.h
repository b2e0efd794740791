// SPDX-License-Identifier: Apache-2.0
// The inputs of a command: paths from the command line and from a file
// list, each directory replaced by the files under it, in a stable order.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace brivelstone::cli {

class InputListError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct InputListRequest {
    std::vector<std::string> paths;  // as given ("-" is standard input)
    std::string files_from;          // a file of paths, "-" standard input; empty: none
    bool nul_separated = false;      // the file list is separated by NUL bytes, not newlines
    bool all_files = false;          // a folder gives every file, not only audio files
};

// The extensions (lower case, without the dot) a folder scan takes as audio:
// what libsndfile and the FFmpeg plugin read. Covers, playlists and logs
// beside the music are passed over; a file named by itself is always taken.
const std::vector<std::string>& audio_extensions();
// True when `path`'s extension, in any case, is one of audio_extensions().
bool has_audio_extension(const std::string& path);

// The paths in order, with `files_from`'s entries after the command line's.
// A directory (given or listed) becomes every file under it, depth first,
// entries of each folder in byte order of their names; links to folders
// found inside are not followed (no loops), links to files are; a file that
// is one of `left_out` (the same file by any name: an index and its log
// files among the recordings) is skipped, unless named itself; so is,
// unless `all_files`, a file found in a folder without an audio extension.
// A folder that cannot be read stays in the list, so that it fails in its place.
// Throws InputListError when the file list cannot be read.
std::vector<std::string> expand_inputs(const InputListRequest& request,
                                       const std::vector<std::string>& left_out = {});

// Paths of a file list: lines (a final newline optional, empty lines
// skipped) or NUL-separated entries.
std::vector<std::string> split_file_list(const std::string& text, bool nul_separated);

// Why the inputs cannot all be read: standard input ("-") named more than
// once, among them or as the file list `files_from`, or one stream (a pipe,
// a FIFO, a terminal, a socket) under two names, such as a FIFO twice or
// /dev/stdin beside "-". One stream has one reader; two would each get
// pieces of it. Nothing when they can.
std::optional<std::string> standard_input_conflict(const std::vector<std::string>& inputs,
                                                   const std::string& files_from);

}  // namespace brivelstone::cli
