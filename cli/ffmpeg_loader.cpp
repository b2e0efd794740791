// SPDX-License-Identifier: Apache-2.0
// Finds and loads the FFmpeg plugin once: next to the program (build tree)
// or where the install puts it relative to the program, or else next to the
// library that holds this code.
#include <dlfcn.h>

#include <filesystem>
#include <mutex>
#include <vector>

#include "ffmpeg_source.h"

// From the install layout (cmake/BrivelstoneLayout.cmake): the plugin folder.
#ifndef BRIVELSTONE_PLUGIN_DIR_FROM_BINDIR
#error "the build defines the plugin folder's path from the program's folder"
#endif

namespace brivelstone::cli {
namespace {

constexpr const char* kPluginName = "libbrivelstone_ffmpeg.so";

using OpenFn = AudioSource* (*)(ByteStream*);
using FormatsFn = const char* (*)();

struct Plugin {
    OpenFn open = nullptr;
    FormatsFn formats = nullptr;
};

const Plugin& plugin() {
    static Plugin loaded;
    static std::once_flag once;
    std::call_once(once, [] {
        namespace fs = std::filesystem;
        std::vector<fs::path> candidates;
        std::error_code error;
        const fs::path exe = fs::read_symlink("/proc/self/exe", error);
        if (!error) {
            const fs::path dir = exe.parent_path();
            candidates.push_back(dir / kPluginName);
            candidates.push_back(dir / BRIVELSTONE_PLUGIN_DIR_FROM_BINDIR / kPluginName);
        }
        // Beside the library this code is linked into, when a host other
        // than the program loaded it (the Python extension, whose process is
        // the interpreter).
        Dl_info self{};
        if (dladdr(reinterpret_cast<void*>(&open_ffmpeg_source), &self) != 0 &&
            self.dli_fname != nullptr && self.dli_fname[0] == '/') {
            candidates.push_back(fs::path(self.dli_fname).parent_path() / kPluginName);
        }
        for (const fs::path& candidate : candidates) {
            // Never closed: sources it made may live until the program ends.
            // Lazy binding: FFmpeg's libraries pull in over a hundred others
            // whose functions this program never calls, and binding all of
            // them up front is a sixth of the plugin's loading time.
            void* handle = dlopen(candidate.c_str(), RTLD_LAZY | RTLD_LOCAL);
            if (handle == nullptr)
                continue;
            void* open = dlsym(handle, "brivelstone_ffmpeg_open");
            void* formats = dlsym(handle, "brivelstone_ffmpeg_formats");
            if (open != nullptr && formats != nullptr) {
                loaded.open = reinterpret_cast<OpenFn>(open);
                loaded.formats = reinterpret_cast<FormatsFn>(formats);
                return;
            }
            dlclose(handle);
        }
    });
    return loaded;
}

}  // namespace

std::unique_ptr<AudioSource> open_ffmpeg_source(std::unique_ptr<ByteStream>& stream) {
    if (plugin().open == nullptr)
        return nullptr;
    AudioSource* source = plugin().open(stream.get());
    if (source == nullptr)
        return nullptr;
    (void)stream.release();  // the source owns it now
    return std::unique_ptr<AudioSource>(source);
}

std::string ffmpeg_format_line() {
    if (plugin().formats == nullptr)
        return std::string("FFmpeg: not available (no ") + kPluginName +
               " beside the program or in its plugin folder)";
    return plugin().formats();
}

}  // namespace brivelstone::cli
