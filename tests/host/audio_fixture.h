// SPDX-License-Identifier: Apache-2.0
// Test audio: signals computed here and written with libsndfile in any
// format it can write, in a temporary folder that goes away with the fixture.
#pragma once

#include <sndfile.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace brivelstone::test {

class TempDir {
public:
    TempDir() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "brivelstone-test-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string file(const std::string& name) const { return (path_ / name).string(); }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Interleaved samples in [-1, 1].
struct Signal {
    uint32_t channels = 1;
    uint32_t rate = 44100;
    std::vector<double> samples;
    size_t frames() const { return samples.size() / channels; }
};

// Music-like test audio: a chord progression with harmonics, a little noise,
// a different mix in every channel, after `silence` seconds of silence.
inline Signal chord_signal(double seconds, uint32_t rate, uint32_t channels, double silence = 0.0,
                           uint32_t seed = 1) {
    constexpr double kPi = 3.14159265358979323846;
    const double roots[4] = {130.81, 110.0, 87.31, 98.0};
    Signal signal{channels, rate, {}};
    const auto lead = static_cast<size_t>(silence * rate);
    const auto frames = lead + static_cast<size_t>(seconds * rate);
    signal.samples.assign(frames * channels, 0.0);
    uint32_t random = seed * 2654435761u + 1;
    for (size_t i = lead; i < frames; ++i) {
        const double t = static_cast<double>(i - lead) / rate;
        const int chord = static_cast<int>(t / 1.25) % 4;
        const double local = std::fmod(t, 1.25);
        const double envelope = std::exp(-2.0 * local) * (1.0 - std::exp(-150.0 * local));
        for (uint32_t c = 0; c < channels; ++c) {
            double value = 0.0;
            for (const double ratio : {1.0, 1.25, 1.5, 2.0}) {
                const double f = roots[chord] * ratio * (1.0 + 0.002 * c);
                for (int h = 1; h <= 4; ++h)
                    value += std::sin(2 * kPi * f * h * t) / (h * h);
            }
            random ^= random << 13;
            random ^= random >> 17;
            random ^= random << 5;
            const double noise = static_cast<double>(random) / 4294967295.0 - 0.5;
            signal.samples[i * channels + c] = 0.15 * envelope * value + 0.02 * noise;
        }
    }
    return signal;
}

// Writes `signal` with libsndfile; `format` is an SF_FORMAT_* major|subtype.
inline void write_audio(const std::string& path, int format, const Signal& signal) {
    SF_INFO info{};
    info.channels = static_cast<int>(signal.channels);
    info.samplerate = static_cast<int>(signal.rate);
    info.format = format;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (file == nullptr)
        throw std::runtime_error("cannot write " + path + ": " + sf_strerror(nullptr));
    // Written as 16-bit values (x times 32768, rounded, clipped), so every
    // format receives the same samples whatever its encoder's own scaling.
    std::vector<short> pcm(signal.samples.size());
    for (size_t i = 0; i < pcm.size(); ++i) {
        const double scaled = std::round(signal.samples[i] * 32768.0);
        pcm[i] = static_cast<short>(std::fmax(-32768.0, std::fmin(32767.0, scaled)));
    }
    const auto frames = static_cast<sf_count_t>(signal.frames());
    sf_count_t written = 0;
    const int subtype = format & SF_FORMAT_SUBMASK;
    if (subtype == SF_FORMAT_FLOAT || subtype == SF_FORMAT_DOUBLE) {
        // Float files hold full scale as 1.0 (libsndfile would store shorts unscaled).
        std::vector<double> scaled(pcm.begin(), pcm.end());
        for (double& value : scaled)
            value /= 32768.0;
        written = sf_writef_double(file, scaled.data(), frames);
    } else {
        written = sf_writef_short(file, pcm.data(), frames);
    }
    if (written != frames) {
        sf_close(file);
        throw std::runtime_error("short write to " + path);
    }
    sf_close(file);
}

inline void write_bytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

}  // namespace brivelstone::test
