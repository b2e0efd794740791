// SPDX-License-Identifier: Apache-2.0
// The extension module brivelstone._brivelstone: the module loaded through
// its tables, generators, file fingerprints and result documents. The GIL is
// released while audio is decoded, converted, fed and fingerprinted, so that
// Python threads fingerprint in parallel. The pure-Python layer (the
// package's __init__) checks arguments and gives the friendly forms.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "brivelstone/kit/config_text.h"
#include "document_fields.h"
#include "error_translation.h"
#include "file_fingerprint.h"
#include "match_bindings.h"
#include "module_handle.h"
#include "sample_block.h"
#include "stream_generator.h"

namespace py = pybind11;
using namespace brivelstone::python;

namespace {

// Defines the Python module and the helpers behind its functions. Python arguments are first
// copied or wrapped while the GIL is held, then the long work runs without it, and results are
// converted once it is held again. Samples go through SampleBlock into a StreamGenerator, either
// in one call or feed by feed on an object the caller keeps. C++ exceptions that leave a binding
// are turned into Python ones by the translator registered at import.
std::string text_or_empty(const char* text) {
    return text != nullptr ? std::string(text) : std::string();
}

// The configuration text for `settings` (pairs of key and value text, as the
// program's --set takes them) or for a whole text given as it is.
std::string configuration_text(const std::vector<std::pair<std::string, std::string>>& settings,
                               const std::optional<std::string>& text, bool raw) {
    // A whole text takes precedence: when it is given, the pairs in settings are not looked at.
    if (text) {
        // Checked as the program checks --config: a text the module would
        // ignore is an error, not the default fingerprint.
        brivelstone::kit::check_config_text(*text);
        return raw ? brivelstone::kit::config_text_with(*text, {{"OUTPUT_FORMAT", "Raw"}}) : *text;
    }
    brivelstone::kit::ConfigSettings config;
    for (const auto& [key, value] : settings)
        config.set(key, value);
    // Set after the caller's pairs, so the request for Raw output is the last one made.
    if (raw)
        config.set("OUTPUT_FORMAT", "Raw");
    return config.text();
}

// Feeds `block` in the generator's own blocks until the module is complete.
bool feed_samples(StreamGenerator& generator, const SampleBlock& block) {
    std::vector<int16_t> buffer;
    // Asked before the loop, so a generator that is already complete is fed nothing.
    bool complete = generator.complete();
    for (size_t at = 0; at < block.frames() && !complete; at += brivelstone::kDefaultBlockFrames) {
        // The last block may be shorter: with blocks of 4096 frames, 10000 frames go in as 4096,
        // 4096 and 1808. An empty block of samples never enters the loop.
        const size_t count =
            std::min<size_t>(brivelstone::kDefaultBlockFrames, block.frames() - at);
        // Once this is true the loop ends and the remaining samples are left unread.
        complete = generator.feed(block.pcm(at, count, buffer), count);
    }
    return complete;
}

std::string fingerprint_samples(const LoadedModule& module, py::array samples, uint32_t sample_rate,
                                const std::string& config_text) {
    // Built before the GIL is released, since it takes over a Python array. It is also declared
    // before the release guard: locals are destroyed in reverse order, so the GIL is held again by
    // the time the block goes.
    SampleBlock block(std::move(samples));
    py::gil_scoped_release unlocked;
    StreamGenerator generator(module.handle, block.channels(), sample_rate, config_text, false);
    feed_samples(generator, block);
    // The usual path ends here, with one pass over the samples. Only when no document comes back
    // is the second generator made and the same block fed again.
    if (std::optional<std::string> document = generator.try_result())
        return std::move(*document);
    // Not enough audio: fed again beside the silence probe, to say why.
    StreamGenerator explaining(module.handle, block.channels(), sample_rate, config_text);
    feed_samples(explaining, block);
    return explaining.result();
}

bool feed_generator(StreamGenerator& generator, py::array samples) {
    SampleBlock block(std::move(samples));
    // Refused before anything is fed, so the generator's state is unchanged and the caller can go
    // on with a matching array. The exception reaches Python as a ValueError.
    if (block.channels() != generator.channels()) {
        throw std::invalid_argument("samples have " + std::to_string(block.channels()) +
                                    " channels, the generator was made for " +
                                    std::to_string(generator.channels()));
    }
    py::gil_scoped_release unlocked;
    // The result tells the caller whether the module is complete, and so whether further samples
    // are of use.
    return feed_samples(generator, block);
}

}  // namespace

