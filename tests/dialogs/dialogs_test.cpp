/*
 * Drives the desktop file dialogs against small shell scripts that take the place of zenity and
 * kdialog. A test writes a script into a scratch folder, hands its path to make_desktop_dialogs
 * and opens a dialog; the script records its arguments, prints a prepared answer and exits, and
 * the test compares the arguments and the parsed answer. Answers have two layers: the outer one
 * tells success from an error sentence, the inner one a choice from a cancel. The last tests cover
 * the package list and ScriptedDialogs, which runs no program.
 */
#include "platform/dialogs/dialogs.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "tests/support/scratch.h"

namespace quorl {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;

// A stand-in for zenity or kdialog: records its argument vector (one
// argument per NUL-terminated entry), prints `output` and exits with `status`.
class FakeProgram {
 public:
  // output is put between single quotes in the script, so line breaks reach printf as they are,
  // but a single quote in it would end the quoting. It is passed to '%s' and not used as the
  // format, so an escape such as %25 is printed unchanged. The argument file is opened with ">",
  // so it holds the latest run only.
  FakeProgram(const fs::path& dir, const std::string& name, const std::string& output, int status)
      : path_(dir / name), args_file_(dir / (name + ".args")) {
    std::ofstream script(path_);
    script << "#!/bin/sh\n"
           << "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > '" << args_file_.string() << "'\n"
           << "printf '%s' '" << output << "'\n"
           << "exit " << status << "\n";
    // The script must be complete on disk before it runs, and Linux refuses to execute a file that
    // is still open for writing.
    script.close();
    ::chmod(path_.c_str(), 0755);
  }
  const fs::path& path() const { return path_; }
  // Every argument ends in NUL, so an empty argument or one with spaces or line breaks survives:
  // "a", NUL, NUL gives "a" and "". Call it after the dialog has returned; if the program never
  // ran there is no file and the list is empty.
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

// Gives each test its own scratch folder. Helpers and the files they name both live there, because
// the dialogs check that an answer exists and tests must not see each other's files.
class DesktopDialogsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the end of the pattern in place, so afterwards this string is the name of
    // the new folder.
    std::string pattern = quorl::test::temp_pattern("quorl-dialogs");
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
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
  // Three ways to run a command if a shell ever read the title: after a closing quote and ";", in
  // $( ) and in backquotes. Each touch would create the marker, so its absence at the end shows
  // that none ran.
  const std::string title =
      "A \"title\"; touch " + marker.string() + " $(touch " + marker.string() + ") `x`";
  const fs::path a = dir_ / "a b.jpg";
  const fs::path c = dir_ / "c;d.ARW";
  // Both files have to exist, since an opened path that does not is refused.
  std::ofstream(a).put('a');
  std::ofstream(c).put('c');
  // The separator is "//" and the next path begins with "/", so three slashes stand in a row. The
  // split has to take the first two and leave the third to the second path. Both names also hold
  // characters that a shell would split on, a space and ";".
  FakeProgram zenity(dir_, "zenity", a.string() + "//" + c.string() + "\n", 0);
  auto dialogs = make_desktop_dialogs({zenity.path(), {}});

