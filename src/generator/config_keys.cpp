// SPDX-License-Identifier: Apache-2.0
#include "generator/config_keys.h"

#include <cstring>

#include "platform/memory.h"
#include "platform/number_parse.h"
#include "platform/reason_text.h"
#include "xml/xml_node.h"
#include "xml/xml_parser.h"
#include "xml/xml_path.h"
#include "xml/xml_result.h"

namespace {

// Both reasons are compile-time constants that live as long as the program, so a refusal can hand
// out a pointer to one without allocating or passing on ownership.
constexpr ReasonText kReasonTextLength =
    reason_text("the configuration text is longer than ", kMaxConfigTextBytes, " bytes");
constexpr ReasonText kReasonTextLimits =
    reason_text("the configuration text nests elements deeper than ", XML_MAX_DEPTH,
                " levels or has more than ", XML_MAX_ATTRIBUTES, " attributes in a tag");

// Pairs a key's path with the member it sets, so that one loop can fill different fields. A
// further int32_t setting needs just a row in the table of the run it belongs to.
struct IntKey {
    const char* path;
    int32_t SigConfig::*field;
};

// Integer keys in the order they are applied, in three runs around the
// sample rate and the band list.
constexpr IntKey kSilenceKeys[] = {
    {"BV_CONFIG/SKIP_INITIAL_SILENCE", &SigConfig::skip_initial_silence},
    {"BV_CONFIG/MIN_SIGNAL_WIDTH", &SigConfig::min_signal_width},
    {"BV_CONFIG/MIN_SIGNAL_HEIGHT", &SigConfig::min_signal_height},
    {"BV_CONFIG/SIGNAL_CLIP_THRESHOLD", &SigConfig::signal_clip_threshold},
    {"BV_CONFIG/HIST_EQ_BIN_COUNT", &SigConfig::hist_eq_bin_count},
};
constexpr IntKey kFrameKeys[] = {
    {"BV_CONFIG/LOG2_FRAME_SAMPLES", &SigConfig::log2_frame_samples},
    {"BV_CONFIG/FRAME_SAMPLE_OFFSET", &SigConfig::frame_sample_offset},
};
constexpr IntKey kCountKeys[] = {
    {"BV_CONFIG/FRAME_COUNT", &SigConfig::frame_count},
    {"BV_CONFIG/FRAME_OFFSET", &SigConfig::frame_offset},
    {"BV_CONFIG/TRAD_SCALING_FACTOR", &SigConfig::trad_scaling_factor},
};

template <size_t N>
void read_int_keys(const XmlNode* root, SigConfig* config, const IntKey (&keys)[N]) {
    for (const IntKey& key : keys) {
        const char* text = xml_path_text(root, key.path);
        if (text != nullptr) {
            // A key that is present overwrites its field with whatever number_parse_int returns;
            // there is no separate path for text that is not a number.
            config->*key.field = number_parse_int(text);
        }
    }
}

// Counts the white-space separated numbers at the start of `text`; when
// `values` is given, also stores up to `capacity` of them.
uint32_t read_band_values(const char* text, float* values, uint32_t capacity) {
    uint32_t count = 0;
    const char* p = text;
    // The capacity bounds the counting pass too, where it is UINT32_MAX, so count cannot wrap.
    while (*p != '\0' && count < capacity) {
        float value = 0.0f;
        const char* end = p;
        // The first piece that is not a number ends the list without an error: "100 200 x 300"
        // yields two values, and the 300 is never looked at.
        if (!number_parse_float(p, &value, &end)) {
            break;
        }
        if (values != nullptr) {
            values[count] = value;
        }
        ++count;
        // Continues right behind the number just parsed; without this step the same number would
        // be read again until the capacity is reached.
        p = end;
    }
    return count;
}

// Works in two passes over the same text: the first only counts, the second fills a buffer of
// exactly that size. Both must stop at the same place, or part of the buffer would stay unset.
ResultCode read_band_list(const char* text, SigConfig* config) {
    const uint32_t count = read_band_values(text, nullptr, UINT32_MAX);
    float* values = nullptr;
    if (count > 0) {
        values = mem_alloc_n<float>(count);
        if (values == nullptr) {
            return RESULT_NO_MEMORY;
        }
        read_band_values(text, values, count);
    }
    // Also called with a null list and a count of 0 when the text starts with no number, so a
    // present but empty key still reaches the config. The buffer is freed on the next line, so the
    // config must not keep the pointer.
    const bool stored = sig_config_set_bands(config, values, count);
    mem_free(values);
    return stored ? RESULT_OK : RESULT_NO_MEMORY;
}

char* copy_text(const char* text) {
    const size_t length = std::strlen(text);
    char* copy = mem_alloc_n<char>(length + 1);
    if (copy != nullptr) {
        std::memcpy(copy, text, length + 1);
    }
    return copy;
}

// Length of `text`, or a value above `limit` when it is longer; reads at most
// limit + 1 bytes.
size_t bounded_length(const char* text, size_t limit) {
    size_t length = 0;
    // Testing the length first keeps the read within bounds. With a limit of 4, "abcdefgh" stops
    // at 5 after reading five bytes, which the caller recognises as too long; strlen would walk
    // the whole text.
    while (length <= limit && text[length] != '\0') {
        ++length;
    }
    return length;
}

}  // namespace

