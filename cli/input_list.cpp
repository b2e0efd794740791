// SPDX-License-Identifier: Apache-2.0
#include "input_list.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <utility>

#include "brivelstone/kit/text_escape.h"

namespace brivelstone::cli {
namespace {

namespace fs = std::filesystem;

// Turns the paths of a command line and of a file list into one flat list of inputs, and tells
// beforehand whether two of them would read the same stream. expand_inputs records the files to
// leave out once, then sends each path through add_path, which keeps a file as it is and hands a
// folder to add_folder. Only files found by that walk are filtered by extension and by the
// left-out set. standard_input_conflict looks at the unexpanded names and reads nothing, so it has
// to run before expand_inputs consumes a list from standard input.
std::string read_whole(const std::string& path) {
    const int fd = path == "-" ? STDIN_FILENO : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw InputListError("cannot read the file list " + path + ": " + std::strerror(errno));
    std::string text;
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            text.append(buffer, static_cast<size_t>(n));
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            // Saved first, because close may overwrite errno before the message is built. An
            // interrupted read (EINTR) skips this branch and is tried again.
            const int error = errno;
            if (fd != STDIN_FILENO)
                ::close(fd);
            throw InputListError("cannot read the file list " + path + ": " + std::strerror(error));
        }
    }
    // Standard input belongs to the process and stays open.
    if (fd != STDIN_FILENO)
        ::close(fd);
    return text;
}

// The files a scan leaves out, by device and inode: the same file under
// any name. Those missing now cannot turn up in a scan.
class LeftOut {
public:
    // stat follows links, so a link to one of these files stands for the file itself. Paths it
    // cannot examine are dropped without an error.
    explicit LeftOut(const std::vector<std::string>& paths) {
        for (const std::string& path : paths) {
            struct stat info {};
            if (::stat(path.c_str(), &info) == 0)
                files_.emplace_back(info.st_dev, info.st_ino);
        }
    }
    bool has(const fs::path& path) const {
        struct stat info {};
        // With nothing to leave out, the scan is spared a stat per file. A file that cannot be
        // examined counts as not left out.
        if (files_.empty() || ::stat(path.c_str(), &info) != 0)
            return false;
        return std::find(files_.begin(), files_.end(), std::pair{info.st_dev, info.st_ino}) !=
               files_.end();
    }

private:
    std::vector<std::pair<dev_t, ino_t>> files_;
};

// Appends the files under `folder` (a directory) to `out`, depth first.
// An explicit stack, so that no depth of folders can exhaust ours.
void add_folder(const fs::path& folder, const LeftOut& left_out, bool all_files,
                std::vector<std::string>& out) {
    // One list of entries still to visit per open folder, the deepest at the back.
    std::vector<std::vector<fs::path>> stack;
    auto list = [&](const fs::path& dir) -> bool {
        std::error_code error;
        fs::directory_iterator it(dir, error);
        if (error)
            return false;
        std::vector<fs::path> entries;
        for (; it != fs::directory_iterator(); it.increment(error)) {
            if (error)
                return false;
            entries.push_back(it->path());
        }
        // Reversed, so the stack pops them in byte order of their names.
        std::sort(entries.begin(), entries.end(), [](const fs::path& a, const fs::path& b) {
            return a.filename().native() > b.filename().native();
        });
        stack.push_back(std::move(entries));
        return true;
    };
    // An unreadable folder is kept as an input under its own name, here and for the folders found
    // further down.
    if (!list(folder)) {
        out.push_back(folder.string());
        return;
    }
    while (!stack.empty()) {
        if (stack.back().empty()) {
            stack.pop_back();
            continue;
        }
        // Taken out by value: list() pushes onto the stack, which may move its elements, so a
        // reference into it would dangle.
        const fs::path entry = std::move(stack.back().back());
        stack.back().pop_back();
        std::error_code error;
        // Does not follow links. A link to a folder is therefore no directory here, and no regular
        // file in the second test, which does follow, so it is passed over; a link to a file
        // passes that test.
        const fs::file_status own = fs::symlink_status(entry, error);
        if (fs::is_directory(own)) {
            // The subfolder's entries go on top of the stack, so they are visited before the rest
            // of this folder.
            if (!list(entry))
                out.push_back(entry.string());
        } else if (fs::is_regular_file(fs::status(entry, error)) && !left_out.has(entry) &&
                   (all_files || has_audio_extension(entry.string()))) {
            out.push_back(entry.string());
        }
    }
}

