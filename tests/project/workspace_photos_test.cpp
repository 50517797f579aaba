/*
 * Exercises how photo paths change as a library is stored in a bundle and opened again. The
 * fixture writes the photos through a BundleWriter, which turns the paths in the library and the
 * selection into bundle-relative ones and yields asset records. The tests then hand those records,
 * sometimes altered or reordered, to resolve_library_photos, which turns the relative paths into
 * absolute ones under the bundle's present place. Both calls edit the library and selection in
 * place, so a test that needs the earlier state copies it first.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "allocations.h"
#include "helpers.h"
#include "project/project.h"

namespace quorl {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::ScratchDir;
using test::write_file;
using ::testing::ElementsAre;
using ::testing::Pair;

// Ids come from the library's own next_id, so they are distinct and the counter is left past the
// last one used. The first photo becomes active; an empty list leaves active at its default.
Library library_of(const std::vector<fs::path>& paths) {
  Library library;
  for (const fs::path& path : paths) {
    Photo photo;
    photo.id = library.next_id++;
    photo.path = path;
    photo.rating = 3;
    library.photos.push_back(photo);
  }
  if (!library.photos.empty()) library.active = library.photos.front().id;
  return library;
}

// Each test gets its own scratch folder, cancel flag and progress log, so bundle names need only
// differ within one test.
class WorkspacePhotos : public ::testing::Test {
 protected:
  // Saves the library's photos into a new bundle at `bundle`.
  StoredLibrary store(const fs::path& bundle, Library& library, std::vector<fs::path>& selection) {
    // The second argument supplies asset records from an earlier save; it is left empty here, so
    // the photos are stored with no records to match against.
    auto writer = BundleWriter::open(bundle, {});
    EXPECT_TRUE(writer) << writer.error();
    if (!writer) return {};
    auto stored = store_library_photos(*writer, library, selection, cancel_,
                                       [&](std::size_t done, std::size_t total) {
                                         progress_.emplace_back(done, total);
                                       });
    EXPECT_TRUE(stored) << stored.error();
    // An empty object is enough as the manifest, because the tests pass the asset records to
    // resolve_library_photos in memory.
    EXPECT_TRUE(writer->commit_manifest("{}", cancel_));
    return stored ? std::move(*stored) : StoredLibrary{};
  }

  ScratchDir dir_;
  std::atomic<bool> cancel_{false};
  // Holds the (done, total) pairs in call order, from every store() call of the test.
  std::vector<std::pair<std::size_t, std::size_t>> progress_;
};

TEST_F(WorkspacePhotos, SavedPathsBecomeRelativeAndOpenAgainFromAMovedBundle) {
  const auto samples = test::sample_photos();
  Library library = library_of(samples);
  // The middle path belongs to no photo: it must come through saving and opening unchanged and in
  // its place, while its neighbours are rewritten.
  std::vector<fs::path> selection = {samples[1], dir_ / "not-in-library.jpg", samples[3]};
  const StoredLibrary stored = store(dir_ / "A.quorlsave", library, selection);
  ASSERT_EQ(stored.assets.size(), samples.size());
  // Progress is reported once before the first photo and once after each, so four photos give five
  // pairs, from 0 of 4 to 4 of 4.
  EXPECT_THAT(progress_, ElementsAre(Pair(0, 4), Pair(1, 4), Pair(2, 4), Pair(3, 4), Pair(4, 4)));

  for (std::size_t i = 0; i < samples.size(); ++i) {
    EXPECT_EQ(library.photos[i].path, stored.assets[i].relative);
    EXPECT_EQ(stored.copies[i].first, samples[i]);
    // The copies are reported under the bundle's canonical path, so the expected path has to be
    // built from that too.
    EXPECT_EQ(stored.copies[i].second,
              join_bundle_path(fs::canonical(dir_ / "A.quorlsave"), stored.assets[i].relative));
  }
  EXPECT_THAT(selection, ElementsAre(library.photos[1].path, dir_ / "not-in-library.jpg",
                                     library.photos[3].path));

  // The bundle moves; a selection entry written with the other separator
  // still finds its photo.
  fs::rename(dir_ / "A.quorlsave", dir_ / "Moved");
  const fs::path bundle = fs::canonical(dir_ / "Moved");
  std::string forward = selection[2].string();
  std::replace(forward.begin(), forward.end(), '\\', '/');
  // Only the selection entry changes its separators; the photo and its asset record keep theirs,
  // so a plain text comparison of the paths would not match.
  selection[2] = forward;
  ASSERT_TRUE(resolve_library_photos(bundle, stored.assets, library, selection));
  for (std::size_t i = 0; i < samples.size(); ++i) {
    EXPECT_EQ(library.photos[i].path, join_bundle_path(bundle, stored.assets[i].relative));
    EXPECT_EQ(read_file(library.photos[i].path), read_file(samples[i]));
  }
  EXPECT_THAT(selection, ElementsAre(library.photos[1].path, dir_ / "not-in-library.jpg",
                                     library.photos[3].path));
}

TEST_F(WorkspacePhotos, OpeningChecksEveryCopyAgainstItsRecord) {
  write_file(dir_ / "a.jpg", "photo a");
  Library saved = library_of({dir_ / "a.jpg"});
  std::vector<fs::path> none;
  const StoredLibrary stored = store(dir_ / "B", saved, none);
  const fs::path bundle = fs::canonical(dir_ / "B");
  const fs::path copy = stored.copies[0].second;
  // Stored with backslashes; the messages name the copy as this system does.
  ASSERT_NE(stored.assets[0].relative.string().find('\\'), std::string::npos);
  // The expected messages use the absolute path of the copy, not the relative path in the record.
  const std::string shown = copy.string();

  struct Case {
    const char* what;
    std::function<void(Library&, std::vector<Asset>&)> change;
    std::string error;  // empty: opens
  };
  // The size is compared but not the modification time: "photo a" is 7 bytes, so the 8-byte and
  // 6-byte versions are refused, while a new time alone still opens.
  const Case cases[] = {
      {"untouched", [](Library&, std::vector<Asset>&) {}, ""},
      {"time changed",
       [&](Library&, std::vector<Asset>&) { test::set_modified(copy, 1'000'000, 5); }, ""},
      {"one byte more", [&](Library&, std::vector<Asset>&) { write_file(copy, "photo a!"); },
       "Project photo has changed size: " + shown},
      {"one byte less", [&](Library&, std::vector<Asset>&) { write_file(copy, "photo "); },
       "Project photo has changed size: " + shown},
      {"copy gone", [&](Library&, std::vector<Asset>&) { fs::remove(copy); },
       "Missing project photo " + shown + ": No such file or directory"},
      {"no record", [](Library&, std::vector<Asset>& assets) { assets.clear(); },
       "Missing photo asset record"},
      {"path leads out",
       [](Library& library, std::vector<Asset>&) { library.photos[0].path = "..\\a.jpg"; },
       "Project photo paths must stay inside its photos folder"},
  };
  for (const Case& c : cases) {
    // Undoes what the case before did to the file, including its removal, so the order of the
    // cases does not matter.
    write_file(copy, "photo a");
    // The saved library already holds relative paths, as store() rewrote them. Each case works on
    // a fresh copy because opening makes them absolute.
    Library library = saved;
    std::vector<Asset> assets = stored.assets;
    c.change(library, assets);
    std::vector<fs::path> selection;
    auto opened = resolve_library_photos(bundle, assets, library, selection);
    if (c.error.empty()) {
      EXPECT_TRUE(opened) << c.what << ": " << opened.error();
    } else {
      ASSERT_FALSE(opened) << c.what;
      EXPECT_EQ(opened.error(), c.error) << c.what;
    }
  }
}

// Saving again into a bundle and opening it look each photo, asset and
// selected path up once: twice the photos cost twice the work, not four
// times, whatever order the records come in.
TEST_F(WorkspacePhotos, TwiceThePhotosCostTwiceTheWork) {
  const auto cost = [&](std::size_t count) {
    const fs::path folder = dir_ / ("source-" + std::to_string(count));
    fs::create_directories(folder);
    std::vector<fs::path> paths;
    for (std::size_t i = 0; i < count; ++i) {
      paths.push_back(folder / ("IMG_" + std::to_string(i) + ".jpg"));
      write_file(paths.back(), "photo " + std::to_string(i));
    }
    const fs::path bundle = dir_ / ("Big-" + std::to_string(count) + ".quorlsave");
    Library library = library_of(paths);
    // The selection runs in the opposite order to the photos, so matching the two by position
    // would fail.
    std::vector<fs::path> selection(paths.rbegin(), paths.rend());
    StoredLibrary stored = store(bundle, library, selection);
    EXPECT_EQ(stored.assets.size(), count);

    // The second save finds every photo's earlier copy among the assets.
    std::vector<Asset> previous(stored.assets.rbegin(), stored.assets.rend());
    // Counting starts after the source files and the first save, so only the second save, the
    // opening and their small setup are measured.
    test::AllocationCounter allocated;
    // Hands the first save's records to the writer, in reverse order.
    auto writer = BundleWriter::open(bundle, [&](const fs::path&) { return previous; });
    EXPECT_TRUE(writer) << writer.error();
    if (!writer) return std::size_t{0};
    Library again = library_of(paths);
    std::vector<fs::path> reselected(paths.rbegin(), paths.rend());
    auto resaved = store_library_photos(*writer, again, reselected, cancel_, {});
    EXPECT_TRUE(resaved);
    // Opening, with the records in the other order.
    std::vector<fs::path> opened_selection = reselected;
    // These are the first save's records, so opening succeeds only if the second save gave the
    // photos paths that those records contain.
    EXPECT_TRUE(resolve_library_photos(fs::canonical(bundle), previous, again, opened_selection));
    // The reversed selection starts with the last photo, so its first entry must now be that
    // photo's resolved path.
    EXPECT_EQ(opened_selection.front(), again.photos.back().path);
    return allocated.count();
  };
  const std::size_t some = cost(400);
  const std::size_t twice = cost(800);
  // If 400 photos cost N allocations, linear work costs about 2N for 800 and quadratic work about
  // 4N. The limit of 2.5N leaves room for fixed costs and container growth but still tells the two
  // apart.
  EXPECT_LT(twice, some * 5 / 2) << some << " allocations for 400 photos, " << twice
                                 << " for 800";
}

TEST_F(WorkspacePhotos, OpeningReadsTheCancelFlagBeforeEachPhoto) {
  write_file(dir_ / "a.jpg", "photo a");
  write_file(dir_ / "b.jpg", "photo b");
  Library saved = library_of({dir_ / "a.jpg", dir_ / "b.jpg"});
  std::vector<fs::path> none;
  const StoredLibrary stored = store(dir_ / "C", saved, none);
  // The flag is set before the call and both copies are intact, so the error can come only from
  // reading the flag. The save above used the fixture's own flag, which stays false.
  const std::atomic<bool> cancel{true};
  Library library = saved;
  auto opened =
      resolve_library_photos(fs::canonical(dir_ / "C"), stored.assets, library, none, &cancel);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), OPEN_CANCELLED);
}

}  // namespace
}  // namespace quorl
