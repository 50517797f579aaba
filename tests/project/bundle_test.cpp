/*
 * Tests how a project bundle is read and written on a real file system, using scratch folders,
 * links, pipes and sparse files. The early tests take the parts separately: stamps of length and
 * time, paths below the photos folder, the manifest's bytes and the copy loop. The later ones
 * drive BundleWriter in its required order: open, store each photo, then commit the manifest. A
 * writer that goes away without a successful commit removes what it added, so many tests compare
 * the folder tree before and after. Assets returned by one save are handed to the next through a
 * reader function, which is how reuse is tested.
 */
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <future>
#include <regex>
#include <thread>

#include "helpers.h"
#include "project/detail/files.h"
#include "project/project.h"
#include "tests/support/results.h"

namespace quorl {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::ScratchDir;
using test::tree;
using test::write_file;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr std::string_view OUTSIDE_PHOTOS = "Project photo paths must stay inside its photos folder";
constexpr std::string_view NOT_REGULAR = "Project photos must be regular files up to 2 GiB each";

// ---- Fingerprints ---------------------------------------------------------------------

TEST(StampPhotoFile, TakesLengthAndNanosecondTimeOfRegularFiles) {
  ScratchDir dir;
  struct Case {
    std::int64_t seconds;
    long nanoseconds;
    // Empty for times before 1970, since the seconds are unsigned. The last row lies a single
    // nanosecond before that point: -1 second plus 999,999,999 nanoseconds.
    std::optional<std::pair<std::uint64_t, std::uint32_t>> modified;
  };
  const Case cases[] = {
      {1'700'000'000, 123'456'789, std::pair<std::uint64_t, std::uint32_t>{1'700'000'000, 123'456'789}},
      {0, 0, std::pair<std::uint64_t, std::uint32_t>{0, 0}},
      {-5, 0, std::nullopt},
      {-1, 999'999'999, std::nullopt},
  };
  for (const Case& c : cases) {
    const fs::path file = dir / "photo.jpg";
    write_file(file, "12345");
    // Has to follow the write, because writing the file sets its modification time to now.
    test::set_modified(file, c.seconds, c.nanoseconds);
    auto stamp = stamp_photo_file(file);
    ASSERT_TRUE(stamp) << stamp.error();
    EXPECT_EQ(stamp->length, 5u);
    EXPECT_EQ(stamp->modified, c.modified) << c.seconds;
  }
}

// The size limit is inclusive: a file of exactly MAX_PROJECT_PHOTO_BYTES is stamped and one byte
// more is refused. Folders and oversized files share one message, while a missing file reports its
// path and the system's reason.
TEST(StampPhotoFile, RefusesWhatIsNoPhotoFile) {
  ScratchDir dir;
  write_file(dir / "real.jpg", "x");
  fs::create_symlink(dir / "real.jpg", dir / "link.jpg");
  fs::create_directory(dir / "folder.jpg");
  test::make_sparse_file(dir / "limit.dng", MAX_PROJECT_PHOTO_BYTES);
  test::make_sparse_file(dir / "over.dng", MAX_PROJECT_PHOTO_BYTES + 1);

  EXPECT_TRUE(stamp_photo_file(dir / "link.jpg"));  // links are followed
  auto limit = stamp_photo_file(dir / "limit.dng");
  ASSERT_TRUE(limit) << limit.error();
  EXPECT_EQ(limit->length, MAX_PROJECT_PHOTO_BYTES);
  EXPECT_EQ(quorl::test::error_of(stamp_photo_file(dir / "over.dng")), NOT_REGULAR);
  EXPECT_EQ(quorl::test::error_of(stamp_photo_file(dir / "folder.jpg")), NOT_REGULAR);
  EXPECT_EQ(quorl::test::error_of(stamp_photo_file(dir / "gone.jpg")),
            (dir / "gone.jpg").string() + ": No such file or directory");
}

// Two absent times count as equal, so undated files compare by length alone; an absent time never
// matches a present one. A single nanosecond or byte of difference is enough to make stamps
// unequal.
TEST(Fingerprints, CompareLengthAndTimeWithAbsentTimesEqual) {
  const Fingerprint a{10, std::pair<std::uint64_t, std::uint32_t>{5, 7}};
  EXPECT_TRUE(fingerprints_equal(a, a));
  EXPECT_TRUE(fingerprints_equal(Fingerprint{10, std::nullopt}, Fingerprint{10, std::nullopt}));
  EXPECT_FALSE(fingerprints_equal(a, Fingerprint{11, a.modified}));
  EXPECT_FALSE(fingerprints_equal(a, Fingerprint{10, std::pair<std::uint64_t, std::uint32_t>{5, 8}}));
  EXPECT_FALSE(fingerprints_equal(a, Fingerprint{10, std::nullopt}));
}

