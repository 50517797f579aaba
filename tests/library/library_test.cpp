/*
 * Checks the library's rules on small Library values built in memory: which paths count as photos,
 * when two paths are one photo, what a filter matches, and how a stored library is repaired. The
 * normalize tests hand a deliberately inconsistent Library to normalize_library and inspect the
 * returned value, covering ids, the active photo, selection, anchor and histories. The history
 * tests call trim_history_budget and commit_all_edits, which change the library in place, so their
 * checks depend on the order of calls. Tables carry most cases, and a failure prints the paths or
 * the name of its case.
 */
#include "library/library.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace quorl {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Sets id and path only, so flag, rating, edits, history and revision keep their defaults and a
// test states just the fields it cares about.
Photo photo(PhotoId id, fs::path path) {
  Photo p;
  p.id = id;
  p.path = std::move(path);
  return p;
}

// Keeps library order, so one comparison checks both which photos were kept and their sequence.
std::vector<std::string> paths(const Library& library) {
  std::vector<std::string> out;
  for (const Photo& p : library.photos) out.push_back(p.path.string());
  return out;
}

TEST(SupportedPhoto, DecidesByExtensionOfTheFileName) {
  // The extension is what std::filesystem sees in the last path component. A name that is only a
  // leading dot and letters, as in ".jpg", has no extension, while "..jpg" has the stem "." and
  // the extension ".jpg". A directory called "a.jpg" lends nothing to the file inside it. Case is
  // ignored, but the rest must match in full: an extra letter, a space or a stray byte makes the
  // file unsupported.
  const std::vector<std::pair<fs::path, bool>> cases = {
      {"/scans/scan.TIFF", true},
      {"raw.Dng", true},
      {"IMG.jpeg", true},
      {"a.png", true},
      {"x.CR3", true},
      {"x.sr2", true},
      {"a.b.JPG", true},
      {"..jpg", true},
      {"/a.jpg/photo.heic", false},
      {"photo", false},
      {".jpg", false},
      {"photo.", false},
      {"..", false},
      {"/dir/", false},
      {"", false},
      {"photo.jp g", false},
      {"x.\xFFjpg", false},
      {"photo.jpgx", false},
  };
  for (const auto& [path, supported] : cases)
    EXPECT_EQ(is_supported_photo(path), supported) << path;
  // Raw formats are a subset of the supported ones: a jpg passes the check above yet is not raw.
  EXPECT_TRUE(is_raw_photo("a.ARW"));
  EXPECT_FALSE(is_raw_photo("a.jpg"));
}

// Here letter case tells files apart, a backslash is part of a name and a
// name need not be UTF-8: two paths are one photo only when their bytes are.
TEST(PhotoPathKey, TellsApartEveryTwoPathsThatNameTwoFiles) {
  struct Case {
    fs::path a;
    fs::path b;
    bool same;
  };
  // The first rows are pairs that a key folding case, separators or accented letters would merge.
  // Merging matters because normalize_library drops the later of two photos with one key, so too
  // loose a key would lose a photo from the library.
  const std::vector<Case> cases = {
      {"/p/IMG.jpg", "/p/img.jpg", false},
      {"/p/back\\slash.jpg", "/p/back/slash.jpg", false},
      {"C:\\Photos\\A.JPG", "c:/photos/a.jpg", false},
      {"/\u00DCn\u00EFcode/\u00C4.JPG", "/\u00FCn\u00EFcode/\u00E4.jpg", false},
      // Ill-formed bytes are not all one character.
      {"/bad\xFF.jpg", "/bad\xFE.jpg", false},
      {"/bad\xFF.jpg", "/bad\uFFFD.jpg", false},
      // Nothing is folded: paths are made absolute and folded before keying.
      {"/a/./b.jpg", "/a/b.jpg", false},
      {"/a//b.png", "/a/b.png", false},
      {"/p/IMG.jpg", "/p/IMG.jpg", true},
      {"/bad\xFF.jpg", "/bad\xFF.jpg", true},
  };
  for (const auto& [a, b, same] : cases) {
    // Keys are compared with each other and not with a fixed text, so the form of the key may
    // change as long as equality stays the same.
    EXPECT_EQ(photo_path_key(a) == photo_path_key(b), same) << a << " / " << b;
  }
}

