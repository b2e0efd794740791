// SPDX-License-Identifier: Apache-2.0
#include "generator/result_document_writer.h"

#include <cstring>

#include "generator/base64.h"
#include "platform/memory.h"
#include "platform/number_format.h"
#include "xml/xml_node.h"
#include "xml/xml_result.h"
#include "xml/xml_writer.h"

namespace {

constexpr const char kBvConfigVersion[] = "1.0";
constexpr const char kUnitsMs[] = "ms";
// Largest text of one 16-bit value ("-32768") with its separator or NUL.
constexpr size_t kTraditionalValueBytes = 7;
// Largest text of one band value in the float format with its separator or NUL.
constexpr size_t kBandValueBytes = 16;

// Unsigned figures appear as their signed 32-bit reading.
int32_t as_signed(uint32_t value) {
    return static_cast<int32_t>(value);
}

// Millisecond figures that saturate stop at the largest value the field
// holds rather than turning negative.
int32_t saturated(uint32_t value) {
    return value > static_cast<uint32_t>(INT32_MAX) ? INT32_MAX : static_cast<int32_t>(value);
}

// The n/2 little-endian signed 16-bit values of a Traditional block as
// decimal text separated by single blanks; null when storage runs out.
// A block without values gives an empty text through `text_out` = null and true.
bool traditional_text(const uint8_t* block, uint32_t n, char** text_out) {
    *text_out = nullptr;
    const size_t count = n / 2;
    if (count == 0) {
        return true;
    }
    if (count > SIZE_MAX / kTraditionalValueBytes) {
        return false;
    }
    char* text = static_cast<char*>(mem_alloc(count * kTraditionalValueBytes));
    if (text == nullptr) {
        return false;
    }
    size_t used = 0;
    for (size_t i = 0; i < count; ++i) {
        const auto bits = static_cast<uint16_t>(block[2 * i] | (block[2 * i + 1] << 8));
        const auto value = static_cast<int16_t>(bits);
        if (i > 0) {
            text[used++] = ' ';
        }
        used += number_format_int(value, text + used, count * kTraditionalValueBytes - used);
    }
    *text_out = text;
    return true;
}

// The band list in the float format separated by single blanks; null text
// and true for an empty list, false when storage runs out.
bool band_list_text(const SigConfig* config, char** text_out) {
    *text_out = nullptr;
    const size_t count = config->band_value_count;
    if (count == 0 || config->band_list == nullptr) {
        return true;
    }
    if (count > SIZE_MAX / kBandValueBytes) {
        return false;
    }
    const size_t size = count * kBandValueBytes;
    char* text = static_cast<char*>(mem_alloc(size));
    if (text == nullptr) {
        return false;
    }
    size_t used = 0;
    for (size_t i = 0; i < count; ++i) {
        if (i > 0) {
            text[used++] = ' ';
        }
        used += number_format_float(config->band_list[i], text + used, size - used);
    }
    *text_out = text;
    return true;
}

// DATA with its attributes and the encoded block as text.
XmlResult add_data(XmlNode* root, const ResultDocumentFacts* facts, const uint8_t* block,
                   uint32_t n) {
    XmlNode* data = xml_node_create("DATA", nullptr);
    if (data == nullptr) {
        return XML_NO_MEMORY;
    }
    // Appended first, so that the tree releases it whatever happens below.
    xml_node_append_child(root, data);

    char* text = nullptr;
    XmlResult status = XML_OK;
    if (facts->traditional) {
        status = xml_add_attribute(data, status, "TYPE", "SIGNED_INT_16");
        status = xml_add_attribute_int(data, status, "COUNT", as_signed(n / 2));
        status = xml_add_attribute(data, status, "ENCODING", "ASCII");
        status = xml_add_attribute(data, status, "SEPARATOR", " ");
        if (status == XML_OK && !traditional_text(block, n, &text)) {
            status = XML_NO_MEMORY;
        }
    } else {
        status = xml_add_attribute(data, status, "TYPE", "BINARY");
        status = xml_add_attribute_int(data, status, "COUNT", as_signed(n));
        status = xml_add_attribute(data, status, "ENCODING", "Base64");
        if (status == XML_OK) {
            // A Raw block of 0 bytes cannot be encoded and fails the document.
            text = base64_encode(block, n, true, nullptr);
            if (text == nullptr) {
                status = XML_NO_MEMORY;
            }
        }
    }
    if (status == XML_OK && text != nullptr) {
        status = xml_node_set_text(data, text);
        if (status != XML_OK) {
            mem_free(text);
        }
    }
    return status;
}

// A child holding a figure in milliseconds.
XmlResult add_ms_child(XmlNode* parent, XmlResult status, const char* name, int32_t value) {
    XmlNode* child = nullptr;
    status = xml_add_child_int(parent, status, name, value, &child);
    return xml_add_attribute(child, status, "UNITS", kUnitsMs);
}

XmlResult add_timing(XmlNode* root, XmlResult status, const ResultDocumentFacts* facts) {
    status = add_ms_child(root, status, "COMP_TIME", as_signed(facts->comp_ms));
    return add_ms_child(root, status, "TOTAL_TIME", as_signed(facts->total_ms));
}

XmlResult add_audio(XmlNode* root, XmlResult status, const ResultDocumentFacts* facts) {
    XmlNode* audio = nullptr;
    status = xml_add_child(root, status, "AUDIO", nullptr, &audio);
    status = xml_add_child_int(audio, status, "CHANNELS", as_signed(facts->channels), nullptr);
    status =
        xml_add_child_int(audio, status, "SAMPLE_RATE", as_signed(facts->sample_rate), nullptr);
    status =
        xml_add_child_int(audio, status, "SAMPLE_SIZE", as_signed(facts->bits_per_sample), nullptr);
    status = add_ms_child(audio, status, "OFFSET", saturated(facts->offset_ms));
    return add_ms_child(audio, status, "DURATION", saturated(facts->duration_ms));
}

XmlResult add_bv_config(XmlNode* root, XmlResult status, const ResultDocumentFacts* facts) {
    const SigConfig* config = facts->config;
    XmlNode* bv_config = nullptr;
    status = xml_add_child(root, status, "BV_CONFIG", nullptr, &bv_config);
    status = xml_add_attribute(bv_config, status, "VERSION", kBvConfigVersion);
    status = xml_add_child_int(bv_config, status, "SKIP_INITIAL_SILENCE",
                               config->skip_initial_silence, nullptr);
    if (config->skip_initial_silence != 0) {
        status = xml_add_child_int(bv_config, status, "MIN_SIGNAL_WIDTH", config->min_signal_width,
                                   nullptr);
        status = xml_add_child_int(bv_config, status, "MIN_SIGNAL_HEIGHT",
                                   config->min_signal_height, nullptr);
        status = xml_add_child_int(bv_config, status, "SIGNAL_CLIP_THRESHOLD",
                                   config->signal_clip_threshold, nullptr);
    }
    status = xml_add_child_int(bv_config, status, "HIST_EQ_BIN_COUNT", config->hist_eq_bin_count,
                               nullptr);
    char rate[kNumberTextSize];
    number_format_float(config->analysis_rate, rate, sizeof rate);
    status = xml_add_child(bv_config, status, "SAMPLE_RATE", rate, nullptr);
    status = xml_add_child_int(bv_config, status, "LOG2_FRAME_SAMPLES", config->log2_frame_samples,
                               nullptr);
    if (status == XML_OK) {
        // Leaving the element out would change what the document reproduces
        // as configuration, so a missing buffer fails the document instead.
        char* bands = nullptr;
        if (!band_list_text(config, &bands)) {
            return XML_NO_MEMORY;
        }
        status = xml_add_child(bv_config, status, "FREQ_BAND_LIST", bands, nullptr);
        mem_free(bands);
    }
    status = xml_add_child_int(bv_config, status, "FRAME_SAMPLE_OFFSET",
                               config->frame_sample_offset, nullptr);
    status = xml_add_child_int(bv_config, status, "FRAME_COUNT", config->frame_count, nullptr);
    status = xml_add_child_int(bv_config, status, "FRAME_OFFSET", config->frame_offset, nullptr);
    if (facts->traditional) {
        status = xml_add_child_int(bv_config, status, "TRAD_SCALING_FACTOR",
                                   config->trad_scaling_factor, nullptr);
    }
    return status;
}

}  // namespace