// ---- Paths inside a bundle ----------------------------------------------------------------

TEST(BundlePaths, CompareAcrossSeparatorsButNotLetterCase) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  // Backslashes and slashes separate alike, runs of them count as one, and a dot between folders
  // is ignored. A dot at the very start is kept, so ./photos/x.jpg is a different path from
  // photos/x.jpg. Letter case is significant.
  const Case cases[] = {
      {"photos\\image-Ab12Cd\\x.jpg", "photos/image-Ab12Cd/x.jpg", true},
      {"photos//image-Ab12Cd\\\\x.jpg", "photos/image-Ab12Cd/x.jpg", true},
      {"photos/./x.jpg", "photos/x.jpg", true},
      {"photos/x.jpg", "photos/X.jpg", false},
      {"photos/x.jpg", "photos/x.jpg/y", false},
      {"./photos/x.jpg", "photos/x.jpg", false},
  };
  for (const Case& c : cases) EXPECT_EQ(same_bundle_path(c.a, c.b), c.same) << c.a << " " << c.b;
  // Stored paths use backslashes, which are ordinary file name characters on this system. Joining
  // has to split on them, or the whole relative path would become one odd file name.
  EXPECT_EQ(join_bundle_path("/b", "photos\\image-Ab12Cd\\x.jpg"),
            fs::path("/b/photos/image-Ab12Cd/x.jpg"));
}

class ResolveBundlePhoto : public ::testing::Test {
 protected:
  // Puts real files behind each link, so a refusal cannot be explained by a missing target. The
  // link called inner stays within the bundle and has to be accepted; link and sibling lead out of
  // it and must not be.
  void SetUp() override {
    fs::create_directories(bundle_ / "photos/image-Ab12Cd");
    fs::create_directories(dir_ / "outside");
    fs::create_directories(dir_ / "b-other");
    write_file(bundle_ / "photos/image-Ab12Cd/x.jpg", "copy");
    write_file(bundle_ / "photos/x.jpg", "flat");
    write_file(dir_ / "outside/outside.jpg", "secret");
    write_file(dir_ / "b-other/x.jpg", "secret");
    fs::create_directory_symlink(dir_ / "outside", bundle_ / "photos/link");
    fs::create_directory_symlink("image-Ab12Cd", bundle_ / "photos/inner");
    // Shares the bundle's name as a text prefix, not as a folder.
    fs::create_directory_symlink("../../b-other", bundle_ / "photos/sibling");
  }

  // Must stay declared before bundle_, whose initializer uses it: members are initialized in the
  // order of their declaration.
  ScratchDir dir_;
  fs::path bundle_ = dir_ / "b";
};

TEST_F(ResolveBundlePhoto, AcceptsOnlyPlainPathsBelowPhotosThatStayInside) {
  struct Case {
    std::string relative;
    std::string expected;  // a path below the bundle, or the error text
    bool ok;
  };
  const std::string outside(OUTSIDE_PHOTOS);
  // Text is judged before the disk: a drive letter, a leading separator, a parent step or more
  // than one folder below photos is refused with the same message, whether or not a file is there.
  // Links are judged by where they end. The row with a zero byte gives its length, 12 + 1 + 9 =
  // 22, because a plain literal would be cut at the zero and become the acceptable photos/x.jpg.
  const Case cases[] = {
      {"photos/x.jpg", "photos/x.jpg", true},
      {"photos\\image-Ab12Cd\\x.jpg", "photos/image-Ab12Cd/x.jpg", true},
      {"photos//image-Ab12Cd/./x.jpg", "photos/image-Ab12Cd/x.jpg", true},
      {"photos/inner/x.jpg", "photos/image-Ab12Cd/x.jpg", true},
      {"photos/../outside.jpg", outside, false},
      {"..\\x.jpg", outside, false},
      {"..\\..\\x", outside, false},
      {"photos\\..\\..\\outside\\outside.jpg", outside, false},
      {"C:\\x.jpg", outside, false},
      {"C:photos\\x.jpg", outside, false},
      {"/etc/passwd", outside, false},
      {"\\photos\\x.jpg", outside, false},
      {"\\\\server\\share\\x.jpg", outside, false},
      {"photos/a/b/c.jpg", outside, false},
      {"Photos/x.jpg", outside, false},
      {"photos", outside, false},
      {"./photos/x.jpg", outside, false},
      {std::string("photos/x.jpg\0/../../..", 22), outside, false},
      // A missing copy is named where this system looks for it, whole.
      {"photos/missing.jpg",
       "Missing project photo " + (bundle_ / "photos/missing.jpg").string() +
           ": No such file or directory",
       false},
      {"photos\\image-Zz99Yy\\missing.jpg",
       "Missing project photo " + (bundle_ / "photos/image-Zz99Yy/missing.jpg").string() +
           ": No such file or directory",
       false},
      {"photos/link/outside.jpg", "Project photo resolves outside the bundle", false},
      {"photos/sibling/x.jpg", "Project photo resolves outside the bundle", false},
  };
  for (const Case& c : cases) {
    auto resolved = resolve_bundle_photo(bundle_, c.relative);
    if (c.ok) {
      ASSERT_TRUE(resolved) << c.relative << ": " << resolved.error();
      // The expected path has its links resolved: photos/inner/x.jpg comes back as
      // photos/image-Ab12Cd/x.jpg.
      EXPECT_EQ(*resolved, bundle_ / c.expected) << c.relative;
    } else {
      ASSERT_FALSE(resolved) << c.relative << " resolved to " << *resolved;
      EXPECT_EQ(resolved.error(), c.expected) << c.relative;
    }
  }
}

