// SPDX-License-Identifier: Apache-2.0
// Per-variant tallies of one matcher's answers and the table printed from
// them. The margin of a query is how far its decisive score lies from the
// matcher's decision threshold on the side of the right answer (positive:
// decided right): for a query whose track is indexed, the correct match's
// score; for the same query with its own track removed from the index, and
// for an open-set query, the best wrong match's score. The worst margin of a
// variant is the smallest over its queries.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace brivelstone::eval {

struct QueryOutcome {
    std::string variant;
    std::string phase;
    bool open_set = false;  // the query's track is not in the index
    bool top1 = false;      // the best candidate is the true track (indexed queries)
    bool accepted = false;  // ... and the matcher accepted it
    // A wrong track accepted (full index, own track removed, or open set).
    bool false_accept = false;
    // A track that shares the query's material accepted: not a false accept.
    bool shared_accept = false;
    std::optional<double> margin;  // none when the run cannot see the scores
    // The matcher's own search, decoding left out: the searching thread's CPU
    // time, and wall time beside it.
    double query_ms = 0;
    double query_wall_ms = 0;
    double extract_ms = 0;  // fingerprinting the query, CPU time (module or peer tool)
};

struct VariantRow {
    std::string name;
    size_t queries = 0;
    size_t indexed = 0;  // queries whose track is in the index
    size_t top1 = 0;
    size_t accepted = 0;
    size_t false_accepts = 0;
    size_t shared_accepts = 0;
    std::optional<double> worst_margin;
    std::vector<double> query_ms;
    std::vector<double> query_wall_ms;
    std::vector<double> extract_ms;
};

class Tally {
public:
    void add(const QueryOutcome& outcome);
    // Rows: every variant, then the excerpts by phase, the open set and all.
    std::vector<VariantRow> rows() const;

private:
    std::map<std::string, VariantRow> variants_;
    std::map<std::string, VariantRow> phases_;
    VariantRow open_set_ = named_row("open set");
    VariantRow all_ = named_row("all");
    static VariantRow named_row(const std::string& name) {
        VariantRow row;
        row.name = name;
        return row;
    }
};

double percentile(std::vector<double> values, double fraction);

// Prints the tables of two matchers side by side, row by row (same rows).
void print_tables(const std::string& title, const std::string& left_name, const Tally& left,
                  const std::string& right_name, const Tally* right);

}  // namespace brivelstone::eval
