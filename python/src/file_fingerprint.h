// SPDX-License-Identifier: Apache-2.0
// Fingerprinting a file as the program does, with the program's own pieces:
// the settings probed once, the file decoded by its audio sources, fed as
// 16-bit PCM in the file's channel count and rate in exact 4096-frame blocks,
// decoding stopped once the module has heard enough, and a failure worded as
// the program words it.
#pragma once

#include <string>

#include "brivelstone/kit/settings_probe.h"
#include "module_handle.h"

namespace brivelstone::python {

struct FileFingerprint {
    std::string document;      // the module's result document
    std::string audio_format;  // "WAV 16-bit", "FLAC 16-bit" ...
};

// Throws ExtensionError: Audio (cannot open, unsupported, decoding failed,
// no signal), Refused, TooShort. Touches no Python object: run it without the GIL.
FileFingerprint fingerprint_file(const ModuleHandle& module, const std::string& path,
                                 const std::string& config_text);

// The program's probe of a configuration (what its messages need), made
// once per module file and text. Throws ExtensionError (Refused).
kit::ProbedSettings probed_settings(const ModuleHandle& module, const std::string& config_text);

}  // namespace brivelstone::python