  auto answer = dialogs->open_files({title, {PHOTOS}});
  ASSERT_TRUE(answer) << answer.error();
  ASSERT_TRUE(answer->has_value());
  EXPECT_THAT(**answer, ElementsAre(a, c));
  // Each extension is passed in lower and upper case, so that a camera's "ARW" files are shown as
  // well.
  EXPECT_THAT(zenity.args(),
              ElementsAre("--file-selection", "--multiple", "--separator=//", "--title=" + title,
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
  // Status 0 is a choice if there is a path, 1 is a cancel, and another status is a failure even
  // when a path was printed.
  const Case cases[] = {
      {0, "/x.jpg\n", true, true},
      {1, "", true, false},
      {0, "", true, false},  // success without a path: nothing was chosen
      {0, "\n", true, false},
      {5, "/x.jpg\n", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    // Outputs longer than one character get the scratch folder in front, so "/x.jpg\n" names a
    // file in a folder that exists. The empty output and the lone line break go out as they are.
    // x.jpg itself is never created: a save may name a new file.
    FakeProgram zenity(dir_, "zenity", c.output.size() > 1 ? dir_.string() + c.output : c.output,
                       c.status);
    auto dialogs = make_desktop_dialogs({zenity.path(), {}});
    auto answer = dialogs->save_file({"Export", "x_edited.jpg", {{"Image", {"jpg", "jpeg"}}}});
    // The outer value says whether the dialog worked, not whether something was chosen; a cancel
    // is a success with nothing inside.
    ASSERT_EQ(answer.has_value(), c.ok);
    if (!c.ok) {
      EXPECT_THAT(answer.error(), ::testing::HasSubstr("exit status 5"));
      continue;
    }
    EXPECT_EQ(answer->has_value(), c.chosen);
    if (c.chosen) {
      EXPECT_EQ(**answer, dir_ / "x.jpg");
    }
  }
}

TEST_F(DesktopDialogsTest, ZenitySaveAndFolderArguments) {
  // One script serves both calls, as the scratch folder passes as an answer to either. For the
  // save only the arguments are looked at.
  FakeProgram zenity(dir_, "zenity", dir_.string() + "\n", 0);
  auto dialogs = make_desktop_dialogs({zenity.path(), {}});

  ASSERT_TRUE(dialogs->save_file(
      {"Export full-resolution photo", "scan_edited.png", {{"Image", {"png"}}}}));
  EXPECT_THAT(zenity.args(),
              ElementsAre("--file-selection", "--save", "--confirm-overwrite",
                          "--title=Export full-resolution photo",
                          "--filename=scan_edited.png", "--file-filter=Image | *.png *.PNG"));

  // This run overwrites the recorded arguments, so the check of the save had to come first.
  auto folder = dialogs->pick_folder({"Choose export folder for selected photos"});
  ASSERT_TRUE(folder && folder->has_value());
  EXPECT_EQ(**folder, dir_);
  EXPECT_THAT(zenity.args(), ElementsAre("--file-selection", "--directory",
                                         "--title=Choose export folder for selected photos"));
}

TEST_F(DesktopDialogsTest, KdialogServesWhenZenityIsMissing) {
  const fs::path one = dir_ / "one 100%.jpg";
  const fs::path two = dir_ / "two.png";
  std::ofstream(one).put('1');
  std::ofstream(two).put('2');
  // One URL a line, as kdialog prints them: spaces shown, "%" encoded.
  FakeProgram kdialog(dir_, "kdialog",
                      "file://" + dir_.string() + "/one 100%25.jpg\nfile://localhost" +
                          two.string() + "\n",
                      0);
  // The empty first path means there is no zenity, which leaves kdialog to answer.
  auto dialogs = make_desktop_dialogs({{}, kdialog.path()});

  auto answer = dialogs->open_files({"", {PHOTOS}});
  ASSERT_TRUE(answer) << answer.error();
  ASSERT_TRUE(answer->has_value());
  EXPECT_THAT(**answer, ElementsAre(one, two));
  // kdialog takes a starting place as an argument: the current folder, joined with the suggested
  // name for a save. The expected list also shows that an empty title leaves out "--title"
  // altogether.
  const std::string here = fs::current_path().string();
  EXPECT_THAT(kdialog.args(), ElementsAre("--getopenurl", here,
                                          "*.arw *.ARW *.jpg *.JPG *.png *.PNG|Photos / Camera RAW",
                                          "--multiple", "--separate-output"));

  // Writes over the script at the path that dialogs already holds, so the same object gets a new
  // answer on its next call. The folder case below does the same.
  FakeProgram saving(dir_, "kdialog", "file://" + dir_.string() + "/a_edited.jpg\n", 0);
  auto saved = dialogs->save_file({"Save", "a_edited.jpg", {{"Image", {"jpg"}}}});
  ASSERT_TRUE(saved && saved->has_value());
  EXPECT_EQ(**saved, dir_ / "a_edited.jpg");
  EXPECT_THAT(saving.args(), ElementsAre("--getsaveurl", here + "/a_edited.jpg",
                                         "*.jpg *.JPG|Image", "--title", "Save"));

  FakeProgram folder(dir_, "kdialog", "file://" + dir_.string() + "\n", 0);
  auto picked = dialogs->pick_folder({"Folder"});
  ASSERT_TRUE(picked && picked->has_value());
  EXPECT_EQ(**picked, dir_);
  EXPECT_THAT(folder.args(), ElementsAre("--getexistingdirectoryurl", here, "--title", "Folder"));
}

// Quotes a text as one word for the shell. Between single quotes only the quote itself is special,
// so each one closes the quoting, adds an escaped quote and opens it again: it's becomes
// 'it'\''s'.
std::string shell_quoted(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// A file URL as kdialog prints one: control bytes and "%" encoded, the
// rest as it is.
std::string file_url(const fs::path& path) {
  std::string url = "file://";
  // unsigned char matters: as a signed char a UTF-8 byte from 0x80 up would be negative, pass the
  // test for control bytes and be encoded. A line break, 0x0a, becomes "%0A", taking the high four
  // bits first.
  for (unsigned char c : path.native()) {
    if (c < 0x20 || c == 0x7f || c == '%') {
      static const char* hex = "0123456789ABCDEF";
      url += '%';
      url += hex[c >> 4];
      url += hex[c & 15];
    } else {
      url += static_cast<char>(c);
    }
  }
  return url;
}

// A stand-in that answers as the real helper does once the user chose
// `chosen`: zenity joins the paths with the separator it is given and ends
// the line; kdialog prints one path a line, or one URL a line when asked
// for URLs.
void write_choosing_helper(const fs::path& program, const std::vector<fs::path>& chosen) {
  // The same choice is prepared in three forms: plain lines, URL lines, and quoted words for the
  // zenity loop. The script picks one when it runs, by its own name and by the arguments it got.
  std::string lines, urls, quoted;
  for (const fs::path& path : chosen) {
    lines += path.string() + "\n";
    urls += file_url(path) + "\n";
    quoted += " " + shell_quoted(path.string());
  }
  std::ofstream script(program);
  // The defaults are "|" and plain paths, so the test only passes if the dialogs really ask for
  // "//" or for URLs. The separator is printed before each path but the first, and a single line
  // break ends the list.
  script << "#!/bin/sh\n"
         << "sep='|'; url=no\n"
         << "for a in \"$@\"; do case \"$a\" in --separator=*) sep=\"${a#--separator=}\";; "
            "--get*url) url=yes;; esac; done\n"
         << "case \"$0\" in\n"
         << "*zenity) first=1; for p in" << quoted
         << "; do [ $first = 1 ] || printf '%s' \"$sep\"; first=0; printf '%s' \"$p\"; done; "
            "printf '\\n';;\n"
         << "*) if [ $url = yes ]; then printf '%s' " << shell_quoted(urls)
         << "; else printf '%s' " << shell_quoted(lines) << "; fi;;\n"
         << "esac\n";
  script.close();
  ::chmod(program.c_str(), 0755);
}

// A name may hold any byte but "/" and NUL, a line break too: the answer
// comes back whole, and never as some other file of the folder.
TEST_F(DesktopDialogsTest, EveryChosenNameComesBackWholeFromEitherHelper) {
  // Folders come first because one of the files lies inside "dir\n". "dir" is there as a decoy, in
  // case the line break at the end of the name is dropped.
  for (const char* folder : {"dir\n", "dir", "odd\nfolder"}) fs::create_directory(dir_ / folder);
  // "new" and "line.jpg" are what "new\nline.jpg" would fall into if it were split at the line
  // break. Since "new" is a real file, a check for existence alone would not expose a wrong split.
  for (const char* file : {"a.jpg", "new\nline.jpg", "line.jpg", "new", "dir\n/x.jpg", "last\n",
                           "100% \u00fc.jpg"}) {
    std::ofstream(dir_ / file).put('x');
  }
  struct Case {
    const char* name;
    std::vector<std::string> chosen;
  };
  // For "last\n" zenity prints two line breaks at the end, one from the name and one that ends the
  // answer. Only the final one may be removed.
  const Case cases[] = {
      {"a line break inside a name", {"a.jpg", "new\nline.jpg"}},
      {"a folder whose name ends in a line break", {"dir\n/x.jpg", "a.jpg"}},
      {"a name ending in a line break", {"a.jpg", "last\n"}},
      {"percent, space and Unicode", {"100% \u00fc.jpg"}},
  };
  for (const char* helper : {"zenity", "kdialog"}) {
    const fs::path program = dir_ / helper;
    // Only the path is handed over here, before any script exists; the script is written anew for
    // each case below.
    auto dialogs = make_desktop_dialogs(std::string(helper) == "zenity"
                                            ? DialogPrograms{program, {}}
                                            : DialogPrograms{{}, program});
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(helper) + ": " + c.name);
      std::vector<fs::path> chosen;
      for (const std::string& name : c.chosen) chosen.push_back(dir_ / name);
      write_choosing_helper(program, chosen);
      auto answer = dialogs->open_files({"Add photos", {PHOTOS}});
      ASSERT_TRUE(answer) << answer.error();
      ASSERT_TRUE(answer->has_value());
      // Compares the order as well as the names: paths come back in the order the helper gave
      // them.
      EXPECT_EQ(**answer, chosen);
    }
    SCOPED_TRACE(helper);
    // A save expects exactly one path, so a line break inside the name must not make it look like
    // two answers. The file does not exist yet, which is fine for a save.
    write_choosing_helper(program, {dir_ / "new\nname.quorlsave"});
    auto saved = dialogs->save_file({"Save", "Untitled.quorlsave", {}});
    ASSERT_TRUE(saved && saved->has_value()) << (saved ? "cancelled" : saved.error());
    EXPECT_EQ(**saved, dir_ / "new\nname.quorlsave");
    write_choosing_helper(program, {dir_ / "odd\nfolder"});
    auto folder = dialogs->pick_folder({"Open"});
    ASSERT_TRUE(folder && folder->has_value()) << (folder ? "cancelled" : folder.error());
    EXPECT_EQ(**folder, dir_ / "odd\nfolder");
  }
}

// Tells refusal which dialog to open, since what counts as usable differs between the three.
enum class Ask { Open, Save, Folder };

// The failure the dialogs give when `helper` ("zenity" or "kdialog") answers
// `output`; an answer taken or a cancel is reported as the test's failure.
std::string refusal(const fs::path& dir, const char* helper, Ask ask, const std::string& output) {
  // The status is 0, so an error can only come from reading the output and not from the way the
  // program ended.
  FakeProgram program(dir, helper, output, 0);
  auto dialogs =
      make_desktop_dialogs(std::string(helper) == "zenity" ? DialogPrograms{program.path(), {}}
                                                           : DialogPrograms{{}, program.path()});
  // Generic because open_files answers with a list and the other two with a single path.
  // ADD_FAILURE does not stop the test, so an empty string goes back, and the caller's comparison
  // with the expected sentence fails too and shows the case.
  const auto refused = [](const auto& answer) {
    if (answer) {
      ADD_FAILURE() << (answer->has_value() ? "answered" : "cancelled");
      return std::string();
    }
    return answer.error();
  };
  if (ask == Ask::Open) return refused(dialogs->open_files({"", {PHOTOS}}));
  if (ask == Ask::Save) return refused(dialogs->save_file({"", "x.jpg", {}}));
  return refused(dialogs->pick_folder({""}));
}

// What cannot be read back as the user's choice is refused whole, with a
// sentence, rather than guessed at.
TEST_F(DesktopDialogsTest, AnAnswerThatCannotBeReadExactlyIsRefusedWhole) {
  const std::string unreadable =
      "The file dialog's answer could not be read as the paths you chose, so nothing was used. "
      "A name that is not valid Unicode text cannot pass through the dialog; rename such a file "
      "and choose again.";
  // a.jpg exists, so the first path of the "(null)" case would be usable on its own. The answer is
  // still refused whole, so the user is not left with part of a choice.
  std::ofstream(dir_ / "a.jpg").put('a');
  const std::string a = (dir_ / "a.jpg").string();
  const std::string d = dir_.string();
  struct Case {
    const char* name;
    const char* helper;
    Ask ask;
    std::string output;
  };
  // The bytes EF BF BD are U+FFFD, the replacement character, which stands where the real bytes
  // could not be shown; the true name cannot be recovered from it. "%2." is broken because an
  // escape needs two hex digits. A save may name one file, so two valid URLs are refused as well.
  const Case cases[] = {
      // zenity prints "(null)" for a name that is not UTF-8.
      {"a name zenity could not print", "zenity", Ask::Open, a + "//(null)\n"},
      {"a relative path", "zenity", Ask::Open, "a.jpg\n"},
      {"a name shown with a stand-in for its bytes", "zenity", Ask::Open,
       d + "/caf\xEF\xBF\xBD.jpg\n"},
      {"a plain path where a URL belongs", "kdialog", Ask::Open, a + "\n"},
      {"a broken escape", "kdialog", Ask::Open, "file://" + d + "/a%2.jpg\n"},
      {"two answers to a save", "kdialog", Ask::Save, "file://" + a + "\nfile://" + d + "/b.jpg\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string error = refusal(dir_, c.helper, c.ask, c.output);
    EXPECT_EQ(error, unreadable);
  }
}

// An answer that was read exactly but names nothing the dialog could have
// offered here says what it names and why that cannot be used.
TEST_F(DesktopDialogsTest, AnAnswerNamingNothingUsableHereSaysWhatItNames) {
  std::ofstream(dir_ / "a.jpg").put('a');
  // The folder exists but nothing called "big" is in it, so the completed name fails on its last
  // part only.
  fs::create_directory(dir_ / "photos_big");
  const std::string a = (dir_ / "a.jpg").string();
  const std::string d = dir_.string();
  const std::string missing =
      ", which does not exist, so nothing was used. Check the name typed or completed in the "
      "dialog and choose again.";
  // Only the beginning is shared: the advice that follows depends on whether a file was to be
  // opened, saved or a folder chosen.
  const std::string elsewhere = ", which is not on this computer, so nothing was used. ";
  struct Case {
    const char* name;
    const char* helper;
    Ask ask;
    std::string output;
    std::string error;
  };
  // When one of several paths is at fault the sentence names that one and not the good one before
  // it. A local path is shown decoded, "gone%20x.jpg" as "gone x.jpg", while a remote address is
  // repeated as the helper printed it. For a save the file may be missing, but its folder must
  // exist and be a folder.
  const Case cases[] = {
      {"a typo in the location bar", "zenity", Ask::Open, d + "/gone.jpg\n",
       "The file dialog chose \"" + d + "/gone.jpg\"" + missing},
      {"a name the dialog completed by itself", "zenity", Ask::Open,
       a + "//" + d + "/photos_big/big\n",
       "The file dialog chose \"" + d + "/photos_big/big\"" + missing},
      {"a file not there, from kdialog", "kdialog", Ask::Open, "file://" + d + "/gone%20x.jpg\n",
       "The file dialog chose \"" + d + "/gone x.jpg\"" + missing},
      {"a folder that is not there", "zenity", Ask::Folder, d + "/gone\n",
       "The file dialog chose \"" + d + "/gone\"" + missing},
      {"a file as the folder", "zenity", Ask::Folder, a + "\n",
       "The file dialog chose \"" + a +
           "\", which is not a folder, so nothing was used. Choose a folder and try again."},
      {"a new file in a folder that is not there", "zenity", Ask::Save, d + "/no/x.jpg\n",
       "The file dialog chose \"" + d + "/no/x.jpg\", whose folder \"" + d +
           "/no\" does not exist, so nothing was used. Check the name typed or completed in the "
           "dialog and choose again."},
      {"a new file inside a file", "kdialog", Ask::Save, "file://" + a + "/x.jpg\n",
       "The file dialog chose \"" + a + "/x.jpg\", whose folder \"" + a +
           "\" is not a folder, so nothing was used. Choose a folder and try again."},
      {"a share on another machine", "kdialog", Ask::Open,
       "file://" + a + "\nsmb://host/share/a.jpg\n",
       "The file dialog chose \"smb://host/share/a.jpg\"" + elsewhere +
           "Only files on this computer can be opened; copy it to a folder here and choose it "
           "there."},
      {"a file on another host", "kdialog", Ask::Open, "file://host/photos/a.jpg\n",
       "The file dialog chose \"file://host/photos/a.jpg\"" + elsewhere +
           "Only files on this computer can be opened; copy it to a folder here and choose it "
           "there."},
      {"a save over sftp", "kdialog", Ask::Save, "sftp://me@host/home/me/x.jpg\n",
       "The file dialog chose \"sftp://me@host/home/me/x.jpg\"" + elsewhere +
           "Only folders on this computer can be saved to; choose one here."},
      {"a remote folder", "kdialog", Ask::Folder, "fish://host/photos\n",
       "The file dialog chose \"fish://host/photos\"" + elsewhere +
           "Only folders on this computer can be chosen; choose one here."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string error = refusal(dir_, c.helper, c.ask, c.output);
    // Compares the whole sentence, so a change to its wording has to be made in this table too.
    EXPECT_EQ(error, c.error);
  }
}

// Two different failures: no helper is configured at all, or the configured one cannot be started.
// The second message gives only the program's file name, without its folder.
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
  // Takes the first word of each line. Blank lines yield no word and lines starting with "#" are
  // skipped, so "zenity" inside a comment line does not count as installed.
  for (std::string line; std::getline(list, line);) {
    std::istringstream words(line);
    std::string package;
    if (words >> package && package.front() != '#') packages.push_back(package);
  }
  ASSERT_FALSE(packages.empty());
  // Contains compares whole entries, so a package whose name merely includes "zenity" would not
  // do. Either of the two helpers is enough.
  EXPECT_THAT(packages, ::testing::AnyOf(::testing::Contains("zenity"),
                                         ::testing::Contains("kdialog")));
}

// Answers are used up in the order they were pushed, and an empty optional plays the user's
// cancel. The third call finds no answer left and fails with an error rather than passing for a
// cancel, so a test notices a dialog it did not expect.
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
  // The refused third call is recorded as well, so requests can be counted even where answers ran
  // out.
  ASSERT_EQ(dialogs.folder_requests().size(), 3u);
  EXPECT_EQ(dialogs.folder_requests()[1].title, "two");
  // Requests are kept apart by kind: folder calls leave the list of saves empty.
  EXPECT_TRUE(dialogs.save_requests().empty());
}

}  // namespace
}  // namespace quorl
