// SPDX-License-Identifier: Apache-2.0
#include "eval_tally.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace brivelstone::eval {
namespace {

// Adds query outcomes to running rows and prints the rows of two matchers next to each other. One
// outcome goes into several rows at once: its variant, the total and, where they apply, its
// excerpt phase and the open set, so rows overlap and must not be summed. Times are kept as full
// lists because percentiles need all values, while the margin keeps just its minimum. Accept rates
// are taken over indexed queries, false accepts over all.
void count(VariantRow& row, const QueryOutcome& outcome) {
    ++row.queries;
    if (!outcome.open_set) {
        ++row.indexed;
        row.top1 += outcome.top1 ? 1 : 0;
        row.accepted += outcome.accepted ? 1 : 0;
    }
    row.false_accepts += outcome.false_accept ? 1 : 0;
    row.shared_accepts += outcome.shared_accept ? 1 : 0;
    // The first margin seen becomes the worst, and later ones replace it if smaller: 0.2 and then
    // -0.1 leaves -0.1. A row without margins stays empty and prints a dash.
    if (outcome.margin)
        row.worst_margin = std::min(row.worst_margin.value_or(*outcome.margin), *outcome.margin);
    row.query_ms.push_back(outcome.query_ms);
    row.query_wall_ms.push_back(outcome.query_wall_ms);
    row.extract_ms.push_back(outcome.extract_ms);
}

// The open-set row has no indexed queries, so its rates print as a dash instead of dividing by
// zero.
std::string percent(size_t part, size_t whole) {
    if (whole == 0)
        return "-";
    char text[32];
    std::snprintf(text, sizeof text, "%.1f%%",
                  100.0 * static_cast<double>(part) / static_cast<double>(whole));
    return text;
}

std::string cells(const VariantRow& row) {
    char margin[32] = "      -";
    if (row.worst_margin)
        std::snprintf(margin, sizeof margin, "%7.3f", *row.worst_margin);
    char text[200];
    // The field widths match the header text in print_tables; change both together.
    std::snprintf(text, sizeof text, "%5zu %7s %7s %4zu %4zu %s %6.2f %6.2f %6.2f %6.2f %6.1f",
                  row.queries, percent(row.top1, row.indexed).c_str(),
                  percent(row.accepted, row.indexed).c_str(), row.false_accepts, row.shared_accepts,
                  margin, percentile(row.query_ms, 0.5), percentile(row.query_ms, 0.95),
                  percentile(row.query_wall_ms, 0.5), percentile(row.query_wall_ms, 0.95),
                  percentile(row.extract_ms, 0.5));
    return text;
}

}  // namespace

// Picks the value at the nearest rank without interpolating. For 20 values and 0.95 the position
// is 18.55, cut to 18, the 19th smallest. The list comes by value because it is sorted here.
double percentile(std::vector<double> values, double fraction) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const auto at = static_cast<size_t>(fraction * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(at, values.size() - 1)];
}

void Tally::add(const QueryOutcome& outcome) {
    auto& row = variants_[outcome.variant];
    row.name = outcome.variant;
    count(row, outcome);
    // Queries of a whole track have no excerpt position and get no phase row.
    if (outcome.phase != "whole") {
        auto& phase = phases_["excerpts @" + outcome.phase];
        phase.name = "excerpts @" + outcome.phase;
        count(phase, outcome);
    }
    if (outcome.open_set)
        count(open_set_, outcome);
    count(all_, outcome);
}

// The maps iterate in name order, so two tallies fed the same variants and phases give the same
// rows in the same order.
std::vector<VariantRow> Tally::rows() const {
    std::vector<VariantRow> rows;
    for (const auto& [name, row] : variants_)
        rows.push_back(row);
    for (const auto& [name, row] : phases_)
        rows.push_back(row);
    rows.push_back(open_set_);
    rows.push_back(all_);
    return rows;
}

void print_tables(const std::string& title, const std::string& left_name, const Tally& left,
                  const std::string& right_name, const Tally* right) {
    const char* header =
        "    n   top-1  accept   FA   SM  margin  q50ms  q95ms  w50ms  w95ms  fp-ms";
    std::printf("\n%s\n%-22s | %-*s", title.c_str(), "", static_cast<int>(std::strlen(header)),
                left_name.c_str());
    if (right)
        std::printf(" | %s", right_name.c_str());
    std::printf("\n%-22s | %s", "variant", header);
    if (right)
        std::printf(" | %s", header);
    std::printf("\n");
    const auto left_rows = left.rows();
    const auto right_rows = right ? right->rows() : std::vector<VariantRow>{};
    // Rows are paired by position, not by name, which relies on both tallies having seen the same
    // queries.
    for (size_t i = 0; i < left_rows.size(); ++i) {
        std::printf("%-22s | %s", left_rows[i].name.c_str(), cells(left_rows[i]).c_str());
        if (right && i < right_rows.size())
            std::printf(" | %s", cells(right_rows[i]).c_str());
        std::printf("\n");
    }
}

}  // namespace brivelstone::eval
