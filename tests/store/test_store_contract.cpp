// SPDX-License-Identifier: Apache-2.0
// The Store contract, run against every store: an SQLite file, and the
// PostgreSQL server whose URL scripts/with-postgres hands over. The same
// synthetic tracks go into each; the answers must be the same.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <thread>

#include "brivelstone/match/error.h"
#include "brivelstone/match/index.h"
#include "brivelstone/match/open_store.h"
#include "brivelstone/match/stored_path.h"
#include "support/random_features.h"

namespace bm = brivelstone::match;

namespace {

// Frames of every test track, and the keys (postings) each gets.
constexpr uint32_t kTrackFrames = 60;
// The tests expect kKeyFrameGap fewer keys than frames, and the postings totals below are
// multiples of this number.
constexpr uint32_t kTrackKeys = kTrackFrames - bm::kKeyFrameGap;

// Builds a track from its seed alone, so a test can call it again with the same seed to get the
// features, keys or metadata it expects back. The hash follows the seed unless one is given;
// passing one lets a test change the features and keep the hash, or the reverse. An empty hash
// counts as not given.
bm::NewTrack track(const std::string& path, uint32_t seed, const std::string& hash = "") {
    bm::TrackRecord record;
    record.path = path;
    record.content_hash = hash.empty() ? "hash-" + std::to_string(seed) : hash;
    record.duration_seconds = 61.25;
    // The album holds a letter outside ASCII and markup characters, so each round trip also shows
    // that text comes back unaltered.
    record.metadata = {{"title", "Track " + std::to_string(seed)}, {"album", "Ä & <b>"}};
    return bm::prepare_track(record, random_features(seed, kTrackFrames));
}

// A query: frames 20..39 of a track's features with a little noise.
bm::Features excerpt(uint32_t seed) {
    const bm::Features whole = random_features(seed, kTrackFrames);
    bm::Features part = whole;
    // The frame count and the values must change together, as the values hold band_count numbers
    // for each frame.
    part.frame_count = 20;
    // The values lie frame after frame, so frame 20 starts at 20 * band_count. With 10 bands the
    // excerpt would be values 200 to 399.
    part.values.assign(whole.values.begin() + 20 * whole.band_count,
                       whole.values.begin() + 40 * whole.band_count);
    // The noise depends on the seed alone, so two calls with one seed give the same query; the
    // comparison of the two stores relies on that.
    std::mt19937 random(seed + 1000);
    std::normal_distribution<float> noise(0, 0.05f);
    for (float& v : part.values)
        v += noise(random);
    return part;
}

// ADD_FAILURE records the failure but does not end the test, so the callers check for the empty
// string returned here and stop themselves.
std::string postgres_url() {
    const char* url = std::getenv("BRIVELSTONE_TEST_PG_URL");
    // A missing server is a failure of the run, never a skip.
    if (!url || !*url)
        ADD_FAILURE() << "BRIVELSTONE_TEST_PG_URL is not set: run under scripts/with-postgres";
    return url ? url : "";
}

// The statement stands between double quotes in a shell command, so it must hold no double quote,
// dollar sign or backquote; SQL strings in single quotes pass unchanged. The same goes for the
// URL.
void run_sql(const std::string& url, const std::string& sql) {
    const std::string command =
        "psql -q -X -v ON_ERROR_STOP=1 \"" + url + "\" -c \"" + sql + "\" >/dev/null 2>&1";
    // The output of psql is discarded, so the exit status is the sole sign of failure. ASSERT_EQ
    // leaves this helper alone: the calling test is marked as failed but goes on.
    ASSERT_EQ(std::system(command.c_str()), 0) << sql;
}

// Brings the database back to having no schema, whatever the test before left. A later open with
// CreateIfMissing builds the tables again, while a read-only open finds none. IF EXISTS lets it
// run on an empty database too.
void wipe_postgres(const std::string& url) {
    run_sql(url,
            "DROP TABLE IF EXISTS brivelstone_postings, brivelstone_metadata,"
            " brivelstone_tracks, brivelstone_schema CASCADE");
}

// Runs each test body once per store. The parameter is used to choose the location, and the bodies
// reach the store through open(), so most of them need not know which one they have.
class StoreContract : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        if (GetParam() == "sqlite") {
            // The process id keeps test processes that run at the same time out of each other's
            // files.
            folder_ = std::filesystem::temp_directory_path() /
                      ("brivelstone-store-" + std::to_string(::getpid()));
            std::filesystem::create_directories(folder_);
            location_ = (folder_ / "index.db").string();
            // An index left by an earlier process with the same id would break the counts;
            // removing a file that is not there is no error.
            std::filesystem::remove(location_);
        } else {
            location_ = postgres_url();
            // An empty location must stop here, before psql or open_store is given it.
            ASSERT_FALSE(location_.empty());
            wipe_postgres(location_);
        }
    }
    void TearDown() override {
        // folder_ is set for SQLite alone. The PostgreSQL tables stay after the test and are
        // dropped by the next SetUp.
        if (!folder_.empty())
            std::filesystem::remove_all(folder_);
    }
    // Each call opens the location anew, so a test can have several stores on the same data, as
    // the tests with threads and a child process do.
    std::unique_ptr<bm::Store> open(bm::OpenMode mode = bm::OpenMode::CreateIfMissing) {
        return bm::open_store(location_, mode);
    }
    std::string location_;
    std::filesystem::path folder_;
};

