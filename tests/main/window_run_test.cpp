// The quorl executable on a display: two copies side by side, each with its
// 1440 × 960 window drawn, both ending cleanly when asked to quit; and what
// it keeps across real restarts.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "editor_process.h"
#include "editor_window.h"
#include "library/library_serial.h"
#include "preferences/preferences.h"
#include "storage/storage.h"
#include "tests/support/display.h"

namespace {

using quorl::test::ChildProcess;
using quorl::test::kShowLimit;
using quorl::test::QuorlStart;
using quorl::test::start_quorl;
using quorl::test::start_quorl_with;
using quorl::test::wait_until;
using quorl::test::XDesktop;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A folder of the test's own, gone when the test ends however it ends.
struct ScratchFolder {
  explicit ScratchFolder(const std::string& name)
      : path(fs::temp_directory_path() / (name + "-" + std::to_string(getpid()))) {
    fs::remove_all(path);
    fs::create_directories(path);
  }
  ~ScratchFolder() {
    std::error_code ignored;  // a destructor that throws would end the whole run
    fs::remove_all(path, ignored);
  }
  fs::path path;
};

// The editor's windows on the test's display, found by the title's own
// bytes: whatever the locale, no program has to convert it to be read.
std::vector<unsigned long> editor_windows() {
  XDesktop desktop;
  return desktop.windows(quorl::test::kTitle);
}

std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(text);
  while (std::getline(in, part, separator)) parts.push_back(part);
  if (!text.empty() && text.back() == separator) parts.emplace_back();
  return parts;
}

TEST(QuorlWindow, TwoCopiesRunSideBySideAndQuitCleanly) {
  if (!quorl::test::display_answers()) GTEST_SKIP() << "no X server answers (run under xvfb-run)";
  ScratchFolder scratch("quorl-window");
  const fs::path& data = scratch.path;

  XDesktop desktop;
  ChildProcess first = start_quorl(data);
  ChildProcess second = start_quorl(data);
  std::vector<unsigned long> windows;
  wait_until([&] { return (windows = editor_windows()).size() >= 2; }, kShowLimit);
  ASSERT_EQ(windows.size(), 2u) << "both copies open their own window";

  // Without a window manager both windows sit at the same place, one over the
  // other; once the upper one has drawn its first frame the screen shows it
  // at that place: the header's fill at the top, the empty library's panel in
  // the middle and the status bar at the bottom. A window is listed before it
  // is mapped and drawn, so the screen is read until it shows that frame.
  struct Probe {
    int x, y;
    unsigned char rgb[3];
  };
  constexpr Probe kProbes[] = {{5, 5, {14, 16, 13}}, {720, 480, {11, 13, 10}},
                               {1434, 954, {18, 20, 17}}};
  // What the screen shows at each probe of each window (the screen's
  // pixels, so the upper window's for both), read until both show the frame.
  std::vector<XDesktop::Place> places;
  std::vector<std::vector<std::uint8_t>> seen;
  const auto shows_frame = [&] {
    places.clear();
    seen.clear();
    bool all = true;
    for (unsigned long window : windows) {
      const auto place = desktop.place(window);
      if (!place) return false;
      places.push_back(*place);
      for (const Probe& probe : kProbes) {
        seen.push_back(desktop.pixels(window, probe.x, probe.y, 1, 1));
        const auto& rgb = seen.back();
        all = all && rgb.size() == 3 && std::equal(rgb.begin(), rgb.end(), probe.rgb);
      }
    }
    return all;
  };
  EXPECT_TRUE(wait_until(shows_frame, kShowLimit))
      << "the screen never showed the editor's drawn frame; the checks below say what it showed";
  ASSERT_EQ(places.size(), windows.size()) << "each window's place on the screen is known";
  ASSERT_EQ(seen.size(), windows.size() * std::size(kProbes));
  for (std::size_t w = 0; w < places.size(); ++w) {
    EXPECT_EQ(places[w].width, 1440);
    EXPECT_EQ(places[w].height, 960);
    for (std::size_t p = 0; p < std::size(kProbes); ++p) {
      const Probe& probe = kProbes[p];
      const auto& rgb = seen[w * std::size(kProbes) + p];
      ASSERT_EQ(rgb.size(), 3u) << "the screen could be read at " << probe.x << "," << probe.y;
      for (int channel = 0; channel < 3; ++channel) {
        EXPECT_EQ(rgb[channel], probe.rgb[channel]) << probe.x << "," << probe.y;
      }
    }
  }

  for (ChildProcess* child : {&first, &second}) {
    child->signal(SIGTERM);  // the window system's quit
    EXPECT_EQ(child->wait_for_exit(60s), 0);
  }
  auto storage = quorl::storage::Storage::open(data / "quorl" / "quorl.sqlite3");
  ASSERT_TRUE(storage.has_value()) << storage.error();
  EXPECT_EQ(storage->get("shell.window"), "(width:1440,height:960)");
}