// ---- The manifest's bytes -------------------------------------------------------------------

TEST(ReadManifestBytes, ReadsUpTo64MiBAndRefusesMore) {
  ScratchDir dir;
  EXPECT_EQ(quorl::test::error_of(read_manifest_bytes(dir.path())),
            "Cannot open project.json: No such file or directory");

  // Exactly at the limit, and read in full. The brace at the front shows that the real content
  // comes back, not just a buffer of the right size.
  std::string exact(MAX_MANIFEST_BYTES, ' ');
  exact.front() = '{';
  write_file(dir / "project.json", exact);
  auto read = read_manifest_bytes(dir.path());
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->size(), MAX_MANIFEST_BYTES);
  EXPECT_EQ(read->front(), '{');

  // The limit is 67,108,864 bytes. Sparse files give the larger sizes without writing that much
  // data.
  for (std::uint64_t size : {std::uint64_t{MAX_MANIFEST_BYTES + 1}, std::uint64_t{100'000'000}}) {
    test::make_sparse_file(dir / "project.json", size);
    EXPECT_EQ(quorl::test::error_of(read_manifest_bytes(dir.path())),
              "Project manifest exceeds 64 MiB")
        << size;
  }
}

// Only a regular file sitting directly in the bundle is read as the manifest. A link is refused
// for being a link, even if it points at a valid file inside the same bundle.
TEST(ReadManifestBytes, ReadsOnlyARegularFileOfTheBundleItself) {
  ScratchDir dir;
  ScratchDir elsewhere;
  write_file(elsewhere / "project.json", "{}");
  const fs::path bundle = dir / "bundle";
  fs::create_directories(bundle / "inner");
  write_file(bundle / "inner" / "real.json", "{}");
  const std::string link =
      "Cannot open project.json: it is a link, and a project reads only its "
      "own manifest";
  struct Case {
    const char* what;
    // Returns nothing because ASSERT_EQ, used by the pipe case, works only in functions without a
    // return value. It leaves that function alone, not the test around it.
    std::function<void(const fs::path&)> make;
    std::string error;
  };
  const Case cases[] = {
      {"a named pipe",
       [](const fs::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0) << std::strerror(errno); },
       "Cannot open project.json: not a regular file"},
      {"a folder", [](const fs::path& at) { fs::create_directory(at); },
       "Cannot open project.json: not a regular file"},
      {"a link out of the bundle",
       [&](const fs::path& at) { fs::create_symlink(elsewhere / "project.json", at); }, link},
      {"a link to the zero device", [](const fs::path& at) { fs::create_symlink("/dev/zero", at); },
       link},
      {"a link inside the bundle",
       [](const fs::path& at) { fs::create_symlink("inner/real.json", at); }, link},
  };
  for (const Case& c : cases) {
    const fs::path manifest = bundle / "project.json";
    // Each case needs an empty place, and the previous one may have left a pipe, a folder or a
    // link. For a link this removes the link itself and leaves its target in place.
    fs::remove_all(manifest);
    c.make(manifest);
    // Read on a thread of its own, so that a read that waits for a writer
    // of the pipe fails the test instead of hanging it.
    auto read = std::async(std::launch::async, [&] { return read_manifest_bytes(bundle); });
    if (read.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      ADD_FAILURE() << c.what << ": the read still waits";
      // Let the stuck open() finish.
      project_detail::FileHandle writer(::open(manifest.c_str(), O_WRONLY | O_NONBLOCK));
      read.wait();
      continue;
    }
    const Result<std::string> bytes = read.get();
    ASSERT_FALSE(bytes) << c.what << " was read: " << bytes->size() << " bytes";
    EXPECT_EQ(bytes.error(), c.error) << c.what;
  }
}