TEST_P(StoreContract, TracksRoundTripAndReplaceByContent) {
    auto store = open();
    // The outcomes come in the order of the batch, so added[1] belongs to b.wav in all that
    // follows.
    const auto added = store->add_batch({track("a.wav", 1), track("b.wav", 2), track("c.wav", 3)});
    ASSERT_EQ(added.size(), 3u);
    for (const auto& outcome : added)
        EXPECT_EQ(outcome.result, bm::AddResult::Added);

    const auto b = store->find_path("b.wav");
    ASSERT_TRUE(b);
    EXPECT_EQ(b->id, added[1].id);
    EXPECT_EQ(b->content_hash, "hash-2");
    EXPECT_DOUBLE_EQ(b->duration_seconds, 61.25);
    const bm::Metadata expected = {{"title", "Track 2"}, {"album", "Ä & <b>"}};
    EXPECT_EQ(b->metadata, expected);
    EXPECT_EQ(store->list().size(), 3u);
    const auto stored = store->features(added[1].id);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->values, track("b.wav", 2).features.values);
    // Several at once, in the order asked, a missing track as nothing.
    const auto several = store->features_of({added[1].id, 987654321, added[0].id, added[1].id});
    ASSERT_EQ(several.size(), 4u);
    // Checked before the values are read, because an optional that holds nothing must not be
    // dereferenced.
    ASSERT_TRUE(several[0] && several[2] && several[3]);
    EXPECT_FALSE(several[1]);
    EXPECT_EQ(several[0]->values, stored->values);
    EXPECT_EQ(several[3]->values, stored->values);
    EXPECT_EQ(several[2]->values, track("a.wav", 1).features.values);
    EXPECT_EQ(several[2]->frame_count, track("a.wav", 1).features.frame_count);
    EXPECT_TRUE(store->features_of({}).empty());

    const bm::NewTrack a = track("a.wav", 1);
    // The key at index 5 belongs to frame 5. Other tracks may share the key, so the test looks for
    // one matching posting and does not compare the whole answer.
    const auto postings = store->lookup({a.keys[5]}, 100);
    EXPECT_TRUE(std::any_of(postings.begin(), postings.end(), [&](const bm::Posting& p) {
        return p.track == added[0].id && p.frame == 5 && p.key == a.keys[5];
    }));

    // Unchanged content does nothing; changed content keeps the id, and the
    // old postings go with the old content.
    const auto again = store->add_batch({track("a.wav", 1), track("b.wav", 9, "new-hash")});
    EXPECT_EQ(again[0].result, bm::AddResult::Unchanged);
    EXPECT_EQ(again[1].result, bm::AddResult::Replaced);
    EXPECT_EQ(again[1].id, added[1].id);
    // These are the keys of the replaced features. Another track may rightly have one of them, so
    // the check is on the id and not on an empty answer.
    for (const auto& p : store->lookup(track("b.wav", 2).keys, 100))
        EXPECT_NE(p.track, added[1].id);
    EXPECT_EQ(store->stats().tracks, 3u);
    // Replacing b.wav must leave the total at three tracks' worth; postings left from its old
    // content would raise it.
    EXPECT_EQ(store->stats().postings, 3u * kTrackKeys);

    EXPECT_TRUE(store->remove(added[2].id));
    // Removing a track twice is no error: the second call reports that there was nothing to
    // remove.
    EXPECT_FALSE(store->remove(added[2].id));
    EXPECT_FALSE(store->find(added[2].id));
    EXPECT_EQ(store->stats().tracks, 2u);
}

// A listing page by page gives what one listing gives, metadata included,
// in pages of at most the size asked.
TEST_P(StoreContract, AListingByPagesGivesTheWholeListing) {
    auto store = open();
    std::vector<bm::NewTrack> batch;
    for (int n = 1; n <= 7; ++n)
        batch.push_back(track("t" + std::to_string(n) + ".wav", n));
    const auto added = store->add_batch(batch);
    // Taking out the fourth track leaves a gap in the ids, which the paging has to step over.
    ASSERT_TRUE(store->remove(added[3].id));
    const std::vector<bm::TrackRecord> whole = store->list();
    ASSERT_EQ(whole.size(), 6u);
    // With six tracks, a page size of 5 gives pages of 5, 1 and 0; 6 gives one full page and then
    // an empty one; 100 takes them all at once.
    for (const uint32_t size : {1u, 2u, 5u, 6u, 100u}) {
        SCOPED_TRACE(size);
        std::vector<bm::TrackRecord> paged;
        // The listing starts after id 0, so it relies on every track's id being greater than 0.
        bm::TrackId after = 0;
        for (;;) {
            const std::vector<bm::TrackRecord> page = store->list_after(after, size);
            ASSERT_LE(page.size(), size);
            if (page.empty())
                break;
            paged.insert(paged.end(), page.begin(), page.end());
            // The last id seen is the place to go on from. This needs the pages to be in rising id
            // order, or tracks would be left out or repeated.
            after = page.back().id;
        }
        ASSERT_EQ(paged.size(), whole.size());
        for (size_t i = 0; i < whole.size(); ++i) {
            EXPECT_EQ(paged[i].id, whole[i].id);
            EXPECT_EQ(paged[i].path, whole[i].path);
            EXPECT_EQ(paged[i].metadata, whole[i].metadata);
        }
    }
    EXPECT_TRUE(store->list_after(whole.back().id, 10).empty());
    // The track right after added[2] was removed, so the next one listed is added[4].
    EXPECT_EQ(store->list_after(added[2].id, 1).front().id, added[4].id);
}

