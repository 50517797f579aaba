// The real editor's window and storage as a test sees them: a data folder
// of its own, the stored texts read with sqlite3, the notice and the stars
// read from the screen, and the editor started on its photo and driven with
// keys.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "editor_process.h"
#include "x_desktop.h"

namespace quorl::test {

inline constexpr const char* kTitle = "Quorl · GPU image lab";
inline constexpr const char* kLibrary = "quorl.library.v1";
// A grey photo: nothing of it can pass for the notice's red or grey.
inline const fs::path kGrey = fs::path(QUORL_TESTDATA) / "png" / "pngsuite_basn0g16.png";

struct Scratch {
  fs::path path;
  explicit Scratch(const char* name)
      : path(fs::temp_directory_path() /
             ("quorl-editor-" + std::to_string(getpid()) + "-" + name)) {
    fs::remove_all(path);
    fs::create_directories(path / "quorl");
  }
  ~Scratch() {
    std::error_code ignored;  // a destructor that throws would end the whole run
    fs::remove_all(path, ignored);
  }
  fs::path database() const { return path / "quorl" / "quorl.sqlite3"; }
};

inline std::string read_text(const fs::path& file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The stored text of `key`, read without the editor's storage code; none
// when the key or the database is missing or cannot be read now.
inline std::optional<std::string> stored(const fs::path& database, const char* key) {
  sqlite3* db = nullptr;
  std::optional<std::string> text;
  if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_busy_timeout(db, 2000);
    sqlite3_stmt* select = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT value FROM kv WHERE key = ?1", -1, &select, nullptr) ==
        SQLITE_OK) {
      sqlite3_bind_text(select, 1, key, -1, SQLITE_STATIC);
      if (sqlite3_step(select) == SQLITE_ROW) {
        text = reinterpret_cast<const char*>(sqlite3_column_text(select, 0));
      }
    }
    sqlite3_finalize(select);
  }
  sqlite3_close(db);
  return text;
}