// The flag is set before the call, so the refusal does not depend on timing. Clearing it and
// reading the same file again shows that the flag alone caused the refusal.
TEST(ReadManifestBytes, StopsWhenCancelled) {
  ScratchDir dir;
  write_file(dir / "project.json", "{}");
  std::atomic<bool> cancel{true};
  EXPECT_EQ(quorl::test::error_of(read_manifest_bytes(dir.path(), &cancel)), MANIFEST_CANCELLED);
  EXPECT_EQ(quorl::test::error_of(read_manifest(dir.path(), &cancel)), MANIFEST_CANCELLED);
  cancel = false;
  EXPECT_EQ(quorl::test::value_of(read_manifest_bytes(dir.path(), &cancel)), "{}");
}

// ---- Streaming copies ------------------------------------------------------------------------

std::string pattern_bytes(std::size_t size) {
  std::string bytes(size, '\0');
  // The i / 7 term makes the pattern repeat after 896 bytes instead of 256. As 896 does not divide
  // any power of two, consecutive chunks of such a size start on different bytes, and a chunk that
  // was skipped, doubled or swapped would show up in the comparison.
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + i / 7) & 0xFF);
  return bytes;
}

TEST(CopyFileContents, CopiesInChunksAndStopsAtTheFirstByteTooMany) {
  ScratchDir dir;
  // Two and a half chunks and three bytes, so the last piece is a partial one.
  const std::string bytes = pattern_bytes(5 * COPY_CHUNK_BYTES / 2 + 3);
  write_file(dir / "source", bytes);
  std::vector<std::uint8_t> buffer(COPY_CHUNK_BYTES);
  std::atomic<bool> cancel{false};

  struct Case {
    std::uint64_t expected;
    std::string error;  // empty: success
  };
  // The expected length is the one noted before copying. A source longer or shorter than that by a
  // single byte counts as changed, and neither is cut or accepted quietly.
  const Case cases[] = {
      {bytes.size(), ""},
      {bytes.size() - 1, "Source changed while saving project"},
      {bytes.size() + 1, "Source changed while saving project"},
  };
  for (const Case& c : cases) {
    // Opened afresh for each case, because a copy moves the file positions and a reused handle
    // would begin where the last case ended.
    project_detail::FileHandle in(::open((dir / "source").c_str(), O_RDONLY));
    project_detail::FileHandle out(
        ::open((dir / "copy").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644));
    auto copied = project_detail::copy_file_contents(in.get(), out.get(), c.expected, buffer, cancel);
    if (c.error.empty()) {
      ASSERT_TRUE(copied) << copied.error();
      EXPECT_EQ(read_file(dir / "copy"), bytes);
    } else {
      ASSERT_FALSE(copied);
      EXPECT_EQ(copied.error(), c.error);
      // Never more than one byte past what was expected reaches the copy.
      EXPECT_LE(fs::file_size(dir / "copy"), c.expected + 1);
    }
  }

  // The length passed below is the correct one, so the cancel flag is the only thing that can make
  // this copy fail.
  cancel = true;
  project_detail::FileHandle in(::open((dir / "source").c_str(), O_RDONLY));
  project_detail::FileHandle out(::open((dir / "copy").c_str(), O_WRONLY | O_TRUNC));
  EXPECT_EQ(quorl::test::error_of(project_detail::copy_file_contents(in.get(), out.get(),
                                                                     bytes.size(), buffer, cancel)),
            "Project save cancelled");
}

// A pipe as the source has no length to ask for and hands over its data in pieces, so the copy has
// to gather short reads until the expected number of bytes has arrived.
TEST(CopyFileContents, FallsBackToTheBufferWhereTheKernelCannotCopy) {
  ScratchDir dir;
  const std::string bytes = pattern_bytes(3 * COPY_CHUNK_BYTES + 17);
  int pipe_ends[2];
  ASSERT_EQ(::pipe(pipe_ends), 0);
  project_detail::FileHandle read_end(pipe_ends[0]);
  // Writing needs a thread of its own, since a pipe holds a limited amount and the writer blocks
  // until someone reads. The thread closes its end when done; without that a reader would never
  // see the end of the data.
  std::thread writer([&, fd = pipe_ends[1]] {
    (void)project_detail::write_all(fd, reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                    bytes.size());
    ::close(fd);
  });
  project_detail::FileHandle out(::open((dir / "copy").c_str(), O_WRONLY | O_CREAT, 0644));
  std::vector<std::uint8_t> buffer(COPY_CHUNK_BYTES);
  std::atomic<bool> cancel{false};
  auto copied =
      project_detail::copy_file_contents(read_end.get(), out.get(), bytes.size(), buffer, cancel);
  // Comes before the assertion, which may leave the function: destroying a thread that has not
  // been joined ends the whole program.
  writer.join();
  ASSERT_TRUE(copied) << copied.error();
  EXPECT_EQ(read_file(dir / "copy"), bytes);
}