// Several tracks go at once or not at all; only those that were there are
// named, and their postings go with them.
TEST_P(StoreContract, ABatchOfRemovalsIsOneUnit) {
    auto store = open();
    const auto added = store->add_batch({track("a.wav", 1), track("b.wav", 2), track("c.wav", 3)});
    // The ids come back in the order asked, less the unknown one: third, unknown, first gives
    // third, first.
    const std::vector<bm::TrackId> removed =
        store->remove_batch({added[2].id, 987654321, added[0].id});
    EXPECT_EQ(removed, (std::vector<bm::TrackId>{added[2].id, added[0].id}));
    EXPECT_FALSE(store->find(added[0].id));
    EXPECT_FALSE(store->find(added[2].id));
    ASSERT_TRUE(store->find(added[1].id));
    EXPECT_EQ(store->stats().tracks, 1u);
    EXPECT_EQ(store->stats().postings, kTrackKeys);
    // The keys of a.wav may also occur in b.wav, the one track left, so any posting still found
    // must be b.wav's.
    for (const auto& p : store->lookup(track("a.wav", 1).keys, 100))
        EXPECT_EQ(p.track, added[1].id);
    EXPECT_TRUE(store->remove_batch({}).empty());
    // A batch in which no track is found is not an error; it removes nothing and names nothing.
    EXPECT_TRUE(store->remove_batch({added[0].id}).empty());
}

