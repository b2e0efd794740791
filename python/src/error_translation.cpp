// SPDX-License-Identifier: Apache-2.0
#include "error_translation.h"

#include <brivelstone/host/generator.h>
#include <brivelstone/host/module.h>
#include <brivelstone/host/work_order.h>
#include <brivelstone/match/error.h>

#include <optional>
#include <stdexcept>

#include "brivelstone/kit/audio_error.h"
#include "brivelstone/kit/config_text.h"
#include "brivelstone/kit/error_kind_of.h"
#include "brivelstone/kit/result_document_reader.h"
#include "brivelstone/kit/settings_probe.h"

namespace py = pybind11;

namespace brivelstone::python {
namespace {

// Turns C++ failures into Python exceptions in two steps. rethrow_as_extension_error maps the
// library's exception types to one ExtensionError, which holds a kind, a text and the numbers
// behind it; raise then hands those to Python, with class_name choosing the class by name. The
// registered translator joins both steps for errors that reach pybind11, while code that runs
// without the GIL can do the first step alone, as it touches no Python object.
const char* class_name(ErrorKind kind) {
    switch (kind) {
        case ErrorKind::Load:
            return "ModuleLoadError";
        case ErrorKind::Refused:
            return "RefusedError";
        case ErrorKind::TooShort:
            return "TooShortError";
        case ErrorKind::NoSignal:
            return "NoSignalError";
        case ErrorKind::Audio:
            return "AudioError";
        case ErrorKind::Settings:
            return "SettingsError";
        case ErrorKind::Match:
            return "MatchError";
        case ErrorKind::Module:
            break;
    }
    return "BrivelstoneError";
}

// The word Python code can sort match errors by. NotFound leaves the switch, and its word also
// serves a value outside the enumeration, so the result is never null.
const char* match_detail(match::MatchError::Kind kind) {
    using Kind = match::MatchError::Kind;
    switch (kind) {
        case Kind::BadRawBlock:
            return "bad_raw_block";
        case Kind::TooShort:
            return "too_short";
        case Kind::Silent:
            return "no_signal";  // the program's word for it
        case Kind::Mismatch:
            return "mismatch";
        case Kind::StoreNewer:
            return "store_newer";
        case Kind::StoreOlder:
            return "store_older";
        case Kind::StoreCorrupt:
            return "store_corrupt";
        case Kind::StoreLocked:
            return "store_locked";
        case Kind::StoreReadOnly:
            return "store_read_only";
        case Kind::StoreFull:
            return "store_full";
        case Kind::StoreIo:
            return "store_io";
        case Kind::RateTooLow:
            return "rate_too_low";
        case Kind::InvalidText:
            return "invalid_text";
        case Kind::TooLong:
            return "too_long";
        case Kind::StoreBusy:
            return "store_busy";
        case Kind::NotFound:
            break;
    }
    return "not_found";
}

// The program's messages name its option; here the same check is on `settings`.
std::string settings_text(const std::string& text) {
    const std::string option = "--set";
    // Only a leading option is replaced: "--set: no value" becomes "settings: no value", while the
    // same word later in a message stays. A text shorter than the option compares unequal and
    // comes back as it is.
    if (text.compare(0, option.size(), option) == 0)
        return "settings" + text.substr(option.size());
    return text;
}

// Needs the GIL. It sets Python's error indicator and returns normally, as pybind11 expects of a
// translator that has dealt with an exception.
void raise(const ExtensionError& error) {
    py::object errors = py::module_::import("brivelstone._errors");
    // _error_of builds the finished exception object, so its arguments must stay in this order.
    py::object value = errors.attr("_error_of")(class_name(error.kind()), error.what(),
                                                error.status(), error.code(), error.message(),
                                                error.detail(), error.system_error());
    // The type is read from the object itself, because _error_of may give a subclass of the named
    // class, such as one that is also an OSError. PyErr_SetObject takes its own references, so
    // value may be released afterwards.
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(value.ptr())), value.ptr());
}

}  // namespace

