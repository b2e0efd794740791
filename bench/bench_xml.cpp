// SPDX-License-Identifier: Apache-2.0
// Parse time of 1 MiB configuration texts of every shape the parser's limits
// have to keep linear (many keys, many children, maximal nesting, maximal
// attributes with long look-alike names, long names and texts, many entities,
// many text runs), and write time of a multi-megabyte result document.
// Reported as bytes and documents per second; each input is checked once,
// outside the timed loop.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/memory.h"
#include "xml/xml_node.h"
#include "xml/xml_parser.h"
#include "xml/xml_writer.h"

namespace {

// Each generator builds one XML text of at most kTarget bytes that stresses a single dimension of
// the parser. The registrations at the end pass a generator as a function pointer to
// parse_benchmark, which calls it before timing starts and then parses and destroys a tree per
// iteration. The write benchmark goes the other way: it builds one tree, keeps it, and turns it
// into text again and again. The benchmark functions own their trees and texts and release them
// inside the loop, so memory use does not grow with the iteration count.
constexpr size_t kTarget = size_t{1} << 20;  // 1 MiB

// Appends whole units while the result, tail included, still fits kTarget, so the text falls short
// of the target by less than one unit. A unit too large to fit once leaves just head and tail. The
// unit must not be empty, or the loop would not end.
std::string repeat_until_full(const std::string& head, const std::string& unit,
                              const std::string& tail) {
    std::string text = head;
    while (text.size() + unit.size() + tail.size() <= kTarget) {
        text += unit;
    }
    return text + tail;
}

std::string many_keys() {
    std::string text = "<?xml version=\"1.0\"?>\n<CONFIG>\n  <BV_CONFIG>\n";
    const std::string tail = "  </BV_CONFIG>\n</CONFIG>\n";
    // The 64 bytes are an upper bound for one line, whose length grows with the digits of i. For i
    // = 20000 the value is 140000 and the line takes 34 bytes.
    for (size_t i = 0; text.size() + 64 + tail.size() <= kTarget; ++i) {
        text += "    <KEY_" + std::to_string(i) + ">" + std::to_string(i * 7) + "</KEY_" +
                std::to_string(i) + ">\n";
    }
    return text + tail;
}

std::string many_children() {
    // At 4 bytes a child this puts 262142 empty siblings under one parent.
    return repeat_until_full("<R>", "<c/>", "</R>");
}

std::string deepest_nesting() {
    std::string open;
    std::string close;
    // Counting starts at 1 because the enclosing R element already takes one level, so the
    // innermost element sits exactly at XML_MAX_DEPTH.
    for (size_t i = 1; i < XML_MAX_DEPTH; ++i) {
        open += "<e>";
        close += "</e>";
    }
    return repeat_until_full("<R>", open + "x" + close, "</R>");
}

// Elements of 256 attributes whose names have one length and differ only in
// their last bytes: the worst case for replacing attributes by name.
std::string look_alike_attributes() {
    // With three digits appended, names are 1003 bytes long and agree in their first 1000, so a
    // comparison has to read nearly the whole name to find a difference.
    const std::string prefix(1000, 'n');
    std::string element = "<e";
    for (size_t i = 0; i < XML_MAX_ATTRIBUTES; ++i) {
        char suffix[8];
        // Zero padding keeps the names equally long: 000, 001 and so on. An attribute takes 1008
        // bytes, so four elements of 256 attributes fit the target.
        std::snprintf(suffix, sizeof suffix, "%03zu", i);
        element += " " + prefix + suffix + "=\"v\"";
    }
    element += "/>";
    return repeat_until_full("<R>", element, "</R>");
}

std::string long_name() {
    // The name occurs twice and the markup with the x adds 6 bytes: 2 * 524280 + 6 = 1048566, just
    // under the target.
    const std::string name(kTarget / 2 - 8, 'N');
    return "<" + name + ">x</" + name + ">";
}

std::string long_text() {
    return repeat_until_full("<R>", "Base64+/Text==", "</R>");
}

std::string many_entities() {
    // The unit mixes named, decimal and hexadecimal references with &nbsp;, which XML does not
    // predefine, and a bare ampersand. The benchmark yields a time only if the parser accepts them
    // all.
    return repeat_until_full("<R a=\"&quot;\">", "&lt;&#233;&#x20AC;&amp;&nbsp;&", "</R>");
}

std::string many_text_runs() {
    // The empty element after each text splits the content of R into separate runs instead of one
    // long text.
    return repeat_until_full("<R>", "text<b/>", "</R>");
}

void parse_benchmark(benchmark::State& state, std::string (*make)()) {
    const std::string text = make();
    XmlNode* root = nullptr;
    if (xml_parse_n(text.data(), text.size(), &root) != XML_OK) {
        state.SkipWithError("the input does not parse");
        return;
    }
    xml_node_destroy(root);
    for (auto _ : state) {
        XmlNode* tree = nullptr;
        // Destroying the tree is part of the measured time. DoNotOptimize keeps the compiler from
        // dropping the unused status.
        benchmark::DoNotOptimize(xml_parse_n(text.data(), text.size(), &tree));
        xml_node_destroy(tree);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    state.SetLabel(std::to_string(text.size()) + " bytes");
}

// A result document carrying 4 MiB of Base64 data, as the Raw format does.
void BM_WriteRawResultDocument(benchmark::State& state) {
    // One call stops at kTarget, so four results are joined to reach the larger size.
    const std::string data = repeat_until_full("", "QUJDREVGR0hJSktMTU5PUA==", "") +
                             repeat_until_full("", "QUJDREVGR0hJSktMTU5PUA==", "") +
                             repeat_until_full("", "QUJDREVGR0hJSktMTU5PUA==", "") +
                             repeat_until_full("", "QUJDREVGR0hJSktMTU5PUA==", "");
    XmlNode* root = xml_node_create("FINGERPRINT", nullptr);
    XmlNode* node = nullptr;
    XmlResult status = root == nullptr ? XML_NO_MEMORY : XML_OK;
    // The status of one step is handed to the next and tested once, before writing.
    status = xml_add_child(root, status, "DATA", data.c_str(), &node);
    status = xml_add_attribute(node, status, "FORMAT", "Raw");
    status = xml_add_child_int(root, status, "COMP_TIME", 12, nullptr);
    status = xml_add_child_int(root, status, "TOTAL_TIME", 34, nullptr);
    char* text = status == XML_OK ? xml_write_text(root, 0) : nullptr;
    // The document must be at least as long as its data, which is a cheap check that the data was
    // written.
    if (text == nullptr || std::strlen(text) < data.size()) {
        state.SkipWithError("the document was not written");
        mem_free(text);
        xml_node_destroy(root);
        return;
    }
    // The length is taken before the text is freed, as the byte rate needs it after the loop.
    const size_t length = std::strlen(text);
    mem_free(text);
    for (auto _ : state) {
        char* written = xml_write_text(root, 0);
        benchmark::DoNotOptimize(written);
        mem_free(written);
    }
    xml_node_destroy(root);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * length));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

}  // namespace

BENCHMARK_CAPTURE(parse_benchmark, many_keys, many_keys)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(parse_benchmark, many_children, many_children)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(parse_benchmark, deepest_nesting, deepest_nesting)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(parse_benchmark, look_alike_attributes, look_alike_attributes)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(parse_benchmark, long_name, long_name)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(parse_benchmark, long_text, long_text)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(parse_benchmark, many_entities, many_entities)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(parse_benchmark, many_text_runs, many_text_runs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteRawResultDocument)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