void add_path(const std::string& path, const LeftOut& left_out, bool all_files,
              std::vector<std::string>& out) {
    std::error_code error;
    // "-" means standard input even where a folder has that name. A missing path is no directory
    // and stays in the list, for its reader to report. A link to a folder given by name is
    // followed, unlike one found in a scan.
    if (path != "-" && fs::is_directory(path, error)) {
        add_folder(path, left_out, all_files, out);
    } else {
        out.push_back(path);
    }
}

}  // namespace

const std::vector<std::string>& audio_extensions() {
    // libsndfile's formats, then those of the FFmpeg plugin.
    static const std::vector<std::string> kExtensions = {
        "wav", "wave", "bwf",  "rf64", "w64", "flac", "ogg", "oga",  "opus", "mp3", "mp2",
        "aif", "aiff", "aifc", "au",   "snd", "caf",  "sd2", "voc",  "m4a",  "m4b", "mp4",
        "aac", "alac", "wv",   "ape",  "wma", "mka",  "mkv", "webm", "mov"};
    return kExtensions;
}

bool has_audio_extension(const std::string& path) {
    // The dot is included: "Song.FLAC" gives ".FLAC", compared below as "flac". "song." gives a
    // lone dot and ".wav" gives nothing; both are too short to count.
    std::string extension = fs::path(path).extension().string();
    if (extension.size() < 2)
        return false;
    extension.erase(0, 1);
    for (char& c : extension) {
        // ASCII letters only, so the locale has no say.
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    const std::vector<std::string>& known = audio_extensions();
    return std::find(known.begin(), known.end(), extension) != known.end();
}

// "a\n\nb" gives "a" and "b": the second search starts and ends at index 2, an empty entry, and is
// skipped. The last entry needs no separator. Nothing else is trimmed, so a carriage return stays
// in its path.
std::vector<std::string> split_file_list(const std::string& text, bool nul_separated) {
    const char separator = nul_separated ? '\0' : '\n';
    std::vector<std::string> paths;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find(separator, start);
        if (end == std::string::npos)
            end = text.size();
        if (end > start)
            paths.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return paths;
}

std::optional<std::string> standard_input_conflict(const std::vector<std::string>& inputs,
                                                   const std::string& files_from) {
    // Inputs "-" and "a.wav" with the file list "-" count as two uses.
    const auto uses = std::count(inputs.begin(), inputs.end(), "-") + (files_from == "-" ? 1 : 0);
    if (uses > 1)
        return std::string("standard input (-) can be read only once");
    // Files and block devices can be opened again from the start; the rest
    // is read once. Examined without opening: that would wait on a FIFO.
    std::map<std::pair<dev_t, ino_t>, std::string> streams;
    std::vector<std::string> all = inputs;
    if (!files_from.empty())
        all.push_back(files_from);
    for (const std::string& path : all) {
        struct stat info {};
        // Standard input is examined through its descriptor, so that it has the same device and
        // inode as another name of that stream.
        const int status = path == "-" ? ::fstat(STDIN_FILENO, &info) : ::stat(path.c_str(), &info);
        // A path that cannot be examined is no conflict; whoever opens it reports the error.
        if (status != 0 || S_ISREG(info.st_mode) || S_ISDIR(info.st_mode) || S_ISBLK(info.st_mode))
            continue;
        // emplace keeps the first name when the stream is known already, so the message can give
        // both in the order they came.
        const auto [first, added] = streams.emplace(std::pair{info.st_dev, info.st_ino}, path);
        if (!added) {
            const auto name = [](const std::string& given) {
                return given == "-" ? std::string("standard input (-)")
                                    : kit::escape_for_terminal(given);
            };
            return name(first->second) + " and " + name(path) +
                   " are one stream, which can be read only once";
        }
    }
    return std::nullopt;
}

std::vector<std::string> expand_inputs(const InputListRequest& request,
                                       const std::vector<std::string>& left_out_paths) {
    std::vector<std::string> out;
    const LeftOut left_out(left_out_paths);
    for (const std::string& path : request.paths)
        add_path(path, left_out, request.all_files, out);
    if (!request.files_from.empty()) {
        for (const std::string& path :
             split_file_list(read_whole(request.files_from), request.nul_separated)) {
            add_path(path, left_out, request.all_files, out);
        }
    }
    // Nothing is merged: a file given twice, or given and also found in a folder, is in the list
    // twice.
    return out;
}

}  // namespace brivelstone::cli
