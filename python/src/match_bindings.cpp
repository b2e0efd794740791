// SPDX-License-Identifier: Apache-2.0
#include "match_bindings.h"

#include <brivelstone/match/match.h>
#include <brivelstone/match/open_store.h>
#include <brivelstone/match/stored_path.h>
#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <tuple>
#include <vector>

#include "brivelstone/kit/audio_tags.h"
#include "error_translation.h"
#include "module_handle.h"
#include "recording_features.h"

namespace py = pybind11;

namespace brivelstone::python {

namespace {

using match::Metadata;

// (path, content hash, duration in seconds, metadata, features) of a track to add.
using TrackToAdd = std::tuple<std::string, std::string, double, Metadata, const FeatureSet*>;

// Binds feature extraction, comparison and the track index to Python. Features are held in a
// FeatureSet, whose first phase stands for a stored or reference track, while a query is matched
// with all its phases. Calls on an index go through IndexHandle::run, which releases the GIL,
// keeps the store open for the length of the call and returns C++ values; the dicts and lists are
// built from these afterwards. A FeatureSet can also be pickled, and its state is checked when it
// is read back.
py::dict record_fields(const match::TrackRecord& record) {
    py::dict fields;
    fields["id"] = record.id;
    fields["path"] = record.path;
    fields["content_hash"] = record.content_hash;
    fields["duration_seconds"] = record.duration_seconds;
    fields["metadata"] = record.metadata;
    return fields;
}

// Matches the whole string, so "rw" or an empty mode is refused too. The constructor of
// IndexHandle calls this for an argument of open_store, so a wrong mode fails before a store is
// opened.
match::OpenMode open_mode(const std::string& mode) {
    if (mode == "r")
        return match::OpenMode::ReadOnly;
    if (mode == "w")
        return match::OpenMode::ReadWrite;
    if (mode == "c")
        return match::OpenMode::CreateIfMissing;
    throw std::invalid_argument("mode must be 'r', 'w' or 'c', not '" + mode + "'");
}

// An index and the store it owns. Calls take the store's turns; closing
// waits for the calls that run and refuses those that come after.
class IndexHandle {
public:
    // The index is built on the opened store, which works only because store_ is declared before
    // index_: members are initialised in the order of declaration, not in that of this list.
    IndexHandle(const std::string& location, const std::string& mode)
        : store_(match::open_store(location, open_mode(mode))), index_(*store_) {}

    // Runs work with the index and the store, without the GIL, so work must touch no Python object
    // and should return values that do not point into the store. The result is returned by value,
    // and the caller holds the GIL again when it arrives.
    template <typename Work>
    auto run(Work&& work) {
        // Released before the lock is waited for and, as locals are destroyed in reverse, taken
        // back after the lock is dropped. No thread thus waits for one while holding the other; in
        // the opposite order, a close waiting with the GIL held could block the very call it waits
        // for.
        py::gil_scoped_release unlocked;
        // Shared, so several calls may be in here together; only close takes the mutex
        // exclusively.
        std::shared_lock<std::shared_mutex> lock(mutex_);
        // Tested under the lock, so that the store cannot be closed between the test and the work.
        // After close, index_ still exists but was built on a store that is gone, so this test
        // must come before each use.
        if (!store_)
            throw std::invalid_argument("the index is closed");
        return work(index_, *store_);
    }

    void close() {
        py::gil_scoped_release unlocked;
        // Waits until the running calls have given up their shared locks.
        std::unique_lock<std::shared_mutex> lock(mutex_);
        // Leaves store_ null, the mark run looks for. A second close resets a null pointer and
        // does nothing.
        store_.reset();
    }

private:
    std::shared_mutex mutex_;
    // Keep this above index_: the store is then created first and, if close was not called,
    // destroyed last.
    std::unique_ptr<match::Store> store_;
    match::Index index_;
};

std::vector<std::pair<std::string, int64_t>> add_tracks(IndexHandle& self,
                                                        const std::vector<TrackToAdd>& tracks) {
    return self.run([&](match::Index& index, match::Store&) {
        std::vector<match::NewTrack> batch;
        batch.reserve(tracks.size());
        for (const auto& [path, hash, duration, metadata, features] : tracks) {
            match::TrackRecord record;
            record.path = path;
            record.content_hash = hash;
            record.duration_seconds = duration;
            record.metadata = metadata;
            batch.push_back(match::prepare_track(std::move(record), features->phases.front()));
        }
        std::vector<std::pair<std::string, int64_t>> outcomes;
        for (const match::AddOutcome& outcome : index.add(batch))
            outcomes.emplace_back(match::add_result_name(outcome.result), outcome.id);
        return outcomes;
    });
}

// How the index takes the file at `file` (a regular file) before it is
// decoded, by its content hash (Index::admit_file; admit_named when the
// caller names the track): (the name to store it under, as bytes; the
// outcome as (result, id), or None when the file is to be analysed). The
// hash is the file's, read here, unless one taken elsewhere is given.
py::tuple admit(IndexHandle& self, const py::bytes& file, const std::optional<std::string>& name,
                const std::optional<std::string>& content_hash) {
    const std::string path = file;
    const match::Admission admission = self.run([&](match::Index& index, match::Store&) {
        const std::string hash = content_hash ? *content_hash : match::content_hash_of_file(path);
        return name ? index.admit_named(*name, hash) : index.admit_file(path, hash);
    });
    py::object outcome = py::none();
    if (admission.outcome)
        outcome = py::make_tuple(match::add_result_name(admission.outcome->result),
                                 admission.outcome->id);
    return py::make_tuple(py::bytes(admission.path), outcome);
}

// Tracks an index hands out at a time while it is iterated.
constexpr uint32_t kTrackPage = 256;

// The tracks of an index, read page by page as they are asked for: neither
// Python nor the extension holds them all. Keeps its index alive; a closed
// index ends it with the index's refusal.
class TrackCursor {
public:
    explicit TrackCursor(IndexHandle& index) : index_(&index) {}

