/*
 * Checks how libraries, photos, flags and fingerprints are written to and read from two text
 * forms, a compact storage notation and JSON, and how a cache keeps the storage text current while
 * a library changes. Small builders produce valid texts and libraries, which the tests then bend
 * one detail at a time. Reading is checked to take values as they stand, with repair left to
 * normalize_library, and writing to give the same bytes after a round trip. The uncached writer
 * serves as the reference for the cache: its text must equal a fresh store() of the same library
 * after each change.
 */
#include "library/library_serial.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "allocations.h"
#include "tests/support/results.h"

namespace quorl {
namespace {

using ::testing::ElementsAre;

std::string notation(const Adjustments& a) {
  return adjustments_notation_text(a);
}
std::string json(const Adjustments& a) {
  return adjustments_json_text(a);
}

// The text comes from the writer itself, so the expected texts below do not spell out how default
// settings are written.
const std::string DEFAULT_EDITS = notation(Adjustments{});

// One stored photo with the given extra pairs placed before `)`.
std::string stored_photo(std::string extra = {}) {
  // History and revision are left out, which the reader accepts. Pairs in `extra` must bring their
  // own leading comma, as in ",rating:2".
  return "(id:4,path:\"/s/a.jpg\",edits:" + DEFAULT_EDITS + ",flag:Pick,rating:2" + extra + ")";
}

// With both arguments empty this gives "(photos:[])", the shortest text the reader takes as a
// library.
std::string stored_library(std::string photos, std::string extra = {}) {
  return "(photos:[" + photos + "]" + extra + ")";
}

std::string stored_step(std::string label = "Original", std::string extra = {}) {
  return "(label:\"" + label + "\",time_ms:7,edits:" + DEFAULT_EDITS + extra + ")";
}

// A library that normalizing would change: its ids are 1 and 9, and the second photo has no
// history. Writer and reader must carry such values through unrepaired, so the round trips below
// compare exactly what stands here.
Library sample_library() {
  Library library;
  Photo p;
  p.id = 1;
  p.path = "D:\\Scans\\a.dng";
  p.edits.exposure = 0.5f;
  p.edits.curves[1] = quorl::test::value_of(
      curve_from_points(std::vector<CurvePoint>{{0, 0.1f}, {0.5f, 0.6f}, {1, 1}}));
  p.flag = Flag::Pick;
  p.rating = 3;
  p.revision = 1;
  p.history.steps = {Step{"Original", 1'700'000'000'000, Adjustments{}},
                     Step{"Say \"cheese\"\t\u00E9", 1'700'000'000'123, p.edits}};
  // The cursor stands on the second step, whose settings are those of the photo, so the first
  // photo has no edit waiting to be recorded.
  p.history.cursor = 1;
  library.photos.push_back(p);
  Photo q;
  q.id = 9;
  q.path = "/home/u/b.jpg";
  q.flag = Flag::Reject;
  library.photos.push_back(q);
  library.active = 1;
  // Lower than the id 9 above. The storage text keeps it as it stands, and only normalizing would
  // bring ids and next_id into line.
  library.next_id = 2;
  library.selection = {1, 9};  // never stored
  library.anchor = 9;
  return library;
}

// A failed write is reported here but does not stop the caller, which goes on with whatever `out`
// holds.
std::string store(const Library& library) {
  std::string out;
  EXPECT_TRUE(write_library_store(library, out));
  return out;
}

// ---- Storage notation ------------------------------------------------------------

TEST(LibraryStore, WritesTheDocumentedCompactForm) {
  Library library = sample_library();
  library.photos.resize(1);
  Photo& p = library.photos[0];
  p.history.steps[1].label = "Say \"cheese\"\t";
  // The literals are escaped twice, once for C++ and once for the notation: the path
  // D:\Scans\a.dng is stored with each backslash doubled, which takes four backslashes in the
  // source.
  const std::string expected =
      "(photos:[(id:1,path:\"D:\\\\Scans\\\\a.dng\",edits:" + notation(p.edits) +
      ",flag:Pick,rating:3,history:(steps:[(label:\"Original\",time_ms:1700000000000,edits:" +
      DEFAULT_EDITS +
      "),(label:\"Say \\\"cheese\\\"\\t\",time_ms:1700000000123,edits:" + notation(p.edits) +
      ")],cursor:1),revision:1)],active:Some(1),next_id:2)";
  EXPECT_EQ(store(library), expected);

  // Both values are set by hand, so the expected text does not rest on the defaults of Library. An
  // absent active photo is still written, as None.
  Library empty;
  empty.active.reset();
  empty.next_id = 1;
  EXPECT_EQ(store(empty), "(photos:[],active:None,next_id:1)");
}

// Compares selected fields first, so that a failure names what was lost, and then the whole text,
// which covers the remaining stored fields.
TEST(LibraryStore, ReadsBackEqualAndWritesTheSameBytes) {
  const Library library = sample_library();
  const std::string text = store(library);
  const auto read = read_library_store_text(text);
  ASSERT_TRUE(read) << read.error().render();
  EXPECT_EQ(read->photos[0].path, "D:\\Scans\\a.dng");
  EXPECT_EQ(read->photos[0].history.steps[1].label, "Say \"cheese\"\t\u00E9");
  EXPECT_TRUE(adjustments_equal(read->photos[0].edits, library.photos[0].edits));
  // The source had photos 1 and 9 selected and 9 as its anchor. The text carries neither, so both
  // come back empty.
  EXPECT_TRUE(read->selection.empty());
  EXPECT_FALSE(read->anchor);
  EXPECT_EQ(store(*read), text);
}

// The writer adds to what the string already holds, and on failure leaves it as it was. A caller
// can therefore write into a buffer in use without saving its content first.
TEST(LibraryStore, AppendsAndLeavesTheOutputOnFailure) {
  std::string out = "kept";
  Library library = sample_library();
  ASSERT_TRUE(write_library_store(library, out));
  EXPECT_TRUE(out.starts_with("kept(photos:["));

  // The bytes FF and FE never occur in UTF-8. The first photo is still writable and the failure
  // comes with the second, so this also checks that no part of a half-written list reaches the
  // output.
  library.photos[1].path = "/home/u/\xFF\xFE.jpg";
  std::string untouched = "previous";
  const auto written = write_library_store(library, untouched);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), "path contains invalid UTF-8 characters");
  EXPECT_EQ(untouched, "previous");
}

