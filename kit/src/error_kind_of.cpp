// SPDX-License-Identifier: Apache-2.0
#include "brivelstone/kit/error_kind_of.h"

#include <brivelstone/host/generator.h>
#include <brivelstone/host/work_order.h>

namespace brivelstone::kit {

// Sorts a captured exception into an ErrorKind by throwing it again and letting the catch clauses
// pick by type. Match errors go through audio_kind_of first, and its nullopt hands the choice back
// to error_kind_of.
std::optional<ErrorKind> audio_kind_of(match::MatchError::Kind kind) {
    switch (kind) {
        case match::MatchError::Kind::TooShort:
            return ErrorKind::TooShort;
        case match::MatchError::Kind::Silent:
            return ErrorKind::NoSignal;
        default:
            return std::nullopt;
    }
}

ErrorKind error_kind_of(const std::exception_ptr& failure) {
    try {
        // Needs a non-null failure, as std::rethrow_exception does.
        std::rethrow_exception(failure);
    } catch (const AudioError& error) {
        return error.kind();
    } catch (const match::MatchError& error) {
        if (const std::optional<ErrorKind> kind = audio_kind_of(error.kind()))
            return *kind;
        if (error.kind() == match::MatchError::Kind::NotFound)
            return ErrorKind::CannotOpen;  // a file gone while it was hashed
        return ErrorKind::Refused;
    } catch (const GeneratorError&) {
        return ErrorKind::Refused;
    } catch (const WorkOrderError&) {
        return ErrorKind::Refused;
    } catch (...) {
        // Whatever has no clause above, std::bad_alloc for one, counts as a decoding failure.
        return ErrorKind::DecodeFailed;
    }
}

}  // namespace brivelstone::kit