// ---- Writing a bundle -----------------------------------------------------------------------

const std::regex COPY_PATTERN(R"(photos\\image-[A-Za-z0-9]{6}\\[^\\]+)");

// Stands in for a real manifest reader where no earlier assets are wanted. It still reads the
// bytes, so that an existing folder without a manifest is refused. Opening a folder that does not
// exist yet succeeds with it all the same.
PreviousAssetsReader no_previous() {
  return [](const fs::path& bundle) -> Result<std::vector<Asset>> {
    QUORL_CHECK(read_manifest_bytes(bundle));
    return std::vector<Asset>{};
  };
}

PreviousAssetsReader previous(std::vector<Asset> assets) {
  return [assets = std::move(assets)](const fs::path&) -> Result<std::vector<Asset>> {
    return assets;
  };
}

class BundleWriterTest : public ::testing::Test {
 protected:
  // Saves `photos` into `bundle`, committing `manifest`; returns what was stored.
  std::vector<StoredPhoto> save(const fs::path& bundle, const std::vector<fs::path>& photos,
                                const PreviousAssetsReader& reader,
                                const std::string& manifest = "{}") {
    // Uses EXPECT throughout because ASSERT cannot be used in a function that returns a value; the
    // early return takes its place. The writer is destroyed on the way out, after the commit, so
    // the stored copies stay.
    auto writer = BundleWriter::open(bundle, reader);
    EXPECT_TRUE(writer) << writer.error();
    if (!writer) return {};
    std::vector<StoredPhoto> stored;
    for (const fs::path& photo : photos) {
      auto one = writer->store_photo(photo, cancel_);
      EXPECT_TRUE(one) << photo << ": " << one.error();
      // A photo that failed is left out of the result, which shifts the ones after it. Callers
      // therefore check the size before they index.
      if (one) stored.push_back(std::move(*one));
    }
    auto committed = writer->commit_manifest(manifest, cancel_);
    EXPECT_TRUE(committed) << committed.error();
    return stored;
  }

  // Gives what a manifest would have recorded, ready to pass to previous() for the next save.
  static std::vector<Asset> assets_of(const std::vector<StoredPhoto>& stored) {
    std::vector<Asset> assets;
    for (const StoredPhoto& s : stored) assets.push_back(s.asset);
    return assets;
  }

  ScratchDir dir_;
  std::atomic<bool> cancel_{false};
};

TEST_F(BundleWriterTest, CopiesEachPhotoIntoItsOwnFolderAndCommitsTheManifestLast) {
  const auto samples = test::sample_photos();
  // The parent folder does not exist either, so this also covers creating missing parents.
  const fs::path bundle = dir_ / "nested/Trip.quorlsave";
  const auto stored = save(bundle, samples, no_previous(), R"({"saved":1})");
  ASSERT_EQ(stored.size(), samples.size());

  const fs::path canonical = fs::canonical(bundle);
  std::set<std::string> folders;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const StoredPhoto& s = stored[i];
    EXPECT_FALSE(s.reused);
    EXPECT_TRUE(std::regex_match(s.relative.string(), COPY_PATTERN)) << s.relative;
    EXPECT_EQ(s.relative.filename(), fs::path(s.relative).filename());
    // The relative path is kept with backslashes, as the pattern above demands, while the copy's
    // own path is a usable one below the resolved bundle folder.
    EXPECT_EQ(s.copy, join_bundle_path(canonical, s.relative));
    EXPECT_EQ(s.copy.filename(), samples[i].filename());
    EXPECT_EQ(read_file(s.copy), read_file(samples[i]));
    EXPECT_EQ(s.asset.relative, s.relative);
    EXPECT_EQ(s.asset.source, fs::canonical(samples[i]));
    EXPECT_TRUE(fingerprints_equal(s.asset.source_stamp,
                                   quorl::test::value_of(stamp_photo_file(samples[i]))));
    EXPECT_TRUE(
        fingerprints_equal(s.asset.stored_stamp, quorl::test::value_of(stamp_photo_file(s.copy))));
    folders.insert(s.copy.parent_path().string());
  }
  EXPECT_EQ(folders.size(), samples.size());
  EXPECT_EQ(read_file(bundle / "project.json"), R"({"saved":1})");
  // Nothing else: no temporary file is left beside the manifest.
  EXPECT_EQ(tree(bundle).size(), 2 + 2 * samples.size());
}