PYBIND11_MODULE(_brivelstone, m) {
    m.doc() = "The compiled part of brivelstone; use the brivelstone package instead.";
    register_error_translation();

    // No constructor is bound, so Python code gets a Module from load_module and cannot make an
    // empty one.
    py::class_<LoadedModule>(m, "Module",
                             "A module loaded through its tables (brivelstone.load_module).")
        .def_property_readonly("path", [](const LoadedModule& self) { return self.handle->path(); })
        .def_property_readonly("description",
                               [](const LoadedModule& self) {
                                   return text_or_empty(self.handle->siggen().get_description());
                               })
        .def_property_readonly("algorithm",
                               [](const LoadedModule& self) {
                                   return text_or_empty(self.handle->siggen().get_algorithm());
                               })
        .def_property_readonly("version", [](const LoadedModule& self) {
            return text_or_empty(self.handle->siggen().get_version());
        });

    m.def(
        "load_module",
        [](const py::bytes& path) {
            // The copy is made while the GIL is held; from then on only the C++ string is used.
            // Paths come as bytes because a file name need not be valid UTF-8.
            std::string file = path;
            py::gil_scoped_release unlocked;
            return LoadedModule{load_module(file)};
        },
        py::arg("path"));

    m.def("configuration_text", &configuration_text, py::arg("settings"), py::arg("text"),
          py::arg("raw"));

    // Pairs of name and meaning, copied into plain strings that pybind11 turns into a list of
    // tuples.
    m.def("known_settings", [] {
        std::vector<std::pair<std::string, std::string>> keys;
        for (const auto& key : brivelstone::kit::known_config_keys())
            keys.emplace_back(key.name, key.meaning);
        return keys;
    });

    m.def("fingerprint_samples", &fingerprint_samples, py::arg("module"), py::arg("samples"),
          py::arg("sample_rate"), py::arg("config_text"));

    m.def(
        "fingerprint_file",
        [](const LoadedModule& module, const py::bytes& path, const std::string& config_text) {
            std::string file = path;
            // Declared outside the inner block so that it outlives the release guard. If
            // fingerprint_file throws, leaving that block takes the GIL back before the exception
            // is translated.
            FileFingerprint result;
            {
                py::gil_scoped_release unlocked;
                result = fingerprint_file(module.handle, file, config_text);
            }
            return std::make_pair(std::move(result.document), std::move(result.audio_format));
        },
        py::arg("module"), py::arg("path"), py::arg("config_text"));

    m.def("document_fields", &document_fields, py::arg("document"));

    // The call guards release the GIL around the C++ call alone, after the arguments are converted
    // and before the result is. feed has no such guard because feed_generator must first handle a
    // Python array, and releases the GIL itself.
    py::class_<StreamGenerator>(m, "StreamGenerator")
        .def(py::init([](const LoadedModule& module, uint32_t channels, uint32_t sample_rate,
                         const std::string& config_text) {
                 py::gil_scoped_release unlocked;
                 return std::make_unique<StreamGenerator>(module.handle, channels, sample_rate,
                                                          config_text);
             }),
             py::arg("module"), py::arg("channels"), py::arg("sample_rate"), py::arg("config_text"))
        .def("feed", &feed_generator, py::arg("samples"))
        .def_property_readonly("complete", &StreamGenerator::complete,
                               py::call_guard<py::gil_scoped_release>())
        .def("result", &StreamGenerator::result, py::call_guard<py::gil_scoped_release>())
        .def("reset", &StreamGenerator::reset, py::call_guard<py::gil_scoped_release>());

    // Comes after Module is registered, because these bindings take one as an argument and
    // pybind11 writes its Python name into their signatures only if it already knows the class.
    register_match_bindings(m);
}