ErrorKind class_of(kit::ErrorKind kind) {
    switch (kind) {
        case kit::ErrorKind::TooShort:
            return ErrorKind::TooShort;
        case kit::ErrorKind::NoSignal:
            return ErrorKind::NoSignal;
        case kit::ErrorKind::Refused:
            return ErrorKind::Refused;
        // These three share one Python class; the detail word made from the kit's kind keeps them
        // apart.
        case kit::ErrorKind::CannotOpen:
        case kit::ErrorKind::UnsupportedFormat:
        case kit::ErrorKind::DecodeFailed:
            break;
    }
    return ErrorKind::Audio;
}

void rethrow_as_extension_error() {
    try {
        // Throws the current exception again so that the handlers below can sort it by type. With
        // no exception being handled, this would end the process through std::terminate. A type
        // without a handler here passes through unchanged.
        throw;
    } catch (const ExtensionError&) {
        // Already translated: passing it on untouched keeps its kind and numbers when an inner
        // call has used this function before.
        throw;
    } catch (const GeneratorError& error) {
        throw ExtensionError(ErrorKind::Module, error.what(), error.status(), error.code(),
                             error.message());
    } catch (const ModuleError& error) {
        throw ExtensionError(ErrorKind::Load, error.what());
    } catch (const WorkOrderError& error) {
        throw ExtensionError(ErrorKind::Module, error.what());
    } catch (const kit::AudioError& error) {
        // The two zeros and the empty message say that no module status is behind this error; the
        // kind's name and the errno take their place.
        throw ExtensionError(class_of(error.kind()), error.what(), 0, 0, {},
                             kit::error_kind_name(error.kind()), error.system_error());
    } catch (const kit::SettingsRefused& error) {
        // Out of storage is no word on the settings.
        throw ExtensionError(
            error.status() == STATUS_NO_MEMORY ? ErrorKind::Module : ErrorKind::Refused,
            error.what(), error.status(), error.code(), error.message(), "refused");
    } catch (const kit::ConfigError& error) {
        throw ExtensionError(ErrorKind::Settings, settings_text(error.what()));
    } catch (const kit::ResultDocumentError& error) {
        throw ExtensionError(ErrorKind::Module,
                             std::string("the module's result is malformed: ") + error.what());
    } catch (const match::MatchError& error) {
        // A text the caller gave that no index can keep: a bad argument.
        if (error.kind() == match::MatchError::Kind::InvalidText)
            throw std::invalid_argument(error.what());
        // Some match failures are really about the input audio. If audio_kind_of gives TooShort,
        // the error becomes a TooShortError; if it gives nothing, it becomes a MatchError. The
        // detail word comes from the match kind in both cases.
        const std::optional<kit::ErrorKind> audio = kit::audio_kind_of(error.kind());
        throw ExtensionError(audio ? class_of(*audio) : ErrorKind::Match, error.what(), 0, 0, {},
                             match_detail(error.kind()), error.system_error());
    }
}

void register_error_translation() {
    py::register_exception_translator([](std::exception_ptr pointer) {
        // Returning without an error set is right only here, where there is no exception to
        // translate.
        if (!pointer)
            return;
        // Two levels are needed because a handler cannot catch what another handler of the same
        // try throws. The inner one turns a known type into an ExtensionError, and the outer one
        // catches that and raises it. Anything else, such as the std::invalid_argument made for
        // InvalidText, leaves the lambda and goes to pybind11's other translators, which make that
        // one a ValueError.
        try {
            try {
                std::rethrow_exception(pointer);
            } catch (const ExtensionError&) {
                throw;
            } catch (const GeneratorError&) {
                rethrow_as_extension_error();
            } catch (const ModuleError&) {
                rethrow_as_extension_error();
            } catch (const WorkOrderError&) {
                rethrow_as_extension_error();
            } catch (const kit::AudioError&) {
                rethrow_as_extension_error();
            } catch (const kit::SettingsRefused&) {
                rethrow_as_extension_error();
            } catch (const kit::ConfigError&) {
                rethrow_as_extension_error();
            } catch (const kit::ResultDocumentError&) {
                rethrow_as_extension_error();
            } catch (const match::MatchError&) {
                rethrow_as_extension_error();
            }
        } catch (const ExtensionError& error) {
            raise(error);
        }
    });
}

}  // namespace brivelstone::python