TEST(PhotoMatchesFilter, SearchesTheFileNameWithFlagAndRating) {
  struct Case {
    const char* path;
    Flag flag;
    std::uint8_t rating;
    bool picks_only;
    std::uint8_t min_rating;
    const char* search;
    bool matches;
  };
  // A photo must pass all three conditions together: a Pick rated 2 fails a minimum of 3, and a
  // Reject rated 5 fails picks_only. The minimum is inclusive, as the Pick rated 3 shows. The
  // search is a substring test on the last path component, so "beach" in a directory does not
  // count, and "/x/" has no file name to search. A search text longer than the name, such as
  // "img.jpgx" against "img.jpg", finds nothing. The search texts are given in lower case; the
  // tests show folding of the file name only.
  const std::vector<Case> cases = {
      {"/Beach Trip/img1.jpg", Flag::None, 0, false, 0, "beach", false},
      {"/x/BEACH-01.jpg", Flag::None, 0, false, 0, "beach", true},
      {"/x/Straße.jpg", Flag::None, 0, false, 0, "straße", true},
      {"/x/any.jpg", Flag::None, 0, false, 0, "", true},
      {"/x/any.jpg", Flag::Pick, 2, true, 3, "", false},
      {"/x/any.jpg", Flag::Reject, 5, true, 3, "", false},
      {"/x/any.jpg", Flag::Pick, 3, true, 3, "", true},
      {"/x/any.jpg", Flag::None, 4, false, 5, "", false},
      {"/x/", Flag::None, 0, false, 0, "x", false},
      {"/x/IMG_0042.DNG", Flag::None, 0, false, 0, "g_0042.d", true},
      {"/x/img.jpg", Flag::None, 0, false, 0, "img.jpgx", false},
      {"/IMG/trip.jpg", Flag::None, 0, false, 0, "img", false},
      {"/x/ÉtéIMG.jpg", Flag::None, 0, false, 0, "img", true},
      // The Kelvin sign lower-cases to a plain k.
      {"/x/Kelvin.jpg", Flag::None, 0, false, 0, "kelvin", true},
  };
  for (const Case& c : cases) {
    Photo p = photo(1, c.path);
    p.flag = c.flag;
    p.rating = c.rating;
    EXPECT_EQ(photo_matches_filter(p, c.picks_only, c.min_rating, c.search), c.matches)
        << c.path << " / " << c.search;
  }
}

// With no photos left there is nothing for the stored active id 4 to name, so it is cleared. The
// counter restarts at 1 even from a stored 0, which keeps 0 from being handed out as an id.
TEST(NormalizeLibrary, EmptyStaysEmpty) {
  Library stored;
  stored.next_id = 0;
  stored.active = 4;
  const Library library = normalize_library(stored);
  EXPECT_TRUE(library.photos.empty());
  EXPECT_FALSE(library.active);
  EXPECT_FALSE(library.anchor);
  EXPECT_TRUE(library.selection.empty());
  EXPECT_EQ(library.next_id, 1u);
}

// Ids become positions counted from 1, so 7, 3, 12 turn into 1, 2, 3. The stored active id 3 means
// b.jpg, which is now 2; carrying the number over unchanged would silently activate c.jpg. The
// stored next_id of 2 would collide with a live id and is replaced by 4, one past the last.
TEST(NormalizeLibrary, RenumbersAndKeepsTheActivePhotoByPath) {
  Library stored;
  stored.photos = {photo(7, "/p/a.jpg"), photo(3, "/p/b.jpg"), photo(12, "/p/c.jpg")};
  stored.photos[1].flag = Flag::Reject;
  stored.photos[1].revision = 41;
  stored.active = 3;
  stored.next_id = 2;
  const Library library = normalize_library(stored);
  ASSERT_THAT(collect_photo_ids(library), ElementsAre(1, 2, 3));
  EXPECT_THAT(paths(library), ElementsAre("/p/a.jpg", "/p/b.jpg", "/p/c.jpg"));
  EXPECT_EQ(library.next_id, 4u);
  EXPECT_EQ(library.active, 2u);
  // Neither anchor nor selection was set in the stored library; both are rebuilt from the active
  // photo.
  EXPECT_EQ(library.anchor, 2u);
  EXPECT_THAT(library.selection, ElementsAre(2));
  // Flag and revision travel with their photo when its id changes.
  EXPECT_EQ(library.photos[1].flag, Flag::Reject);
  EXPECT_EQ(library.photos[1].revision, 41u);
}

