/*
 * Saves workspaces to bundle folders, opens them again and compares photos, edits and selection
 * with what went in. A bundle holds project.json and copies of the photos in folders below photos;
 * a copy's inode and time show whether a later save wrote it again. Where a save must fail, the
 * tests also look at what is left on disk. The last test swaps in manifests that opening must
 * refuse, while an inotify watch shows that a folder beside the bundle is not touched.
 */
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <optional>
#include <thread>

#include "allocations.h"
#include "helpers.h"
#include "project/project.h"
#include "tests/support/results.h"

namespace quorl {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::ScratchDir;
using test::tree;
using test::write_file;
using ::testing::IsEmpty;
using ::testing::StartsWith;

class SaveOpen : public ::testing::Test {
 protected:
  // A failed save is recorded and gives an empty SavedBundle, so the test goes on to its own
  // checks. The empty last argument asks for no progress reports.
  SavedBundle save(const fs::path& bundle, const WorkspaceState& workspace) {
    auto saved = save_project_bundle(bundle, workspace, cancel_, {});
    EXPECT_TRUE(saved) << saved.error();
    return saved ? std::move(*saved) : SavedBundle{};
  }

  // The photos as they stand in the user's folder, which the save never touches.
  std::vector<fs::path> copy_samples() {
    fs::create_directories(dir_ / "originals");
    std::vector<fs::path> photos;
    for (const fs::path& sample : test::sample_photos()) {
      photos.push_back(dir_ / "originals" / sample.filename());
      fs::copy_file(sample, photos.back());
    }
    return photos;
  }

