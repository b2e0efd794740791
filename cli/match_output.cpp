// SPDX-License-Identifier: Apache-2.0
#include "match_output.h"

#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "brivelstone/kit/text_escape.h"
#include "json_path.h"

namespace brivelstone::cli {
namespace {

using nlohmann::json;

double rounded(double value, int places = 3) {
    const double scale = std::pow(10.0, places);
    return std::round(value * scale) / scale;
}

// A track's stored metadata as an object of its keys (one value each).
json metadata_json(const match::TrackRecord& track) {
    // A default json value is null, so starting from an object makes a track without metadata
    // print {} instead of null.
    json metadata = json::object();
    for (const auto& [key, value] : track.metadata)
        metadata[key] = value;
    return metadata;
}

// Distance and ratio keep four places, while times and confidence keep three. identify_lines puts
// these objects into its "matches" array.
json match_json(const match::Match& match) {
    json object = {{"id", match.track.id},
                   {"offset_seconds", rounded(match.offset_seconds)},
                   {"distance", rounded(match.distance, 4)},
                   {"confidence", rounded(match.confidence)},
                   {"ratio", rounded(match.ratio, 4)},
                   {"overlap_seconds", rounded(match.overlap_seconds)},
                   {"metadata", metadata_json(match.track)}};
    put_json_path(object, "path", match.track.path);
    return object;
}

// Shared by identify_lines, where the segments sit inside the query's object, and segment_line,
// which adds the query itself. "path" here is the track's path, so the query needs another key.
json segment_json(const match::Segment& segment) {
    json object = {{"id", segment.track.id},
                   {"query_start_seconds", rounded(segment.query_start_seconds)},
                   {"query_end_seconds", rounded(segment.query_end_seconds)},
                   {"reference_start_seconds", rounded(segment.reference_start_seconds)},
                   {"reference_end_seconds", rounded(segment.reference_end_seconds)},
                   {"confidence", rounded(segment.confidence)},
                   {"metadata", metadata_json(segment.track)}};
    put_json_path(object, "path", segment.track.path);
    return object;
}

std::string dump(const json& value) {
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace

std::string decimal(double value, int places) {
    // The program never sets a locale, so printf writes a decimal point.
    char text[64];
    // snprintf never writes past the buffer: a number longer than 63 characters is cut short.
    // decimal(29.96, 1) gives "30.0".
    std::snprintf(text, sizeof text, "%.*f", places, value);
    return text;
}

// Both formats give the verdict, offset, distance, overlap in seconds and confidence. Overlap
// frames, phase and ratio appear in JSON only.
std::string comparison_line(OutputFormat format, const std::string& reference,
                            const std::string& query, const match::Comparison& comparison) {
    if (format == OutputFormat::Json) {
        json object = {{"same", comparison.same},
                       {"offset_seconds", rounded(comparison.offset_seconds)},
                       {"distance", rounded(comparison.distance, 4)},
                       {"overlap_seconds", rounded(comparison.overlap_seconds)},
                       {"overlap_frames", comparison.overlap_frames},
                       {"phase", comparison.phase},
                       {"ratio", rounded(comparison.ratio, 4)},
                       {"confidence", rounded(comparison.confidence)}};
        put_json_path(object, "reference", reference);
        put_json_path(object, "query", query);
        return dump(object);
    }
    // Tabs separate the fields, so the two paths, the only free text here, go through
    // escape_text_field first.
    return kit::escape_text_field(reference) + "\t" + kit::escape_text_field(query) + "\t" +
           (comparison.same ? "same" : "different") + "\toffset " +
           decimal(comparison.offset_seconds) + " s\tdistance " + decimal(comparison.distance, 4) +
           "\toverlap " + decimal(comparison.overlap_seconds, 1) + " s\tconfidence " +
           decimal(comparison.confidence);
}

// JSON gives one object per query, with empty arrays when nothing was found. Text gives one line
// per match, then one per segment, joined by newlines with none at the end, so the caller has to
// end the last line.
std::string identify_lines(OutputFormat format, const std::string& query,
                           const std::vector<match::Match>& matches,
                           const std::vector<match::Segment>& segments) {
    if (format == OutputFormat::Json) {
        json list = json::array();
        for (const match::Match& match : matches)
            list.push_back(match_json(match));
        json stretches = json::array();
        for (const match::Segment& segment : segments)
            stretches.push_back(segment_json(segment));
        json object = {{"matches", list}, {"segments", stretches}};
        put_json_path(object, "path", query);
        return dump(object);
    }
    std::string lines;
    // Only matches decide this line: a query that has segments but no match still prints "no
    // match", and its segments follow.
    if (matches.empty())
        lines = kit::escape_text_field(query) + "\tno match";
    for (const match::Match& match : matches) {
        // lines is empty only before the first match, so three matches get two newlines between
        // them.
        if (!lines.empty())
            lines += "\n";
        lines += kit::escape_text_field(query) + "\t" + std::to_string(match.track.id) + "\t" +
                 kit::escape_text_field(match.track.path) + "\toffset " +
                 decimal(match.offset_seconds) + " s\tdistance " + decimal(match.distance, 4) +
                 "\tconfidence " + decimal(match.confidence);
    }
    // No check for an empty string is needed here: by now lines holds either the "no match" line
    // or at least one match.
    for (const match::Segment& segment : segments)
        lines += "\n" + segment_line(format, query, segment);
    return lines;
}

// There is no text form, so no format is taken. Both arrays keep the profile's order, and an empty
// profile gives two empty arrays, not nulls.
std::string profile_object(const match::TrackRecord& track, const match::DistanceProfile& profile,
                           double query_seconds) {
    json offsets = json::array();
    for (const double offset : profile.offsets_seconds)
        offsets.push_back(rounded(offset));
    json distances = json::array();
    for (const double distance : profile.distances)
        distances.push_back(rounded(distance, 4));
    return dump({{"id", track.id},
                 {"query_seconds", rounded(query_seconds)},
                 {"reference_seconds", rounded(track.duration_seconds)},
                 {"offsets_seconds", offsets},
                 {"distances", distances}});
}

std::string segment_line(OutputFormat format, const std::string& query,
                         const match::Segment& segment) {
    if (format == OutputFormat::Json) {
        json object = segment_json(segment);
        // Stored under "query" because segment_json has already used "path" for the track; reusing
        // that key would mix up the two files.
        put_json_path(object, "query", query);
        return dump(object);
    }
    return kit::escape_text_field(query) + "\tsegment " + decimal(segment.query_start_seconds) +
           "-" + decimal(segment.query_end_seconds) + " s\t" + std::to_string(segment.track.id) +
           "\t" + kit::escape_text_field(segment.track.path) + "\ttrack " +
           decimal(segment.reference_start_seconds) + "-" + decimal(segment.reference_end_seconds) +
           " s\tconfidence " + decimal(segment.confidence);
}

// result is written without escaping and must not be null, since both branches build a string from
// it.
std::string rebuild_line(OutputFormat format, const std::string& path, const char* result,
                         match::TrackId id) {
    if (format == OutputFormat::Json) {
        json object = {{"result", result}, {"id", id}};
        put_json_path(object, "path", path);
        return dump(object);
    }
    return kit::escape_text_field(path) + "\t" + result + "\t" + std::to_string(id);
}

std::string rebuild_failure_line(OutputFormat format, const std::string& path, const char* result,
                                 match::TrackId id, kit::ErrorKind kind, const std::string& why) {
    if (format == OutputFormat::Json) {
        // Parsing rebuild_line's own output keeps the shared fields defined in one place. This
        // works only while that function returns a complete JSON object for this format.
        json object = json::parse(rebuild_line(format, path, result, id));
        // Parsed before it is stored, so the error nests as JSON and not as a quoted string. Text
        // that is not valid JSON would make parse throw.
        object["error"] = json::parse(format_json_error(kind, why));
        return dump(object);
    }
    // The text line is the same as rebuild_line's: kind and why go into the JSON record only.
    return rebuild_line(format, path, result, id);
}

std::string track_line(OutputFormat format, const match::TrackRecord& track) {
    if (format == OutputFormat::Json) {
        json object = {{"id", track.id},
                       {"duration_seconds", rounded(track.duration_seconds)},
                       {"content_hash", track.content_hash},
                       {"metadata", metadata_json(track)}};
        put_json_path(object, "path", track.path);
        return dump(object);
    }
    // The four fixed fields come first and the metadata last, so their positions do not depend on
    // how many keys a track has. An empty content hash still keeps its column.
    std::string line = std::to_string(track.id) + "\t" + kit::escape_text_field(track.path) + "\t" +
                       decimal(track.duration_seconds, 1) + " s\t" + track.content_hash;
    for (const auto& [key, value] : track.metadata)
        line += "\t" + kit::escape_text_field(key) + "=" + kit::escape_text_field(value);
    return line;
}

// JSON carries the full record of track_line plus the result. Text is shorter and puts the result
// first, before id and path.
std::string prune_line(OutputFormat format, const match::TrackRecord& track, const char* result) {
    if (format == OutputFormat::Json) {
        json object = json::parse(track_line(format, track));
        // nlohmann::json sorts object keys, so a key added after parsing lands in the same place
        // as if it had been there from the start.
        object["result"] = result;
        return dump(object);
    }
    return std::string(result) + "\t" + std::to_string(track.id) + "\t" +
           kit::escape_text_field(track.path);
}

std::string stats_line(OutputFormat format, const std::string& database,
                       const match::StoreStats& stats) {
    const double hours = stats.total_seconds / 3600.0;
    // An index with no audio reports 0 here instead of dividing by zero. A KB is 1024 bytes:
    // 1,048,576 bytes for 7200 seconds is 1024 KB over 2 hours, so 512 KB/h.
    const double kb_per_hour = hours > 0 ? stats.bytes / 1024.0 / hours : 0;
    if (format == OutputFormat::Json) {
        // Unlike the text line, the JSON object has unusable_tracks even when it is 0, so scripts
        // can rely on the key. It also adds frames and postings.
        json object = {{"tracks", stats.tracks},
                       {"hours", rounded(hours, 4)},
                       {"frames", stats.frames},
                       {"postings", stats.postings},
                       {"bytes", stats.bytes},
                       {"kb_per_hour", rounded(kb_per_hour, 1)},
                       {"schema_version", stats.schema_version},
                       {"unusable_tracks", stats.unusable_tracks}};
        put_json_path(object, "path", database);
        return dump(object);
    }
    // The count of unusable tracks only when there are any: the usual line
    // keeps its fields.
    return kit::escape_text_field(database) + "\t" + std::to_string(stats.tracks) + " tracks\t" +
           decimal(hours, 2) + " h\t" + std::to_string(stats.bytes) + " bytes\t" +
           decimal(kb_per_hour, 1) + " KB/h\tschema " + std::to_string(stats.schema_version) +
           (stats.unusable_tracks > 0
                ? "\t" + std::to_string(stats.unusable_tracks) + " unusable tracks"
                : std::string());
}

std::string add_line(OutputFormat format, const std::string& path,
                     const match::AddOutcome& outcome) {
    if (format == OutputFormat::Json) {
        // The result name comes from add_result_name in both formats, so JSON and text use the
        // same word for an outcome.
        json object = {{"result", match::add_result_name(outcome.result)}, {"id", outcome.id}};
        put_json_path(object, "path", path);
        return dump(object);
    }
    return kit::escape_text_field(path) + "\t" + match::add_result_name(outcome.result) + "\t" +
           std::to_string(outcome.id);
}

// tracks and group run in parallel: tracks[i] must be the record of group[i]. The loops stop at
// group.size() and index tracks unchecked, so tracks needs at least that many entries.
std::string group_line(OutputFormat format, const std::vector<match::TrackRecord>& tracks,
                       const match::DuplicateGroup& group) {
    if (format == OutputFormat::Json) {
        json members = json::array();
        for (size_t i = 0; i < group.size(); ++i) {
            json member = {{"id", tracks[i].id},
                           {"offset_seconds", rounded(group[i].offset_seconds)},
                           {"confidence", rounded(group[i].confidence)},
                           {"exact_copy", group[i].exact_copy}};
            put_json_path(member, "path", tracks[i].path);
            members.push_back(member);
        }
        return dump({{"duplicates", members}});
    }
    std::string line;
    for (size_t i = 0; i < group.size(); ++i) {
        // Each member takes four tab-separated columns (path, offset, confidence, kind of copy),
        // and the whole group shares one line: three members make twelve columns. The leading tab
        // is left out for the first member only.
        line += (line.empty() ? "" : "\t") + kit::escape_text_field(tracks[i].path) + "\toffset " +
                decimal(group[i].offset_seconds) + " s\tconfidence " +
                decimal(group[i].confidence) +
                (group[i].exact_copy ? "\texact copy" : "\tsame music");
    }
    return line;
}

}  // namespace brivelstone::cli