// One run of the editor over `data`: its window opens, the window system
// asks it to quit, and it ends cleanly.
void run_once(const fs::path& data) {
  ChildProcess child = start_quorl(data);
  EXPECT_TRUE(wait_until([] { return !editor_windows().empty(); }, kShowLimit))
      << "the window opens";
  child.signal(SIGTERM);
  ASSERT_EQ(child.wait_for_exit(60s), 0);
}

constexpr const char* PREFERENCES = "quorl.preferences.v1";
constexpr const char* SESSION = "quorl.session.v2";
constexpr const char* LIBRARY = "quorl.library.v1";

TEST(QuorlWindow, PreferencesComeBackAndAnUnreadableSessionIsLeftAsItStands) {
  if (!quorl::test::display_answers()) GTEST_SKIP() << "no X server answers (run under xvfb-run)";
  ScratchFolder scratch("quorl-restart");
  const fs::path& data = scratch.path;
  const fs::path file = data / "quorl" / "quorl.sqlite3";

  // A first run over an empty data folder saves the defaults.
  run_once(data);
  std::string session;
  {
    auto storage = quorl::storage::Storage::open(file);
    ASSERT_TRUE(storage.has_value()) << storage.error();
    EXPECT_EQ(storage->get(PREFERENCES),
              quorl::write_preferences_store(quorl::default_preferences()));
    session = storage->get(SESSION).value_or("");
    EXPECT_NE(session.find("project_path:None"), std::string::npos) << session;

    // The user turns the update checks off and adds a second binding to a
    // command, as the preferences window will write them.
    quorl::Preferences preferences = quorl::default_preferences();
    preferences.automatic_update_checks = false;
    ASSERT_TRUE(quorl::assign_shortcut(preferences, quorl::Action::Focus, 1,
                                       quorl::Binding{quorl::Key::F9, {.ctrl = true}}));
    storage->set(PREFERENCES, quorl::write_preferences_store(preferences));
    ASSERT_TRUE(storage->flush());
    ASSERT_TRUE(storage->wait_written());
  }

  // Started again and closed: the editor read both back and saved them as
  // they were, nothing kept aside as unreadable.
  run_once(data);
  const std::string cut = session.substr(0, session.size() / 2);
  {
    auto storage = quorl::storage::Storage::open(file);
    ASSERT_TRUE(storage.has_value()) << storage.error();
    auto stored = quorl::read_preferences_store(storage->get(PREFERENCES).value_or(""));
    ASSERT_TRUE(stored.has_value()) << stored.error().render();
    EXPECT_FALSE(stored->automatic_update_checks);
    EXPECT_EQ(quorl::shortcut_label(stored->shortcuts, quorl::Action::Focus), "F / Ctrl+F9");
    EXPECT_FALSE(storage->get(std::string(PREFERENCES) + ".unreadable").has_value());

    // The session is cut short, as by a failing disk.
    storage->set(SESSION, cut);
    ASSERT_TRUE(storage->flush());
    ASSERT_TRUE(storage->wait_written());
  }

  // A start and a close leave the unreadable session as it stands, with a
  // copy kept aside, and the preferences still as the user set them.
  run_once(data);
  {
    auto storage = quorl::storage::Storage::open(file);
    ASSERT_TRUE(storage.has_value()) << storage.error();
    EXPECT_EQ(storage->get(SESSION), cut);
    EXPECT_EQ(storage->get(std::string(SESSION) + ".unreadable"), cut);
    auto stored = quorl::read_preferences_store(storage->get(PREFERENCES).value_or(""));
    ASSERT_TRUE(stored.has_value()) << stored.error().render();
    EXPECT_FALSE(stored->automatic_update_checks);
  }
}

