/*
 * Checks that a manifest survives the way to JSON text and back, and that a text which is no valid
 * manifest is refused with the right message. The tests start from one sample, let the fixture
 * write it as text, change that text by search and replace, and read it again through project.json
 * in a scratch folder. The replacements depend on the writer's compact form and member order,
 * which the first test pins down. Later tests combine several faults and tell from the message
 * which one is judged first.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "helpers.h"
#include "project/project.h"
#include "tests/support/results.h"

namespace quorl {
namespace {

namespace fs = std::filesystem;
using test::ScratchDir;
using test::write_file;
using ::testing::StartsWith;

Asset asset(const std::string& relative, std::uint64_t length) {
  return Asset{relative, "/home/me/photos/" + fs::path(relative).filename().string(),
               Fingerprint{length, std::pair<std::uint64_t, std::uint32_t>{1'700'000'000, 42}},
               Fingerprint{length, std::nullopt}};
}

// The quotes in the second name force escapes in the JSON. Several tests search the text for these
// names and for the lengths 1234 and 99, so a changed value here breaks their replacements.
Manifest sample_manifest() {
  Manifest manifest;
  manifest.format = "quorl-project";
  manifest.version = 1;
  manifest.workspace = test::edited_workspace({"photos\\image-Q3kP9z\\IMG_0412.ARW",
                                               "photos\\image-Ab12Cd\\scan \"one\".tif"});
  manifest.assets = {asset("photos\\image-Q3kP9z\\IMG_0412.ARW", 1234),
                     asset("photos\\image-Ab12Cd\\scan \"one\".tif", 99)};
  return manifest;
}

void expect_same_assets(const std::vector<Asset>& expected, const std::vector<Asset>& actual) {
  // Must stay fatal: the loop indexes actual by the length of expected.
  ASSERT_EQ(actual.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(actual[i].relative, expected[i].relative);
    EXPECT_EQ(actual[i].source, expected[i].source);
    EXPECT_TRUE(fingerprints_equal(actual[i].source_stamp, expected[i].source_stamp));
    EXPECT_TRUE(fingerprints_equal(actual[i].stored_stamp, expected[i].stored_stamp));
  }
}

class ManifestTest : public ::testing::Test {
 protected:
  // Each call reuses the name project.json, so one test can read many texts in turn.
  Result<Manifest> read(const std::string& text) {
    write_file(dir_ / "project.json", text);
    return read_manifest(dir_.path());
  }
  std::string text_of(const Manifest& manifest) {
    auto text = write_manifest_json(manifest);
    EXPECT_TRUE(text) << text.error();
    return text ? *text : std::string();
  }

  ScratchDir dir_;
};

TEST_F(ManifestTest, WritesCompactJsonThatReadsBackTheSameRecords) {
  const Manifest manifest = sample_manifest();
  const std::string text = text_of(manifest);
  EXPECT_THAT(text, StartsWith(R"({"format":"quorl-project","version":1,"workspace":{"library":)"));
  // Raw strings hold the JSON as it stands in the file, where each backslash of a path is doubled.
  // The closing comma shows that the second asset follows.
  const std::string assets =
      R"(,"assets":[{"relative":"photos\\image-Q3kP9z\\IMG_0412.ARW","source":"/home/me/photos/)"
      R"(photos\\image-Q3kP9z\\IMG_0412.ARW","source_stamp":{"length":1234,"modified":)"
      R"([1700000000,42]},"stored_stamp":{"length":1234,"modified":null}},)";
  EXPECT_NE(text.find(assets), std::string::npos) << text;
  EXPECT_TRUE(text.ends_with("}]}"));
  // No white space outside strings.
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A quote after a backslash belongs to the string, as in scan \"one\".tif, and must not flip
    // the state.
    if (text[i] == '"' && text[i - 1] != '\\') in_string = !in_string;
    if (!in_string) {
      EXPECT_EQ(std::string(" \n\t\r").find(text[i]), std::string::npos) << i;
    }
  }

  auto read_back = read(text);
  ASSERT_TRUE(read_back) << read_back.error();
  EXPECT_EQ(read_back->format, "quorl-project");
  EXPECT_EQ(read_back->version, 1u);
  test::expect_same_work(manifest.workspace, read_back->workspace);
  EXPECT_EQ(read_back->workspace.selection, manifest.workspace.selection);
  expect_same_assets(manifest.assets, read_back->assets);
  // Writing the result again must give the same bytes, which also catches changes that the
  // comparisons above leave out, such as in a photo's path.
  EXPECT_EQ(text_of(*read_back), text);
}

TEST_F(ManifestTest, ReadsTheOtherFormsOfAssetsAndFingerprints) {
  Manifest manifest = sample_manifest();
  std::string text = text_of(manifest);
  const std::string first = R"({"relative":"photos\\image-Q3kP9z\\IMG_0412.ARW")";
  const std::size_t at = text.find(first);
  // The first }}, after the start closes the stored stamp and the asset. Adding 2 puts both braces
  // in the replaced range and leaves the comma that separates the second asset.
  const std::size_t end = text.find("}},", at) + 2;
  // An asset as an array, with a fingerprint as an array, one without its
  // time and keys nobody defined.
  text.replace(at, end - at,
               R"(["photos/image-Q3kP9z/IMG_0412.ARW","/src/a.ARW",[1234,[5,6]],)"
               R"({"length":1234,"note":"x"}])");
  const std::string second = R"("stored_stamp":{"length":99,"modified":null})";
  // Unknown keys are skipped inside an asset and a fingerprint, even with nested values, while the
  // manifest's own level refuses them, as the next test shows.
  text.replace(text.find(second), second.size(),
               R"("stored_stamp":{"length":99,"modified":null,"extra":[1,{}]},"comment":true)");
  auto read_back = read(text);
  ASSERT_TRUE(read_back) << read_back.error();
  ASSERT_EQ(read_back->assets.size(), 2u);
  const Asset& a = read_back->assets[0];
  EXPECT_EQ(a.relative, "photos/image-Q3kP9z/IMG_0412.ARW");
  EXPECT_EQ(a.source_stamp.modified, (std::pair<std::uint64_t, std::uint32_t>{5, 6}));
  EXPECT_TRUE(fingerprints_equal(a.stored_stamp, Fingerprint{1234, std::nullopt}));
  EXPECT_EQ(read_back->assets[1].stored_stamp.length, 99u);

  // The manifest itself as an array of its four values.
  const std::string array = "[\"quorl-project\",1," +
                            text.substr(text.find("{\"library\""),
                                        text.find(",\"assets\"") - text.find("{\"library\"")) +
                            ",[]]";
  // The array holds format, version, workspace and assets in that order. Its asset list is empty
  // though the workspace has two photos, so read_manifest does not match the one against the
  // other.
  EXPECT_TRUE(read(array)) << array.substr(0, 80);
}

TEST_F(ManifestTest, RefusesDocumentsThatAreNoManifestWithTheirMessage) {
  const std::string good = text_of(sample_manifest());
  // Changes the first occurrence only. If the text is not found, the expectation names it and
  // replace then throws std::out_of_range, so a stale case cannot pass unnoticed.
  const auto replaced = [&](const std::string& from, const std::string& to) {
    std::string text = good;
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return text.replace(at, from.size(), to);
  };
  const std::string prefix = "Invalid project manifest: ";
  struct Case {
    std::string text;
    std::string error;  // the whole message, or its start when it ends in "…"
  };
  // In the case with the repeated version, the text up to the first comma takes 26 characters, the
  // first version member 12 and the second key 9, which gives column 47. Taking out the format
  // shortens the text by 25, so the missing field is reported at the closing brace. Putting 6,"x":
  // after "rating": hands the old rating to an unknown key that a photo skips. The preset message
  // is split before 120 because the digits would otherwise extend the hex escape.
  const Case cases[] = {
      {"", prefix + "EOF while parsing a value at line 1 column 0"},
      {" \n\t", prefix + "EOF while parsing a value at line 2 column 1"},
      {"\xEF\xBB\xBF" + good, prefix + "…"},
      {good + " x", prefix + "trailing characters at line 1 column …"},
      {"5", prefix + "invalid type: integer `5`, expected struct Manifest at line 1 column 1"},
      {R"(["quorl-project",1])",
       prefix + "invalid length 2, expected struct Manifest with 4 elements at line 1 column 19"},
      {replaced(R"({"format")", R"({"comment":0,"format")"),
       prefix +
           "unknown field `comment`, expected one of `format`, `version`, `workspace`, `assets` at "
           "line 1 column 10"},
      {replaced(R"({"format":"quorl-project",)", "{"),
       prefix + "missing field `format` at line 1 column " + std::to_string(good.size() - 25)},
      {replaced(R"("version":1,)", R"("version":1,"version":1,)"),
       prefix + "duplicate field `version` at line 1 column 47"},
      {replaced(R"("version":1)", R"("version":4294967296)"), prefix + "…"},
      {replaced(R"("relative":"photos\\image-Q3kP9z)", R"("relative":"photos\\)" + std::string("\xFF")),
       prefix + "invalid unicode code point at line 1 column …"},
      {replaced(R"("source_stamp":{"length":1234,"modified":[1700000000,42]})",
                R"("source_stamp":"yesterday")"),
       prefix + "invalid type: string \"yesterday\", expected struct Fingerprint at line 1 column …"},
      {replaced(R"("source_stamp":{"length":1234,"modified":[1700000000,42]})",
                R"("source_stamp":[1234])"),
       prefix + "invalid length 1, expected struct Fingerprint with 2 elements at line 1 column …"},
      {replaced(R"("assets":[)", R"("assets":[["photos\\x.jpg"],)"),
       prefix + "invalid length 1, expected struct Asset with 4 elements at line 1 column …"},
      {replaced(R"("assets":[)", R"("assets":[7,)"),
       prefix + "invalid type: integer `7`, expected struct Asset at line 1 column …"},
      {replaced(R"("format":"quorl-project")", R"("format":"Quorl-Project")"),
       "Unsupported Quorl project format or version"},
      {replaced(R"("version":1)", R"("version":2)"), "Unsupported Quorl project format or version"},
      {replaced(R"("rating":)", R"("rating":6,"x":)"), "Project contains invalid photo settings"},
      {replaced(R"(IMG_0412.ARW","edits")", R"(IMG_0412.txt","edits")"),
       "Project contains invalid photo settings"},
      {replaced(R"("jpeg_quality":88)", R"("jpeg_quality":0)"),
       "Project contains invalid workspace settings"},
      {replaced(R"("scale":0.5)", R"("scale":33.0)"), "Project contains invalid workspace settings"},
      {replaced(R"("search":"img")", R"("search":")" + std::string(4097, 's') + "\""),
       "Project contains invalid workspace settings"},
      {replaced(R"("name":"Warm")", R"("name":"   ")"),
       "Preset names must contain 1\xE2\x80\x93"
       "120 visible characters"},
  };
  for (const Case& c : cases) {
    auto manifest = read(c.text);
    ASSERT_FALSE(manifest) << c.error;
    // The ellipsis takes three bytes in UTF-8, hence the 3 taken off to get the bare start.
    if (c.error.ends_with("…")) {
      EXPECT_THAT(manifest.error(), StartsWith(c.error.substr(0, c.error.size() - 3)));
      EXPECT_GT(manifest.error().size(), c.error.size() - 3);
    } else {
      EXPECT_EQ(manifest.error(), c.error);
    }
  }
}

// Adds faults from the last judged to the first: too many assets, then a bad rating, then a wrong
// version. Each new one must take over the message.
TEST_F(ManifestTest, ChecksFormatBeforeWorkspaceAndWorkspaceBeforeTheAssetCount) {
  Manifest manifest = sample_manifest();
  // Exactly the limit is still accepted, and so are copies of one asset: reading does not refuse
  // repeated entries.
  manifest.assets.assign(MAX_PROJECT_ASSETS, manifest.assets[0]);
  EXPECT_TRUE(read(text_of(manifest)));

  manifest.assets.push_back(manifest.assets[0]);
  EXPECT_EQ(quorl::test::error_of(read(text_of(manifest))), "Too many project assets");

  manifest.assets.resize(20'000, manifest.assets[0]);
  // The writer must put out this rating without judging it, since text_of expects success and the
  // refusal has to come from reading.
  manifest.workspace.library.photos[0].rating = 9;
  EXPECT_EQ(quorl::test::error_of(read(text_of(manifest))),
            "Project contains invalid photo settings");

  manifest.version = 2;
  EXPECT_EQ(quorl::test::error_of(read(text_of(manifest))),
            "Unsupported Quorl project format or version");
}

// Lists of tiny entries past their limits are read to their ends, skipped
// past one element more than the limit, and each judged in its turn: the
// text itself first, then the format and version, the workspace (its
// counts, its photos, its presets, its view) and last the assets, whatever
// order the members are written in.
TEST_F(ManifestTest, JudgesAListPastItsLimitInItsTurn) {
  const std::string good = text_of(sample_manifest());
  // Each entry ends in a comma so that the list can go in front of elements already there; for an
  // empty list the last comma is cut off.
  const auto entries = [](const std::string& entry, std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) text += entry + ",";
    return text;
  };
  // Inserts right after the first occurrence of the opening. An empty text stands for the good
  // manifest, because a default argument cannot name a local variable.
  const auto filled = [&](const std::string& at, const std::string& list,
                          std::string text = "") {
    if (text.empty()) text = good;
    const std::size_t where = text.find(at);
    EXPECT_NE(where, std::string::npos) << at;
    return text.insert(where + at.size(), list);
  };
  const auto replaced = [](std::string text, const std::string& from, const std::string& to) {
    return text.replace(text.find(from), from.size(), to);
  };
  const std::string photo =
      R"({"id":9,"path":"photos\\x.jpg","edits":{},"flag":"None","rating":0})";
  const std::string photos = entries(photo, MAX_LIBRARY_PHOTOS + 1);
  const std::string preset = R"({"name":"p","settings":{},"included":[]})";
  const std::string asset = R"(["photos\\x.jpg","/x",{"length":0},{"length":0}])";
  const std::string assets = entries(asset, MAX_PROJECT_ASSETS + 1);
  const std::string over_assets = filled(R"("assets":[)", assets);
  // The workspace member, and the whole manifest with its members in
  // another order.
  const std::size_t workspace_at = good.find(R"("workspace":)") + 12;
  const std::string workspace =
      good.substr(workspace_at, good.find(R"(,"assets":)") - workspace_at);
  // Puts the assets first and the version last, so the reader meets a long list before it knows
  // the format or version and has to hold back its verdict.
  const auto reordered = [&](const std::string& work, const std::string& format,
                             const std::string& version, const std::string& listed) {
    return R"({"assets":[)" + listed + R"(],"workspace":)" + work + R"(,"format":")" + format +
           R"(","version":)" + version + "}";
  };
  std::string steps;
  // Runs once more than the limit because of <=, with a comma ahead of each step; substr(1) later
  // drops the first comma.
  for (std::size_t i = 0; i <= MAX_HISTORY_STEPS; ++i) steps += R"(,["",0,{}])";
  const std::string long_history =
      R"({"id":8,"path":"photos\\h.jpg","edits":{},"flag":"None","rating":0,)"
      R"("history":{"steps":[)" + steps.substr(1) + R"(],"cursor":0}},)";
  std::string notes;
  for (std::size_t i = 0; i <= MAX_PRESET_NOTES; ++i) notes += R"(,"n")";
  const std::string noted =
      R"({"name":"q","settings":{},"included":[{"kind":"tint"}],"notes":[)" + notes.substr(1) +
      "]},";
  const std::string blank = R"({"name":" ","settings":{},"included":[{"kind":"tint"}]},)";
  // The last 20 bytes are ,"modified":null}}]}, so cutting them off below ends the file inside the
  // last fingerprint, far behind the surplus photos.
  const std::string cut = filled(R"("photos":[)", photos);
  struct Case {
    const char* what;
    std::string text;
    std::string error;
  };
  // Two cases at the end mark where full reading stops. After MAX_LIBRARY_PHOTOS good photos, the
  // one with a string as its id is number limit + 1, and its wrong type is reported. With one more
  // photo ahead it is number limit + 2 and is skipped, so the limit is reported. Broken JSON is
  // found even in the skipped part, as the case with {broken, shows.
  const Case cases[] = {
      {"photos", filled(R"("photos":[)", photos), "Project exceeds the photo or preset limit"},
      {"selected paths", filled(R"("selection":[)", entries(R"("photos\\x.jpg")", 10'001)),
       "Project exceeds the photo or preset limit"},
      {"presets", filled(R"("presets":[)", entries(preset, MAX_PRESETS + 1)),
       "Project exceeds the photo or preset limit"},
      {"history steps", filled(R"("photos":[)", long_history),
       "Project contains invalid photo settings"},
      {"a preset's notes", filled(R"("presets":[)", noted), PRESET_NOTES_ERROR},
      {"assets", over_assets, "Too many project assets"},
      {"assets after a wrong version", replaced(over_assets, R"("version":1)", R"("version":2)"),
       "Unsupported Quorl project format or version"},
      {"assets after an invalid photo", replaced(over_assets, R"("rating":)", R"("rating":6,"x":)"),
       "Project contains invalid photo settings"},
      // Written before what is ranked ahead of them.
      {"assets before a wrong version",
       reordered(workspace, "quorl-project", "2", assets.substr(0, assets.size() - 1)),
       "Unsupported Quorl project format or version"},
      {"photos before a wrong format",
       reordered(filled(R"("photos":[)", photos, workspace), "quorl-projekt", "1", ""),
       "Unsupported Quorl project format or version"},
      {"a photo of too many steps among too many photos",
       filled(R"("photos":[)", long_history + photos), "Project exceeds the photo or preset limit"},
      {"a blank preset name before too many notes", filled(R"("presets":[)", blank + noted),
       PRESET_NAME_ERROR},
      {"too many photos in a file cut short", cut.substr(0, cut.size() - 20),
       "Invalid project manifest: EOF while parsing …"},
      {"broken text after too many photos", filled(R"("photos":[)", photos + "{broken,"),
       "Invalid project manifest: key must be a string at line 1 column …"},
      {"a fault in the photo just past the limit",
       filled(R"("photos":[)", entries(photo, MAX_LIBRARY_PHOTOS) + R"({"id":"9"},)"),
       "Invalid project manifest: invalid type: string \"9\", expected u64 at line 1 column …"},
      {"a photo of another shape further on", filled(R"("photos":[)", photos + R"({"id":"9"},)"),
       "Project exceeds the photo or preset limit"},
  };
  for (const Case& c : cases) {
    auto manifest = read(c.text);
    ASSERT_FALSE(manifest) << c.what;
    if (c.error.ends_with("…")) {
      EXPECT_THAT(manifest.error(), StartsWith(c.error.substr(0, c.error.size() - 3))) << c.what;
    } else {
      EXPECT_EQ(manifest.error(), c.error) << c.what;
    }
  }
}

// A manifest is read a portion at a time; a fault met early ends the
// reading, but a character cut at a portion's end is no fault.
TEST_F(ManifestTest, JudgesAFaultByTheBytesBeforeItWhereverTheReadingPauses) {
  const std::string good = text_of(sample_manifest());
  const std::string after = R"("rating":)";
  const std::size_t where = good.find(after);
  ASSERT_NE(where, std::string::npos);
  // 6 MiB of three-byte characters in a member that a photo skips: any
  // pause in that stretch cuts one of them for two of the three shifts.
  std::string run;
  // 2 << 20 is 2,097,152 characters of three bytes each, or 6,291,456 bytes.
  for (int i = 0; i < (2 << 20); ++i) run += "\xE2\x82\xAC";
  for (std::size_t shift = 0; shift < 3; ++shift) {
    std::string text = good;
    // Goes ahead of a photo's rating, since a photo skips unknown members while the manifest's own
    // level would refuse x.
    text.insert(where, R"("x":")" + std::string(shift, 'a') + run + "\",");
    auto manifest = read(text);
    EXPECT_TRUE(manifest) << shift << ": " << manifest.error();
  }
  std::string late = good;
  late.insert(where, R"("x":")" + run + "\",");
  struct Case {
    const char* what;
    std::string text;
    std::string error;
  };
  // The unknown key ends at column 10, ahead of the run. In the second case the text loses its
  // closing brace and gains a comma and a brace, so it is one byte longer than late and the fault
  // lies at its last byte, late.size() + 1. Columns count bytes: a three-byte character takes
  // three of them.
  const Case cases[] = {
      {"an unknown member first", R"({"formats":1,)" + late.substr(1),
       "Invalid project manifest: unknown field `formats`, expected one of `format`, `version`, "
       "`workspace`, `assets` at line 1 column 10"},
      {"a fault after the run", late.substr(0, late.size() - 1) + ",}",
       "Invalid project manifest: trailing comma at line 1 column " +
           std::to_string(late.size() + 1)},
  };
  for (const Case& c : cases) {
    auto manifest = read(c.text);
    ASSERT_FALSE(manifest) << c.what;
    EXPECT_EQ(manifest.error(), c.error) << c.what;
  }
}

TEST_F(ManifestTest, RefusesAPathThatIsNoUnicode) {
  Manifest manifest = sample_manifest();
  // The byte FF occurs in no UTF-8 text. Writing itself refuses it, so no text comes out that
  // reading would have to reject.
  manifest.assets[1].source = "/home/me/\xFF.tif";
  EXPECT_EQ(quorl::test::error_of(write_manifest_json(manifest)),
            "path contains invalid UTF-8 characters");
}

}  // namespace
}  // namespace quorl