  ScratchDir dir_;
  std::atomic<bool> cancel_{false};
};

TEST_F(SaveOpen, ABundleOpensElsewhereWithEveryPhotoEditHistoryAndPreset) {
  const auto samples = test::sample_photos();
  const WorkspaceState workspace = test::edited_workspace(samples);
  // The parent folder first does not exist yet, so the save has to create it along with the
  // bundle.
  const SavedBundle saved = save(dir_ / "first/Trip.quorlsave", workspace);
  EXPECT_EQ(saved.path, fs::canonical(dir_ / "first/Trip.quorlsave"));
  ASSERT_EQ(saved.copies.size(), samples.size());
  for (std::size_t i = 0; i < samples.size(); ++i) {
    EXPECT_EQ(saved.copies[i].first, samples[i]);
    EXPECT_EQ(read_file(saved.copies[i].second), read_file(samples[i]));
  }
  // Compact JSON, the stored paths in their portable form.
  const std::string manifest = read_file(dir_ / "first/Trip.quorlsave/project.json");
  EXPECT_THAT(manifest, StartsWith(R"({"format":"quorl-project","version":1,"workspace":{)"));
  EXPECT_EQ(manifest.find('\n'), std::string::npos);
  EXPECT_NE(manifest.find(R"("relative":"photos\\image-)"), std::string::npos);

  fs::create_directories(dir_ / "second");
  // Moves the bundle and then removes its old parent, so that a path fixed at save time would
  // point nowhere when the bundle is opened.
  fs::rename(dir_ / "first/Trip.quorlsave", dir_ / "second/Moved");
  fs::remove_all(dir_ / "first");
  auto opened = open_project_bundle(dir_ / "second/Moved");
  ASSERT_TRUE(opened) << opened.error();
  test::expect_same_work(workspace, *opened);
  const fs::path bundle = fs::canonical(dir_ / "second/Moved");
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const Photo& photo = opened->library.photos[i];
    EXPECT_EQ(photo.id, i + 1);
    EXPECT_TRUE(photo.path.string().starts_with(bundle.string() + "/photos/image-")) << photo.path;
    EXPECT_EQ(photo.path.filename(), samples[i].filename());
    EXPECT_EQ(read_file(photo.path), read_file(samples[i]));
  }
  // The last two photos were selected, the last one active.
  const auto& photos = opened->library.photos;
  // The order of the selected paths is kept, with photo 4 ahead of photo 3, while the library
  // holds the same choice as a set of ids.
  EXPECT_EQ(opened->selection, (std::vector<fs::path>{photos[3].path, photos[2].path}));
  EXPECT_EQ(opened->library.selection, (std::set<PhotoId>{3, 4}));
  EXPECT_EQ(opened->library.active, std::optional<PhotoId>(4));
}

// Tells a copy left alone from one written again: rewriting in place moves the time, and putting a
// new file in its place normally changes the inode.
struct CopyIdentity {
  ino_t inode;
  std::int64_t modified;
  bool operator==(const CopyIdentity&) const = default;
};

std::map<std::string, CopyIdentity> copies_in(const fs::path& bundle) {
  std::map<std::string, CopyIdentity> identities;
  for (const std::string& entry : tree(bundle / "photos")) {
    struct stat info;
    if (::stat((bundle / "photos" / entry).c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
      // Both parts go into one count of nanoseconds, so 2 s and 5 ns become 2,000,000,005.
      identities[entry] = {info.st_ino, info.st_mtim.tv_sec * 1'000'000'000 + info.st_mtim.tv_nsec};
    }
  }
  return identities;
}

TEST_F(SaveOpen, SavingAgainAfterAnEditWritesNoCopy) {
  const auto photos = copy_samples();
  WorkspaceState workspace = test::edited_workspace(photos);
  const fs::path bundle = dir_ / "Trip.quorlsave";
  save(bundle, workspace);
  const auto before = copies_in(bundle);
  // Without this, two empty maps would compare equal below and prove nothing.
  ASSERT_EQ(before.size(), photos.size());

  workspace.library.photos[1].edits.contrast = 2.0f;
  save(bundle, workspace);
  EXPECT_EQ(copies_in(bundle), before);
  auto opened = open_project_bundle(bundle);
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(opened->library.photos[1].edits.contrast, 2.0f);

  // A workspace opened from the bundle points at the copies themselves and
  // saves into it without copying either.
  save(bundle, *opened);
  EXPECT_EQ(copies_in(bundle), before);
}

TEST_F(SaveOpen, ASourceChangingDuringTheSaveFailsAndTheBundleStaysAsItWas) {
  const auto photos = copy_samples();
  const fs::path big = dir_ / "originals/big.dng";
  // The length of 128 chunks gives the thread below time to lengthen the file while it is being
  // copied.
  write_file(big, std::string(128 * COPY_CHUNK_BYTES, 'x'));
  WorkspaceState workspace = test::edited_workspace(photos);
  const fs::path bundle = dir_ / "Trip.quorlsave";
  save(bundle, workspace);
  const std::string manifest = read_file(bundle / "project.json");
  const auto before = copies_in(bundle);

  Photo added = workspace.library.photos[0];
  added.path = big;
  workspace.library.photos.push_back(added);
  // Makes the new manifest differ from the old one, so that a manifest replaced in spite of the
  // failure would show.
  workspace.library.photos[0].edits.exposure = -1.0f;
  std::atomic<bool> done{false};
  std::thread grower([&] {
    const int fd = ::open(big.c_str(), O_WRONLY | O_APPEND);
    while (!done && ::write(fd, "+", 1) == 1) std::this_thread::sleep_for(std::chrono::microseconds(50));
    ::close(fd);
  });
  auto saved = save_project_bundle(bundle, workspace, cancel_, {});
  done = true;
  // Joined before the first fatal assertion, because leaving the test with a joinable thread would
  // end the whole program.
  grower.join();
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "Source changed while saving project");
  EXPECT_EQ(read_file(bundle / "project.json"), manifest);
  EXPECT_EQ(copies_in(bundle), before);
  EXPECT_TRUE(open_project_bundle(bundle));
}

// The text of a big manifest takes a good part of a second, so a Cancel
// pressed as the last photo is stored must stop it while it is written, not
// when it is done: the copies then go with the new bundle, and no manifest.
TEST_F(SaveOpen, ACancelAfterTheLastPhotoStopsTheManifestWhileItIsWritten) {
  WorkspaceState workspace;
  for (int i = 0; i < 24; ++i) {
    Photo photo;
    photo.id = workspace.library.next_id++;
    photo.path = dir_ / ("IMG_" + std::to_string(i) + ".jpg");
    write_file(photo.path, "photo " + std::to_string(i));
    reconcile_history(photo.history, photo.edits);
    // Long histories: many values a photo, few photos to copy.
    for (std::size_t step = 1; step < MAX_HISTORY_STEPS; ++step) {
      // Each exposure differs from the one before, so that each step is recorded.
      photo.edits.exposure = 0.01f * static_cast<float>(step);
      ASSERT_TRUE(record_history_step(photo.history, photo.edits));
    }
    workspace.library.photos.push_back(std::move(photo));
  }
  save(dir_ / "Whole.quorlsave", workspace);
  const std::uintmax_t manifest_bytes = fs::file_size(dir_ / "Whole.quorlsave/project.json");

  const fs::path bundle = dir_ / "parent/Cancelled.quorlsave";
  std::atomic<bool> cancel{false};
  // Empty until the last progress report, so that it counts from the moment of the cancel and
  // leaves out the work of copying.
  std::optional<test::AllocationCounter> since_cancel;
  auto saved = save_project_bundle(bundle, workspace, cancel, [&](std::size_t done,
                                                                   std::size_t total) {
    if (done < total) return;
    cancel = true;
    since_cancel.emplace();
  });
  ASSERT_TRUE(since_cancel);
  // Taken before the checks, whose own allocations would otherwise be counted.
  const std::size_t allocated = since_cancel->bytes();
  since_cancel.reset();
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), SAVE_CANCELLED);
  EXPECT_THAT(tree(dir_ / "parent"), IsEmpty());
  // A manifest written to its end asks for at least its own size.
  EXPECT_LT(allocated, manifest_bytes / 4)
      << allocated << " bytes allocated after the cancel; the manifest has " << manifest_bytes;
}

