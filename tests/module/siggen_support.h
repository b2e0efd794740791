// SPDX-License-Identifier: Apache-2.0
// Helpers of the module tests: the tables as a host sees them, a synthetic
// test signal, and complete runs from audio to result document.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "brivelstone/module_interface.h"
#include "generator/signature_generator.h"
#include "module/interface_tables.h"

inline const SigGenInterface& siggen() {
    return siggen_interface_table;
}
inline const WorkOrderInterface& workorder() {
    return workorder_interface_table;
}

// A configuration that completes after two frames.
inline constexpr const char kSmallConfig[] =
    "<c><BV_CONFIG><FRAME_COUNT>2</FRAME_COUNT></BV_CONFIG></c>";

inline constexpr uint32_t kSignalRate = 44100;
inline constexpr uint32_t kSignalChannels = 2;
inline constexpr uint32_t kSignalBits = 16;
inline constexpr uint32_t kSignalFrameBytes = kSignalChannels * kSignalBits / 8;
// A tenth of a second per Feed.
inline constexpr uint32_t kFeedBytes = kSignalRate / 10 * kSignalFrameBytes;

// Triangle wave of integer period and amplitude, in integer arithmetic so
// that the signal is the same on every platform.
inline int32_t triangle(int64_t t, int32_t period, int32_t amplitude) {
    const int64_t phase = t % period;
    const int64_t distance = phase < period / 2 ? phase : period - phase;  // 0 .. period/2
    return static_cast<int32_t>((4 * distance - period) * amplitude / period);
}

// 20 s of 44.1 kHz stereo 16-bit PCM: one second of silence, then tones
// (triangle waves of 441, 1192 and 176 Hz under slowly changing envelopes)
// and pseudo-random noise.
inline std::vector<uint8_t> make_test_signal() {
    const int64_t frames = 20 * int64_t{kSignalRate};
    const int64_t silence = kSignalRate;
    std::vector<uint8_t> bytes(static_cast<size_t>(frames) * kSignalFrameBytes, 0);
    uint32_t noise = 12345;
    for (int64_t i = silence; i < frames; ++i) {
        const int64_t t = i - silence;
        noise = noise * 1664525u + 1013904223u;
        const int32_t n = static_cast<int32_t>(noise >> 20) - 2048;
        const int32_t envelope = 256 + static_cast<int32_t>((t / 441) % 768);  // steps of 10 ms
        const int32_t bass = triangle(t, 251, 3000);
        int32_t left = triangle(t, 100, 6000) * envelope / 1024 + bass + n / 2;
        int32_t right = triangle(t, 37, 4000) * (1024 - envelope / 2) / 1024 + bass - n / 3;
        for (int32_t* value : {&left, &right}) {
            *value = *value > 32767 ? 32767 : (*value < -32768 ? -32768 : *value);
        }
        const size_t at = static_cast<size_t>(i) * kSignalFrameBytes;
        const auto l = static_cast<uint16_t>(left);
        const auto r = static_cast<uint16_t>(right);
        bytes[at] = static_cast<uint8_t>(l & 0xFF);
        bytes[at + 1] = static_cast<uint8_t>(l >> 8);
        bytes[at + 2] = static_cast<uint8_t>(r & 0xFF);
        bytes[at + 3] = static_cast<uint8_t>(r >> 8);
    }
    return bytes;
}

inline const std::vector<uint8_t>& test_signal() {
    static const std::vector<uint8_t> signal = make_test_signal();
    return signal;
}

// The text of the first element `name` (its first occurrence), or "<none>".
inline std::string element_text(const std::string& document, const std::string& name) {
    const size_t open = document.find("<" + name);
    if (open == std::string::npos) {
        return "<none>";
    }
    const size_t start = document.find('>', open) + 1;
    const size_t end = document.find("</" + name + ">", start);
    return end == std::string::npos ? "<none>" : document.substr(start, end - start);
}

// The document with the two timing figures replaced by "*".
inline std::string mask_timing(std::string document) {
    for (const char* name : {"COMP_TIME", "TOTAL_TIME"}) {
        const std::string open = std::string("<") + name + " UNITS=\"ms\">";
        const size_t start = document.find(open);
        if (start == std::string::npos) {
            continue;
        }
        const size_t digits = start + open.size();
        const size_t end = document.find('<', digits);
        document.replace(digits, end - digits, "*");
    }
    return document;
}

// Feeds `audio` in blocks until the generator reports completion or the
// audio ends; returns the last Feed status.
inline int32_t feed_all(void* generator, const std::vector<uint8_t>& audio,
                        uint32_t block_bytes = kFeedBytes) {
    int32_t status = STATUS_OK;
    for (size_t at = 0; at < audio.size() && status == STATUS_OK; at += block_bytes) {
        const size_t left = audio.size() - at;
        const auto count = static_cast<uint32_t>(left < block_bytes ? left : block_bytes);
        status = siggen().feed(generator, audio.data() + at, count, nullptr);
    }
    return status;
}