    py::dict next() {
        if (position_ >= page_.size()) {
            if (last_page_)
                throw py::stop_iteration();
            page_ = index_->run([&](match::Index& index, match::Store&) {
                return index.list_after(last_id_, kTrackPage);
            });
            position_ = 0;
            last_page_ = page_.size() < kTrackPage;
            if (page_.empty())
                throw py::stop_iteration();
        }
        match::TrackRecord record = std::move(page_[position_++]);
        last_id_ = record.id;
        return record_fields(record);
    }

private:
    IndexHandle* index_;
    std::vector<match::TrackRecord> page_;
    size_t position_ = 0;
    match::TrackId last_id_ = 0;
    bool last_page_ = false;
};

py::list identify(IndexHandle& self, const FeatureSet& query, uint32_t top_k,
                  std::optional<int64_t> exclude) {
    // The matches are fetched as C++ values first. Once run has returned the GIL is held again,
    // and the Python objects below can be made.
    const std::vector<match::Match> matches = self.run([&](match::Index& index, match::Store&) {
        return index.identify(query.phases, top_k, exclude);
    });
    py::list found;
    for (const match::Match& match : matches) {
        py::dict fields;
        // The same dict that find, find_path and list give for a track.
        fields["track"] = record_fields(match.track);
        fields["offset_seconds"] = match.offset_seconds;
        fields["distance"] = match.distance;
        fields["overlap_seconds"] = match.overlap_seconds;
        fields["ratio"] = match.ratio;
        fields["confidence"] = match.confidence;
        found.append(fields);
    }
    return found;
}

py::dict stats(IndexHandle& self) {
    const match::StoreStats stats =
        self.run([](match::Index& index, match::Store&) { return index.stats(); });
    py::dict fields;
    fields["tracks"] = stats.tracks;
    fields["frames"] = stats.frames;
    fields["total_seconds"] = stats.total_seconds;
    fields["postings"] = stats.postings;
    fields["bytes"] = stats.bytes;
    fields["schema_version"] = stats.schema_version;
    fields["band_count"] = stats.band_count;
    fields["unusable_tracks"] = stats.unusable_tracks;
    return fields;
}

// The two sides are not interchangeable: the reference takes part with its first phase only, the
// query with all its phases.
py::dict comparison_fields(const FeatureSet& reference, const FeatureSet& query) {
    match::Comparison result;
    {
        // Covers the comparison alone; result is declared outside so that it outlives this scope
        // and the dict is filled with the GIL held.
        py::gil_scoped_release unlocked;
        result = match::compare(reference.phases.front(), query.phases);
    }
    py::dict fields;
    fields["same"] = result.same;
    fields["offset_seconds"] = result.offset_seconds;
    fields["distance"] = result.distance;
    fields["overlap_seconds"] = result.overlap_seconds;
    fields["overlap_frames"] = result.overlap_frames;
    fields["ratio"] = result.ratio;
    fields["confidence"] = result.confidence;
    fields["phase"] = result.phase;
    return fields;
}

py::tuple feature_set_state(const FeatureSet& self) {
    py::list phases;
    for (const match::Features& phase : self.phases) {
        const py::bytes values(reinterpret_cast<const char*>(phase.values.data()),
                               phase.values.size() * sizeof(float));
        phases.append(
            py::make_tuple(phase.band_count, phase.frame_count, phase.start_seconds, values));
    }
    return py::make_tuple(self.duration_seconds, py::bytes(self.content_hash), phases, self.tags);
}

FeatureSet feature_set_from_state(const py::tuple& state) {
    // Three items before the tags travelled with the features.
    if (state.size() != 3 && state.size() != 4)
        throw std::invalid_argument("not the state of a FeatureSet");
    FeatureSet set;
    set.duration_seconds = state[0].cast<double>();
    set.content_hash = state[1].cast<std::string>();
    for (const py::handle item : state[2].cast<py::list>()) {
        const py::tuple phase = item.cast<py::tuple>();
        if (phase.size() != 4)
            throw std::invalid_argument("not the state of a FeatureSet");
        match::Features features;
        features.band_count = phase[0].cast<uint32_t>();
        features.frame_count = phase[1].cast<uint32_t>();
        features.start_seconds = phase[2].cast<double>();
        const std::string values = phase[3].cast<std::string>();
        const size_t count = size_t{features.band_count} * features.frame_count;
        if (features.band_count == 0 || features.band_count > match::kMaxBandCount ||
            values.size() != count * sizeof(float))
            throw std::invalid_argument("the state of a FeatureSet is damaged");
        features.values.resize(count);
        std::memcpy(features.values.data(), values.data(), values.size());
        set.phases.push_back(std::move(features));
    }
    if (set.phases.empty())
        throw std::invalid_argument("the state of a FeatureSet is damaged");
    if (state.size() == 4)
        set.tags = state[3].cast<Metadata>();
    return set;
}

// Features of audio and of a result's Raw block.
void register_feature_functions(py::module_& module) {
    py::class_<FeatureSet>(module, "FeatureSet")
        .def_property_readonly("duration_seconds",
                               [](const FeatureSet& self) { return self.duration_seconds; })
        .def_property_readonly("content_hash",
                               [](const FeatureSet& self) { return self.content_hash; })
        .def_property_readonly("phases", [](const FeatureSet& self) { return self.phases.size(); })
        .def_property_readonly("tags", [](const FeatureSet& self) { return self.tags; })
        .def_property_readonly(
            "frames", [](const FeatureSet& self) { return self.phases.front().frame_count; })
        // Features travel between processes (a cluster's workers and the
        // client that writes them) bit for bit, so an index built that way
        // equals one built in a single process.
        .def(py::pickle(&feature_set_state, &feature_set_from_state));

    module.def(
        "features_of_samples",
        [](const LoadedModule& loaded, py::array samples, uint32_t sample_rate, bool query) {
            const ModuleHandle handle = loaded.handle;
            SampleBlock block(std::move(samples));
            py::gil_scoped_release unlocked;
            return features_of_samples(handle, block, sample_rate, query);
        },
        py::arg("module"), py::arg("samples"), py::arg("sample_rate"), py::arg("query"));
    module.def(
        "features_of_file",
        [](const LoadedModule& loaded, const py::bytes& path, bool query, double start_seconds,
           std::optional<double> duration_seconds, const py::object& progress) {
            const ModuleHandle handle = loaded.handle;
            std::string file = path;
            ReadProgress report;
            if (!progress.is_none()) {
                // Called with the GIL taken for the call alone; what the
                // callable raises ends the reading and reaches the caller.
                report = [&progress](double seconds_read, double seconds_total) {
                    py::gil_scoped_acquire held;
                    if (seconds_total < 0)
                        progress(seconds_read, py::none());
                    else
                        progress(seconds_read, seconds_total);
                };
            }
            py::gil_scoped_release unlocked;
            return features_of_file(handle, file, query, start_seconds, duration_seconds, report);
        },
        py::arg("module"), py::arg("path"), py::arg("query"), py::arg("start_seconds") = 0.0,
        py::arg("duration_seconds") = std::nullopt, py::arg("progress") = py::none());
    module.def(
        "features_of_raw_block",
        [](const py::bytes& block) {
            std::string bytes = block;
            py::gil_scoped_release unlocked;
            return features_of_raw_block(bytes);
        },
        py::arg("block"));
    // The Raw block's band energies, for an array view: (skipped analysis
    // samples, bands, frames, float32 energies frame by frame).
    module.def("matching_settings", [] { return match::matching_settings(); });
    module.def(
        "raw_block_frames",
        [](const py::bytes& block) {
            std::string bytes = block;
            match::RawFrames frames;
            {
                py::gil_scoped_release unlocked;
                frames = match::parse_raw_block(reinterpret_cast<const uint8_t*>(bytes.data()),
                                                bytes.size());
            }
            const py::bytes energy(reinterpret_cast<const char*>(frames.energy.data()),
                                   frames.energy.size() * sizeof(float));
            return py::make_tuple(frames.skipped_samples, frames.band_count, frames.frame_count,
                                  energy);
        },
        py::arg("block"));
}

// Content hashes, comparison, tags and store locations, as the package's
// index and its callers take them.
void register_helper_functions(py::module_& module) {
    module.def(
        "content_hash_of_file",
        [](const py::bytes& path) {
            std::string file = path;
            py::gil_scoped_release unlocked;
            return match::content_hash_of_file(file);
        },
        py::arg("path"));
    module.def("compare", &comparison_fields, py::arg("reference"), py::arg("query"));
    // Metadata given for a recording with its file's tags after it: what is
    // given wins, as the program's --meta does.
    module.def(
        "with_tags",
        [](const Metadata& given, const FeatureSet& features) {
            return kit::with_tags(given, features.tags);
        },
        py::arg("metadata"), py::arg("features"));
    // The distance at every offset compare scans, at the query phase whose
    // best offset compare takes: (phase, offsets in seconds, distances).
    module.def(
        "distance_profile",
        [](const FeatureSet& reference, const FeatureSet& query) {
            match::DistanceProfile profile;
            {
                py::gil_scoped_release unlocked;
                profile = match::distance_profile(reference.phases.front(), query.phases);
            }
            return py::make_tuple(profile.phase, py::array(py::cast(profile.offsets_seconds)),
                                  py::array(py::cast(profile.distances)));
        },
        py::arg("reference"), py::arg("query"));
    // A store location as messages may show it: no password in it.
    module.def("printable_location", &match::printable_location, py::arg("location"));
    // A postgresql:// URL or a key=value connection string, as open_store takes them.
    module.def("is_postgres_location", &match::is_postgres_location, py::arg("location"));
}

// An index over a store, and its cursor of tracks.
void register_index_handle(py::module_& module) {
    py::class_<TrackCursor>(module, "TrackCursor")
        .def("__iter__", [](TrackCursor& self) -> TrackCursor& { return self; })
        .def("__next__", &TrackCursor::next);
    // The path under which an index keeps a file: as the program keeps it.
    module.def(
        "index_path_of",
        [](const py::bytes& path) {
            std::string file = path;
            std::string stored;
            {
                py::gil_scoped_release unlocked;
                stored = match::index_path_of(file);
            }
            return py::bytes(stored);
        },
        py::arg("path"));

    py::class_<IndexHandle>(module, "IndexHandle")
        .def(py::init([](const std::string& location, const std::string& mode) {
                 py::gil_scoped_release unlocked;
                 return std::make_unique<IndexHandle>(location, mode);
             }),
             py::arg("location"), py::arg("mode"))
        .def("add", &add_tracks, py::arg("tracks"))
        .def("admit", &admit, py::arg("file"), py::arg("name"),
             py::arg("content_hash") = std::nullopt)
        .def("remove",
             [](IndexHandle& self, int64_t id) {
                 return self.run(
                     [&](match::Index& index, match::Store&) { return index.remove(id); });
             })
        // The tracks whose files are gone: removed as one unit, or only listed.
        .def("prune",
             [](IndexHandle& self, bool dry_run) {
                 const std::vector<match::TrackRecord> records =
                     self.run([&](match::Index& index, match::Store&) {
                         return dry_run ? index.missing_tracks() : index.prune();
                     });
                 py::list found;
                 for (const match::TrackRecord& record : records)
                     found.append(record_fields(record));
                 return found;
             })
        .def("find_path",
             [](IndexHandle& self, const std::string& path) -> py::object {
                 const std::optional<match::TrackRecord> record = self.run(
                     [&](match::Index&, match::Store& store) { return store.find_path(path); });
                 return record ? py::object(record_fields(*record)) : py::object(py::none());
             })
        .def("find",
             [](IndexHandle& self, int64_t id) -> py::object {
                 const std::optional<match::TrackRecord> record =
                     self.run([&](match::Index&, match::Store& store) { return store.find(id); });
                 return record ? py::object(record_fields(*record)) : py::object(py::none());
             })
        // The track a file's path names, by the program's rule (index_path_of).
        .def("find_file",
             [](IndexHandle& self, const py::bytes& path) -> py::object {
                 std::string file = path;
                 const std::optional<match::TrackRecord> record =
                     self.run([&](match::Index&, match::Store& store) {
                         return match::find_stored_track(store, file);
                     });
                 return record ? py::object(record_fields(*record)) : py::object(py::none());
             })
        .def(
            "list", [](IndexHandle& self) { return TrackCursor(self); }, py::keep_alive<0, 1>())
        .def("identify", &identify, py::arg("query"), py::arg("top_k"),
             py::arg("exclude") = std::nullopt)
        .def("duplicates",
             [](IndexHandle& self) {
                 return self.run(
                     [](match::Index& index, match::Store&) { return index.duplicates(); });
             })
        .def("stats", &stats)
        .def("close", &IndexHandle::close);
}

}  // namespace

void register_match_bindings(py::module_& module) {
    register_feature_functions(module);
    register_helper_functions(module);
    register_index_handle(module);
}

}  // namespace brivelstone::python