ResultCode read_config_keys(SignatureGenerator* generator, SigConfig* config, const XmlNode* root) {
    if (generator == nullptr || config == nullptr || root == nullptr) {
        return RESULT_OK;
    }
    const char* text = xml_path_text(root, "BV_CONFIG/INPUT_FORMAT");
    if (text != nullptr) {
        // The comparison is exact and case-sensitive; any other word, such as "pcm", leaves the
        // format as it was.
        if (std::strcmp(text, "PCM") == 0) {
            generator->input_format = INPUT_FORMAT_PCM;
        } else if (std::strcmp(text, "Raw") == 0) {
            generator->input_format = INPUT_FORMAT_RAW;
        }
    }
    text = xml_path_text(root, "BV_CONFIG/OUTPUT_FORMAT");
    if (text != nullptr) {
        if (std::strcmp(text, "Traditional") == 0) {
            generator->output_format = OUTPUT_FORMAT_TRADITIONAL;
        } else if (std::strcmp(text, "Raw") == 0) {
            generator->output_format = OUTPUT_FORMAT_RAW;
        }
    }
    text = xml_path_text(root, "BV_CONFIG/FP_VERSION");
    if (text != nullptr) {
        // A version that cannot be copied must not silently become "1.1".
        char* copy = copy_text(text);
        if (copy == nullptr) {
            return RESULT_NO_MEMORY;
        }
        // The old version is released only once the copy exists, so a failed allocation leaves the
        // generator with its previous text, not a dangling pointer.
        mem_free(generator->fp_version);
        generator->fp_version = copy;
    }
    read_int_keys(root, config, kSilenceKeys);
    text = xml_path_text(root, "BV_CONFIG/SAMPLE_RATE");
    if (text != nullptr) {
        config->analysis_rate = number_parse_float_value(text);
    }
    read_int_keys(root, config, kFrameKeys);
    text = xml_path_text(root, "BV_CONFIG/FREQ_BAND_LIST");
    // Running out of storage is the one failure read_band_list reports. The keys applied before
    // this point keep their new values, and those of kCountKeys are not read.
    if (text != nullptr && read_band_list(text, config) != RESULT_OK) {
        return RESULT_NO_MEMORY;
    }
    read_int_keys(root, config, kCountKeys);
    return RESULT_OK;
}

ResultCode apply_config_text(SignatureGenerator* generator, SigConfig* config, const char* text,
                             const char** reason_out) {
    const char* reason = nullptr;
    ResultCode code = RESULT_OK;
    // A null text counts as length 0 and so skips both branches below, ending in RESULT_OK without
    // a reason.
    const size_t length = text == nullptr ? 0 : bounded_length(text, kMaxConfigTextBytes);
    // A text of exactly 1048576 bytes is still parsed; one byte more is refused before the parser
    // sees it.
    if (length > kMaxConfigTextBytes) {
        code = RESULT_BAD_ARGUMENT;
        reason = kReasonTextLength.text;
    } else if (length > 0) {
        XmlNode* root = nullptr;
        const XmlResult parsed = xml_parse_n(text, length, &root);
        // Parse results not named in this chain, malformed text among them, leave the code at
        // RESULT_OK and the settings untouched.
        if (parsed == XML_NO_MEMORY) {
            // Ignoring the text here would silently give a default configuration.
            code = RESULT_NO_MEMORY;
        } else if (parsed == XML_LIMIT_EXCEEDED) {
            code = RESULT_BAD_ARGUMENT;
            reason = kReasonTextLimits.text;
        } else if (parsed == XML_OK && root != nullptr) {
            code = read_config_keys(generator, config, root);
        }
        // The tree can go now because read_config_keys keeps no pointer into it: the version text
        // was copied and the other values were converted to numbers or enumerators.
        xml_node_destroy(root);
        // Tested after both steps, so that storage running out in the parser and while applying
        // keys gives the same reason.
        if (code == RESULT_NO_MEMORY) {
            reason = kReasonOutOfStorage;
        }
    }
    // Reached on every path, so a success passes on a null reason.
    set_reason(reason_out, reason);
    return code;
}