TEST(NormalizeLibrary, DropsUnsupportedAndRepeatedPaths) {
  struct Case {
    const char* name;
    std::vector<Photo> photos;
    std::optional<PhotoId> active;
    std::vector<std::string> kept;
    PhotoId active_after;
  };
  // The ids in active_after are the new ones, counted after the drops. In "dots folded before the
  // key is taken" the first two paths both become /s/a.jpg, so one goes and b.jpg moves from id 3
  // to 2. When the active photo is dropped or never existed, the first remaining photo takes its
  // place, so a library with photos does not end up without an active one in these cases.
  const std::vector<Case> cases = {
      {"second entry of a path loses",
       {photo(1, "/Shots/IMG_1.CR2"), photo(2, "/Shots/IMG_1.CR2"), photo(3, "/shots/x.png")},
       1,
       {"/Shots/IMG_1.CR2", "/shots/x.png"},
       1},
      {"photos told apart by case or a backslash all stay",
       {photo(1, "/s/IMG.jpg"), photo(2, "/s/img.jpg"), photo(3, "/s/a\\b.jpg"),
        photo(4, "/s/a/b.jpg")},
       2,
       {"/s/IMG.jpg", "/s/img.jpg", "/s/a\\b.jpg", "/s/a/b.jpg"},
       2},
      {"active dropped as a duplicate",
       {photo(1, "/s/a.jpg"), photo(2, "/s/b.jpg"), photo(5, "/s/a.jpg")},
       5,
       {"/s/a.jpg", "/s/b.jpg"},
       1},
      {"active dropped as unsupported",
       {photo(4, "/s/notes.txt"), photo(8, "/s/b.jpg"), photo(9, "/s/c.heic")},
       4,
       {"/s/b.jpg"},
       1},
      {"active names no photo",
       {photo(1, "/s/a.jpg"), photo(2, "/s/b.jpg")},
       99,
       {"/s/a.jpg", "/s/b.jpg"},
       1},
      {"dots folded before the key is taken",
       {photo(1, "/s/x/../a.jpg"), photo(2, "/s/./a.jpg"), photo(3, "/s/b.jpg")},
       3,
       {"/s/a.jpg", "/s/b.jpg"},
       2},
  };
  for (const Case& c : cases) {
    Library stored;
    stored.photos = c.photos;
    stored.active = c.active;
    const Library library = normalize_library(stored);
    EXPECT_THAT(paths(library), ElementsAreArray(c.kept)) << c.name;
    EXPECT_EQ(library.active, c.active_after) << c.name;
    // The selection must hold the active photo and nothing else, which also catches a leftover old
    // id.
    EXPECT_THAT(library.selection, ElementsAre(c.active_after)) << c.name;
    EXPECT_EQ(library.anchor, c.active_after) << c.name;
  }
}

TEST(NormalizeLibrary, RelativePathsBecomeAbsolute) {
  Library stored;
  // The path needs both steps: joining to the current directory and folding "sub/..". No file is
  // created, so neither step may depend on the photo existing.
  stored.photos = {photo(1, "sub/../shot.jpg")};
  const Library library = normalize_library(stored);
  ASSERT_EQ(library.photos.size(), 1u);
  EXPECT_EQ(library.photos[0].path, (fs::current_path() / "shot.jpg").lexically_normal());
}

// The active photo is followed through the rewriting of its path. Matching the stored relative
// "sub/b.jpg" against the absolute paths would find nothing and fall back to photo 1, which is why
// the active one is not the first here.
TEST(NormalizeLibrary, RelativeActivePathStaysActive) {
  Library stored;
  stored.photos = {photo(1, "a.jpg"), photo(2, "sub/b.jpg"), photo(3, "/abs/c.jpg")};
  stored.active = 2;
  const Library library = normalize_library(stored);
  ASSERT_EQ(library.photos.size(), 3u);
  EXPECT_EQ(library.active, 2u);
  EXPECT_EQ(find_photo(library, 2)->path, fs::current_path() / "sub/b.jpg");
}

