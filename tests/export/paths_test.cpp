/*
 * Checks how an export's output path is turned into a format, how names split into stem and
 * extension, how a destination that leads back to the source is refused, and how a source changed
 * since it was last looked at is noticed. The format and stem tests are plain string tables; the
 * others make small files in a ScratchDir, since links, missing folders and file times need a real
 * file system. A refusal comes back as a value carrying its message, so results are asserted
 * before error() or the value is read.
 */
#include "export/paths.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "helpers.h"

namespace quorl {
namespace {

namespace fs = std::filesystem;
using ::testing::StartsWith;

TEST(ExportPathsTest, FormatFollowsTheExtensionInAnyCase) {
  struct Case {
    const char* path;
    std::optional<ExportFormat> format;
  };
  // The last dot of the file name decides: x.tar.png is PNG, while .png is a whole name without an
  // extension.
  const Case cases[] = {
      {"photo.JPG", ExportFormat::Jpeg},
      {"photo.JpEg", ExportFormat::Jpeg},
      {"/a.b/photo.PNG", ExportFormat::Png},
      {"x.tar.png", ExportFormat::Png},
      {"photo.jpe", std::nullopt},
      {"photo.", std::nullopt},
      {".png", std::nullopt},
      {"photo", std::nullopt},
      {"png", std::nullopt},
      {"/tmp/..", std::nullopt},
      {"/out/", std::nullopt},
      {"photo.p\xFFng", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto format = export_format_for_path(c.path);
    if (c.format) {
      ASSERT_TRUE(format) << format.error();
      EXPECT_EQ(*format, *c.format);
    } else {
      ASSERT_FALSE(format);
      EXPECT_EQ(format.error(), "Export filename must end in .jpg, .jpeg, or .png");
    }
  }
}

TEST(ExportPathsTest, StemsAndExtensions) {
  struct Case {
    const char* path;
    const char* stem;
    std::optional<std::string> extension;
  };
  // "photo." has an empty extension and "portrait" has none, and the two must stay apart. The
  // valid bytes C3 A9 are kept, while the lone FF becomes EF BF BD, the UTF-8 form of the
  // replacement character.
  const Case cases[] = {
      {"/a/scan.tar.tif", "scan.tar", "tif"},
      {"/a/.negative", ".negative", std::nullopt},
      {"IMG_1.CR3", "IMG_1", "CR3"},
      {"photo.", "photo", ""},
      {"portrait", "portrait", std::nullopt},
      {"/a/..", "..", std::nullopt},
      {"/a/", "", std::nullopt},
      {"caf\xC3\xA9\xFF.jpg", "caf\xC3\xA9\xEF\xBF\xBD", "jpg"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(path_stem(c.path), c.stem);
    EXPECT_EQ(path_extension(c.path), c.extension);
  }
}

TEST(ExportPathsTest, NeverExportsOverTheSource) {
  test::ScratchDir dir;
  const fs::path source = dir / "Scan.tif";
  test::write_bytes(source, {1});
  fs::create_directory(dir / "sub");
  fs::create_symlink(source, dir / "link.tif");

  constexpr const char* OVER_SOURCE =
      "Choose a different filename; exporting over the source is disabled";
  struct Case {
    fs::path destination;
    const char* message;  // null: accepted
  };
  // sub/../Scan.tif names the source once resolved, while sub/Scan.tif shares just the name and is
  // accepted.
  const Case cases[] = {
      {source, OVER_SOURCE},
      {dir / "scan.TIF", OVER_SOURCE},  // other letter case, no such file here
      {dir / "link.tif", OVER_SOURCE},  // through a link
      {dir / "sub" / ".." / "Scan.tif", OVER_SOURCE},
      {dir / "Scan_edited.jpg", nullptr},
      {dir / "sub" / "Scan.tif", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.destination);
    auto checked = resolve_export_paths(source, c.destination);
    if (c.message) {
      ASSERT_FALSE(checked);
      EXPECT_EQ(checked.error(), c.message);
    } else {
      EXPECT_TRUE(checked) << checked.error();
    }
  }

  // Relative destinations resolve against the working folder.
  const fs::path previous = fs::current_path();
  // The working folder belongs to the whole process. It is put back before the first assertion,
  // because a failing ASSERT returns at once and would leave later tests in a folder that dir
  // removes.
  fs::current_path(dir.path());
  auto relative = resolve_export_paths(source, "SCAN.tif");
  fs::current_path(previous);
  ASSERT_FALSE(relative);
  EXPECT_EQ(relative.error(), OVER_SOURCE);
}

TEST(ExportPathsTest, UnresolvablePaths) {
  test::ScratchDir dir;
  const fs::path source = dir / "a.jpg";
  test::write_bytes(source, {1});

  auto missing_source = resolve_export_paths(dir / "none.jpg", dir / "b.jpg");
  ASSERT_FALSE(missing_source);
  EXPECT_EQ(missing_source.error(), "Cannot resolve source: No such file or directory");

  auto missing_folder = resolve_export_paths(source, dir / "nowhere" / "b.jpg");
  ASSERT_FALSE(missing_folder);
  EXPECT_EQ(missing_folder.error(), "Cannot resolve export directory: No such file or directory");

  // This path lacks both a folder and a file name, so the test accepts whichever of the two is
  // reported first.
  auto no_name = resolve_export_paths(source, dir / "nowhere" / "..");
  ASSERT_FALSE(no_name);
  EXPECT_THAT(no_name.error(), StartsWith("Cannot resolve"));
}

TEST(ExportPathsTest, SourceStampChecks) {
  test::ScratchDir dir;
  const fs::path source = dir / "a.jpg";
  test::write_bytes(source, {1, 2, 3});
  auto stamp = check_source_unchanged(source, std::nullopt);
  ASSERT_TRUE(stamp) << stamp.error();
  EXPECT_EQ(stamp->length, 3u);
  ASSERT_TRUE(stamp->modified);

  auto same = check_source_unchanged(source, *stamp);
  ASSERT_TRUE(same);
  EXPECT_EQ(*same, *stamp);

  SourceStamp longer = *stamp;
  longer.length = 4;
  SourceStamp older = *stamp;
  *older.modified -= std::chrono::nanoseconds(1);
  // A stamp without a time must not match one that has it, even with the same length of 3.
  SourceStamp no_time = *stamp;
  no_time.modified.reset();
  for (const SourceStamp& expected : {longer, older, no_time}) {
    auto refused = check_source_unchanged(source, expected);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Source changed; choose Reload source photo before exporting");
  }

  auto gone = check_source_unchanged(dir / "none.jpg", std::nullopt);
  ASSERT_FALSE(gone);
  EXPECT_THAT(gone.error(), StartsWith("Cannot inspect source: "));
}

}  // namespace
}  // namespace quorl