TEST_F(SaveOpen, RefusesToSaveAnInvalidWorkspaceOrIntoAFolderThatIsNoBundle) {
  write_file(dir_ / "a.jpg", "photo");
  WorkspaceState workspace = test::edited_workspace({dir_ / "a.jpg"});
  workspace.ui.jpeg_quality = 0;
  auto refused = save_project_bundle(dir_ / "New.quorlsave", workspace, cancel_, {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Project contains invalid workspace settings");
  // The workspace is judged before the folder is made, so a refusal leaves nothing behind.
  EXPECT_FALSE(fs::exists(dir_ / "New.quorlsave"));

  workspace.ui.jpeg_quality = 95;
  fs::create_directories(dir_ / "Existing");
  write_file(dir_ / "Existing/notes.txt", "mine");
  // An existing folder without a project.json is refused instead of being turned into a bundle,
  // and its notes.txt stays alone in it.
  auto not_bundle = save_project_bundle(dir_ / "Existing", workspace, cancel_, {});
  ASSERT_FALSE(not_bundle);
  EXPECT_EQ(not_bundle.error(), "Cannot open project.json: No such file or directory");
  EXPECT_THAT(tree(dir_ / "Existing"), ::testing::ElementsAre("notes.txt"));

  EXPECT_EQ(quorl::test::error_of(open_project_bundle(dir_ / "Existing")),
            "Cannot open project.json: No such file or directory");
  EXPECT_EQ(quorl::test::error_of(open_project_bundle(dir_ / "Nowhere")),
            "No such file or directory");
}

TEST_F(SaveOpen, OpeningRestoresTheSelectionThatTheStoredPathsName) {
  write_file(dir_ / "a.jpg", "photo a");
  write_file(dir_ / "b.jpg", "photo b");
  WorkspaceState workspace = test::edited_workspace({dir_ / "a.jpg", dir_ / "b.jpg"});
  workspace.selection = {dir_ / "elsewhere.jpg"};
  const fs::path bundle = dir_ / "B";
  save(bundle, workspace);
  auto opened = open_project_bundle(bundle);
  ASSERT_TRUE(opened) << opened.error();
  // Nothing it names is in the library: the active photo alone is selected.
  EXPECT_EQ(opened->selection, workspace.selection);
  EXPECT_EQ(opened->library.selection, (std::set<PhotoId>{2}));
  EXPECT_EQ(opened->library.active, std::optional<PhotoId>(2));
}

TEST(RestoreWorkspace, SelectsThePhotosItsPathsNameAndKeepsTheActiveOneWhenAmongThem) {
  WorkspaceState workspace =
      test::edited_workspace({"/p/a.jpg", "/p/b.jpg", "/p/c.jpg", "/p/a.jpg"});
  workspace.library.active = 1;
  struct Case {
    std::vector<fs::path> selection;
    PhotoId active;
    std::set<PhotoId> selected;
  };
  // Ids follow the order of the paths: a is 1, b is 2, c is 3. In the first row the active photo 1
  // is not selected, so 2 becomes active: the first match in library order, not c, which the list
  // names first. The third row finds /p/c.jpg because paths compare by their parts, where a
  // doubled slash counts as one. A list that names no known photo leaves the active one selected
  // alone.
  const Case cases[] = {
      {{"/p/c.jpg", "/p/b.jpg"}, 2, {2, 3}},
      {{"/p/a.jpg", "/p/c.jpg"}, 1, {1, 3}},
      {{"/p//c.jpg"}, 3, {3}},
      {{"/p/x.jpg"}, 1, {1}},
      {{}, 1, {1}},
  };
  for (const Case& c : cases) {
    workspace.selection = c.selection;
    const WorkspaceState restored = restore_workspace(workspace);
    ASSERT_EQ(restored.library.photos.size(), 3u);  // the repeated path went
    EXPECT_EQ(restored.library.active, c.active);
    EXPECT_EQ(restored.library.selection, c.selected);
    EXPECT_EQ(restored.library.anchor, std::optional<PhotoId>(1));
    // The list comes back as it was given, with unknown paths still in it.
    EXPECT_EQ(restored.selection, c.selection);
  }
}

// Reports whether anything inside a folder was opened, read or written.
class FolderWatch {
 public:
  // Nonblocking, so that a read without events fails at once instead of hanging the test. The
  // watch covers the folder and its direct entries, not deeper ones.
  explicit FolderWatch(const fs::path& folder) : fd_(::inotify_init1(IN_NONBLOCK)) {
    ::inotify_add_watch(fd_, folder.c_str(), IN_OPEN | IN_ACCESS | IN_MODIFY | IN_CREATE);
  }
  ~FolderWatch() { ::close(fd_); }
  // Reading takes the events off the queue, so ask once for each watch.
  bool touched() const {
    char events[4096];
    return ::read(fd_, events, sizeof events) > 0;
  }

 private:
  int fd_;
};

TEST_F(SaveOpen, HostileManifestsAreRefusedWithoutTouchingAnythingOutside) {
  write_file(dir_ / "a.jpg", "photo a");
  const fs::path bundle = dir_ / "B";
  save(bundle, test::edited_workspace({dir_ / "a.jpg"}));
  const std::string good = read_file(bundle / "project.json");
  // Rebuilds the stored path as the JSON spells it: four backslashes in the source are two in the
  // text, which stand for one in the path.
  const std::string relative = "photos\\\\" + fs::path(copies_in(bundle).begin()->first).parent_path().string() + "\\\\a.jpg";
  ASSERT_NE(good.find(relative), std::string::npos);

  fs::create_directories(dir_ / "outside");
  write_file(dir_ / "outside/x.jpg", "secret");
  // Has the same bytes as the saved photo, so the case with the link cannot be refused over a
  // difference in content.
  write_file(dir_ / "outside/a.jpg", "photo a");
  const auto with_path = [&](const std::string& path) {
    std::string text = good;
    // Replaces the path wherever it occurs, so the photo and its asset still agree. The new path
    // must not contain the old one, or the loop would not end.
    for (std::size_t at; (at = text.find(relative)) != std::string::npos;) {
      text.replace(at, relative.size(), path);
    }
    return text;
  };
  struct Case {
    const char* what;
    std::function<void()> make;
    std::string error;  // the whole message, or its start when it ends in "…"
  };
  // The file of 100,000,000 bytes is over the limit of 64 MiB, which is 67,108,864. In the UTF-8
  // case C3 opens a two-byte character, and 28 cannot be its second byte. The repeated key ends at
  // column 34: 26 characters up to the first comma and 8 for the key.
  const Case cases[] = {
      {"parent folders", [&] { write_file(bundle / "project.json", with_path("..\\\\..\\\\outside\\\\x.jpg")); },
       "Project photo paths must stay inside its photos folder"},
      {"absolute path",
       [&] { write_file(bundle / "project.json", with_path((dir_ / "outside/x.jpg").string())); },
       "Project photo paths must stay inside its photos folder"},
      {"drive path", [&] { write_file(bundle / "project.json", with_path("C:\\\\outside\\\\x.jpg")); },
       "Project photo paths must stay inside its photos folder"},
      {"linked photo folder",
       [&] {
         write_file(bundle / "project.json", with_path("photos\\\\linked\\\\a.jpg"));
         fs::create_directory_symlink(dir_ / "outside", bundle / "photos/linked");
       },
       "Project photo resolves outside the bundle"},
      {"100 MB manifest", [&] { test::make_sparse_file(bundle / "project.json", 100'000'000); },
       "Project manifest exceeds 64 MiB"},
      {"invalid UTF-8",
       [&] { write_file(bundle / "project.json", with_path("photos\\\\\xC3\x28.jpg")); },
       "Invalid project manifest: invalid unicode code point at line 1 column …"},
      {"repeated key",
       [&] { write_file(bundle / "project.json", R"({"format":"quorl-project","format":"x"})"); },
       "Invalid project manifest: duplicate field `format` at line 1 column 34"},
  };
  for (const Case& c : cases) {
    c.make();
    // Starts after the case has been set up, so that only the opening is watched.
    FolderWatch watch(dir_ / "outside");
    auto opened = open_project_bundle(bundle);
    ASSERT_FALSE(opened) << c.what;
    if (c.error.ends_with("…")) {
      EXPECT_THAT(opened.error(), StartsWith(c.error.substr(0, c.error.size() - 3))) << c.what;
    } else {
      EXPECT_EQ(opened.error(), c.error) << c.what;
    }
    EXPECT_FALSE(watch.touched()) << c.what;
    // Removes the link, not the folder it points to, and does nothing in the cases that made no
    // link.
    fs::remove(bundle / "photos/linked");
  }
}

}  // namespace
}  // namespace quorl