const fs::path kSample =
    fs::path(QUORL_TESTDATA) / "jpeg" / "nolmoonen_006mp-cathedral_444.jpg";

TEST(QuorlWindow, ABenchmarkRunWritesItsReportIntoANewFolderAndCloses) {
  if (!quorl::test::display_answers()) GTEST_SKIP() << "no X server answers (run under xvfb-run)";
  ScratchFolder scratch("quorl-benchmark");
  const fs::path& data = scratch.path;
  const fs::path report = data / "runs" / "today" / "session.csv";

  ChildProcess child = start_quorl(
      data, {"--benchmark", "2", "--image", kSample.string(), "--benchmark-output", report.string()});
  // Two seconds of animation after the photo is on the GPU, then the report.
  const auto code = child.wait_for_exit(90s);
  ASSERT_TRUE(code) << "the editor closes by itself when the run is over";
  EXPECT_EQ(*code, 0);

  std::ifstream in(report);
  ASSERT_TRUE(in) << "the report is written where asked, its folders created";
  std::string line;
  ASSERT_TRUE(std::getline(in, line));
  EXPECT_EQ(line, "frame,cadence_ms,ui_cpu_ms,prepare_cpu_ms,latest_delayed_gpu_ms,texture_upload_count");
  std::size_t rows = 0, with_gpu_time = 0;
  while (std::getline(in, line)) {
    const auto fields = split(line, ',');
    ASSERT_EQ(fields.size(), 6u) << line;
    EXPECT_EQ(fields[0], std::to_string(rows)) << "frames are numbered from 0 in order";
    for (std::size_t i : {1u, 2u, 3u}) {
      const auto dot = fields[i].find('.');
      ASSERT_NE(dot, std::string::npos) << line;
      EXPECT_EQ(fields[i].size() - dot - 1, 6u) << line;
      EXPECT_GE(std::stod(fields[i]), 0.0) << line;
    }
    EXPECT_GT(std::stod(fields[1]), 0.0) << "a frame takes time: " << line;
    if (!fields[4].empty()) {
      ++with_gpu_time;
      EXPECT_GT(std::stod(fields[4]), 0.0) << line;
    }
    EXPECT_GE(std::stoull(fields[5]), 1u) << "the photo was uploaded: " << line;
    ++rows;
  }
  // How many frames two seconds hold depends on how busy the machine is, so
  // only ask for enough rows to show the numbering and a GPU reading arriving.
  EXPECT_GE(rows, 3u);
  EXPECT_GE(with_gpu_time, 1u);
}

TEST(QuorlWindow, ABenchmarkOfAMissingPhotoTakesNoSampleAndStaysOpen) {
  if (!quorl::test::display_answers()) GTEST_SKIP() << "no X server answers (run under xvfb-run)";
  ScratchFolder scratch("quorl-benchmark");
  const fs::path& data = scratch.path;

  ChildProcess child =
      start_quorl(data, {"--benchmark", "1", "--image", (data / "gone.jpg").string()});
  std::vector<unsigned long> windows;
  wait_until([&] { return !(windows = editor_windows()).empty(); }, kShowLimit);
  ASSERT_EQ(windows.size(), 1u);
  // Well past the run's second and its half-second tail, the window is still
  // there for the user to read why, and no report was written.
  EXPECT_FALSE(child.wait_for_exit(4s));
  EXPECT_EQ(editor_windows().size(), 1u);
  EXPECT_FALSE(fs::exists(data / "bench-results"));

  child.signal(SIGTERM);
  const auto code = child.wait_for_exit(30s);
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, 0);
}

// The text under `key` as the database holds it now, read without the
// editor's storage code while the editor may be running; none when there is
// no such key.
std::optional<std::string> stored_now(const fs::path& file, const std::string& key) {
  return quorl::test::stored(file, key.c_str());
}