// Pruning removes the tracks whose files are gone, and only those: a file
// that is there but cannot be read stays.
TEST_P(StoreContract, PruneRemovesTheTracksWhoseFilesAreGone) {
    auto store = open();
    // The name of a parameterised test ends in a slash and the store's name, so this path has one
    // folder more than it seems; create_directories makes them all.
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() /
        ("brivelstone-prune-" + std::to_string(::getpid()) + "-" +
         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(folder / "sub");
    const std::string kept = (folder / "kept.wav").string();
    const std::string locked = (folder / "sub" / "locked.wav").string();
    const std::string gone = (folder / "gone.wav").string();
    // kept.wav is a file, so nothing can lie beneath it. The system reports this with another
    // error than a plain missing file, and the track must count as gone all the same.
    const std::string gone_folder = (folder / "kept.wav" / "inside.wav").string();  // ENOTDIR
    for (const std::string& path : {kept, locked, gone})
        std::ofstream(path) << "audio";
    // Without permissions on the folder, looking up locked.wav is refused, which says nothing
    // about whether the file exists.
    std::filesystem::permissions(folder / "sub", std::filesystem::perms::none);
    // A name that is no absolute path is a recording's, with no file behind it.
    const auto added = store->add_batch({track(kept, 1), track(locked, 2), track(gone, 3),
                                         track(gone_folder, 4), track("named take", 5)});
    // The file goes after its track was stored, as when a user deletes it between two runs.
    std::filesystem::remove(gone);
    bm::Index index(*store);
    auto ids_of = [](const std::vector<bm::TrackRecord>& tracks) {
        std::vector<bm::TrackId> ids;
        for (const bm::TrackRecord& track : tracks)
            ids.push_back(track.id);
        return ids;
    };
    // Expected are the deleted file and the path beneath a file. The locked file and the named
    // recording must not appear.
    const std::vector<bm::TrackId> expected{added[2].id, added[3].id};
    EXPECT_EQ(ids_of(index.missing_tracks()), expected);
    EXPECT_EQ(store->stats().tracks, 5u);  // a dry run changes nothing
    const std::vector<bm::TrackRecord> pruned = index.prune();
    EXPECT_EQ(ids_of(pruned), expected);
    ASSERT_EQ(pruned.size(), 2u);
    EXPECT_EQ(pruned[0].path, gone);
    EXPECT_EQ(store->stats().tracks, 3u);
    EXPECT_TRUE(store->find(added[0].id));
    EXPECT_TRUE(store->find(added[4].id));
    // Unless the run is privileged enough to read through the folder anyway,
    // the locked file was unreadable; kept either way.
    EXPECT_TRUE(store->find(added[1].id));
    EXPECT_TRUE(index.prune().empty());
    // The permissions have to come back first, or remove_all could not look into the folder to
    // empty it.
    std::filesystem::permissions(folder / "sub", std::filesystem::perms::owner_all);
    std::filesystem::remove_all(folder);
}

// The add policy, every host's: a file is stored under its resolved path;
// its content hash settles an unchanged file and a moved one (whose track
// keeps its id and metadata) before anything is decoded.
TEST_P(StoreContract, TheIndexSettlesUnchangedAndMovedFilesByTheirContent) {
    auto store = open();
    bm::Index index(*store);
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() /
        ("brivelstone-admit-" + std::to_string(::getpid()) + "-" + GetParam());
    // Clears what an earlier process with the same id may have left, since a stray file would
    // change which tracks count as moved.
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder / "sub");
    const std::string first = (folder / "first.wav").string();
    const std::string copy = (folder / "copy.wav").string();
    const std::string moved = (folder / "sub" / "moved.wav").string();
    std::ofstream(first) << "audio";
    std::filesystem::create_symlink(first, folder / "link.wav");
    // Stores what admit_file left open: the admission must hold no outcome yet, and the track goes
    // in under the resolved path it gives, not under the name the caller used.
    auto add = [&](const bm::Admission& admission, uint32_t seed, const std::string& hash) {
        EXPECT_FALSE(admission.outcome);
        return index.add({track(admission.path, seed, hash)})[0];
    };

    // Admitting a new file stores nothing by itself; it gives the path to store under, and the add
    // below does the rest.
    const bm::Admission fresh = index.admit_file(first, "hash-1");
    EXPECT_EQ(fresh.path, bm::index_path_of(first));
    const bm::AddOutcome added = add(fresh, 1, "hash-1");
    ASSERT_EQ(added.result, bm::AddResult::Added);
    struct Case {
        const char* what;
        std::string file;
        std::string hash;
        std::optional<bm::AddResult> outcome;  // nothing: to be analysed under the stored path
    };
    const Case cases[] = {
        {"the same file", first, "hash-1", bm::AddResult::Unchanged},
        {"through a link", (folder / "link.wav").string(), "hash-1", bm::AddResult::Unchanged},
        {"through a folder and back", (folder / "sub" / ".." / "first.wav").string(), "hash-1",
         bm::AddResult::Unchanged},
        {"with other content", first, "hash-2", std::nullopt},
    };
    // None of these admissions stores anything, so the track keeps hash-1 throughout and the order
    // of the cases does not matter.
    for (const Case& c : cases) {
        const bm::Admission admission = index.admit_file(c.file, c.hash);
        EXPECT_EQ(admission.path, bm::index_path_of(first)) << c.what;
        EXPECT_EQ(admission.outcome.has_value(), c.outcome.has_value()) << c.what;
        // Both must hold a value before they are compared; a mismatch was already reported by the
        // check above.
        if (admission.outcome && c.outcome) {
            EXPECT_EQ(admission.outcome->result, *c.outcome) << c.what;
            EXPECT_EQ(admission.outcome->id, added.id) << c.what;
        }
    }

    // A copy beside a file that is still there is a track of its own.
    std::filesystem::copy_file(first, copy);
    // The hash matches the first track, but that track's file still exists, so this is a second
    // track and not a move.
    const bm::AddOutcome copied = add(index.admit_file(copy, "hash-1"), 1, "hash-1");
    EXPECT_EQ(copied.result, bm::AddResult::Added);
    EXPECT_NE(copied.id, added.id);

    // Moved: the first track (by id) whose file is gone takes the new path.
    std::filesystem::rename(first, moved);
    // Now both tracks with hash-1 have lost their files, so the admission has to choose between
    // them. The first has the lower id and takes the new path; the copy's track keeps its old one.
    std::filesystem::remove(copy);
    const bm::Admission move = index.admit_file(moved, "hash-1");
    ASSERT_TRUE(move.outcome);
    EXPECT_EQ(move.outcome->result, bm::AddResult::Moved);
    EXPECT_EQ(move.outcome->id, added.id);
    EXPECT_EQ(move.path, bm::index_path_of(moved));
    const std::optional<bm::TrackRecord> stored = store->find(added.id);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->path, bm::index_path_of(moved));
    EXPECT_EQ(stored->metadata, track(first, 1).record.metadata);
    // The track left its old path, so nothing may be found there any more.
    EXPECT_FALSE(store->find_path(bm::index_path_of(first)));
    EXPECT_EQ(index.admit_file(moved, "hash-1").outcome->result, bm::AddResult::Unchanged);
    // Other content new at a path moves nothing; the copy's track stays.
    EXPECT_FALSE(index.admit_file(first + ".new", "hash-9").outcome);
    EXPECT_EQ(store->find(copied.id)->path, bm::index_path_of(copy));
    EXPECT_EQ(store->stats().tracks, 2u);

    // A move happens only from where the track still is, to a free name.
    EXPECT_FALSE(store->move(copied.id, "/elsewhere.wav", "/new.wav"));
    EXPECT_FALSE(store->move(copied.id, bm::index_path_of(copy), bm::index_path_of(moved)));
    EXPECT_EQ(store->find(copied.id)->path, bm::index_path_of(copy));
    // The moved track and the copy's track share this hash, and a search by content gives both.
    EXPECT_EQ(store->find_content("hash-1").size(), 2u);
    EXPECT_TRUE(store->find_content("hash-0").empty());

    // A name given as it is: settled by content, never moved.
    store->add_batch({track("named take", 5)});
    EXPECT_EQ(index.admit_named("named take", "hash-5").outcome->result, bm::AddResult::Unchanged);
    EXPECT_FALSE(index.admit_named("named take", "hash-6").outcome);
    // The content matches the track called "named take", but a recording under a given name is not
    // renamed: the new name stays as it is and is still to be analysed.
    EXPECT_EQ(index.admit_named("other take", "hash-5").path, "other take");
    EXPECT_FALSE(index.admit_named("other take", "hash-5").outcome);
    std::filesystem::remove_all(folder);
}

