// SPDX-License-Identifier: Apache-2.0
// Finds and loads the FFmpeg plugin once, next to the program (build tree)
// or where the install puts it relative to the program.
#include <dlfcn.h>

#include <filesystem>
#include <mutex>

#include "ffmpeg_source.h"

#ifndef BRIVELSTONE_PLUGIN_DIR_FROM_BINDIR
#define BRIVELSTONE_PLUGIN_DIR_FROM_BINDIR "../lib"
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
        std::error_code error;
        const fs::path exe = fs::read_symlink("/proc/self/exe", error);
        if (error)
            return;
        const fs::path dir = exe.parent_path();
        for (const fs::path& candidate :
             {dir / kPluginName, dir / BRIVELSTONE_PLUGIN_DIR_FROM_BINDIR / kPluginName}) {
            // Never closed: sources it made may live until the program ends.
            void* handle = dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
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
        return std::string("FFmpeg: not available (no ") + kPluginName + " next to the program)";
    return plugin().formats();
}

}  // namespace brivelstone::cli