TEST(LibraryStore, LargeLibrariesWriteTheSameTextAsPhotoByPhoto) {
  // Large photo lists are written on several threads; the text must be the
  // photos one after another in library order, exactly as one writer gives.
  Library library;
  // Exposure and rating repeat with periods 7 and 6, so neighbouring photos differ in more than id
  // and path. 3001 is prime, so the list cannot be cut into equal runs of several photos, and a
  // lost or doubled photo at the end of a run would show.
  for (std::uint64_t i = 1; i <= 3001; ++i) {
    Photo p;
    p.id = i;
    p.path = "/roll/" + std::to_string(i) + ".jpg";
    p.edits.exposure = static_cast<float>(i % 7) * 0.25f;
    p.rating = static_cast<std::uint8_t>(i % 6);
    p.history.steps = {Step{"Original", i, Adjustments{}}};
    library.photos.push_back(p);
  }
  library.active = 17;
  library.next_id = 3002;
  std::string expected = "(photos:[";
  // Each photo is written on its own and joined with commas here, which gives a reference that
  // does not pass through the list writer under test.
  for (std::size_t i = 0; i < library.photos.size(); ++i) {
    if (i) expected += ",";
    expected += quorl::test::value_of(serial::write_notation_text(library.photos[i]));
  }
  expected += "],active:Some(17),next_id:3002)";
  EXPECT_EQ(store(library), expected);

  // A photo that cannot be written in any run fails the whole text.
  library.photos[2500].path = "/roll/\xFF.jpg";
  // The bad photo sits at index 2500 of 3001, far behind the start, so many photos ahead of it can
  // be written. The error must still reach the caller, with nothing appended.
  std::string out = "previous";
  const auto written = write_library_store(library, out);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), "path contains invalid UTF-8 characters");
  EXPECT_EQ(out, "previous");
}

// What the save hook writes into the session: the library with every pending
// edit recorded and the budget applied to a copy. A recorded step carries the
// clock's time of its recording, which is taken over from the text.
void expect_committed_text(const LibraryTextCache& cache, const Library& library,
                           const char* what) {
  // The two clock readings enclose the recording inside committed_text, so a step it records must
  // carry a time between them, both ends included.
  const std::uint64_t before = current_time_ms();
  auto committed = cache.committed_text(library);
  const std::uint64_t after = current_time_ms();
  ASSERT_TRUE(committed) << what;
  const std::string text = committed->str();
  auto read = read_library_store_text(text);
  ASSERT_TRUE(read) << what;
  // The reference is made separately: committing a copy and storing it afresh must give the
  // cache's text. This second commit runs later than the cache's own, so its new steps may carry
  // other times, which the loop below evens out.
  Library copy = library;
  commit_all_edits(copy);
  ASSERT_EQ(read->photos.size(), copy.photos.size()) << what;
  for (std::size_t i = 0; i < copy.photos.size(); ++i) {
    const std::vector<Step>& written = read->photos[i].history.steps;
    std::vector<Step>& steps = copy.photos[i].history.steps;
    // Both sizes bound the loop, so a differing number of steps cannot index past either list.
    // Such a difference is left for the text comparison at the end to report.
    for (std::size_t k = 0; k < steps.size() && k < written.size(); ++k) {
      // A step recorded earlier within the same millisecond as `before` is not skipped, but does
      // no harm: both sides hold the same time, and it lies within the bounds.
      if (steps[k].time_ms < before) continue;  // older than the recording
      EXPECT_TRUE(before <= written[k].time_ms && written[k].time_ms <= after) << what;
      steps[k].time_ms = written[k].time_ms;
    }
  }
  EXPECT_EQ(text, store(copy)) << what;
}

// 700 photos with nothing pending, as each cursor is on the step that holds the photo's own
// settings. A photo's index is one below its id: index 10 holds id 11 with exposure 11 % 5 * 0.5 =
// 0.5.
Library cache_library() {
  Library library;
  for (std::uint64_t i = 1; i <= 700; ++i) {
    Photo p;
    p.id = i;
    p.path = "/roll/" + std::to_string(i) + ".jpg";
    p.edits.exposure = static_cast<float>(i % 5) * 0.5f;
    p.history.steps = {Step{"Original", i, Adjustments{}}, Step{"Exposure", 1000 + i, p.edits}};
    p.history.cursor = 1;
    library.photos.push_back(p);
  }
  library.active = 3;
  library.next_id = 701;
  return library;
}