char* build_result_document(const ResultDocumentFacts* facts, const uint8_t* block, uint32_t n,
                            uint32_t* length_out) {
    if (facts == nullptr || facts->config == nullptr || (block == nullptr && n != 0)) {
        return nullptr;
    }
    XmlNode* root = xml_node_create("FINGERPRINT", nullptr);
    if (root == nullptr) {
        return nullptr;
    }
    XmlResult status = XML_OK;
    status = xml_add_attribute(root, status, "ALG", kDocumentAlgorithm);
    status = xml_add_attribute(
        root, status, "VERSION",
        facts->fp_version != nullptr ? facts->fp_version : kDocumentDefaultVersion);
    if (status == XML_OK) {
        status = add_data(root, facts, block, n);
    }
    status = add_timing(root, status, facts);
    status = add_audio(root, status, facts);
    if (facts->identifier != nullptr && facts->identifier[0] != '\0') {
        status = xml_add_child(root, status, "WORKORDER_ID", facts->identifier, nullptr);
    }
    status = add_bv_config(root, status, facts);

    char* text = status == XML_OK ? xml_write_text(root, 0) : nullptr;
    xml_node_destroy(root);
    if (text == nullptr) {
        return nullptr;
    }
    const size_t length = std::strlen(text);
    // The host receives length + 1 as an unsigned 32-bit size.
    if (length >= UINT32_MAX) {
        mem_free(text);
        return nullptr;
    }
    *length_out = static_cast<uint32_t>(length);
    return text;
}
