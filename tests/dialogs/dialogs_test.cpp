#include "platform/dialogs/dialogs.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace quorl {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;

// A stand-in for zenity or kdialog: records its argument vector (one
// argument per NUL-terminated entry), prints `output` and exits with `status`.
class FakeProgram {
 public:
  FakeProgram(const fs::path& dir, const std::string& name, const std::string& output, int status)
      : path_(dir / name), args_file_(dir / (name + ".args")) {
    std::ofstream script(path_);
    script << "#!/bin/sh\n"
           << "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > '" << args_file_.string() << "'\n"
           << "printf '%s' '" << output << "'\n"
           << "exit " << status << "\n";
    script.close();
    ::chmod(path_.c_str(), 0755);
  }
  const fs::path& path() const { return path_; }
  std::vector<std::string> args() const {
    std::ifstream in(args_file_, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    std::vector<std::string> out;
    std::string text = all.str();
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '\0') {
        out.push_back(text.substr(start, i - start));
        start = i + 1;
      }
    }
    return out;
  }

 private:
  fs::path path_;
  fs::path args_file_;
};

class DesktopDialogsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/quorl-dialogs-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

const FileFilter PHOTOS{"Photos / Camera RAW", {"arw", "jpg", "png"}};

TEST_F(DesktopDialogsTest, ZenityOpenPassesArgumentsVerbatimAndSplitsPaths) {
  // Shell metacharacters in the title must reach the program unchanged and
  // never run: no shell stands between us and the helper.
  const fs::path marker = dir_ / "pwned";
  const std::string title =
      "A \"title\"; touch " + marker.string() + " $(touch " + marker.string() + ") `x`";
  FakeProgram zenity(dir_, "zenity", "/photos/a b.jpg\n/photos/c;d.ARW\n", 0);
  auto dialogs = make_desktop_dialogs({zenity.path(), {}});

  auto answer = dialogs->open_files({title, {PHOTOS}});
  ASSERT_TRUE(answer) << answer.error();
  ASSERT_TRUE(answer->has_value());
  EXPECT_THAT(**answer, ElementsAre(fs::path("/photos/a b.jpg"), fs::path("/photos/c;d.ARW")));
  EXPECT_THAT(zenity.args(),
              ElementsAre("--file-selection", "--multiple", "--separator=\n", "--title=" + title,
                          "--file-filter=Photos / Camera RAW | *.arw *.ARW *.jpg *.JPG *.png "
                          "*.PNG"));
  EXPECT_FALSE(fs::exists(marker));
}