// An edit as the editor makes it: the settings change and the photo's
// revision rises with them; a step follows once the pointer is released.
void edit(Photo& photo, float exposure) {
  // The two lines belong together. Settings changed without a raised revision leave the photo's
  // stamp as it was, and it then takes the full check to find them. The history is not touched, so
  // the edit stays pending until a step is recorded.
  photo.edits.exposure = exposure;
  raise_revision(photo);
}

// The changes run in order on one library and one cache, so each starts from what the earlier ones
// left. The photo at index 10 goes from 0.5 to a pending 1.25, has that recorded as step 2,
// returns to step 1 with 0.5, and then records -2.0 from there. Moving an entry would alter what
// the later ones test.
TEST(LibraryTextCache, RewritesOnlyWhatChangedAndAlwaysMatchesAFreshWrite) {
  Library library = cache_library();
  struct Change {
    const char* what;
    std::function<void(Library&)> apply;
  };
  const std::vector<Change> changes = {
      {"one exposure, still pending", [](Library& l) { edit(l.photos[10], 1.25f); }},
      {"its step recorded", [](Library& l) { record_history_step(l.photos[10].history,
                                                                 l.photos[10].edits); }},
      {"back one step",
       [](Library& l) {
         // Going back changes the settings as well as the cursor, so it goes through edit() to
         // raise the revision. The exposure is read from step 1, which the cursor now names.
         Photo& p = l.photos[10];
         p.history.cursor = 1;
         edit(p, p.history.steps[1].edits.exposure);
       }},
      {"a new step over the undone one",
       [](Library& l) {
         edit(l.photos[10], -2.0f);
         record_history_step(l.photos[10].history, l.photos[10].edits);
       }},
      {"a rating and a flag",
       [](Library& l) { l.photos[5].rating = 4, l.photos[6].flag = Flag::Pick; }},
      {"a path", [](Library& l) { l.photos[8].path = "/elsewhere/8.jpg"; }},
      {"a removal", [](Library& l) { l.photos.erase(l.photos.begin() + 20); }},
      {"a reorder", [](Library& l) { std::swap(l.photos[1], l.photos[2]); }},
      {"a new photo",
       [](Library& l) {
         // The insertion at index 4 moves the photos behind it while their own content stays. The
         // cache must place the new text among the old ones and not only append it.
         Photo p;
         p.id = 701;
         p.path = "/roll/new.jpg";
         p.history.steps = {Step{"Original", 1, Adjustments{}}};
         l.photos.insert(l.photos.begin() + 4, p);
         l.next_id = 702;
       }},
      {"a repeated id", [](Library& l) { l.photos[9].id = l.photos[11].id; }},
      {"the active photo", [](Library& l) { l.active.reset(); }},
      {"the next id", [](Library& l) { l.next_id = 900; }},
      {"pending edits on two photos",
       [](Library& l) { edit(l.photos[0], 0.75f), edit(l.photos[600], -0.25f); }},
  };
  // The first refresh fills the cache from nothing. It stands before the loop, so that each later
  // refresh has earlier texts to compare with.
  LibraryTextCache cache;
  ASSERT_TRUE(cache.refresh(library));
  for (const Change& change : changes) {
    change.apply(library);
    // The result has two levels: whether the refresh succeeded, and, inside it, whether the text
    // changed. Ratings, flags, paths and ids are changed above without raising a revision, so this
    // default check has to notice those by other means.
    auto changed = cache.refresh(library);
    ASSERT_TRUE(changed) << change.what;
    EXPECT_TRUE(*changed) << change.what;
    EXPECT_EQ(cache.text().str(), store(library)) << change.what;
    // The committed text is checked while edits may still be pending. The refresh after it must
    // find no change, which also shows that making that text left the cache's own state alone.
    expect_committed_text(cache, library, change.what);

    // The same library again changes nothing and shares every piece.
    const ComposedText before = cache.text();
    changed = cache.refresh(library);
    ASSERT_TRUE(changed) << change.what;
    EXPECT_FALSE(*changed) << change.what;
    EXPECT_TRUE(cache.text().same_pieces(before)) << change.what;
  }
  // The last entry of the list edited two photos without recording a step, so those edits must
  // still count as pending.
  EXPECT_TRUE(cache.has_pending());

  // A failed refresh keeps the texts it had; the next one takes the change.
  const std::string before = store(library);
  // One refresh meets two changes, a path that cannot be written and a good edit further on. The
  // failure must not mark the edit as taken, or the refresh after the path is mended would leave
  // it out of the text.
  library.photos[30].path = "/roll/\xFF.jpg";
  edit(library.photos[40], 3.0f);
  const auto failed = cache.refresh(library);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "path contains invalid UTF-8 characters");
  // `before` was stored ahead of both changes, so the cache must show neither the bad path nor the
  // edit at index 40.
  EXPECT_EQ(cache.text().str(), before);
  library.photos[30].path = "/roll/30.jpg";
  ASSERT_TRUE(cache.refresh(library));
  EXPECT_EQ(cache.text().str(), store(library));
}