std::string file_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// A session the editor cannot use is held: no save writes over it before the
// user changes something. Here the editor changes something by itself: the
// stored photo's file was replaced by a picture of another shape, so its
// rotated crop no longer fits and is repaired (a "Crop & framing" step) once
// the photo's size is known. The session stays held through that, through
// the autosave after it and the close, and is told again at the next start.
TEST(QuorlWindow, AHeldSessionStaysHeldWhileTheEditorRepairsACropByItself) {
  if (!quorl::test::display_answers()) GTEST_SKIP() << "no X server answers (run under xvfb-run)";
  ScratchFolder data("quorl-held-crop");
  const fs::path file = data.path / "quorl" / "quorl.sqlite3";
  const fs::path photo = data.path / "shot.jpg";
  fs::copy_file(fs::path(QUORL_TESTDATA) / "jpeg" / "orient_Landscape_1.jpg", photo);

  quorl::Library library;
  quorl::Photo stored;
  stored.id = 1;
  stored.path = photo;
  stored.edits.crop = {20.0f, 0.0f, 0.0f, 1.0f, 1.0f};  // turned 20°, the whole frame
  quorl::reconcile_history(stored.history, stored.edits);
  library.photos = {stored};
  library.active = 1;
  library.next_id = 2;
  std::string library_text;
  ASSERT_TRUE(quorl::write_library_store(library, library_text));
  const std::string unusable =
      "(workspace:(library:(photos:[],active:None,next_id:1),ui:(jpeg_quality:0)))";
  {
    fs::create_directories(file.parent_path());
    auto storage = quorl::storage::Storage::open(file);
    ASSERT_TRUE(storage.has_value()) << storage.error();
    storage->set(SESSION, unusable);
    storage->set(LIBRARY, library_text);
    ASSERT_TRUE(storage->flush());
    ASSERT_TRUE(storage->wait_written());
  }

  const std::string told = "The stored session could not be read: ";
  for (int start = 1; start <= 2; ++start) {
    SCOPED_TRACE("start " + std::to_string(start));
    const fs::path errors = data.path / ("errors-" + std::to_string(start) + ".txt");
    ChildProcess child = start_quorl_with(data.path, QuorlStart{{}, {}, {}, errors, {}});
    if (start == 1) {
      // No input at all: the photo loads, the crop is repaired and an
      // autosave writes the library with its new step.
      EXPECT_TRUE(wait_until(
          [&] {
            return stored_now(file, LIBRARY).value_or("").find("Crop & framing") !=
                   std::string::npos;
          },
          kShowLimit))
          << "the repaired crop was never saved";
    } else {
      EXPECT_TRUE(wait_until([] { return !editor_windows().empty(); }, kShowLimit));
    }
    // Long enough for one more autosave.
    std::this_thread::sleep_for(6s);
    EXPECT_EQ(stored_now(file, SESSION), unusable) << "while it runs";
    child.signal(SIGTERM);
    const auto code = child.wait_for_exit(60s);
    ASSERT_TRUE(code);
    EXPECT_EQ(*code, 0);

    EXPECT_NE(file_text(errors).find(told), std::string::npos)
        << "the held session is told at every start: " << file_text(errors);
    auto storage = quorl::storage::Storage::open(file);
    ASSERT_TRUE(storage.has_value()) << storage.error();
    EXPECT_EQ(storage->get(SESSION), unusable) << "after the close";
    EXPECT_EQ(storage->get(std::string(SESSION) + ".unreadable"), unusable);
    EXPECT_FALSE(storage->get(std::string(SESSION) + ".unreadable.2").has_value());
    auto saved = quorl::read_library_store_text(storage->get(LIBRARY).value_or(""));
    ASSERT_TRUE(saved.has_value()) << saved.error().render();
    ASSERT_EQ(saved->photos.size(), 1u);
    const quorl::Photo& repaired = saved->photos[0];
    EXPECT_EQ(repaired.edits.crop.angle, 20.0f);
    EXPECT_LT(repaired.edits.crop.width, 1.0f) << "the crop was shrunk to fit";
    ASSERT_EQ(repaired.history.steps.size(), stored.history.steps.size() + 1)
        << "one step, at the first start only";
    EXPECT_EQ(repaired.history.steps.back().label, "Crop & framing");
  }
}

}  // namespace