// The limit counts entries read, not photos kept. Entries 0 to 9999 are looked at and five of them
// are .txt files, leaving 10000 - 5 = 9995. Counting kept photos instead would let 10000.jpg to
// 10004.jpg in, and the last path would differ.
TEST(NormalizeLibrary, LooksAtTheFirstTenThousandEntriesOnly) {
  Library stored;
  for (PhotoId i = 0; i < 10005; ++i)
    stored.photos.push_back(photo(i + 1, "/big/" + std::to_string(i) + (i < 5 ? ".txt" : ".jpg")));
  const Library library = normalize_library(stored);
  EXPECT_EQ(library.photos.size(), 9995u);
  EXPECT_EQ(library.photos.front().path, "/big/5.jpg");
  EXPECT_EQ(library.photos.back().path, "/big/9999.jpg");
  EXPECT_EQ(library.next_id, 9996u);
}

TEST(NormalizeLibrary, RepairsRatingsSettingsAndHistories) {
  Library stored;
  stored.photos = {photo(1, "/r/a.jpg"), photo(2, "/r/b.jpg"), photo(3, "/r/c.jpg")};
  // A rating above the range is lowered to 5, the highest one.
  stored.photos[0].rating = 9;
  // Exposure 7 is out of range. The settings are not clamped but replaced as a whole by the
  // defaults, and the history starts again with the single step "Original". The photo's valid
  // rating is left alone.
  stored.photos[1].edits.exposure = 7.0f;
  stored.photos[1].rating = 5;
  stored.photos[2].edits.contrast = 1.5f;  // no history stored
  const Library library = normalize_library(stored);

  EXPECT_EQ(library.photos[0].rating, 5);
  EXPECT_EQ(library.photos[1].rating, 5);
  EXPECT_TRUE(adjustments_equal(library.photos[1].edits, Adjustments{}));
  ASSERT_EQ(library.photos[1].history.steps.size(), 1u);
  EXPECT_EQ(library.photos[1].history.steps[0].label, "Original");
  // Valid settings without a history are kept reachable: the first step is the original state, the
  // second holds the settings found, and the cursor points at the second.
  ASSERT_EQ(library.photos[2].history.steps.size(), 2u);
  EXPECT_EQ(library.photos[2].history.steps[1].label, "Recovered settings");
  EXPECT_EQ(library.photos[2].history.cursor, 1u);
  for (const Photo& p : library.photos) EXPECT_TRUE(validate_history(p.history));
}

// 66 photos with 62 removable steps each plus one with 8: 4100 removable.
Library budget_library() {
  Library library;
  // The clock runs on across photos, so every step gets its own time from 1000 up. The small times
  // set below are therefore older than all the others.
  std::uint64_t clock = 1000;
  for (PhotoId id = 1; id <= 67; ++id) {
    Photo p = photo(id, "/b/" + std::to_string(id) + ".jpg");
    // Step 0 and the cursor step cannot be removed, so 64 steps give 62 removable ones and 10 give
    // 8: 66 * 62 + 8 = 4100.
    const std::size_t count = id == 67 ? 10 : 64;
    for (std::size_t s = 0; s < count; ++s) {
      Adjustments edits;
      // Each step of a photo has a different exposure, so a cursor left on the wrong step after
      // trimming shows up as a mismatch with the photo's edits.
      edits.exposure = static_cast<float>(s) / 32.0f;
      p.history.steps.push_back(Step{"s" + std::to_string(s), clock++, edits});
    }
    p.history.cursor = count - 1;
    p.edits = p.history.steps.back().edits;
    library.photos.push_back(std::move(p));
  }
  // The four oldest removable steps: photo 67 step 3 and photo 40 step 5 share
  // the oldest time, then photo 2 steps 7 and 8 share the next one.
  library.photos[66].history.steps[3].time_ms = 1;
  library.photos[39].history.steps[5].time_ms = 1;
  library.photos[1].history.steps[8].time_ms = 2;
  library.photos[1].history.steps[7].time_ms = 2;
  // Older still, but never removable: step 0 and a cursor step.
  library.photos[5].history.steps[0].time_ms = 0;
  // Index 6 is photo 7, whose 64 steps put the cursor at 63.
  library.photos[6].history.steps[63].time_ms = 0;
  return library;
}