TEST(LibraryTextCache, TheFullCheckFindsWhatNoStampShows) {
  // Changes that leave every stamp as it was: settings changed without a
  // revision, and a step renamed in place.
  const std::vector<std::pair<const char*, std::function<void(Library&)>>> changes = {
      {"zero to negative zero", [](Library& l) { l.photos[0].edits.exposure = -0.0f; }},
      {"settings without a revision", [](Library& l) { l.photos[3].edits.contrast = 1.5f; }},
      {"a step label", [](Library& l) { l.photos[7].history.steps[1].label = "Renamed"; }},
  };
  for (const auto& [what, apply] : changes) {
    // Each change gets its own library and cache, so that none is found merely because an earlier
    // one had the text rewritten.
    Library library = cache_library();
    LibraryTextCache cache;
    ASSERT_TRUE(cache.refresh(library));
    apply(library);
    // Check::Texts asks for a comparison that does not rely on stamps, which is what the default
    // refresh in the test above goes by.
    auto changed = cache.refresh(library, LibraryTextCache::Check::Texts);
    ASSERT_TRUE(changed) << what;
    EXPECT_TRUE(*changed) << what;
    EXPECT_EQ(cache.text().str(), store(library)) << what;
    expect_committed_text(cache, library, what);
    // Nothing more to find: every piece stays.
    const ComposedText before = cache.text();
    changed = cache.refresh(library, LibraryTextCache::Check::Texts);
    ASSERT_TRUE(changed) << what;
    EXPECT_FALSE(*changed) << what;
    EXPECT_TRUE(cache.text().same_pieces(before)) << what;
  }
}

TEST(LibraryTextCache, ACommittedEditAtTheStepBudgetTrimsOtherPhotosInTheCopyOnly) {
  // 4096 removable steps: 65 photos with their cursor on "Original" and 63
  // steps after it, one with a single step after it, and one on its only
  // step, which is not removable while the cursor is on it.
  Library library;
  // Times rise by one with each later step, from 1000 for the first photo's first to 5096 for the
  // last photo's only one. The step to be trimmed is therefore known beforehand: it is the first
  // photo's, at 1000.
  std::uint64_t time = 1000;
  for (PhotoId id = 1; id <= 67; ++id) {
    Photo p;
    p.id = id;
    p.path = "/roll/" + std::to_string(id) + ".jpg";
    p.history.steps = {Step{"Original", 0, Adjustments{}}};
    // 65 * 63 + 1 = 4096 removable steps, the 1 coming from photo 66. Photo 67 has one later step
    // too, but its cursor is moved onto it below.
    const int later = id <= 65 ? 63 : 1;
    for (int k = 1; k <= later; ++k) {
      Adjustments edits;
      edits.exposure = 0.01f * static_cast<float>(k);
      p.history.steps.push_back(Step{"Exposure", time++, edits});
    }
    // The settings move along with the cursor. Without that the photo would already differ from
    // its current step, and an edit would be pending before the test makes one.
    if (id == 67) {
      p.history.cursor = 1;
      p.edits = p.history.steps[1].edits;
    }
    library.photos.push_back(p);
  }
  library.next_id = 68;
  // The last photo gets an edit not yet recorded: its step in the copy
  // frees the one before it, one step too many, and the oldest of all, the
  // first photo's, goes.
  edit(library.photos[66], 0.5f);
  LibraryTextCache cache;
  ASSERT_TRUE(cache.refresh(library));
  ASSERT_TRUE(cache.has_pending());
  Library copy = library;
  commit_all_edits(copy);
  // The first photo had 64 steps, "Original" and 63 after it. This makes sure the commit really
  // trims one, as the comparison below would otherwise pass without reaching the budget.
  ASSERT_EQ(copy.photos[0].history.steps.size(), 63u);
  expect_committed_text(cache, library, "at the budget");
  // The cache's own text still describes the library as it is, with all 64 steps of the first
  // photo and the last edit unrecorded. Trimming belongs to the committed text.
  EXPECT_EQ(cache.text().str(), store(library));
}

TEST(LibraryStore, ReadingRules) {
  struct Case {
    const char* name;
    std::string text;
    bool reads;
  };
  // A valid photo text from which cases are cut by replacing one piece. It starts with "(id:4", so
  // replace(1, 2, "ID") hits exactly the key behind the bracket.
  const std::string photo = stored_photo();
  // Unknown keys are skipped, but their values must still be well formed, and a key may stand only
  // once per record, whether known or not. Numbers are held to the range of their type: rating 256
  // does not fit a byte and is refused, while the next test reads a 7.
  const std::vector<Case> cases = {
      {"only photos", stored_library(""), true},
      {"without photos", "(active:Some(1),next_id:4)", false},
      {"record names", "Library(photos:[Photo" + photo + "])", true},
      {"wrong photo name", "(photos:[Picture" + photo + "])", false},
      {"wrong library name", "Workspace(photos:[])", false},
      {"comma before the closing brackets", "(photos:[" + photo + ",],active:None,)", true},
      {"missing comma between pairs", "(photos:[] active:None)", false},
      {"unknown keys skipped",
       stored_library(stored_photo(",notes:[\"x\",(a:1)]"), ",selection:[1,2]"), true},
      {"unknown key with a malformed value", stored_library(stored_photo(",notes:[1,"), ""), false},
      {"repeated key with equal values", stored_library(stored_photo(",rating:2")), false},
      {"repeated unknown key", stored_library(stored_photo(",x:1,x:1")), false},
      {"same key in two photos", stored_library(photo + "," + photo), true},
      {"key case matters", stored_library(std::string(photo).replace(1, 2, "ID")), false},
      {"flag name unknown",
       stored_library(std::string(photo).replace(photo.find("Pick"), 4, "Maybe")), false},
      {"flag None", stored_library(std::string(photo).replace(photo.find("Pick"), 4, "None")),
       true},
      {"rating 256",
       stored_library(std::string(photo).replace(photo.find("rating:2"), 8, "rating:256")), false},
      {"negative rating",
       stored_library(std::string(photo).replace(photo.find("rating:2"), 8, "rating:-1")), false},
      {"history without cursor",
       stored_library(stored_photo(",history:(steps:[" + stored_step() + "])")), false},
      {"step without time_ms",
       stored_library(
           stored_photo(",history:(steps:[(label:\"a\",edits:" + DEFAULT_EDITS + ")],cursor:0)")),
       false},
      {"named history and step",
       stored_library(stored_photo(",history:History(steps:[Step" + stored_step() + "],cursor:0)")),
       true},
      {"a string where a number stands", "(photos:[],next_id:\"3\")", false},
      {"active as a bare number", "(photos:[],active:3)", false},
      {"trailing comment", stored_library("") + " // saved\n/* by /* nested */ quorl */ ", true},
      {"trailing text", stored_library("") + " x", false},
  };
  for (const Case& c : cases) {
    const auto read = read_library_store_text(c.text);
    // The error is asked for only when the read failed, because a result that holds a library has
    // none.
    EXPECT_EQ(read.has_value(), c.reads) << c.name << ": " << c.text << " -> "
                                         << (read ? std::string("read") : read.error().render());
  }
}