TEST_F(DesktopDialogsTest, ExitStatusDecidesBetweenChoiceCancelAndFailure) {
  struct Case {
    int status;
    std::string output;
    bool ok;
    bool chosen;
  };
  const Case cases[] = {
      {0, "/out/x.jpg\n", true, true},
      {1, "", true, false},
      {0, "", true, false},  // success without a path: nothing was chosen
      {5, "/out/x.jpg\n", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    FakeProgram zenity(dir_, "zenity", c.output, c.status);
    auto dialogs = make_desktop_dialogs({zenity.path(), {}});
    auto answer = dialogs->save_file({"Export", "x_edited.jpg", {{"Image", {"jpg", "jpeg"}}}});
    ASSERT_EQ(answer.has_value(), c.ok);
    if (!c.ok) {
      EXPECT_THAT(answer.error(), ::testing::HasSubstr("exit status 5"));
      continue;
    }
    EXPECT_EQ(answer->has_value(), c.chosen);
    if (c.chosen) {
      EXPECT_EQ(**answer, fs::path("/out/x.jpg"));
    }
  }
}

TEST_F(DesktopDialogsTest, ZenitySaveAndFolderArguments) {
  FakeProgram zenity(dir_, "zenity", "/out\n", 0);
  auto dialogs = make_desktop_dialogs({zenity.path(), {}});

  ASSERT_TRUE(dialogs->save_file(
      {"Export full-resolution photo", "scan_edited.png", {{"Image", {"png"}}}}));
  EXPECT_THAT(zenity.args(),
              ElementsAre("--file-selection", "--save", "--title=Export full-resolution photo",
                          "--filename=scan_edited.png", "--file-filter=Image | *.png *.PNG"));

  auto folder = dialogs->pick_folder({"Choose export folder for selected photos"});
  ASSERT_TRUE(folder && folder->has_value());
  EXPECT_EQ(**folder, fs::path("/out"));
  EXPECT_THAT(zenity.args(), ElementsAre("--file-selection", "--directory",
                                         "--title=Choose export folder for selected photos"));
}

TEST_F(DesktopDialogsTest, KdialogServesWhenZenityIsMissing) {
  FakeProgram kdialog(dir_, "kdialog", "/p/one.jpg\n/p/two.png\n", 0);
  auto dialogs = make_desktop_dialogs({{}, kdialog.path()});

  auto answer = dialogs->open_files({"", {PHOTOS}});
  ASSERT_TRUE(answer && answer->has_value());
  EXPECT_THAT(**answer, ElementsAre(fs::path("/p/one.jpg"), fs::path("/p/two.png")));
  EXPECT_THAT(kdialog.args(), ElementsAre("--getopenfilename", ".",
                                          "*.arw *.ARW *.jpg *.JPG *.png *.PNG|Photos / Camera RAW",
                                          "--multiple", "--separate-output"));

  ASSERT_TRUE(dialogs->save_file({"Save", "a_edited.jpg", {{"Image", {"jpg"}}}}));
  EXPECT_THAT(kdialog.args(), ElementsAre("--getsavefilename", "a_edited.jpg", "*.jpg *.JPG|Image",
                                          "--title", "Save"));
}

TEST_F(DesktopDialogsTest, FailsWhenNoHelperCanRun) {
  auto none = make_desktop_dialogs({{}, {}});
  auto answer = none->pick_folder({"x"});
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "No file dialog is available; install zenity or kdialog");

  auto missing = make_desktop_dialogs({dir_ / "no-such-program", {}});
  auto spawned = missing->pick_folder({"x"});
  ASSERT_FALSE(spawned);
  EXPECT_THAT(spawned.error(), ::testing::HasSubstr("Cannot start no-such-program"));
}

// What ./run.sh installs on a fresh machine must include a program the
// desktop dialogs run, or "Add photos" can only answer that none is there.
TEST(DesktopDialogsSetup, TheInstalledPackagesIncludeADialogProgram) {
  std::ifstream list(fs::path(QUORL_SOURCE_DIR) / "scripts" / "packages.txt");
  ASSERT_TRUE(list) << "scripts/packages.txt is missing";
  std::vector<std::string> packages;
  for (std::string line; std::getline(list, line);) {
    std::istringstream words(line);
    std::string package;
    if (words >> package && package.front() != '#') packages.push_back(package);
  }
  ASSERT_FALSE(packages.empty());
  EXPECT_THAT(packages, ::testing::AnyOf(::testing::Contains("zenity"),
                                         ::testing::Contains("kdialog")));
}

TEST(ScriptedDialogsTest, AnswersInOrderRecordsRequestsAndRefusesUnscriptedCalls) {
  ScriptedDialogs dialogs;
  dialogs.push_folder_answer(std::optional<fs::path>("/a"));
  dialogs.push_folder_answer(std::optional<fs::path>());

  auto first = dialogs.pick_folder({"one"});
  auto second = dialogs.pick_folder({"two"});
  auto third = dialogs.pick_folder({"three"});
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->value(), fs::path("/a"));
  EXPECT_FALSE(second->has_value());
  ASSERT_FALSE(third);
  EXPECT_EQ(third.error(), "No scripted dialog answer");
  ASSERT_EQ(dialogs.folder_requests().size(), 3u);
  EXPECT_EQ(dialogs.folder_requests()[1].title, "two");
  EXPECT_TRUE(dialogs.save_requests().empty());
}

}  // namespace
}  // namespace quorl