// A rebuild writes a track again under its path with the same content hash:
// its id and metadata stay, its features and postings are the new ones.
TEST_P(StoreContract, ARewriteReplacesTheFeaturesOfAnUnchangedFile) {
    auto store = open();
    const auto added = store->add_batch({track("a.wav", 1), track("b.wav", 2)});
    // With the same hash this would count as unchanged and the new features would be dropped; the
    // rewrite flag set below is what gets them stored.
    bm::NewTrack again = track("b.wav", 7, "hash-2");  // other features, same hash
    // Seed 7 would bring the title "Track 7", so the stored metadata is copied over to stay as it
    // was.
    again.record.metadata = store->find(added[1].id)->metadata;
    again.rewrite = true;
    // a.wav comes without the flag and is reported as unchanged, so the flag works for one track
    // and not for the whole batch.
    const auto rewritten = store->add_batch({again, track("a.wav", 1)});
    EXPECT_EQ(rewritten[0].result, bm::AddResult::Replaced);
    EXPECT_EQ(rewritten[0].id, added[1].id);
    EXPECT_EQ(rewritten[1].result, bm::AddResult::Unchanged);
    const auto record = store->find(added[1].id);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->path, "b.wav");
    EXPECT_EQ(record->content_hash, "hash-2");
    EXPECT_EQ(record->metadata, track("b.wav", 2).record.metadata);
    EXPECT_EQ(store->features(added[1].id)->values, again.features.values);
    for (const auto& p : store->lookup(track("b.wav", 2).keys, 100))
        EXPECT_NE(p.track, added[1].id);
    EXPECT_EQ(store->stats().tracks, 2u);
    EXPECT_EQ(store->stats().postings, 2u * kTrackKeys);
}

// A batch is stored whole or not at all. The good track b.wav stands before the odd one, so it
// would be found afterwards if the store had kept what came first.
TEST_P(StoreContract, ABatchWithAMismatchStoresNothing) {
    auto store = open();
    store->add_batch({track("a.wav", 1)});
    bm::NewTrack odd = track("odd.wav", 2);
    // The other tracks in the store have a different band count, and one index cannot hold both.
    odd.features.band_count = 10;
    try {
        store->add_batch({track("b.wav", 3), odd});
        FAIL() << "a batch with other band counts was stored";
    } catch (const bm::MatchError& error) {
        EXPECT_EQ(error.kind(), bm::MatchError::Kind::Mismatch);
    }
    EXPECT_FALSE(store->find_path("b.wav"));
    EXPECT_EQ(store->stats().tracks, 1u);
}

// PostgreSQL's text ends at a NUL: "x\0evil" would be stored as, and
// replace, the track "x". Both stores refuse it, in any field, whole batch.
TEST_P(StoreContract, ATextWithANulIsRefusedAndReplacesNothing) {
    auto store = open();
    const auto kept = store->add_batch({track("x", 1)});
    // The length is given because a string built from the literal alone would end at the NUL; the
    // six bytes are x, NUL and evil.
    const std::string evil("x\0evil", 6);
    bm::NewTrack by_path = track(evil, 2);
    bm::NewTrack by_hash = track("y", 3, std::string("hash\0", 5));
    // This one and by_value use the path of the stored track, so if they were let through they
    // would replace its content.
    bm::NewTrack by_key = track("x", 4);
    by_key.record.metadata.emplace_back(std::string("k\0", 2), "v");
    bm::NewTrack by_value = track("x", 5);
    by_value.record.metadata.emplace_back("k", evil);
    for (const bm::NewTrack& bad : {by_path, by_hash, by_key, by_value}) {
        try {
            // The good track z goes first in each batch, and the single track listed at the end
            // shows that it was not kept.
            store->add_batch({track("z", 6), bad});
            ADD_FAILURE() << "stored a text with a NUL";
        } catch (const bm::MatchError& error) {
            EXPECT_EQ(error.kind(), bm::MatchError::Kind::InvalidText) << error.what();
            EXPECT_NE(std::string(error.what()).find("NUL byte"), std::string::npos);
        }
    }
    EXPECT_FALSE(store->find_path(evil));
    const auto x = store->find_path("x");
    ASSERT_TRUE(x);
    // The same id and the first hash show that none of the four batches touched the stored track.
    EXPECT_EQ(x->id, kept[0].id);
    EXPECT_EQ(x->content_hash, "hash-1");
    EXPECT_EQ(store->list().size(), 1u);
}

TEST_P(StoreContract, ConcurrentWritersLeaveEachPathOnce) {
    open();  // the schema, before two writers race for it
    // Each thread opens a store of its own, so the two writers meet in the database and not in a
    // shared object.
    auto writer = [&](uint32_t first) {
        auto store = open(bm::OpenMode::ReadWrite);
        // Four batches of three tracks: a start of 0 writes t0 to t11, a start of 6 writes t6 to
        // t17.
        for (uint32_t i = first; i < first + 12; i += 3) {
            store->add_batch({track("t" + std::to_string(i) + ".wav", i),
                              track("t" + std::to_string(i + 1) + ".wav", i + 1),
                              track("t" + std::to_string(i + 2) + ".wav", i + 2)});
        }
    };
    std::thread one(writer, 0), two(writer, 6);  // t6..t11 added by both
    one.join();
    two.join();
    auto store = open();
    const auto tracks = store->list();
    // The 24 tracks written have 6 paths in common, which leaves 18. A path stored twice would
    // show here, and postings stored twice in the count below.
    ASSERT_EQ(tracks.size(), 18u);
    EXPECT_EQ(store->stats().postings, 18u * kTrackKeys);
}