// The pairs stand in another order than the writer's, and the values break the rules of a repaired
// library: rating 7, id 0, and an active photo 42 that is not in the list. Reading reports them
// unchanged.
TEST(LibraryStore, ReadsValuesAsTheyStand) {
  const std::string photo =
      "(rating:7,flag:None,edits:" + DEFAULT_EDITS + ",path:\"rel/a.tif\",id:0)";
  const auto read = read_library_store_text("(next_id:5,active:Some(42),photos:[" + photo + "])");
  ASSERT_TRUE(read) << read.error().render();
  ASSERT_EQ(read->photos.size(), 1u);
  const Photo& p = read->photos[0];
  EXPECT_EQ(p.rating, 7);
  EXPECT_EQ(p.id, 0u);
  EXPECT_EQ(p.flag, Flag::None);
  EXPECT_EQ(p.path, "rel/a.tif");
  // The text has no history and no revision, so these come out empty and zero. No "Original" step
  // is made up while reading.
  EXPECT_TRUE(p.history.steps.empty());
  EXPECT_EQ(p.history.cursor, 0u);
  EXPECT_EQ(p.revision, 0u);
  EXPECT_EQ(read->active, 42u);
  EXPECT_EQ(read->next_id, 5u);

  // `photos` is the one pair a library needs. Without the others there is no active photo and
  // next_id is 0.
  const auto bare = read_library_store_text("(photos:[])");
  ASSERT_TRUE(bare);
  EXPECT_FALSE(bare->active);
  EXPECT_EQ(bare->next_id, 0u);
}

// Reading leaves this photo without steps and with rating 9. Normalizing builds a history whose
// last step holds the edited settings, so shadows 0.3 is not lost, and brings the rating down to
// 5.
TEST(LibraryStore, PhotoWithoutHistoryIsRepairedByNormalizing) {
  Adjustments edited;
  edited.shadows = 0.3f;
  const std::string photo =
      "(id:3,path:\"/n/a.jpg\",edits:" + notation(edited) + ",flag:None,rating:9)";
  const auto read = read_library_store_text(stored_library(photo));
  ASSERT_TRUE(read);
  const Library library = normalize_library(*read);
  ASSERT_EQ(library.photos.size(), 1u);
  std::vector<std::string> labels;
  for (const Step& s : library.photos[0].history.steps) labels.push_back(s.label);
  EXPECT_THAT(labels, ElementsAre("Original", "Recovered settings"));
  EXPECT_EQ(library.photos[0].rating, 5);
  // The text gave the photo id 3 and named no active photo. Normalizing numbers photos from 1 in
  // list order and makes one active, hence 1.
  EXPECT_EQ(library.active, 1u);
}

// ---- JSON ------------------------------------------------------------------------

serial::SerialResult<Library> library_json(std::string_view text) {
  serial::JsonReader reader(text);
  QUORL_SERIAL_TRY(library, read_library_json(reader));
  // Reading a library stops at the end of its value. Only finish() notices text left behind it, so
  // a test that skipped this call would accept trailing text.
  QUORL_SERIAL_CHECK(reader.finish());
  return library;
}

