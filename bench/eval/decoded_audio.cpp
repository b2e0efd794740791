// SPDX-License-Identifier: Apache-2.0
#include "decoded_audio.h"

#include <sndfile.h>

#include <memory>
#include <stdexcept>

namespace brivelstone::eval {

// Opens the file, refuses one without channels or sample rate, and reads it in blocks until a read
// returns no frames. The handle is owned by a unique_ptr, so it is closed on the throwing paths as
// well.
DecodedAudio decode_audio_file(const std::string& path) {
    constexpr sf_count_t kBlockFrames = 65536;
    SF_INFO info{};
    std::unique_ptr<SNDFILE, int (*)(SNDFILE*)> file(sf_open(path.c_str(), SFM_READ, &info),
                                                     sf_close);
    if (!file)
        throw std::runtime_error("cannot decode " + path + ": " + sf_strerror(nullptr));
    if (info.channels <= 0 || info.samplerate <= 0)
        throw std::runtime_error("cannot decode " + path + ": no channels or no sample rate");
    DecodedAudio audio;
    audio.channels = static_cast<uint32_t>(info.channels);
    audio.sample_rate = static_cast<uint32_t>(info.samplerate);
    // Every stored format read as 16-bit samples, as the program feeds the
    // module (its silence thresholds are in 16-bit units).
    for (;;) {
        const size_t old_size = audio.samples.size();
        // The buffer grows by a full block before the read and is cut to what arrived. In stereo
        // that is 131072 samples of room; if 1000 frames come, 2000 samples stay.
        audio.samples.resize(old_size + static_cast<size_t>(kBlockFrames) * audio.channels);
        const sf_count_t got =
            sf_readf_short(file.get(), audio.samples.data() + old_size, kBlockFrames);
        if (got < 0)
            throw std::runtime_error("cannot decode " + path + ": " + sf_strerror(file.get()));
        audio.samples.resize(old_size + static_cast<size_t>(got) * audio.channels);
        if (got == 0)
            break;
    }
    // A read of 0 frames can mean the end or an error, so the error state decides whether the
    // audio is complete.
    if (sf_error(file.get()) != SF_ERR_NO_ERROR)
        throw std::runtime_error("cannot decode " + path + ": " + sf_strerror(file.get()));
    return audio;
}

}  // namespace brivelstone::eval
