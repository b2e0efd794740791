// SPDX-License-Identifier: Apache-2.0
// The work bound of the module's limits table, measured: for settings and
// formats at the edge of what creation accepts, the time of one Feed of 10 s
// of audio on one thread (CPU time) and the memory the process then holds at
// most. Each case leaves one value free (a channel count or a
// FRAME_SAMPLE_OFFSET); the run finds the most demanding value that creation
// still accepts, so the figures follow the estimate. Every accepted case must
// stay under 10 s and 1 GB; the program fails otherwise.
//
// Usage: bench_feed_bound [portable]   (portable: the portable kernels only,
// as the 32-bit builds run them; needs BRIVELSTONE_KERNEL_HOOKS)
// Build with -DCMAKE_BUILD_TYPE=Release -DBRIVELSTONE_BUILD_BENCH=ON.
#include <malloc.h>
#include <time.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "brivelstone/module_interface.h"
#include "module/interface_tables.h"
#include "platform/kernel_choice.h"

namespace {

constexpr double kAudioSeconds = 10.0;
constexpr double kBoundSeconds = 10.0;
constexpr double kBoundBytes = 1e9;
// Feeds hold at most this much; longer audio goes in several of them.
constexpr size_t kMaxFeedBytes = size_t{1} << 28;

enum class Free { nothing, channels, hop };

struct Case {
    const char* name;
    uint32_t channels;  // the most accepted, when free
    uint32_t bits;
    uint32_t rate;
    const char* keys;  // inside BV_CONFIG; HOP stands for the free FRAME_SAMPLE_OFFSET
    Free free;
};

constexpr const char kAll[] =
    "<FRAME_COUNT>0</FRAME_COUNT><SKIP_INITIAL_SILENCE>0</SKIP_INITIAL_SILENCE>";

const Case kCases[] = {
    {"defaults, 44.1 kHz stereo", 2, 16, 44100, "", Free::nothing},
    {"defaults, the most 8-bit channels at 8 kHz", 0, 8, 8000, "", Free::channels},
    {"500 kHz two-sample frames every second sample, the most 8-bit channels at 1 kHz", 0, 8, 1000,
     "<SAMPLE_RATE>500000</SAMPLE_RATE><LOG2_FRAME_SAMPLES>1</LOG2_FRAME_SAMPLES>"
     "<FRAME_SAMPLE_OFFSET>2</FRAME_SAMPLE_OFFSET><HIST_EQ_BIN_COUNT>0</HIST_EQ_BIN_COUNT>"
     "<FREQ_BAND_LIST>0 0</FREQ_BAND_LIST><FRAME_OFFSET>2147483647</FRAME_OFFSET>",
     Free::channels},
    {"500 kHz two-sample frames, the densest, mono at 1 kHz", 1, 16, 1000,
     "<SAMPLE_RATE>500000</SAMPLE_RATE><LOG2_FRAME_SAMPLES>1</LOG2_FRAME_SAMPLES>"
     "<FRAME_SAMPLE_OFFSET>HOP</FRAME_SAMPLE_OFFSET><HIST_EQ_BIN_COUNT>0</HIST_EQ_BIN_COUNT>"
     "<FREQ_BAND_LIST>0 0</FREQ_BAND_LIST><FRAME_OFFSET>2147483647</FRAME_OFFSET>",
     Free::hop},
    {"default frames, the densest, 44.1 kHz stereo", 2, 16, 44100,
     "<FRAME_SAMPLE_OFFSET>HOP</FRAME_SAMPLE_OFFSET>", Free::hop},
    {"256-sample frames of 65536 bins, the densest", 1, 16, 11025,
     "<LOG2_FRAME_SAMPLES>8</LOG2_FRAME_SAMPLES><HIST_EQ_BIN_COUNT>65536</HIST_EQ_BIN_COUNT>"
     "<FREQ_BAND_LIST>100 200 300 "
     "400</FREQ_BAND_LIST><FRAME_SAMPLE_OFFSET>HOP</FRAME_SAMPLE_OFFSET>",
     Free::hop},
    {"the longest frames at 1 MHz, the densest", 1, 16, 1000000,
     "<SAMPLE_RATE>1000000</SAMPLE_RATE><LOG2_FRAME_SAMPLES>23</LOG2_FRAME_SAMPLES>"
     "<FREQ_BAND_LIST>0 0</FREQ_BAND_LIST><FRAME_SAMPLE_OFFSET>HOP</FRAME_SAMPLE_OFFSET>",
     Free::hop},
    {"1024-sample frames of 1024 wide bands, the densest", 1, 16, 11025,
     "<LOG2_FRAME_SAMPLES>10</LOG2_FRAME_SAMPLES><HIST_EQ_BIN_COUNT>0</HIST_EQ_BIN_COUNT>"
     "<FRAME_SAMPLE_OFFSET>HOP</FRAME_SAMPLE_OFFSET>",
     Free::hop},
    {"1 Hz up to 300 kHz (upsampling by nearly the most)", 1, 16, 1,
     "<SAMPLE_RATE>300000</SAMPLE_RATE><FREQ_BAND_LIST>0 0</FREQ_BAND_LIST>", Free::nothing},
    {"999999 Hz down to 3 Hz (the largest designed filter)", 1, 16, 999999,
     "<SAMPLE_RATE>3</SAMPLE_RATE><LOG2_FRAME_SAMPLES>1</LOG2_FRAME_SAMPLES>"
     "<FRAME_SAMPLE_OFFSET>1</FRAME_SAMPLE_OFFSET><FREQ_BAND_LIST>0 0</FREQ_BAND_LIST>",
     Free::nothing},
};

double thread_seconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Bytes the allocator has handed out and not had back (heap and mapped
// blocks). The module obtains storage at creation and for frame results
// only, so after the Feed this is its most.
double held_bytes() {
    const struct mallinfo2 info = mallinfo2();
    return static_cast<double>(info.uordblks) + static_cast<double>(info.hblkhd);
}

std::string band_list_of_wide_bands() {
    std::string bands;
    for (int i = 0; i < 1024; ++i) {
        bands += i == 0 ? "0 5000" : " 0 5000";
    }
    return "<FREQ_BAND_LIST>" + bands + "</FREQ_BAND_LIST>";
}

std::string config_text(const Case& c, uint32_t hop) {
    std::string keys = std::string(kAll) + c.keys;
    const size_t at = keys.find("HOP");
    if (at != std::string::npos) {
        keys.replace(at, 3, std::to_string(hop));
    }
    if (std::strstr(c.name, "wide bands") != nullptr) {
        keys += band_list_of_wide_bands();
    }
    return "<c><BV_CONFIG>" + keys + "</BV_CONFIG></c>";
}

// 0 when accepted, else the status; `refused` gets the message.
int32_t try_create(uint32_t channels, const Case& c, const std::string& text,
                   std::string* refused) {
    void* generator = nullptr;
    ErrorReport report{};
    const int32_t status = siggen_interface_table.create_generator(
        channels, c.rate, c.bits, text.c_str(), &generator, &report);
    siggen_interface_table.destroy_generator(&generator, nullptr);
    *refused = report.message;
    return status;
}

// Loud pseudo-random PCM, every byte.
std::vector<uint8_t> noise(size_t bytes) {
    std::vector<uint8_t> out(bytes);
    uint32_t state = 1;
    for (uint8_t& b : out) {
        state = state * 1664525u + 1013904223u;
        b = static_cast<uint8_t>(state >> 24);
    }
    return out;
}

bool run(const Case& c) {
    uint32_t channels = c.channels;
    uint32_t hop = 1;
    std::string refused;
    if (c.free == Free::channels) {
        uint32_t lo = 1;
        uint32_t hi = 65535;
        while (lo < hi) {
            const uint32_t mid = lo + (hi - lo + 1) / 2;
            if (try_create(mid, c, config_text(c, hop), &refused) == STATUS_OK) {
                lo = mid;
            } else {
                hi = mid - 1;
            }
        }
        channels = lo;
    } else if (c.free == Free::hop) {
        // The smallest hop the work bound takes (a hop beyond the frame is
        // refused on other grounds).
        uint32_t lo = 1;
        uint32_t hi = uint32_t{1} << 23;
        while (lo < hi) {
            const uint32_t mid = lo + (hi - lo) / 2;
            try_create(channels, c, config_text(c, mid), &refused);
            if (refused.find("times the default") != std::string::npos) {
                lo = mid + 1;
            } else {
                hi = mid;
            }
        }
        hop = lo;
    }
    const std::string text = config_text(c, hop);
    const size_t frame_bytes = size_t{channels} * c.bits / 8;
    const auto frames = static_cast<size_t>(kAudioSeconds * c.rate);
    const size_t total = frames * frame_bytes;
    const size_t block = total < kMaxFeedBytes ? total : kMaxFeedBytes / frame_bytes * frame_bytes;
    const std::vector<uint8_t> audio = noise(block);
    const double before = held_bytes();
    void* generator = nullptr;
    ErrorReport report{};
    if (siggen_interface_table.create_generator(channels, c.rate, c.bits, text.c_str(), &generator,
                                                &report) != STATUS_OK) {
        std::printf("%-80s refused: %s\n", c.name, report.message);
        return true;
    }
    const double start = thread_seconds();
    int32_t status = STATUS_OK;
    size_t feeds = 0;
    for (size_t at = 0; at < total && status == STATUS_OK; at += block, ++feeds) {
        const size_t count = total - at < block ? total - at : block;
        status = siggen_interface_table.feed(generator, audio.data(), static_cast<uint32_t>(count),
                                             &report);
    }
    const double seconds = thread_seconds() - start;
    const double bytes = held_bytes() - before;
    siggen_interface_table.destroy_generator(&generator, nullptr);
    std::printf(
        "%-80s %5u ch, hop %7u: %zu Feed(s) for 10 s, status %d, %6.2f s, module %6.1f MB\n",
        c.name, channels, hop, feeds, status, seconds, bytes / 1e6);
    return seconds < kBoundSeconds && bytes < kBoundBytes;
}

}  // namespace

int main(int argc, char** argv) {
    const bool portable = argc > 1 && std::strcmp(argv[1], "portable") == 0;
    if (portable && !kernel_test_hooks_available()) {
        std::fprintf(stderr, "bench_feed_bound: this build cannot force the portable kernels\n");
        return 2;
    }
    kernel_test_force_portable(portable);
    std::printf("kernels: %s\n", portable ? "portable only" : "as picked for this processor");
    bool within = true;
    for (const Case& c : kCases) {
        within = run(c) && within;
    }
    std::printf(within ? "every accepted case within 10 s and 1 GB\n"
                       : "BEYOND THE BOUND: see above\n");
    return within ? 0 : 1;
}