TEST_F(BundleWriterTest, ReusesUnchangedCopiesAndCopiesChangedSourcesAfresh) {
  write_file(dir_ / "a.jpg", "first photo");
  write_file(dir_ / "b.png", "second photo");
  write_file(dir_ / "old.tif", "dated before 1970");
  // Gives this file a stamp without a time. Such a source could change without its stamp showing
  // it, so long as the length stayed the same, which is why it is copied again below.
  test::set_modified(dir_ / "old.tif", -100, 0);
  const fs::path bundle = dir_ / "B.quorlsave";
  const auto first =
      save(bundle, {dir_ / "a.jpg", dir_ / "b.png", dir_ / "old.tif"}, no_previous());
  ASSERT_EQ(first.size(), 3u);
  const auto before = tree(bundle);

  // Unchanged: nothing is written, the same relative paths come back.
  const auto again = save(bundle, {dir_ / "a.jpg", dir_ / "b.png"}, previous(assets_of(first)));
  ASSERT_EQ(again.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_TRUE(again[i].reused);
    EXPECT_EQ(again[i].relative, first[i].relative);
    EXPECT_TRUE(fingerprints_equal(again[i].asset.stored_stamp, first[i].asset.stored_stamp));
  }
  EXPECT_EQ(tree(bundle), before);

  // A photo that is the stored copy itself is reused too, even when undated;
  // an undated source outside the bundle is copied again.
  write_file(dir_ / "b.png", "second photo, edited elsewhere");
  // Covers both ways to qualify and both ways to fail: the stored copy given as the photo, a
  // source whose length went from 12 to 30 bytes, an undated source, and the stored copy of that
  // undated source. Only the second and third are copied.
  const auto changed = save(bundle, {first[0].copy, dir_ / "b.png", dir_ / "old.tif",
                                     fs::canonical(first[2].copy)},
                            previous(assets_of(first)));
  ASSERT_EQ(changed.size(), 4u);
  EXPECT_TRUE(changed[0].reused);
  EXPECT_EQ(changed[0].relative, first[0].relative);
  EXPECT_FALSE(changed[1].reused);
  EXPECT_NE(changed[1].relative, first[1].relative);
  EXPECT_EQ(read_file(changed[1].copy), "second photo, edited elsewhere");
  EXPECT_EQ(read_file(first[1].copy), "second photo");  // the old copy stays
  EXPECT_FALSE(changed[2].reused);
  EXPECT_TRUE(changed[3].reused);
  EXPECT_EQ(changed[3].relative, first[2].relative);
}

TEST_F(BundleWriterTest, CopiesAgainWhenTheEarlierCopyWasDamaged) {
  write_file(dir_ / "a.jpg", "photo");
  const fs::path bundle = dir_ / "B.quorlsave";
  const auto first = save(bundle, {dir_ / "a.jpg"}, no_previous());
  ASSERT_EQ(first.size(), 1u);
  // Seven bytes where five were stored, so the copy no longer matches its recorded stamp. Reuse
  // needs both the source and the stored copy to be unchanged, and here only the source is.
  write_file(first[0].copy, "damaged");
  const auto again = save(bundle, {dir_ / "a.jpg"}, previous(assets_of(first)));
  ASSERT_EQ(again.size(), 1u);
  EXPECT_FALSE(again[0].reused);
  EXPECT_EQ(read_file(again[0].copy), "photo");

  // So does an earlier asset whose path leads out of the bundle.
  std::vector<Asset> hostile = assets_of(first);
  hostile[0].relative = "..\\..\\a.jpg";
  // An unusable earlier path costs the reuse and nothing more: the photo is copied afresh, and
  // save() still expects each step to succeed.
  const auto third = save(bundle, {dir_ / "a.jpg"}, previous(hostile));
  ASSERT_EQ(third.size(), 1u);
  EXPECT_FALSE(third[0].reused);
}

// Reuse looks at the assets of the earlier save, not at those stored a moment ago by the same
// writer, so a repeated photo gets a second folder.
TEST_F(BundleWriterTest, TheSamePhotoTwiceGetsTwoCopiesOnAFirstSave) {
  write_file(dir_ / "a.jpg", "photo");
  const auto stored = save(dir_ / "B", {dir_ / "a.jpg", dir_ / "a.jpg"}, no_previous());
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_NE(stored[0].relative, stored[1].relative);
}

TEST_F(BundleWriterTest, AFailedSaveOfANewBundleLeavesNothingBehind) {
  write_file(dir_ / "a.jpg", "photo a");
  write_file(dir_ / "b.jpg", "photo b");
  write_file(dir_ / "c.jpg", "photo c");
  const fs::path bundle = dir_ / "parent/New.quorlsave";
  {
    // The writer lives in an inner block because its destruction does the cleaning up. The folder
    // can only be checked after that block has ended.
    auto writer = BundleWriter::open(bundle, no_previous());
    ASSERT_TRUE(writer) << writer.error();
    EXPECT_FALSE(writer->existed());
    ASSERT_TRUE(writer->store_photo(dir_ / "a.jpg", cancel_));
    ASSERT_TRUE(writer->store_photo(dir_ / "b.jpg", cancel_));
    // Two copies are already on disk at this point. The flag stays set, so the commit is refused
    // as well and nothing marks the save as complete.
    cancel_ = true;
    EXPECT_EQ(quorl::test::error_of(writer->store_photo(dir_ / "c.jpg", cancel_)),
              "Project save cancelled");
    EXPECT_EQ(quorl::test::error_of(writer->commit_manifest("{}", cancel_)),
              "Project save cancelled");
  }
  // The parent made along with the bundle stays; the bundle goes.
  EXPECT_TRUE(fs::is_directory(dir_ / "parent"));
  EXPECT_THAT(tree(dir_ / "parent"), IsEmpty());
}