// The result document through GetResultSize and GetResult, or "<status N>".
inline std::string fetch_result(void* generator) {
    uint32_t size = 0;
    ErrorReport report{};
    int32_t status = siggen().get_result_size(generator, &size, &report);
    if (status != STATUS_OK) {
        return "<status " + std::to_string(status) + ">";
    }
    std::vector<char> buffer(size);
    status = siggen().get_result(generator, buffer.data(), size, &report);
    if (status != STATUS_OK) {
        return "<status " + std::to_string(status) + ">";
    }
    EXPECT_EQ(buffer.back(), '\0');
    return std::string(buffer.data());
}

// Creation, feeding and the result in one go; "<create N>" when creation fails.
inline std::string run_document(const char* config, const std::vector<uint8_t>& audio,
                                uint32_t channels = kSignalChannels, uint32_t rate = kSignalRate,
                                uint32_t bits = kSignalBits) {
    void* generator = nullptr;
    const int32_t status =
        siggen().create_generator(channels, rate, bits, config, &generator, nullptr);
    if (status != STATUS_OK) {
        return "<create " + std::to_string(status) + ">";
    }
    feed_all(generator, audio);
    std::string document = fetch_result(generator);
    siggen().destroy_generator(&generator, nullptr);
    return document;
}

// A report filled with garbage, so that every field the entry writes shows.
inline ErrorReport dirty_report() {
    ErrorReport report;
    std::memset(&report, 'x', sizeof report);
    report.status = -99;
    report.code = -99;
    return report;
}

// A generator for the test signal's format, destroyed with the test.
class Generator {
public:
    explicit Generator(const char* config = nullptr, uint32_t bits = kSignalBits) {
        EXPECT_EQ(siggen().create_generator(kSignalChannels, kSignalRate, bits, config, &handle_,
                                            nullptr),
                  STATUS_OK);
    }
    ~Generator() { siggen().destroy_generator(&handle_, nullptr); }
    Generator(const Generator&) = delete;
    Generator& operator=(const Generator&) = delete;
    void* handle() const { return handle_; }
    SignatureGenerator& record() const { return *static_cast<SignatureGenerator*>(handle_); }

private:
    void* handle_ = nullptr;
};

inline constexpr const char kRawOutputConfig[] =
    "<config><BV_CONFIG><OUTPUT_FORMAT>Raw</OUTPUT_FORMAT></BV_CONFIG></config>";
inline constexpr const char kRawInputConfig[] =
    "<config><BV_CONFIG><INPUT_FORMAT>Raw</INPUT_FORMAT></BV_CONFIG></config>";

// An engine Raw block: the skipped-sample count, then `frames` frames of
// `bands` bands whose energy and RMS values are all `value`.
inline std::vector<uint8_t> make_raw_block(uint32_t skipped, uint32_t bands, uint32_t frames,
                                           float value = 1.0f) {
    std::vector<uint8_t> block;
    auto put = [&block](uint32_t word) {
        for (int shift = 0; shift < 32; shift += 8) {
            block.push_back(static_cast<uint8_t>(word >> shift));
        }
    };
    uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    put(1);  // engine block version
    put(skipped);
    put(1);  // state block version
    put(bands);
    put(frames);
    block.reserve(block.size() + size_t{8} * bands * frames);
    for (size_t i = 0; i < size_t{2} * bands * frames; ++i) {
        put(bits);
    }
    return block;
}

// Decodes standard Base64 (the test's own decoder, independent of the module).
inline std::vector<uint8_t> base64_decode(const std::string& text) {
    auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z')
            return c - 'A';
        if (c >= 'a' && c <= 'z')
            return c - 'a' + 26;
        if (c >= '0' && c <= '9')
            return c - '0' + 52;
        if (c == '+')
            return 62;
        if (c == '/')
            return 63;
        return -1;
    };
    std::vector<uint8_t> out;
    uint32_t group = 0;
    int bits = 0;
    for (char c : text) {
        const int v = value(c);
        if (v < 0) {
            break;
        }
        group = (group << 6) | static_cast<uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<uint8_t>((group >> bits) & 0xFF));
        }
    }
    return out;
}

// The golden documents, masked, committed next to the tests.
inline std::string read_golden(const char* name) {
    const std::string path = std::string(BRIVELSTONE_GOLDEN_DIR) + "/" + name;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        ADD_FAILURE() << "cannot read " << path;
        return {};
    }
    std::string text;
    char chunk[4096];
    size_t got = 0;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) {
        text.append(chunk, got);
    }
    std::fclose(file);
    return text;
}
