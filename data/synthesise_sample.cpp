// SPDX-License-Identifier: Apache-2.0
// Writes data/sample.wav, the sample recording of the README: half a second
// of silence, then 18 s of piano-like chords (a four-chord progression with
// decaying harmonics) over soft noise, 22050 Hz mono 16-bit PCM. Everything is
// computed here from fixed numbers and a fixed-seed generator, so the file is
// ours and the same on every run.
//
// Usage: synthesise_sample OUTPUT.wav
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

constexpr uint32_t kRate = 22050;
constexpr double kLeadingSilence = 0.5;  // seconds
constexpr double kMusic = 18.0;          // seconds
constexpr double kChordLength = 1.5;     // seconds per chord
constexpr double kPi = 3.14159265358979323846;
constexpr double kNoiseLevel = 0.02;  // of full scale
constexpr int kHarmonics = 5;

// MIDI note numbers of C major, A minor, F major and G major (with bass notes).
constexpr int kChords[4][4] = {
    {48, 60, 64, 67}, {45, 57, 60, 64}, {41, 57, 60, 65}, {43, 55, 59, 62}};

double note_frequency(int midi) {
    return 440.0 * std::pow(2.0, (midi - 69) / 12.0);
}

// xorshift32: small, fixed, and the same everywhere.
uint32_t next_random(uint32_t& state) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
}

void put_u16(std::vector<uint8_t>& out, uint32_t value) {
    out.push_back(static_cast<uint8_t>(value & 0xFF));
    out.push_back(static_cast<uint8_t>((value >> 8) & 0xFF));
}
void put_u32(std::vector<uint8_t>& out, uint32_t value) {
    put_u16(out, value & 0xFFFF);
    put_u16(out, value >> 16);
}
void put_tag(std::vector<uint8_t>& out, const char* tag) {
    out.insert(out.end(), tag, tag + 4);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT.wav\n", argv[0]);
        return 2;
    }
    const auto silence = static_cast<uint32_t>(kLeadingSilence * kRate);
    const auto music = static_cast<uint32_t>(kMusic * kRate);
    const auto chord_samples = static_cast<uint32_t>(kChordLength * kRate);
    std::vector<int16_t> samples(silence + music, 0);
    uint32_t random = 0x2545F491u;
    for (uint32_t i = 0; i < music; ++i) {
        const uint32_t chord = (i / chord_samples) % 4;
        const double t = static_cast<double>(i % chord_samples) / kRate;  // since the chord began
        const double envelope = std::exp(-2.5 * t) * (1.0 - std::exp(-200.0 * t));
        double value = 0.0;
        for (const int note : kChords[chord]) {
            const double f = note_frequency(note);
            for (int h = 1; h <= kHarmonics; ++h) {
                value += std::sin(2.0 * kPi * f * h * t) / (h * h);
            }
        }
        value *= 0.12 * envelope;
        const double noise = (static_cast<double>(next_random(random)) / 4294967295.0 - 0.5) * 2.0;
        value += kNoiseLevel * noise;
        const double scaled = std::round(std::fmax(-1.0, std::fmin(1.0, value)) * 32767.0);
        samples[silence + i] = static_cast<int16_t>(scaled);
    }

    const auto data_bytes = static_cast<uint32_t>(samples.size() * 2);
    std::vector<uint8_t> file;
    put_tag(file, "RIFF");
    put_u32(file, 36 + data_bytes);
    put_tag(file, "WAVE");
    put_tag(file, "fmt ");
    put_u32(file, 16);
    put_u16(file, 1);  // PCM
    put_u16(file, 1);  // channels
    put_u32(file, kRate);
    put_u32(file, kRate * 2);  // bytes per second
    put_u16(file, 2);          // bytes per frame
    put_u16(file, 16);         // bits per sample
    put_tag(file, "data");
    put_u32(file, data_bytes);
    for (const int16_t sample : samples)
        put_u16(file, static_cast<uint16_t>(sample));

    std::FILE* out = std::fopen(argv[1], "wb");
    if (out == nullptr || std::fwrite(file.data(), 1, file.size(), out) != file.size() ||
        std::fclose(out) != 0) {
        std::perror(argv[1]);
        return 1;
    }
    return 0;
}
