// SPDX-License-Identifier: Apache-2.0
// Finds and loads the FFmpeg plugin once: next to the program (build tree)
// or where the install puts it relative to the program, or else next to the
// library that holds this code.
#include <dlfcn.h>

#include <filesystem>
#include <string>
#include <vector>

#include "ffmpeg_source.h"

// From the install layout (cmake/BrivelstoneLayout.cmake): the plugin folder.
#ifndef BRIVELSTONE_PLUGIN_DIR_FROM_BINDIR
#error "the build defines the plugin folder's path from the program's folder"
#endif
#ifndef BRIVELSTONE_BUILT_WITH_FFMPEG
#error "the build says whether it made the FFmpeg plugin"
#endif

namespace brivelstone::kit {
namespace {

constexpr const char* kPluginName = "libbrivelstone_ffmpeg.so";

using OpenFn = AudioSource* (*)(ByteStream*);
using FormatsFn = const char* (*)();

struct Plugin {
    OpenFn open = nullptr;
    FormatsFn formats = nullptr;
    std::string missing;  // why there is none, when there is none
};

Plugin load_plugin() {
    Plugin loaded;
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
        if (!fs::exists(candidate, error))
            continue;
        // Never closed: sources it made may live until the program ends.
        // Lazy binding: FFmpeg's libraries pull in over a hundred others
        // whose functions this program never calls, and binding all of
        // them up front is a sixth of the plugin's loading time.
        void* handle = dlopen(candidate.c_str(), RTLD_LAZY | RTLD_LOCAL);
        if (handle == nullptr) {
            // A plugin that is there but cannot be used (one of FFmpeg's
            // libraries missing, say) is what the user needs to hear about.
            const char* why = dlerror();
            if (loaded.missing.empty())
                loaded.missing = std::string("the FFmpeg decoder plugin cannot be loaded: ") +
                                 (why != nullptr ? why : candidate.string());
            continue;
        }
        void* open = dlsym(handle, "brivelstone_ffmpeg_open");
        void* formats = dlsym(handle, "brivelstone_ffmpeg_formats");
        if (open != nullptr && formats != nullptr) {
            loaded.open = reinterpret_cast<OpenFn>(open);
            loaded.formats = reinterpret_cast<FormatsFn>(formats);
            loaded.missing.clear();
            return loaded;
        }
        dlclose(handle);
        if (loaded.missing.empty())
            loaded.missing = candidate.string() +
                             " is not the FFmpeg decoder plugin (it lacks "
                             "brivelstone_ffmpeg_open or brivelstone_ffmpeg_formats)";
    }
    if (loaded.missing.empty()) {
#if BRIVELSTONE_BUILT_WITH_FFMPEG
        loaded.missing = std::string("the FFmpeg decoder plugin is not installed (no ") +
                         kPluginName +
                         " beside the program or in its plugin folder; on Debian it is "
                         "the package brivelstone-ffmpeg)";
#else
        loaded.missing =
            "this build has no FFmpeg decoder plugin (FFmpeg's development "
            "files were not there when it was built)";
#endif
    }
    return loaded;
}

const Plugin& plugin() {
    static const Plugin loaded = load_plugin();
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
        return "FFmpeg: not available: " + plugin().missing;
    return plugin().formats();
}

std::string ffmpeg_missing_reason() {
    return plugin().missing;
}

}  // namespace brivelstone::kit