// Another process in the middle of a write: the editor's writes wait for it
// and then fail, as long as it holds on.
class HeldDatabase {
 public:
  explicit HeldDatabase(const fs::path& database) {
    if (sqlite3_open(database.c_str(), &db_) == SQLITE_OK) {
      // The editor may be in a save of its own (each one folds its log
      // back), which this waits out before it holds the lock.
      sqlite3_busy_timeout(db_, 30000);
      held_ = sqlite3_exec(db_, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr) == SQLITE_OK;
    }
  }
  HeldDatabase(const HeldDatabase&) = delete;
  HeldDatabase& operator=(const HeldDatabase&) = delete;
  ~HeldDatabase() { release(); }
  bool held() const { return held_; }
  void release() {
    if (held_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    held_ = false;
    if (db_) sqlite3_close(db_);
    db_ = nullptr;
  }

 private:
  sqlite3* db_ = nullptr;
  bool held_ = false;
};

// The rating the stored library gives its one photo; none before a save.
inline std::optional<int> stored_rating(const fs::path& database) {
  const auto library = stored(database, kLibrary);
  if (!library) return std::nullopt;
  const auto at = library->find("rating:");
  if (at == std::string::npos || at + 7 >= library->size()) return std::nullopt;
  return library->at(at + 7) - '0';
}

// The band of the editor's window where its notices stand, bottom left above
// the filmstrip of the 1440 × 960 window.
inline constexpr int kBandLeft = 10, kBandTop = 560, kBandWidth = 950, kBandHeight = 150;

struct NoticeInk {
  int red = 0;   // pixels of the error's light red text
  int grey = 0;  // pixels of the status's slate text
};

inline NoticeInk notice_ink(XDesktop& desktop, unsigned long window) {
  const auto rgb = desktop.pixels(window, kBandLeft, kBandTop, kBandWidth, kBandHeight);
  NoticeInk ink;
  for (std::size_t i = 0; i + 2 < rgb.size(); i += 3) {
    const int r = rgb[i], g = rgb[i + 1], b = rgb[i + 2];
    if (r >= 150 && r - g >= 60 && r - b >= 60 && std::abs(g - b) <= 30) ++ink.red;
    if (b >= 90 && b - r >= 12 && g > r) ++ink.grey;
  }
  return ink;
}

inline constexpr int kInk = 20;  // enough pixels to be a line of text

// The filled stars under the photo's tile in the filmstrip: the rating the
// window shows, told apart from the outlined ones and the tile's lime frame.
inline int shown_stars(XDesktop& desktop, unsigned long window) {
  constexpr int left = 0, top = 860, width = 400, height = 50;
  const auto rgb = desktop.pixels(window, left, top, width, height);
  if (rgb.empty()) return -1;
  int stars = 0;
  bool in_star = false;
  for (int column = 0; column < width; ++column) {
    bool gold = false;
    for (int row = 0; row < height && !gold; ++row) {
      const std::size_t i = 3 * (std::size_t(row) * width + column);
      const int r = rgb[i], g = rgb[i + 1], b = rgb[i + 2];
      gold = r >= 180 && r - g >= 10 && r - g <= 60 && g - b >= 40;
    }
    if (gold && !in_star) ++stars;
    in_star = gold;
  }
  return stars;
}

// A started editor with its photo, its window found.
struct Editor {
  ChildProcess process;
  unsigned long window = 0;
  fs::path errors;    // its standard error, when the test keeps it
  int questions = 0;  // close questions answered so far
};

// `environment`: more of the editor's own variables (QuorlStart).
inline bool start_editor(XDesktop& desktop, const Scratch& data, Editor& editor,
                         const fs::path& error_output = {}, const std::string& display = {},
                         std::vector<std::string> arguments = {"--image", kGrey.string()},
                         std::vector<std::pair<std::string, std::string>> environment = {}) {
  const auto before = desktop.windows(kTitle);
  editor.errors = error_output;
  editor.process = start_quorl_with(
      data.path,
      QuorlStart{std::move(arguments), {}, display, error_output, std::move(environment)});
  return wait_until(
      [&] {
        for (unsigned long window : desktop.windows(kTitle)) {
          if (std::find(before.begin(), before.end(), window) == before.end() &&
              desktop.place(window)) {
            editor.window = window;
            return true;
          }
        }
        return false;
      },
      kShowLimit);
}

// A key the editor takes as a shortcut, typed over the middle of its photo.
inline bool press(XDesktop& desktop, const Editor& editor, const std::string& keys) {
  return desktop.type(editor.window, 500, 300, keys);
}

// The editor has drawn its first frames and saved once, so that it is at
// rest when the test begins.
inline bool settle(const Scratch& data) {
  return wait_until([&] { return stored_rating(data.database()).has_value(); }, kShowLimit);
}

inline constexpr const char* kOtherCopyWorks =
    "Another copy of Quorl is working with the editor's storage";
inline constexpr const char* kOtherCopyClosed = "The other copy of Quorl has closed";
inline constexpr const char* kTakenOver = "Another copy of Quorl took over the editor's storage";

inline bool told(const fs::path& errors, const char* text) {
  return read_text(errors).find(text) != std::string::npos;
}

// The owner lock file beside the database.
inline fs::path owner_file(const Scratch& data) {
  return data.path / "quorl" / "quorl.sqlite3.owner";
}

// A question drawn in the editor's own window (a close's, a replace's):
// the fill of its dialog across the middle of the window, where the photo
// is otherwise.
inline bool question_shown(XDesktop& desktop, const Editor& editor) {
  constexpr int width = 300, height = 24;
  const auto rgb = desktop.pixels(editor.window, 720 - width / 2, 480 - height / 2, width, height);
  int fill = 0;
  for (std::size_t i = 0; i + 2 < rgb.size(); i += 3) {
    if (std::abs(rgb[i] - 23) <= 2 && std::abs(rgb[i + 1] - 25) <= 2 &&
        std::abs(rgb[i + 2] - 21) <= 2) {
      ++fill;
    }
  }
  return fill >= width * height / 4;
}

inline std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// The editor asks its close's question (once more) in its window, with no
// box of the window system's beside it, and waits. Each question is also
// logged, which tells a question asked again from the one before.
inline void wait_for_question(XDesktop& desktop, Editor& editor) {
  const auto asked = [&] {
    return editor.errors.empty() || count_of(read_text(editor.errors), "Last changes not saved: ") >
                                        std::size_t(editor.questions);
  };
  ASSERT_TRUE(wait_until([&] { return asked() && question_shown(desktop, editor); }, 60s))
      << "the question is asked in the editor's window";
  ++editor.questions;
  EXPECT_TRUE(desktop.windows("Last changes not saved").empty()) << "in no box of its own";
  EXPECT_TRUE(desktop.windows("Quorl startup error").empty());
  EXPECT_FALSE(editor.process.wait_for_exit(0ms)) << "the editor waits for the answer";
}

// The question, answered with `key` once `before_answer` has run.
template <typename BeforeAnswer>
void answer_unsaved_close(XDesktop& desktop, Editor& editor, const char* key,
                          BeforeAnswer before_answer) {
  ASSERT_NO_FATAL_FAILURE(wait_for_question(desktop, editor));
  before_answer();
  ASSERT_TRUE(press(desktop, editor, key));
}

}  // namespace quorl::test