TEST_P(StoreContract, AWriterKilledMidBatchLeavesOnlyWholeTracks) {
    // Creates the schema and closes the store again at the end of the statement, so no open store
    // is carried over the fork into the child.
    open();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    // The child writes batches of 20 until it is killed. Each batch has new names and seeds, for
    // example k20 to k39 in the second, so the number of tracks grows by 20 with each one stored.
    if (child == 0) {
        try {
            auto store = open(bm::OpenMode::ReadWrite);
            for (uint32_t batch = 0;; ++batch) {
                std::vector<bm::NewTrack> tracks;
                for (uint32_t i = 0; i < 20; ++i)
                    tracks.push_back(track("k" + std::to_string(batch * 20 + i), batch * 20 + i));
                store->add_batch(tracks);
            }
        } catch (...) {
        }
        // Reached if opening or storing fails. _exit ends the child at once, so it does not go on
        // to run the parent's tests or its exit handlers.
        _exit(1);
    }
    // Opened after the fork, so the parent watches through a store that the child does not share.
    auto store = open(bm::OpenMode::ReadOnly);
    // Waits until two batches are in, for at most 600 times 50 ms, or 30 seconds. If the child
    // fails early, the loop runs out and the check for 40 tracks fails.
    for (int wait = 0; wait < 600 && store->stats().tracks < 40; ++wait)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::this_thread::sleep_for(std::chrono::milliseconds(30));  // into a later batch
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);

    auto after = open(bm::OpenMode::ReadWrite);
    const auto stats = after->stats();
    EXPECT_GE(stats.tracks, 40u);
    // With batches of 20, a remainder means that part of one was stored. The postings and metadata
    // checks below then look for tracks that are themselves incomplete.
    EXPECT_EQ(stats.tracks % 20, 0u) << "a batch was stored in part";
    EXPECT_EQ(stats.postings, stats.tracks * kTrackKeys);
    for (const auto& record : after->list())
        EXPECT_EQ(record.metadata.size(), 2u);
}

TEST_P(StoreContract, IdentifyFindsTheExcerptAndNothingForAStranger) {
    auto store = open();
    std::vector<bm::NewTrack> tracks;
    for (uint32_t i = 0; i < 30; ++i)
        tracks.push_back(track("r" + std::to_string(i), 100 + i));
    const auto added = store->add_batch(tracks);
    bm::Index index(*store);
    // The tracks have seeds 100 to 129, so seed 117 is the one at index 17.
    const auto found = index.identify({excerpt(117)}, 3);
    ASSERT_FALSE(found.empty());
    EXPECT_EQ(found[0].track.id, added[17].id);
    // The excerpt begins at frame 20 of its track, so the offset is 20 hops.
    EXPECT_NEAR(found[0].offset_seconds, 20 * bm::kHopSeconds, 1e-6);
    // No stored track was made from seed 999, so the answer must be empty and not merely a poor
    // match.
    EXPECT_TRUE(index.identify({excerpt(999)}, 3).empty());
}

// Runs the tests above once for each name. The name also ends the test's own name, so a failure
// shows which store it came from.
INSTANTIATE_TEST_SUITE_P(Stores, StoreContract, ::testing::Values("sqlite", "postgres"),
                         [](const auto& param_info) { return param_info.param; });

