// SPDX-License-Identifier: Apache-2.0
// The one reading of why an input failed, for every host: its kind, which
// each face then maps once (the program's error records, the Python
// classes, the service's HTTP statuses).
#pragma once

#include <brivelstone/match/error.h>

#include <exception>
#include <optional>

#include "brivelstone/kit/audio_error.h"

namespace brivelstone::kit {

// The input's kind for a refusal of the matching library that is about the
// audio itself (too short, nothing but silence); nothing for the others.
std::optional<ErrorKind> audio_kind_of(match::MatchError::Kind kind);

// The kind of the failure being handled while one input was read,
// fingerprinted or matched: an AudioError's own, the audio's as above, a
// file gone while it was hashed as one that cannot be opened, the module's
// and the matching library's other refusals as refused, anything else as
// a decoding failure.
ErrorKind error_kind_of(const std::exception_ptr& failure);

}  // namespace brivelstone::kit
