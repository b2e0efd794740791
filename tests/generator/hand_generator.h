// SPDX-License-Identifier: Apache-2.0
// A SignatureGenerator record filled by hand, without an engine, for the
// tests of the parts that only read its settings (result document,
// configuration keys).
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "engine/sig_config.h"
#include "generator/signature_generator.h"
#include "platform/memory.h"

struct HandGenerator {
    SignatureGenerator generator{};

    HandGenerator() {
        generator.config = sig_config_create();
        generator.channels = 2;
        generator.sample_rate = 44100;
        generator.bits_per_sample = 16;
        generator.comp_ms = 12;
        generator.total_ms = 34;
    }
    ~HandGenerator() {
        generator_drop_result(&generator);
        sig_config_destroy(generator.config);
        mem_free(generator.fp_version);
    }
    HandGenerator(const HandGenerator&) = delete;
    HandGenerator& operator=(const HandGenerator&) = delete;

    SigConfig& config() { return *generator.config; }
    std::string result() const {
        return generator.result_text != nullptr ? std::string(generator.result_text) : "<none>";
    }
};
