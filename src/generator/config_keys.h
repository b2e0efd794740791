// SPDX-License-Identifier: Apache-2.0
// Reading the BV_CONFIG keys of the host's configuration text into a
// generator and its SigConfig.
#pragma once

#include <cstddef>

#include "engine/sig_config.h"
#include "generator/signature_generator.h"
#include "platform/result_code.h"

struct XmlNode;

// Configuration texts longer than this are refused unread, so that no host
// text can make creation unbounded.
inline constexpr size_t kMaxConfigTextBytes = size_t{1} << 20;  // 1 MiB

// Parses `text` and applies its keys with read_config_keys. A null, empty or
// malformed text changes nothing and is not an error. A text beyond the
// module's own limits (longer than kMaxConfigTextBytes, or nested deeper or
// with more attributes in a tag than the parser takes) might hold settings
// the host relies on, so it gives RESULT_BAD_ARGUMENT. RESULT_NO_MEMORY when
// storage ran out while parsing or applying (the settings may then be partly
// applied; the caller fails its creation); otherwise RESULT_OK. `reason_out`,
// when given, receives a static sentence for each refusal.
ResultCode apply_config_text(SignatureGenerator* generator, SigConfig* config, const char* text,
                             const char** reason_out);

// Applies every key found under the first BV_CONFIG child of `root`, in the
// fixed key order; absent keys leave their fields alone and no range is
// checked. Returns RESULT_NO_MEMORY when a value could not be stored for lack
// of storage (FP_VERSION copy, band list), otherwise RESULT_OK.
ResultCode read_config_keys(SignatureGenerator* generator, SigConfig* config, const XmlNode* root);
