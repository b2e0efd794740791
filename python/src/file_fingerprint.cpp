// SPDX-License-Identifier: Apache-2.0
#include "file_fingerprint.h"

#include <cstring>
#include <vector>

#include "audio_source.h"
#include "stream_generator.h"

namespace brivelstone::python {

FileFingerprint fingerprint_file(const ModuleHandle& module, const std::string& path,
                                 const std::string& config_text) {
    std::unique_ptr<cli::AudioSource> source = cli::AudioSource::open(path, std::nullopt);
    const cli::AudioFormat& format = source->format();
    StreamGenerator generator(module, format.channels, format.sample_rate, config_text);
    std::vector<uint8_t> block;
    std::vector<int16_t> samples;
    for (;;) {
        source->read(block, kDefaultBlockFrames);
        if (block.empty())
            break;  // the end of the file is a normal end
        // The bytes go to the module as the program feeds them.
        samples.resize(block.size() / sizeof(int16_t));
        std::memcpy(samples.data(), block.data(), samples.size() * sizeof(int16_t));
        if (generator.feed(samples.data(), block.size() / source->frame_bytes()))
            break;
    }
    return FileFingerprint{generator.result(), format.description};
}

}  // namespace brivelstone::python
