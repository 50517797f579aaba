/*
 * Makes, alters and compares the files and workspaces that the project tests run on. A ScratchDir
 * owns a fresh folder for as long as the object lives, and the file helpers fill it, set times in
 * it and list it. edited_workspace turns photo paths into a workspace with edits, history and
 * presets, and expect_same_work checks a reopened copy against such a workspace. The file helpers
 * report failure by throwing, the comparison through GoogleTest.
 */
#include "helpers.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>

#include "presets/presets.h"
#include "tests/support/scratch.h"

namespace quorl::test {

namespace fs = std::filesystem;

// mkdtemp writes the chosen name into the pattern's own buffer, so path_ can only be taken after
// the call.
ScratchDir::ScratchDir() {
  std::string pattern = quorl::test::temp_pattern("quorl-project-test");
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

// The error_code overload keeps a failed removal from throwing out of the destructor; the folder
// then just stays behind.
ScratchDir::~ScratchDir() {
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  // In blocks, not a character at a time: the crash test reads tens of
  // megabytes a round, and character by character that took minutes under
  // a sanitizer.
  std::ostringstream bytes;
  // An empty file sets failbit on bytes because nothing was inserted, yet str() still gives the
  // right empty string.
  bytes << in.rdbuf();
  return std::move(bytes).str();
}

void write_file(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// ftruncate sets the length without writing data, so a huge file costs little disk space where the
// file system supports holes, and it reads back as zeros.
void make_sparse_file(const fs::path& path, std::uint64_t size) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(size)) != 0) {
    throw std::runtime_error("cannot make " + path.string());
  }
  ::close(fd);
}

void set_modified(const fs::path& path, std::int64_t seconds, long nanoseconds) {
  // The first entry is the access time, which UTIME_OMIT leaves alone; the second is the
  // modification time. A symlink gets the time itself, not its target.
  const struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(seconds), nanoseconds}};
  if (::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) {
    throw std::runtime_error("cannot set the time of " + path.string());
  }
}

std::vector<std::string> tree(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    names.push_back(entry.path().lexically_relative(folder).string());
  }
  // Directory iteration has no fixed order, so only sorted lists can be compared. Folders are
  // listed as well as files.
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<fs::path> sample_photos() {
  const fs::path data = QUORL_TESTDATA;
  return {data / "jpeg/orient_Landscape_1.jpg", data / "tiff/pillow_hopper_lzw.tif",
          data / "png/pngsuite_basn6a08.png", data / "raw/tinydng_canon_550d_magiclantern_bayer.dng"};
}

// Values depend on the photo's index so that mixed-up photos show: index 4 gets exposure 1.25,
// rotation 0, rating 4, Reject and revision 7.
WorkspaceState edited_workspace(const std::vector<fs::path>& photos) {
  WorkspaceState workspace;
  Library& library = workspace.library;
  for (std::size_t i = 0; i < photos.size(); ++i) {
    Photo photo;
    photo.id = library.next_id++;
    photo.path = photos[i];
    reconcile_history(photo.history, photo.edits);
    photo.edits.exposure = 0.25f * static_cast<float>(i + 1);
    record_history_step(photo.history, photo.edits);
    photo.edits.saturation = 1.5f;
    photo.edits.rotation = static_cast<std::uint8_t>(i % 4);
    record_history_step(photo.history, photo.edits, "Richer colour");
    photo.rating = static_cast<std::uint8_t>(i % 6);
    photo.flag = i % 2 ? Flag::Pick : Flag::Reject;
    photo.revision = 3 + i;
    library.photos.push_back(std::move(photo));
  }
  if (!library.photos.empty()) library.active = library.photos.back().id;
  // Selects the last two photos, last first: four photos give indices 3 and 2, a single photo
  // gives just itself.
  for (std::size_t i = 0; i < photos.size() && i < 2; ++i) workspace.selection.push_back(photos[photos.size() - 1 - i]);
  Adjustments warm;
  warm.temperature = 0.4f;
  workspace.presets.push_back(new_preset("Warm", warm, false));
  Adjustments mono;
  mono.black_and_white = true;
  mono.contrast = 1.4f;
  workspace.presets.push_back(new_preset("Mono punch", mono, true));
  workspace.ui.search = "img";
  workspace.ui.min_rating = 2;
  workspace.ui.develop_tab = 3;
  workspace.ui.scale = 0.5f;
  workspace.ui.pan = {12.5f, -3.0f};
  workspace.ui.jpeg_quality = 88;
  workspace.ui.prepare_view = true;
  return workspace;
}

// Paths, ids, the active photo and the selection are not compared, so a test that relies on them
// must check them itself. The size assertions come before the loops that index both sides; a
// failed one returns from this function only, and the caller runs on.
void expect_same_work(const WorkspaceState& expected, const WorkspaceState& actual) {
  ASSERT_EQ(actual.library.photos.size(), expected.library.photos.size());
  for (std::size_t i = 0; i < expected.library.photos.size(); ++i) {
    const Photo& e = expected.library.photos[i];
    const Photo& a = actual.library.photos[i];
    EXPECT_TRUE(adjustments_equal(a.edits, e.edits)) << i;
    EXPECT_EQ(a.flag, e.flag) << i;
    EXPECT_EQ(a.rating, e.rating) << i;
    EXPECT_EQ(a.revision, e.revision) << i;
    ASSERT_EQ(a.history.steps.size(), e.history.steps.size()) << i;
    EXPECT_EQ(a.history.cursor, e.history.cursor) << i;
    for (std::size_t s = 0; s < e.history.steps.size(); ++s) {
      EXPECT_EQ(a.history.steps[s].label, e.history.steps[s].label);
      EXPECT_EQ(a.history.steps[s].time_ms, e.history.steps[s].time_ms);
      EXPECT_TRUE(adjustments_equal(a.history.steps[s].edits, e.history.steps[s].edits));
    }
  }
  ASSERT_EQ(actual.presets.size(), expected.presets.size());
  for (std::size_t i = 0; i < expected.presets.size(); ++i) {
    EXPECT_TRUE(presets_equal(actual.presets[i], expected.presets[i])) << i;
  }
  EXPECT_EQ(actual.ui, expected.ui);
}

}  // namespace quorl::test