// The two stores hold the same tracks and answer every query alike.
TEST(StoresAgree, SqliteAndPostgresGiveTheSameIdentifyAnswers) {
    const auto folder = std::filesystem::temp_directory_path() /
                        ("brivelstone-agree-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const std::string url = postgres_url();
    ASSERT_FALSE(url.empty());
    wipe_postgres(url);
    auto sqlite = bm::open_store((folder / "index.db").string(), bm::OpenMode::CreateIfMissing);
    auto postgres = bm::open_store(url, bm::OpenMode::CreateIfMissing);
    std::vector<bm::NewTrack> tracks;
    for (uint32_t i = 0; i < 40; ++i)
        tracks.push_back(track("s" + std::to_string(i), 500 + i));
    // Both stores get the same tracks in the same order, so any difference in the answers comes
    // from the stores themselves.
    sqlite->add_batch(tracks);
    postgres->add_batch(tracks);
    bm::Index on_sqlite(*sqlite), on_postgres(*postgres);
    // Seeds 500 to 539 are stored, so the first three queries have a source track and 777 has
    // none; the stores must also agree on that one.
    for (uint32_t seed : {503u, 517u, 539u, 777u}) {
        const auto a = on_sqlite.identify({excerpt(seed)}, 5);
        const auto b = on_postgres.identify({excerpt(seed)}, 5);
        ASSERT_EQ(a.size(), b.size()) << seed;
        for (size_t i = 0; i < a.size(); ++i) {
            // Paths are compared and not ids, since each store gives out its own.
            EXPECT_EQ(a[i].track.path, b[i].track.path);
            // The figures must be exactly equal, without a tolerance: both indexes are to compute
            // them from identical features.
            EXPECT_EQ(a[i].offset_seconds, b[i].offset_seconds);
            EXPECT_EQ(a[i].distance, b[i].distance);
            EXPECT_EQ(a[i].confidence, b[i].confidence);
        }
    }
    std::filesystem::remove_all(folder);
}

// Each failure to reach or read a server is one clear line, and no line
// shows a password.
TEST(PostgresStore, ConnectionAndSchemaFailuresAreOneClearLine) {
    const std::string url = postgres_url();
    ASSERT_FALSE(url.empty());
    // Keeps what follows the user part, so that the cases can put other users' details or
    // passwords in front of the same server.
    const std::string server = url.substr(url.find('@') + 1);  // 127.0.0.1:PORT/brivelstone
    // Each case holds a location that cannot be opened, a piece of text its message must contain,
    // and the kind of error.
    struct Case {
        std::string location, says;
        bm::MatchError::Kind kind;
    } cases[] = {
        {"postgresql://brivelstone@127.0.0.1:notaport/x", "cannot connect",
         bm::MatchError::Kind::StoreIo},
        {"postgresql://brivelstone@127.0.0.1:1/brivelstone", "cannot connect",
         bm::MatchError::Kind::StoreIo},
        {"postgresql://brivelstone:Wr0ngSecret@" + server, "password authentication failed",
         bm::MatchError::Kind::StoreIo},
        {"postgresql://brivelstone@" + server.substr(0, server.find('/')) + "/nosuchdb",
         "does not exist", bm::MatchError::Kind::StoreIo},
        // The password spelled as libpq also reads it; and one libpq cannot
        // decode, which its message quotes.
        {"POSTGRESQL://brivelstone:Wr0ngSecret@" + server, "password authentication failed",
         bm::MatchError::Kind::StoreIo},
        {"postgresql://brivelstone@" + server + "?pass%77ord=Wr0ngSecret",
         "password authentication failed", bm::MatchError::Kind::StoreIo},
        {"postgresql://brivelstone:Wr0ng%zzSecret@" + server, "cannot connect",
         bm::MatchError::Kind::StoreIo},
    };
    for (const Case& c : cases) {
        try {
            bm::open_store(c.location, bm::OpenMode::CreateIfMissing);
            ADD_FAILURE() << c.location << " opened";
        } catch (const bm::MatchError& error) {
            const std::string text = error.what();
            EXPECT_EQ(error.kind(), c.kind) << text;
            EXPECT_NE(text.find(c.says), std::string::npos) << text;
            // A message from the client library may run over several lines, so the text is checked
            // for having been made into one.
            EXPECT_EQ(text.find('\n'), std::string::npos) << text;
            // The made-up passwords all begin with these five characters, so finding them would
            // mean that at least the start of one was shown.
            EXPECT_EQ(text.find("Wr0ng"), std::string::npos) << text;
        }
    }
    // The scheme in capitals names the same server (its password from PGPASSFILE).
    EXPECT_NO_THROW(
        bm::open_store("POSTGRESQL" + url.substr(url.find(':')), bm::OpenMode::CreateIfMissing));

    // Starts from a fresh schema, so that the version row exists for the update to change.
    wipe_postgres(url);
    bm::open_store(url, bm::OpenMode::CreateIfMissing);
    // Raises the stored version above the one this code writes, as a later release might.
    run_sql(url, "UPDATE brivelstone_schema SET value = '7' WHERE name = 'version'");
    try {
        bm::open_store(url, bm::OpenMode::ReadOnly);
        ADD_FAILURE() << "a newer schema opened";
    } catch (const bm::MatchError& error) {
        EXPECT_EQ(error.kind(), bm::MatchError::Kind::StoreNewer) << error.what();
        EXPECT_NE(std::string(error.what()).find("newer version (schema 7"), std::string::npos);
    }
    wipe_postgres(url);
    try {
        // A read-only open creates no tables, so a database without a schema is reported as an
        // error and not filled in.
        bm::open_store(url, bm::OpenMode::ReadOnly);
        ADD_FAILURE() << "an empty database opened read-only";
    } catch (const bm::MatchError& error) {
        EXPECT_EQ(error.kind(), bm::MatchError::Kind::StoreCorrupt) << error.what();
    }
}

// A key=value connection string names the server, as libpq reads it; one
// that starts like that with a word libpq does not know is refused, and
// neither is ever created as a file (whose name would hold the password).
TEST(PostgresStore, KeyValueConnectionStringsNameTheServerNeverAFile) {
    const std::string url = postgres_url();
    ASSERT_FALSE(url.empty());
    // postgresql://USER@HOST:PORT/DB
    const size_t at = url.find('@'), colon = url.find(':', at), slash = url.find('/', at);
    const std::string words = "host=" + url.substr(at + 1, colon - at - 1) +
                              " port=" + url.substr(colon + 1, slash - colon - 1) +
                              " dbname=" + url.substr(slash + 1) +
                              " user=" + url.substr(url.find("//") + 2, at - url.find("//") - 2);
    wipe_postgres(url);
    bm::open_store(url, bm::OpenMode::CreateIfMissing)->add_batch({track("a.wav", 1)});
    EXPECT_TRUE(bm::is_postgres_location(words));
    // Leading spaces and spaces around the equals sign still make a connection string, while the
    // plain file name below has no keyword at all.
    EXPECT_TRUE(bm::is_postgres_location("  service = music"));
    EXPECT_FALSE(bm::is_postgres_location("music.db"));
    // The track was stored through the URL, so finding it through the keywords shows that both
    // name the same database.
    EXPECT_EQ(bm::open_store(words, bm::OpenMode::ReadOnly)->list().size(), 1u);
    struct Case {
        std::string location, says;
    } cases[] = {
        {words + " password=Wr0ngSecret", "password authentication failed"},
        {words + " password='Wr0ng Secret'", "password authentication failed"},
        {"pasword=Wr0ngSecret " + words, "\"pasword\" is none of its keywords"},
    };
    for (const Case& c : cases) {
        try {
            bm::open_store(c.location, bm::OpenMode::CreateIfMissing);
            ADD_FAILURE() << c.says << ": opened";
        } catch (const bm::MatchError& error) {
            const std::string text = error.what();
            EXPECT_NE(text.find(c.says), std::string::npos) << text;
            EXPECT_EQ(text.find("Wr0ng"), std::string::npos) << text;
        }
        // A location taken for a file name would have left a file of that name behind, password
        // included.
        EXPECT_FALSE(std::filesystem::exists(c.location)) << c.says;
    }
}

TEST(PostgresStore, TextsTheServerCannotHoldAreRefusedBeforeAnythingIsWritten) {
    const std::string url = postgres_url();
    ASSERT_FALSE(url.empty());
    wipe_postgres(url);
    auto store = bm::open_store(url, bm::OpenMode::CreateIfMissing);
    // This track must survive all the refused batches unchanged; the last checks look for it.
    store->add_batch({track("x", 1)});
    // A NUL is refused as every store refuses it; text that is not UTF-8
    // as this store's own limit, of the same kind.
    struct Case {
        std::string path;
        bm::Metadata metadata;
        // The part of the message that says which text was refused and for what reason.
        const char* says;
    } cases[] = {
        {"\xff.wav", {}, "the path is not UTF-8 text"},
        {std::string("x\0evil", 6), {}, "name (path) holds a NUL byte"},
        {"a.wav", {{"k", "\xc0\x80"}}, "the metadata value is not UTF-8 text"},
        {"a.wav", {{"\xed\xa0\x80", "v"}}, "the metadata key is not UTF-8 text"},
        {"a.wav", {{"k", std::string("v\0w", 3)}}, "metadata value of key 1 holds a NUL byte"},
    };
    for (const Case& c : cases) {
        bm::NewTrack odd = track(c.path, 2);
        // Replaces the metadata that track() filled in, so each case has one bad text and nothing
        // else to object to.
        odd.record.metadata = c.metadata;
        try {
            // The good track comes first, so a store that wrote tracks as it checked them would
            // leave it behind.
            store->add_batch({track("good.wav", 3), odd});
            ADD_FAILURE() << c.says << ": stored";
        } catch (const bm::MatchError& error) {
            EXPECT_EQ(error.kind(), bm::MatchError::Kind::InvalidText) << error.what();
            EXPECT_NE(std::string(error.what()).find(c.says), std::string::npos) << error.what();
            // The wording tells the two limits apart: a NUL is refused for any index, other bad
            // text for a PostgreSQL index.
            EXPECT_NE(std::string(error.what())
                          .find(std::string(c.says).find("NUL") != std::string::npos
                                    ? "an index cannot store"
                                    : "PostgreSQL index cannot store"),
                      std::string::npos);
        }
    }
    EXPECT_FALSE(store->find_path("good.wav"));
    const std::vector<bm::TrackRecord> kept = store->list();
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].content_hash, "hash-1");
}