// Counts by the same rule as the budget: neither the first step nor the one under the cursor is
// removable.
std::size_t removable_steps(const Library& library) {
  std::size_t count = 0;
  for (const Photo& p : library.photos) {
    for (std::size_t i = 0; i < p.history.steps.size(); ++i)
      count += (i != 0 && i != p.history.cursor) ? 1 : 0;
  }
  return count;
}

// The budget is 4096 removable steps for the whole library, so 4100 is four too many. They are
// taken by age across all photos, not evenly from each.
TEST(HistoryBudget, LibraryLosesExactlyTheOldestSurplus) {
  Library library = budget_library();
  ASSERT_EQ(removable_steps(library), 4100u);
  trim_history_budget(library);
  EXPECT_EQ(removable_steps(library), 4096u);

  const auto labels_of = [&](std::size_t index) {
    std::vector<std::string> out;
    for (const Step& s : library.photos[index].history.steps) out.push_back(s.label);
    return out;
  };
  EXPECT_THAT(labels_of(66), ElementsAre("s0", "s1", "s2", "s4", "s5", "s6", "s7", "s8", "s9"));
  // Removing a step before the cursor shifts it down by one, from 9 to 8, so that it stays on s9.
  EXPECT_EQ(library.photos[66].history.cursor, 8u);
  EXPECT_EQ(labels_of(39).size(), 63u);
  EXPECT_EQ(labels_of(39)[5], "s6");
  // Steps s7 and s8 are both gone: index 7 now holds s9 and the cursor moves from 63 to 61.
  EXPECT_EQ(labels_of(1).size(), 62u);
  EXPECT_EQ(labels_of(1)[7], "s9");
  EXPECT_EQ(library.photos[1].history.cursor, 61u);
  // Photos 6 and 7 hold the oldest times of all, yet lose nothing because those steps are
  // protected.
  EXPECT_EQ(library.photos[5].history.steps.size(), 64u);
  EXPECT_EQ(library.photos[6].history.steps.size(), 64u);
  for (const Photo& p : library.photos)
    EXPECT_TRUE(adjustments_equal(p.history.steps[p.history.cursor].edits, p.edits));

  // Normalizing applies the same budget.
  Library normalized = normalize_library(budget_library());
  EXPECT_EQ(removable_steps(normalized), 4096u);
  EXPECT_EQ(normalized.photos[66].history.steps.size(), 9u);
}

TEST(CommitAllEdits, RecordsChangedPhotosAndRaisesTheirRevision) {
  Library library;
  library.photos = {photo(1, "/c/a.jpg"), photo(2, "/c/b.jpg"), photo(3, "/c/c.jpg")};
  // Gives each photo its first history step before the edits change; the step counts below start
  // from that one.
  for (Photo& p : library.photos) reconcile_history(p.history, p.edits);
  library.photos[0].edits.exposure = 1.0f;
  // At the largest value the revision stays put and does not wrap to 0, while the edit is still
  // recorded as a second step.
  library.photos[1].revision = UINT64_MAX;
  library.photos[1].edits.tint = 0.3f;
  library.photos[2].revision = 6;

  commit_all_edits(library, "Assistant: warmer");
  EXPECT_EQ(library.photos[0].revision, 1u);
  EXPECT_EQ(library.photos[0].history.steps.back().label, "Assistant: warmer");
  EXPECT_EQ(library.photos[1].revision, UINT64_MAX);
  EXPECT_EQ(library.photos[1].history.steps.size(), 2u);
  // Photo 3 was not edited, so it gets neither a step nor a new revision.
  EXPECT_EQ(library.photos[2].revision, 6u);
  EXPECT_EQ(library.photos[2].history.steps.size(), 1u);

  library.photos[2].edits.whites = 0.25f;
  // Without a label the step is named after the setting that changed and its value. The first
  // photo has not changed since the previous commit, so its revision stays 1.
  commit_all_edits(library);
  EXPECT_EQ(library.photos[2].history.steps.back().label, "Whites 0.25");
  EXPECT_EQ(library.photos[0].revision, 1u);
}

TEST(WriteFlag, NamesEachVariant) {
  EXPECT_EQ(write_flag(Flag::None), "None");
  EXPECT_EQ(write_flag(Flag::Pick), "Pick");
  EXPECT_EQ(write_flag(Flag::Reject), "Reject");
}

}  // namespace
}  // namespace quorl