// Writing a manifest of many megabytes takes a while, so a Cancel is read
// before its text goes to the disk, not only once all of it is there.
TEST_F(BundleWriterTest, ACancelledCommitWritesNoneOfItsManifest) {
  const fs::path bundle = dir_ / "B.quorlsave";
  save(bundle, {}, no_previous());
  auto writer = BundleWriter::open(bundle, no_previous());
  ASSERT_TRUE(writer) << writer.error();
  // Non-blocking, so that the read below returns at once when nothing happened instead of waiting
  // for an event.
  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  // Watching the folder reports changes to the files directly in it, including a temporary file
  // next to the manifest. The watch starts after open(), so it sees the commit alone.
  ASSERT_GE(::inotify_add_watch(watch, bundle.c_str(), IN_MODIFY), 0);
  cancel_ = true;
  // Three chunks long, so a commit that looked at the flag only between chunks would already have
  // written one and left an event behind.
  const auto committed = writer->commit_manifest(std::string(3 * COPY_CHUNK_BYTES, ' '), cancel_);
  char events[4096];
  // The kernel queues events, which lets the test look for them after the commit has returned.
  const bool written = ::read(watch, events, sizeof events) > 0;
  ::close(watch);
  EXPECT_EQ(quorl::test::error_of(committed), SAVE_CANCELLED);
  EXPECT_FALSE(written) << "the manifest was written before the flag was read";
  EXPECT_EQ(read_file(bundle / "project.json"), "{}");
  EXPECT_THAT(tree(bundle), ::testing::ElementsAre("photos", "project.json"));
}

// The counterpart for an existing bundle: only what this writer added is removed. The new copy of
// b.jpg disappears with its folder, while the earlier copy and the old manifest remain.
TEST_F(BundleWriterTest, AFailedSaveIntoABundleKeepsItsManifestAndEarlierCopies) {
  write_file(dir_ / "a.jpg", "photo a");
  write_file(dir_ / "b.jpg", "photo b");
  const fs::path bundle = dir_ / "B.quorlsave";
  const auto first = save(bundle, {dir_ / "a.jpg"}, no_previous(), "old manifest");
  const auto before = tree(bundle);
  {
    auto writer = BundleWriter::open(bundle, previous(assets_of(first)));
    ASSERT_TRUE(writer) << writer.error();
    EXPECT_TRUE(writer->existed());
    ASSERT_TRUE(writer->store_photo(dir_ / "b.jpg", cancel_));
    EXPECT_EQ(quorl::test::error_of(writer->store_photo(dir_ / "missing.jpg", cancel_)),
              (dir_ / "missing.jpg").string() + ": No such file or directory");
  }
  EXPECT_EQ(tree(bundle), before);
  EXPECT_EQ(read_file(bundle / "project.json"), "old manifest");
}

TEST_F(BundleWriterTest, RefusesPhotosThatAreNoFilesOrHaveNoUsableName) {
  fs::create_directory(dir_ / "folder.jpg");
  // A backslash is an ordinary character in a file name here, but in a stored path it would read
  // as a folder boundary.
  write_file(dir_ / "back\\slash.jpg", "photo");
  auto writer = BundleWriter::open(dir_ / "B", no_previous());
  ASSERT_TRUE(writer) << writer.error();
  EXPECT_EQ(quorl::test::error_of(writer->store_photo(dir_ / "folder.jpg", cancel_)), NOT_REGULAR);
  // The refusal names the photo, and the file behind it when it is a link.
  const auto refusal = [](const std::string& named, const std::string& fault) {
    return "The photo " + named + " has " + fault +
           ", which a project cannot store. Rename the file and save again.";
  };
  const std::string slash = (dir_ / "back\\slash.jpg").string();
  // Stored paths separate with backslashes.
  EXPECT_EQ(quorl::test::error_of(writer->store_photo(slash, cancel_)),
            refusal("\"" + slash + "\"", "a backslash in its file name"));
  // The link has a harmless name, yet the photo is refused: the name that counts is that of the
  // file the link leads to. The message gives both, so that the right file can be renamed.
  fs::create_symlink("back\\slash.jpg", dir_ / "link.jpg");
  EXPECT_EQ(quorl::test::error_of(writer->store_photo(dir_ / "link.jpg", cancel_)),
            refusal("\"" + (dir_ / "link.jpg").string() + "\" (which leads to \"" + slash + "\")",
                    "a backslash in its file name"));
  // Nor one that is not Unicode, which the manifest cannot hold.
  write_file(dir_ / "odd\xff.jpg", "photo");
  fs::create_symlink("odd\xff.jpg", dir_ / "odd.jpg");
  // The message itself has to be valid Unicode, so the stray byte in the target's name appears as
  // the replacement character U+FFFD.
  EXPECT_EQ(quorl::test::error_of(writer->store_photo(dir_ / "odd.jpg", cancel_)),
            refusal("\"" + (dir_ / "odd.jpg").string() + "\" (which leads to \"" +
                        (dir_ / "odd\uFFFD.jpg").string() + "\")",
                    "a file name that is not valid Unicode text"));
  // Refused photos leave no empty folders behind, even while the writer is still open.
  EXPECT_THAT(tree(dir_ / "B/photos"), IsEmpty());
}

