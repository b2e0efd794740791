// SPDX-License-Identifier: Apache-2.0
// Fingerprinting a file as the program does: decoded by the program's own
// audio sources, fed as 16-bit PCM in the file's channel count and rate in
// blocks of 4096 frames, decoding stopped once the module has heard enough.
#pragma once

#include <string>

#include "module_handle.h"

namespace brivelstone::python {

struct FileFingerprint {
    std::string document;      // the module's result document
    std::string audio_format;  // "WAV 16-bit", "FLAC 16-bit" ...
};

// Throws ExtensionError: Audio (cannot open, unsupported, decoding failed),
// Refused, TooShort. Touches no Python object: run it without the GIL.
FileFingerprint fingerprint_file(const ModuleHandle& module, const std::string& path,
                                 const std::string& config_text);

}  // namespace brivelstone::python