std::string replaced(std::string text, std::string_view from, std::string_view to) {
  const std::size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  // Replaces the first match only. A missing `from` fails the test but gives the text back
  // unchanged, since replace() at npos would throw.
  return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

std::string json_photo(std::string extra = {}) {
  return "{\"id\":4,\"path\":\"/s/a.jpg\",\"edits\":{},\"flag\":\"Pick\",\"rating\":2" + extra +
         "}";
}

std::string write_json_library(const Library& library) {
  // write_library_json writes a key together with its value, so it needs an open object around it.
  // Errors gather in the writer and are looked at once the object is closed.
  serial::JsonWriter writer;
  writer.begin_object();
  write_library_json(writer, "library", library);
  writer.end_object();
  EXPECT_FALSE(writer.failed()) << writer.error();
  return writer.take();
}

TEST(LibraryJson, ReadsOrRefusesWithTheRecordTexts) {
  struct Case {
    const char* name;
    std::string text;
    std::string error;  // empty: reads
  };
  // Records may also be arrays, with optional members dropped from the end: a library needs two of
  // its three elements, a photo five of its seven. Number errors follow the type that is read:
  // 18446744073709551616 is 2^64, one past the largest u64, and so arrives as a floating point
  // number. A cursor of 5 beside a single step reads, since reading does not compare the two.
  const std::vector<Case> cases = {
      {"empty photos", "{\"photos\":[]}", ""},
      {"no photos", "{}", "missing field `photos`"},
      {"array with active", "[[],null]", ""},
      {"array without active", "[[]]", "invalid length 1, expected struct Library with 3 elements"},
      {"array too long", "[[],null,1,2]", "trailing characters"},
      {"not a record", "3", "invalid type: integer `3`, expected struct Library"},
      {"photos not a list", "{\"photos\":{}}", "invalid type: map, expected a sequence"},
      {"photo not a record", "{\"photos\":[\"x\"]}",
       "invalid type: string \"x\", expected struct Photo"},
      {"flag in lower case",
       "{\"photos\":[" + replaced(json_photo(), "\"Pick\"", "\"pick\"") + "]}",
       "unknown variant `pick`, expected one of `None`, `Pick`, `Reject`"},
      {"flag as an object",
       "{\"photos\":[" + replaced(json_photo(), "\"Pick\"", "{\"Reject\":null}") + "]}", ""},
      {"flag object with a value",
       "{\"photos\":[" + replaced(json_photo(), "\"Pick\"", "{\"Reject\":1}") + "]}",
       "invalid type: integer `1`, expected unit"},
      {"flag object naming no variant",
       "{\"photos\":[" + replaced(json_photo(), "\"Pick\"", "{\"Maybe\":null}") + "]}",
       "unknown variant `Maybe`, expected one of `None`, `Pick`, `Reject`"},
      {"flag of another type", "{\"photos\":[" + replaced(json_photo(), "\"Pick\"", "true") + "]}",
       "invalid type: boolean `true`, expected enum Flag"},
      {"rating 9", "{\"photos\":[" + replaced(json_photo(), "\"rating\":2", "\"rating\":9") + "]}",
       ""},
      {"rating 300",
       "{\"photos\":[" + replaced(json_photo(), "\"rating\":2", "\"rating\":300") + "]}",
       "invalid value: integer `300`, expected u8"},
      {"rating 3.0",
       "{\"photos\":[" + replaced(json_photo(), "\"rating\":2", "\"rating\":3.0") + "]}",
       "invalid type: floating point `3.0`, expected u8"},
      {"negative id", "{\"photos\":[" + replaced(json_photo(), "\"id\":4", "\"id\":-4") + "]}",
       "invalid value: integer `-4`, expected u64"},
      {"huge id",
       "{\"photos\":[" + replaced(json_photo(), "\"id\":4", "\"id\":18446744073709551616") + "]}",
       "invalid type: floating point `1.8446744073709552e+19`, expected u64"},
      {"path of another type", "{\"photos\":[" + replaced(json_photo(), "\"/s/a.jpg\"", "7") + "]}",
       "invalid type: integer `7`, expected path string"},
      {"repeated member", "{\"photos\":[" + json_photo(",\"id\":4") + "]}", "duplicate field `id`"},
      {"unknown members skipped",
       "{\"photos\":[" + json_photo(",\"zoom\":{\"a\":[1,{}]},\"tags\":[[],null]") +
           "],\"note\":\"x\"}",
       ""},
      {"unknown member malformed", "{\"photos\":[" + json_photo(",\"zoom\":[1,}") + "]}",
       "expected value"},
      {"photo missing its flag",
       "{\"photos\":[{\"id\":1,\"path\":\"a\",\"edits\":[],\"rating\":0}]}",
       "missing field `flag`"},
      {"photo array form short", "{\"photos\":[[1,\"/a.jpg\"]]}",
       "invalid length 2, expected struct Photo with 7 elements"},
      {"photo array form of five", "{\"photos\":[[1,\"/a.jpg\",[],\"None\",0]]}", ""},
      {"history without cursor", "{\"photos\":[" + json_photo(",\"history\":{\"steps\":[]}") + "]}",
       "missing field `cursor`"},
      {"negative cursor",
       "{\"photos\":[" + json_photo(",\"history\":{\"steps\":[],\"cursor\":-1}") + "]}",
       "invalid value: integer `-1`, expected usize"},
      {"steps not a list",
       "{\"photos\":[" + json_photo(",\"history\":{\"steps\":null,\"cursor\":0}") + "]}",
       "invalid type: null, expected a sequence"},
      {"step label of another type",
       "{\"photos\":[" +
           json_photo(",\"history\":{\"steps\":[{\"label\":1,\"time_ms\":0,\"edits\":{}}],"
                      "\"cursor\":0}") +
           "]}",
       "invalid type: integer `1`, expected a string"},
      {"step time with a fraction",
       "{\"photos\":[" + json_photo(",\"history\":{\"steps\":[[\"a\",1.5,{}]],\"cursor\":0}") +
           "]}",
       "invalid type: floating point `1.5`, expected u64"},
      {"step array form short",
       "{\"photos\":[" + json_photo(",\"history\":{\"steps\":[[\"a\",1]],\"cursor\":0}") + "]}",
       "invalid length 2, expected struct Step with 3 elements"},
      {"step unknown member skipped",
       "{\"photos\":[" +
           json_photo(",\"history\":{\"steps\":[{\"why\":[{}],\"label\":\"a\",\"time_ms\":0,"
                      "\"edits\":{}}],\"cursor\":5}") +
           "]}",
       ""},
  };
  for (const Case& c : cases) {
    const auto read = library_json(c.text);
    if (c.error.empty()) {
      EXPECT_TRUE(read) << c.name << ": " << c.text << " -> " << read.error().render();
    } else {
      ASSERT_FALSE(read) << c.name << ": " << c.text;
      // Compares the bare message, so the table need not give positions. That a position was
      // recorded at all is checked by the line number, which must be above 0.
      EXPECT_EQ(read.error().message, c.error) << c.name << ": " << c.text;
      EXPECT_GT(read.error().line, 0u) << c.name;
    }
  }
}

// A flag holds no data: whatever value a map gives it is refused as found,
// never built, so that a flag of megabytes costs no more than a small one.
TEST(LibraryJson, AFlagsMapIsRefusedWithoutBuildingItsValue) {
  // 100,000 zeros with their commas make 199,999 characters. Building a value for each would take
  // well over the 65,536 bytes allowed below, so the limit tells skipping from building.
  std::string zeros = "0";
  for (int i = 1; i < 100'000; ++i) zeros += ",0";
  struct Case {
    const char* name;
    std::string flag;
    std::string error;
  };
  const Case cases[] = {
      {"a list", "{\"None\":[" + zeros + "]}", "invalid type: sequence, expected unit"},
      {"a map", "{\"Pick\":{\"a\":[" + zeros + "]}}", "invalid type: map, expected unit"},
      {"null, then more", "{\"Pick\":null,\"x\":[" + zeros + "]}",
       "invalid type: map, expected map with a single key"},
  };
  for (const Case& c : cases) {
    const std::string text =
        "{\"photos\":[" + replaced(json_photo(), "\"Pick\"", c.flag) + "]}";
    // The counter starts after the text is put together, so that the text's own large allocation
    // does not count against the limit.
    test::AllocationCounter allocated;
    const auto read = library_json(text);
    ASSERT_FALSE(read) << c.name;
    EXPECT_EQ(read.error().message, c.error) << c.name;
    EXPECT_LT(allocated.bytes(), 64u << 10) << c.name;
  }
}

TEST(LibraryJson, DefaultsAndWrittenForm) {
  const auto read = library_json("{\"photos\":[" + json_photo() + "]}");
  ASSERT_TRUE(read) << read.error().render();
  EXPECT_FALSE(read->active);
  EXPECT_EQ(read->next_id, 0u);
  ASSERT_EQ(read->photos.size(), 1u);
  EXPECT_TRUE(read->photos[0].history.steps.empty());
  EXPECT_EQ(read->photos[0].revision, 0u);
  // Members missing from the input are written out with their defaults, so the text is longer than
  // the one read. An absent active photo becomes null here, where the storage notation has None.
  EXPECT_EQ(
      write_json_library(*read),
      "{\"library\":{\"photos\":[{\"id\":4,\"path\":\"/s/a.jpg\",\"edits\":" + json(Adjustments{}) +
          ",\"flag\":\"Pick\",\"rating\":2,\"history\":{\"steps\":[],\"cursor\":0},"
          "\"revision\":0}],\"active\":null,\"next_id\":0}}");

  const auto array = library_json("[[],null]");
  ASSERT_TRUE(array);
  EXPECT_EQ(array->next_id, 0u);
}

TEST(LibraryJson, WrittenLibraryReadsBackEqual) {
  const Library library = sample_library();
  const std::string text = write_json_library(library);
  serial::JsonReader reader(text);
  // The library stands under a key inside an outer object, so the reader is led past the brace,
  // the key and the colon by hand. finish() is not called, as the outer closing brace is still
  // unread.
  ASSERT_EQ(reader.peek(), '{');
  reader.advance();
  std::string key;
  ASSERT_TRUE(quorl::test::value_of(reader.next_key(true, key)));
  ASSERT_TRUE(reader.read_colon());
  const auto read = read_library_json(reader);
  ASSERT_TRUE(read) << read.error().render();
  // Stores both libraries in the notation as well, so that a value lost by the JSON reader and
  // writer alike would still show.
  EXPECT_EQ(store(*read), store(library));
  EXPECT_EQ(write_json_library(*read), text);
}

TEST(LibraryJson, PathThatIsNotUnicodeFailsTheWrite) {
  Library library = sample_library();
  // C3 opens a two-byte UTF-8 sequence, and "(" cannot continue one.
  library.photos[0].path = "/x/\xC3(.jpg";
  serial::JsonWriter writer;
  writer.begin_object();
  write_library_json(writer, "library", library);
  writer.end_object();
  // Writing the library gives no result of its own. The failure has to stay in the writer until
  // the object is closed, where the caller looks for it.
  EXPECT_TRUE(writer.failed());
  EXPECT_EQ(writer.error(), "path contains invalid UTF-8 characters");
}

TEST(FingerprintJson, ReadsAndWritesItsTwoMembers) {
  struct Case {
    const char* text;
    std::string error;
    std::uint64_t length;
    std::optional<std::pair<std::uint64_t, std::uint32_t>> modified;
  };
  // `length` is required, while `modified` may be missing or null in the object form. The array
  // form needs both elements, so [10,null] reads and [10] does not. The second part of `modified`
  // is a u32, and 4294967296 is one past its largest value. In rows with an error the last two
  // columns are not compared.
  const std::vector<Case> cases = {
      {"{\"length\":48213,\"modified\":[86400,500000]}", "", 48213, {{86400, 500000}}},
      {"{\"length\":10}", "", 10, std::nullopt},
      {"{\"modified\":null,\"length\":10,\"x\":[]}", "", 10, std::nullopt},
      {"[10,null]", "", 10, std::nullopt},
      {"[10,[1,2]]", "", 10, {{1, 2}}},
      {"{\"length\":1,\"length\":1}", "duplicate field `length`", 0, std::nullopt},
      {"{\"modified\":null}", "missing field `length`", 0, std::nullopt},
      {"{\"length\":1,\"modified\":[1]}", "invalid length 1, expected a tuple of size 2", 0,
       std::nullopt},
      {"{\"length\":1,\"modified\":[1,2,3]}", "trailing characters", 0, std::nullopt},
      {"{\"length\":1,\"modified\":[1,4294967296]}",
       "invalid value: integer `4294967296`, expected u32", 0, std::nullopt},
      {"{\"length\":1,\"modified\":{}}", "invalid type: map, expected a tuple of size 2", 0,
       std::nullopt},
      {"[10]", "invalid length 1, expected struct Fingerprint with 2 elements", 0, std::nullopt},
      {"\"big\"", "invalid type: string \"big\", expected struct Fingerprint", 0, std::nullopt},
  };
  for (const Case& c : cases) {
    serial::JsonReader reader(c.text);
    auto read = read_fingerprint_json(reader);
    if (read) {
      // Text left behind the value turns a good result into a failure, so both kinds of error are
      // compared in one place below.
      if (auto end = reader.finish(); !end) read = tl::unexpected(end.error());
    }
    if (c.error.empty()) {
      ASSERT_TRUE(read) << c.text << " -> " << read.error().render();
      EXPECT_EQ(read->length, c.length) << c.text;
      EXPECT_EQ(read->modified, c.modified) << c.text;
    } else {
      ASSERT_FALSE(read) << c.text;
      EXPECT_EQ(read.error().message, c.error) << c.text;
    }
  }

  serial::JsonWriter writer;
  writer.begin_object();
  write_fingerprint_json(writer, "source_stamp", Fingerprint{48213, {{86400, 500000}}});
  // A missing time is written as null and not left out, so both members are present either way.
  write_fingerprint_json(writer, "stored_stamp", Fingerprint{48213, std::nullopt});
  writer.end_object();
  EXPECT_EQ(writer.text(),
            "{\"source_stamp\":{\"length\":48213,\"modified\":[86400,500000]},"
            "\"stored_stamp\":{\"length\":48213,\"modified\":null}}");
}

// The JSON value path follows the same rules, without positions.
TEST(LibraryJsonValue, FlagAndRecordsFromValues) {
  struct Case {
    const char* text;
    std::string error;
    Flag flag;
  };
  // In rows with an error the flag is only a filler and is not compared.
  const std::vector<Case> flags = {
      {"\"Reject\"", "", Flag::Reject},
      {"{\"Pick\":null}", "", Flag::Pick},
      {"\"reject\"", "unknown variant `reject`, expected one of `None`, `Pick`, `Reject`", {}},
      {"{\"Pick\":null,\"None\":null}", "invalid type: map, expected map with a single key", {}},
      {"{\"Pick\":[]}", "invalid type: sequence, expected unit", {}},
      {"2", "invalid type: integer `2`, expected enum Flag", {}},
  };
  for (const Case& c : flags) {
    const auto value = serial::parse_json(c.text);
    // Each text is valid JSON, so parsing must succeed. The refusals come from turning the value
    // into a flag.
    ASSERT_TRUE(value) << c.text;
    const auto flag = serial::from_json_value<Flag>(*value);
    if (c.error.empty()) {
      ASSERT_TRUE(flag) << c.text << " -> " << flag.error().render();
      EXPECT_EQ(*flag, c.flag) << c.text;
      // Whichever form was read, a flag is written as a plain string: {"Pick":null} comes back as
      // "Pick".
      EXPECT_EQ(serial::write_json(serial::to_json_value(*flag)),
                "\"" + std::string(write_flag(c.flag)) + "\"")
          << c.text;
    } else {
      ASSERT_FALSE(flag) << c.text;
      EXPECT_EQ(flag.error().render(), c.error) << c.text;
    }
  }

  const Library library = sample_library();
  const auto back = serial::from_json_value<Library>(serial::to_json_value(library));
  ASSERT_TRUE(back) << back.error().render();
  EXPECT_EQ(store(*back), store(library));
  // A parsed array has a known length, so four elements are refused with that count, where the
  // reader working on text reports "trailing characters" for the same input.
  for (const auto& [text, error] : std::vector<std::pair<std::string, std::string>>{
           {"[[]]", "invalid length 1, expected struct Library with 3 elements"},
           {"{\"active\":null}", "missing field `photos`"},
           {"[[],null,4,5]", "invalid length 4, expected fewer elements in array"},
           {"[7]", "invalid length 1, expected struct Fingerprint with 2 elements"}}) {
    const auto value = serial::parse_json(text);
    ASSERT_TRUE(value) << text;
    // The table mixes two record types, and "[7]" is the one text read as a fingerprint. error()
    // is taken without a check because each of these texts is expected to fail.
    const std::string got = text == "[7]"
                                ? serial::from_json_value<Fingerprint>(*value).error().render()
                                : serial::from_json_value<Library>(*value).error().render();
    EXPECT_EQ(got, error) << text;
  }
  const auto stamp =
      serial::from_json_value<Fingerprint>(quorl::test::value_of(serial::parse_json("[7,[1,2]]")));
  ASSERT_TRUE(stamp);
  EXPECT_EQ(stamp->length, 7u);
  EXPECT_EQ(stamp->modified, (std::pair<std::uint64_t, std::uint32_t>{1, 2}));
}

}  // namespace
}  // namespace quorl