TEST(PostgresStore, AHandEditedRowIsSkippedAndCountedNeverSizedFrom) {
    const std::string url = postgres_url();
    ASSERT_FALSE(url.empty());
    // Three ways for a row to contradict itself: counts of zero and below, a band count that no
    // longer fits the stored bytes, and features cut to their first 100 bytes.
    const char* edits[] = {
        "UPDATE brivelstone_tracks SET band_count = 0, frame_count = -1 WHERE path = 'b.wav'",
        "UPDATE brivelstone_tracks SET band_count = 33 WHERE path = 'b.wav'",
        ("UPDATE brivelstone_tracks SET features = substring(features from 1 for 100)"
         " WHERE path = 'b.wav'"),
    };
    for (const char* edit : edits) {
        SCOPED_TRACE(edit);
        // Each edit starts from a fresh index, so the counts of unusable tracks do not add up over
        // the cases.
        wipe_postgres(url);
        auto store = bm::open_store(url, bm::OpenMode::CreateIfMissing);
        const auto added = store->add_batch({track("a.wav", 1), track("b.wav", 2)});
        run_sql(url, edit);
        EXPECT_EQ(store->stats().unusable_tracks, 1u);
        const auto stored = store->features(added[1].id);
        // The track exists, so there is an answer, but an empty one with no bands. Having no
        // answer at all is kept for an id that is not stored.
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->band_count, 0u);
        EXPECT_TRUE(stored->values.empty());
        bm::Index index(*store);
        // The postings of b.wav are untouched, so its excerpt still leads to the track; it must
        // then be passed over without an exception.
        EXPECT_NO_THROW(EXPECT_TRUE(index.identify({excerpt(2)}, 3).empty()));
        EXPECT_EQ(index.skipped_tracks(), 1u);
        EXPECT_NO_THROW(index.duplicates());
        // A damaged row can still be removed, and its postings go with it: what remains is a.wav's
        // share.
        EXPECT_TRUE(store->remove(added[1].id));
        EXPECT_EQ(store->stats().postings, kTrackKeys);
        EXPECT_EQ(store->stats().unusable_tracks, 0u);
    }
}

}  // namespace