TEST_F(BundleWriterTest, ASourceThatGrowsDuringItsCopyFailsAndLeavesNoCopy) {
  // Large enough for the copying to overlap with the thread that appends. Growth before the length
  // is noted does no harm; it has to happen during the copy to be reported.
  write_file(dir_ / "big.dng", pattern_bytes(64 * COPY_CHUNK_BYTES));
  const fs::path bundle = dir_ / "B";
  auto writer = BundleWriter::open(bundle, no_previous());
  ASSERT_TRUE(writer) << writer.error();

  std::atomic<bool> done{false};
  std::thread grower([&] {
    const int fd = ::open((dir_ / "big.dng").c_str(), O_WRONLY | O_APPEND);
    // Ends when the flag is set or a write fails, so the thread can be joined in either case.
    while (!done) {
      if (::write(fd, "+", 1) != 1) break;
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    ::close(fd);
  });
  auto stored = writer->store_photo(dir_ / "big.dng", cancel_);
  // Stopping and joining come before the assertions, since an early return with the thread still
  // running would end the program.
  done = true;
  grower.join();
  ASSERT_FALSE(stored);
  EXPECT_EQ(stored.error(), "Source changed while saving project");
  EXPECT_THAT(tree(bundle / "photos"), IsEmpty());
}

TEST_F(BundleWriterTest, RefusesAPhotosFolderThatLeadsOutOfTheBundle) {
  fs::create_directories(dir_ / "B");
  fs::create_directories(dir_ / "elsewhere");
  write_file(dir_ / "B/project.json", "{}");
  // The bundle has a manifest and looks complete, but copies stored through this link would land
  // in another folder. Opening is refused before any photo is stored.
  fs::create_directory_symlink(dir_ / "elsewhere", dir_ / "B/photos");
  EXPECT_EQ(quorl::test::error_of(BundleWriter::open(dir_ / "B", no_previous())),
            "Project photos folder resolves outside the bundle");

  // An existing folder without a manifest is no bundle; nothing is removed.
  fs::create_directories(dir_ / "Empty");
  EXPECT_EQ(quorl::test::error_of(BundleWriter::open(dir_ / "Empty", no_previous())),
            "Cannot open project.json: No such file or directory");
  EXPECT_TRUE(fs::is_directory(dir_ / "Empty"));

  // An ordinary file where a parent folder is needed: the folder cannot be created, and the
  // system's reason is passed on.
  write_file(dir_ / "file", "x");
  EXPECT_EQ(quorl::test::error_of(BundleWriter::open(dir_ / "file/B", no_previous())),
            "Cannot create project folder: Not a directory");
}

TEST_F(BundleWriterTest, AManifestThatCannotReplaceTheOldOneLeavesNoTemporaryFile) {
  fs::create_directories(dir_ / "B/project.json");  // a folder in the manifest's place
  // Uses previous() with no assets, because no_previous() would try to read project.json and fail
  // on the folder before the commit could be tested.
  auto writer = BundleWriter::open(dir_ / "B", previous({}));
  ASSERT_TRUE(writer) << writer.error();
  // A file cannot be renamed over a folder, so the last step of the commit fails after the
  // temporary file has been written. The tree below shows that this file is removed again and the
  // folder left in place.
  EXPECT_EQ(quorl::test::error_of(writer->commit_manifest("{}", cancel_)),
            "failed to persist temporary file: Is a directory");
  EXPECT_THAT(tree(dir_ / "B"), ElementsAre("photos", "project.json"));
}

}  // namespace
}  // namespace quorl
