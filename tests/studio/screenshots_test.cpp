// Pictures of the editor's main states in build/screenshots/, drawn by the
// real editor with its layout, for people to look at; each also checks what
// it shows. The menu bar's menus are opened with the pointer, as a person
// opens them.
#include <SDL.h>
#include <gmock/gmock.h>

#include <cmath>
#include <optional>
#include <string>
#include <thread>

#include "app/commands.h"
#include "app/window_actions.h"
#include "studio/studio.h"
#include "tests/app/editor_session.h"
#include "tests/ui/glyphs.h"
#include "tests/ui/layout_check.h"
#include "tests/ui/screenshot.h"
#include "ui/style/style.h"

namespace quorl::test {
namespace {

// A key as the window system reports it; the editor's frame sees it held
// from the next frame on.
void send_key(SDL_Keycode key, SDL_Scancode scancode, bool down) {
  SDL_Event event{};
  event.type = down ? SDL_KEYDOWN : SDL_KEYUP;
  event.key.state = down ? SDL_PRESSED : SDL_RELEASED;
  event.key.keysym.sym = key;
  event.key.keysym.scancode = scancode;
  SDL_PushEvent(&event);
}

bool ready(const StudioApp& app) {
  return app.library.active && app.gpu_ready_photo == app.library.active;
}

// A script of steps, one per frame once `start` holds; a step that asks for
// a picture takes it once the editor has settled after its action, as it
// does for a user before it rests, and gets the picture when it is drawn.
struct Script {
  using Check = std::function<void(const shell::RgbaImage&, StudioApp&)>;
  struct Step {
    std::function<void(StudioApp&)> act;
    std::string shot;  // empty: no picture
    Check check;
    // Holds the step back, frame after frame, until it is true.
    std::function<bool(const StudioApp&)> until = nullptr;
  };
  std::function<bool(const StudioApp&)> start = [](const StudioApp&) { return true; };
  std::vector<Step> steps;
  std::size_t next = 0;
  bool acted = false;  // the next step's action ran, its picture waits
  int waiting = 0;     // captures not yet delivered
  Session* session = nullptr;

  bool operator()(StudioApp& app, shell::Frame& frame, int) {
    if (next == 0 && !start(app)) return true;
    if (next >= steps.size()) return waiting > 0;
    Step& step = steps[next];
    if (!acted) {
      if (step.until && !step.until(app)) return true;
      if (step.act) step.act(app);
      // What was drawn before the change no longer counts as settled.
      session->settled_frames = 0;
      acted = true;
      if (!step.shot.empty()) return true;
    } else if (!session->settled()) {
      return true;
    }
    ++next;
    acted = false;
    if (!step.shot.empty()) {
      ++waiting;
      frame.capture([this, &app, &step](Result<shell::RgbaImage> image) {
        --waiting;
        ASSERT_TRUE(image) << image.error();
        write_screenshot(*image, step.shot);
        if (step.check) step.check(*image, app);
      });
    }
    return true;
  }
};

void run_script(Session& run, Script& script) {
  script.session = &run;
  run.step = [&](StudioApp& app, shell::Frame& frame, int n) { return script(app, frame, n); };
  // What the panels draw, for the layout check of every picture.
  toolkit::WidgetRects noted;
  if (!toolkit::widget_recorder()) toolkit::set_widget_recorder(&noted);
  auto ran = run_editor(run);
  if (toolkit::widget_recorder() == &noted) toolkit::set_widget_recorder(nullptr);
  ASSERT_TRUE(ran) << ran.error();
  EXPECT_FALSE(run.timed_out) << "stopped at step " << script.next;
  EXPECT_EQ(script.next, script.steps.size());
  EXPECT_EQ(script.waiting, 0);
}

// Text drawn in the middle of the central area leaves a spread of levels.
ScreenRect middle_of(const ScreenRect& r, float half_width, float half_height) {
  const float x = (r.min_x + r.max_x) / 2, y = (r.min_y + r.max_y) / 2;
  return {x - half_width, y - half_height, x + half_width, y + half_height};
}

bool load_failed(const StudioApp& app) {
  return app.library.active && app.load_failures.contains(*app.library.active);
}

// The first steps over a photo that could not be loaded: it is shown in
// Prepare or Develop, with the left card or without, its error kept in
// `error`, and `probe` is cleared so that it holds what the next frame draws.
std::vector<Script::Step> show_the_failed_photo(bool prepare, bool left_card, std::string& error,
                                                toolkit::WidgetRects& probe) {
  return {
      {[prepare, left_card, &error](StudioApp& app) {
         set_workspace(app, prepare);
         app.prepare_grid = false;
         app.history_visible = left_card;
         error = app.load_failures.at(*app.library.active);
       },
       "",
       {}},
      {nullptr, "", {}},
      {[&probe](StudioApp&) { probe.clear(); }, "", {}},
  };
}

// The free part of the view, where the text of a failed load stands.
ImRect free_part_of_the_view(const StudioApp& app, bool left_card) {
  const ScreenRect free = editor_layout(app.central_rect, app.prepare_view, left_card, false,
                                        app.preferences.inspector_width)
                              .image;
  return ImRect(free.min_x, free.min_y, free.max_x, free.max_y);
}

TEST(Screenshots, AnEmptyLibrary) {
  SKIP_WITHOUT_DISPLAY();
  Session run = studio_session();
  Script script;
  script.steps = {
      {nullptr, "empty-library", {}},
      {[](StudioApp& app) { set_workspace(app, false); }, "", {}},
      {nullptr, "develop-empty",
       [](const shell::RgbaImage& image, StudioApp& app) {
         // "Your next edit starts here" in the middle of the editor area.
         EXPECT_GT(levels(image, middle_of(app.central_rect, 120, 30)).deviation, 10.0);
       }},
      {[](StudioApp& app) {
         app.status = "Imported 3 photos";
         app.error = "Could not read /photos/2024/holiday/DSC_0412.NEF: the file ends before its "
                     "image data, so it may have been copied only in part; copy it again from the card or "
                     "the camera and retry, or remove it from the library";
       },
       "", {}},
      {nullptr, "develop-notice",
       [](const shell::RgbaImage& image, StudioApp& app) {
         // One line in light red, cut to its share of the area.
         const ImRect notice = drawn_window("studio-notice");
         const float share = 0.65f * (app.central_rect.max_x - app.central_rect.min_x);
         EXPECT_LE(notice.GetWidth(), share + 1);
         EXPECT_GT(notice.GetWidth(), share - 20);
         EXPECT_LT(notice.GetHeight(), 20.0f);
         int reddish = 0;
         for (float y = notice.Min.y; y < notice.Max.y; y += 1) {
           for (float x = notice.Min.x; x < notice.Max.x; x += 1) {
             const Rgb p = pixel(image, x, y);
             if (p.r > 150 && p.r > p.g + 50 && p.r > p.b + 50) ++reddish;
           }
         }
         EXPECT_GT(reddish, 50);
       }},
  };
  run_script(run, script);
}

TEST(Screenshots, APhotoInDevelopBrighterComparedAndZoomed) {
  SKIP_WITHOUT_DISPLAY();
  Session run = studio_session();
  run.options.image = kSamples / "jpeg" / "nolmoonen_006mp-cathedral_444.jpg";
  float wheel = 0.0f;
  std::optional<ImVec2> pointer;
  run.feed_input = [&](ImGuiIO& io) {
    if (pointer) io.MousePos = *pointer;
    io.MouseWheel = std::exchange(wheel, 0.0f);
  };
  double plain = 0;
  float fitted_scale = 0;
  Script script;
  script.start = ready;
  script.steps = {
      {nullptr, "develop-photo",
       [&](const shell::RgbaImage& image, StudioApp& app) {
         ASSERT_TRUE(app.image_rect);
         const Levels photo = levels(image, *app.image_rect);
         EXPECT_GT(photo.deviation, 10.0) << "the photo area is not blank";
         plain = photo.mean;
         fitted_scale = app.view.scale;
       }},
      {[](StudioApp& app) { app.library.photos[0].edits.exposure = 1.0f; }, "develop-photo-brighter",
       [&](const shell::RgbaImage& image, StudioApp& app) {
         EXPECT_GT(levels(image, *app.image_rect).mean, plain + 15.0);
       }},
      {[](StudioApp&) { send_key(SDLK_BACKSLASH, SDL_SCANCODE_BACKSLASH, true); }, "", {}},
      {nullptr, "develop-compare",
       [&](const shell::RgbaImage& image, StudioApp& app) {
         // Holding the compare key bypasses the grade: back to the plain exposure.
         EXPECT_NEAR(levels(image, *app.image_rect).mean, plain, 2.0);
       }},
      {[&](StudioApp& app) {
         send_key(SDLK_BACKSLASH, SDL_SCANCODE_BACKSLASH, false);
         const ScreenRect& r = *app.image_rect;
         pointer = ImVec2((r.min_x + r.max_x) / 2, (r.min_y + r.max_y) / 2);
       },
       "", {}},
      {[&](StudioApp&) { wheel = 6.0f; }, "", {}},
      {nullptr, "develop-photo-zoomed",
       [&](const shell::RgbaImage&, StudioApp& app) {
         EXPECT_GT(app.view.scale, 1.2f * fitted_scale);
         EXPECT_FALSE(app.view.auto_fit);
       }},
      // The bars while an export and a project save run: "Cancel export" in
      // the status bar, the project's progress between File and Edit.
      {[](StudioApp& app) {
         app.export_worker->busy = true;
         app.project_worker->busy = true;
         std::lock_guard lock(app.project_worker->progress->mutex);
         app.project_worker->progress->value = {3, 12};
       },
       "develop-busy",
       [](const shell::RgbaImage&, StudioApp& app) {
         app.export_worker->busy = false;
         app.project_worker->busy = false;
       }},
  };
  run_script(run, script);
}

TEST(Screenshots, TheCropToolInPrepare) {
  SKIP_WITHOUT_DISPLAY();
  Session run = studio_session();
  run.options.image = kSamples / "jpeg" / "nolmoonen_006mp-cathedral_444.jpg";
  double dimmed = 0, uncropped = 0;
  // The photo's top-left corner, outside the crop.
  auto corner = [](const StudioApp& app) {
    const ScreenRect& r = *app.image_rect;
    return ScreenRect{r.min_x, r.min_y, r.min_x + 40, r.min_y + 40};
  };
  Script script;
  script.start = ready;
  script.steps = {
      {[](StudioApp& app) {
         app.library.photos[0].edits.crop = {6.0f, 0.18f, 0.16f, 0.6f, 0.62f};
         set_workspace(app, true);
         app.prepare_grid = false;
         toggle_crop_tool(app);
       },
       "", {}},
      {nullptr, "", {}},
      {nullptr, "crop-tool",
       [&](const shell::RgbaImage& image, StudioApp& app) {
         ASSERT_TRUE(app.crop_tool_active);
         dimmed = levels(image, corner(app)).mean;
       }},
      {[](StudioApp& app) { app.library.photos[0].edits.crop = Crop{}; }, "crop-tool-full-frame",
       [&](const shell::RgbaImage& image, StudioApp& app) {
         uncropped = levels(image, corner(app)).mean;
       }},
  };
  run_script(run, script);
  // Outside the crop the photo is dimmed.
  EXPECT_GT(uncropped, 20.0);
  EXPECT_LT(dimmed, 0.6 * uncropped);
}

TEST(Screenshots, APhotoThatCannotBeLoadedAlsoInABenchmarkRun) {
  SKIP_WITHOUT_DISPLAY();
  for (const bool benchmark : {false, true}) {
    SCOPED_TRACE(benchmark ? "benchmark" : "plain");
    Session run = studio_session();
    run.options.image = scratch_folder() / "missing.jpg";
    const fs::path report = scratch_folder() / "missing-photo-report.csv";
    fs::remove(report);
    if (benchmark) {
      run.options.benchmark_seconds = 1.0;
      run.options.benchmark_output = report;
    }
    Script script;
    script.start = [](const StudioApp& app) {
      return app.library.active && app.load_failures.contains(*app.library.active);
    };
    script.steps = {
        {nullptr, "", {}},
        // Longer than the run and its tail: the run waits for a photo that
        // never comes, so the editor must not have closed by the last step.
        {[&](StudioApp&) { if (benchmark) std::this_thread::sleep_for(std::chrono::milliseconds(1700)); },
         "", {}},
        {nullptr, "", {}},
        {nullptr, benchmark ? "benchmark-load-failed" : "image-view-load-failed",
         [&](const shell::RgbaImage& image, StudioApp& app) {
           EXPECT_FALSE(app.image_rect);
           EXPECT_GT(levels(image, middle_of(app.central_rect, 120, 30)).deviation, 10.0);
           EXPECT_EQ(app.benchmark.has_value(), benchmark);
           if (app.benchmark) {
             EXPECT_FALSE(app.benchmark->start);
             EXPECT_TRUE(app.benchmark->samples.empty());
           }
         }},
    };
    run_script(run, script);
    EXPECT_FALSE(fs::exists(report));
  }
}

// At the window's smallest size the view of a photo that cannot be loaded
// lies in the part of the view the cards leave free. The error wraps onto
// the lines that part holds; one too long for them is cut with "…" on its
// last line only, and shown whole on hover.
TEST(Screenshots, APhotoThatCannotBeLoadedInTheSmallestWindow) {
  SKIP_WITHOUT_DISPLAY();
  struct Case {
    const char* shot;
    bool prepare;
    bool left_card;
    bool cut;  // the missing file's path is too long for the lines there
  };
  // The error names the missing file with its whole path, which is wider
  // than the free part in each of them; the heading fits.
  const Case cases[] = {
      {"image-view-load-failed-minimum", false, false, false},
      {"image-view-load-failed-minimum-history", false, true, false},
      {"image-view-load-failed-minimum-prepare", true, true, false},
      {"image-view-load-failed-minimum-cut", false, true, true},
  };
  const std::string heading = "This photo could not be loaded";
  const std::string ellipsis = "\u2026";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shot);
    Session run;
    run.width = 1000;  // the editor's minimum window size
    run.height = 640;
    fs::path folder = scratch_folder();
    if (c.cut) {
      for (char name : std::string("abcdef")) folder /= std::string(120, name);
    }
    run.options.image = folder / "missing.jpg";
    toolkit::WidgetRects probe;
    toolkit::set_widget_recorder(&probe);
    std::optional<ImVec2> pointer;
    run.feed_input = [&](ImGuiIO& io) { io.MousePos = pointer.value_or(ImVec2(-FLT_MAX, -FLT_MAX)); };
    std::string error;
    std::optional<ImVec2> on_the_text;
    Script script;
    script.start = load_failed;
    script.steps = show_the_failed_photo(c.prepare, c.left_card, error, probe);
    script.steps.insert(script.steps.end(), {
        {nullptr, c.shot,
         [&](const shell::RgbaImage&, StudioApp& app) {
           const ImRect area = free_part_of_the_view(app, c.left_card);
           const std::vector<toolkit::NotedWidget> lines = noted_lines(probe, "studio-central");
           ASSERT_GE(lines.size(), 3u) << "the error is not wrapped";
           EXPECT_EQ(lines[0].name, heading) << "the heading fits whole";
           std::string joined;
           for (std::size_t i = 1; i < lines.size(); ++i) {
             if (i + 1 < lines.size()) {
               EXPECT_FALSE(lines[i].name.ends_with(ellipsis)) << "cut before the last line";
             }
             joined += lines[i].name;
           }
           EXPECT_EQ(lines.back().name.ends_with(ellipsis), c.cut) << lines.back().name;
           std::string unbroken = error;
           std::erase(unbroken, ' ');
           std::erase(joined, ' ');
           EXPECT_TRUE(c.cut ? whole_or_cut(joined, unbroken) : joined == unbroken) << joined;
           const toolkit::NotedWidget* retry = probe.find("Retry loading");
           ASSERT_TRUE(retry);
           std::vector<const toolkit::NotedWidget*> drawn = {retry};
           for (const toolkit::NotedWidget& line : lines) drawn.push_back(&line);
           for (const toolkit::NotedWidget* one : drawn) {
             EXPECT_TRUE(rect_within(*one, area))
                 << describe(*one) << " lies outside the free part of the view (" << area.Min.x
                 << ", " << area.Min.y << ")-(" << area.Max.x << ", " << area.Max.y << ")";
           }
           on_the_text = lines[lines.size() / 2].GetCenter();
         }},
        // Hovered, a cut text shows whole; one shown whole has no hover text.
        {[&](StudioApp&) { pointer = on_the_text; }, "", {}},
        {nullptr, "", {}},
        {[&](StudioApp&) {
           const toolkit::NotedWidget* hover = probe.find(error);
           EXPECT_EQ(hover != nullptr && hover->window.starts_with("##Tooltip"), c.cut);
         },
         "",
         {}},
    });
    run_script(run, script);
    toolkit::set_widget_recorder(nullptr);
  }
}

// A photo of a project that was renamed since, in the window size many
// laptops have: the long text wraps onto the lines the free part of the
// view holds, so the way back ("File → Open project…") stays in sight, in
// both workspaces and with the left card beside it.
TEST(Screenshots, AMovedProjectsPhotoTellsTheWayBackInFull) {
  SKIP_WITHOUT_DISPLAY();
  struct Case {
    const char* shot;
    bool prepare;
    bool left_card;
  };
  const Case cases[] = {
      {"image-view-moved-project", false, false},
      {"image-view-moved-project-history", false, true},
      {"image-view-moved-project-prepare", true, true},
  };
  const std::string action = "File \u2192 Open project\u2026";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shot);
    Session run;
    run.width = 1440;
    run.height = 960;
    // A project renamed while the editor was closed: its folder is gone.
    run.options.image = scratch_folder() / "Summer trip to the coast 2024.quorlsave" / "photos" /
                        "image-Q3kP9z" / "DSC04127 evening light.jpg";
    toolkit::WidgetRects probe;
    toolkit::set_widget_recorder(&probe);
    std::string error;
    Script script;
    script.start = load_failed;
    script.steps = show_the_failed_photo(c.prepare, c.left_card, error, probe);
    script.steps.insert(script.steps.end(), {
        {nullptr, c.shot,
         [&](const shell::RgbaImage&, StudioApp& app) {
           ASSERT_NE(error.find(action), std::string::npos) << error;
           const ImRect area = free_part_of_the_view(app, c.left_card);
           const std::vector<toolkit::NotedWidget> lines = noted_lines(probe, "studio-central");
           ASSERT_GE(lines.size(), 3u) << "the text is not wrapped";
           EXPECT_EQ(lines[0].name, "This photo could not be loaded");
           // The lines, joined again, are the text; only the last may be cut.
           // Where the lines break depends on the length of the project's
           // path, so the action may be broken at one of its spaces: joined
           // at the breaks, it is all there.
           std::string joined;
           std::string spaced;
           for (std::size_t i = 1; i < lines.size(); ++i) {
             const std::string& line = lines[i].name;
             EXPECT_TRUE(rect_within(lines[i], area))
                 << describe(lines[i]) << " lies outside the free part of the view";
             if (i + 1 < lines.size()) {
               EXPECT_FALSE(line.ends_with("\u2026") && !error.ends_with(line))
                   << "a line before the last is cut: " << line;
             }
             joined += line;
             spaced += (spaced.empty() ? "" : " ") + line;
           }
           // The missing file's path follows it: an action at the very end
           // would be the last line's cut.
           const std::size_t at = spaced.find(action);
           EXPECT_TRUE(at != std::string::npos && at + action.size() < spaced.size())
               << "\"" << action << "\" is not in sight whole: " << spaced;
           // The breaks dropped their spaces.
           std::string unbroken = error;
           std::erase(unbroken, ' ');
           std::erase(joined, ' ');
           EXPECT_TRUE(whole_or_cut(joined, unbroken)) << joined;
           const toolkit::NotedWidget* retry = probe.find("Retry loading");
           ASSERT_TRUE(retry);
           EXPECT_TRUE(rect_within(*retry, area)) << describe(*retry);
           EXPECT_GT(retry->Min.y, lines.back().Max.y) << "the button covers the text";
           // The parameter card's copy of the text stands at its foot, below
           // what it scrolls, in sight whole: none of it cut by its lower edge.
           std::string copy;
           for (const toolkit::NotedWidget& noted : probe.drawn) {
             if (!noted.text || noted.window != "studio-parameter-card") continue;
             EXPECT_TRUE(rect_within(noted, noted.visible)) << describe(noted) << " is cut off";
             std::string line = noted.name;
             std::erase(line, ' ');
             if (unbroken.find(line) != std::string::npos) copy += line;
           }
           EXPECT_EQ(copy, unbroken) << "the card does not show the whole text";
         }},
    });
    run_script(run, script);
    toolkit::set_widget_recorder(nullptr);
  }
}

// A photo that cannot be loaded, its path too long for the view in the
// smallest window, with the pointer on the text and the export dialog open
// over it: the greyed "Choose destination…" says why, and the view's hover
// text, shown before the dialog opened, stays beneath it.
TEST(Screenshots, TheExportDialogOverAPhotoThatCannotBeLoaded) {
  SKIP_WITHOUT_DISPLAY();
  Session run;
  run.width = 1000;  // the editor's minimum window size
  run.height = 640;
  fs::path missing = scratch_folder();
  for (char folder : std::string("abcdef")) missing /= std::string(120, folder);
  run.options.image = missing / "photo.jpg";
  toolkit::WidgetRects probe;
  toolkit::set_widget_recorder(&probe);
  std::optional<ImVec2> pointer;
  run.feed_input = [&](ImGuiIO& io) { io.MousePos = pointer.value_or(ImVec2(-FLT_MAX, -FLT_MAX)); };
  std::string error;
  const auto hover_drawn = [&] {
    for (const toolkit::NotedWidget& noted : probe.drawn) {
      if (noted.text && noted.name == error && noted.window.starts_with("##Tooltip")) return true;
    }
    return false;
  };
  const std::string why =
      "The current photo could not be loaded, so it cannot be exported. Its view says why.";
  Script script;
  script.start = load_failed;
  script.steps = {
      {[&](StudioApp& app) {
         set_workspace(app, false);
         error = app.load_failures.at(*app.library.active);
       },
       "",
       {}},
      {nullptr, "", {}},
      {[&](StudioApp&) {
         const std::vector<toolkit::NotedWidget> lines = noted_lines(probe, "studio-central");
         ASSERT_GE(lines.size(), 2u);
         pointer = lines[lines.size() / 2].centre();
       },
       "",
       {}},
      {nullptr, "", {}},
      {[&](StudioApp& app) {
         EXPECT_TRUE(hover_drawn()) << "the cut text shows whole on hover";
         app.export_dialog_open = true;
       },
       "",
       {}},
      {nullptr, "", {}},
      {[&](StudioApp&) { probe.clear(); }, "", {}},
      {nullptr, "export-dialog-photo-not-loaded",
       [&](const shell::RgbaImage&, StudioApp& app) {
         EXPECT_TRUE(app.export_dialog_open);
         const toolkit::NotedWidget* start = probe.find("Choose destination\u2026");
         ASSERT_TRUE(start);
         EXPECT_FALSE(start->enabled);
         const toolkit::NotedWidget* reason = probe.find(why);
         ASSERT_TRUE(reason) << "the greyed button does not say why";
         EXPECT_EQ(reason->window, "export-settings");
         EXPECT_GT(reason->Min.y, start->Min.y) << "the reason is not below the buttons";
         EXPECT_FALSE(hover_drawn()) << "the view's hover text covers the dialog";
       }},
  };
  run_script(run, script);
  toolkit::set_widget_recorder(nullptr);
}

// The filters hide both photos of the library: the left card says so in
// Prepare, as the Develop card does, instead of offering a fresh start.
TEST(Screenshots, PreparesCardWhenTheFiltersHideEveryPhoto) {
  SKIP_WITHOUT_DISPLAY();
  Session run = studio_session();
  toolkit::WidgetRects probe;
  toolkit::set_widget_recorder(&probe);
  Script script;
  script.steps = {
      {[&](StudioApp& app) {
         import_files(app, {kSamples / "jpeg" / "orient_Landscape_1.jpg",
                            kSamples / "jpeg" / "orient_Landscape_3.jpg"});
         set_workspace(app, true);
         app.prepare_grid = false;
       },
       "",
       {}},
      {[&](StudioApp& app) { app.search = "zebra"; },
       "",
       {},
       [](const StudioApp& app) { return app.library.photos.size() == 2; }},
      {nullptr, "", {}, [](const StudioApp& app) { return !app.library.active.has_value(); }},
      {[&](StudioApp&) { probe.clear(); }, "", {}},
      {nullptr, "prepare-filters-hide-every-photo",
       [&](const shell::RgbaImage&, StudioApp& app) {
         EXPECT_TRUE(app.prepare_view);
         EXPECT_TRUE(probe.texts.contains(
             "The filters hide every photo. Clear or change them to compose one."));
         EXPECT_FALSE(probe.texts.contains("Start a new edit"));
         EXPECT_FALSE(probe.texts.contains("Drop photos on the canvas or add a collection."));
         // The parameter card is headed by the workspace it is in.
         std::vector<std::string> card;
         for (const toolkit::NotedWidget& noted : probe.drawn) {
           if (noted.text && noted.window.starts_with("studio-parameter-card")) {
             card.push_back(noted.name);
           }
         }
         EXPECT_THAT(card, ::testing::Contains("Prepare"));
         EXPECT_THAT(card, ::testing::Not(::testing::Contains("Develop")));
       }},
  };
  run_script(run, script);
  toolkit::set_widget_recorder(nullptr);
}

// Every photo's tile shows its thumbnail: a spread of levels in its image area.
void expect_thumbnails_drawn(const shell::RgbaImage& image, const StudioApp& app) {
  ASSERT_EQ(app.tile_rects.size(), app.library.photos.size());
  for (const auto& [id, tile] : app.tile_rects) {
    const ScreenRect area{tile.min_x + 9, tile.min_y + 9, tile.max_x - 9, tile.max_y - 49};
    EXPECT_GT(levels(image, area).deviation, 8.0) << "photo " << id;
  }
}

bool thumbnails_loaded(const StudioApp& app) {
  for (const Photo& photo : app.library.photos) {
    const ThumbnailCache& cache =
        photo.edits.black_and_white ? app.mono_thumbnail_cache : app.thumbnail_cache;
    if (!contains_thumbnail(cache, photo.id)) return false;
  }
  return true;
}

TEST(Screenshots, TheLibraryGridAndTheFilmstripWithThumbnails) {
  SKIP_WITHOUT_DISPLAY();
  Session run = studio_session();
  const std::vector<std::string> names = {
      "nolmoonen_006mp-cathedral_444.jpg", "nolmoonen_012mp-bus_iphone11.jpg",
      "exifsamples_Canon_40D.jpg",         "exifsamples_Nikon_D70.jpg",
      "pillow_hopper_orientation_6.jpg",   "orient_Portrait_6.jpg",
      "orient_Landscape_1.jpg"};
  std::vector<fs::path> paths;
  for (const std::string& name : names) paths.push_back(kSamples / "jpeg" / name);
  Script script;
  script.steps = {
      {[&](StudioApp& app) {
         import_files(app, paths);
         open_library_grid(app);
         std::vector<Photo>& photos = app.library.photos;
         photos[0].flag = Flag::Pick;
         photos[0].rating = 5;
         photos[1].rating = 3;
         photos[2].flag = Flag::Reject;
         photos[3].edits.black_and_white = true;
         photos[4].edits.crop = Crop{0.0f, 0.25f, 0.25f, 0.5f, 0.5f};
       },
       "", {}},
      {nullptr, "editor-library-grid",
       [](const shell::RgbaImage& image, StudioApp& app) {
         EXPECT_TRUE(app.prepare_view && app.prepare_grid);
         expect_thumbnails_drawn(image, app);
       },
       thumbnails_loaded},
      {[](StudioApp& app) { set_workspace(app, false); }, "", {}},
      {nullptr, "editor-filmstrip",
       [](const shell::RgbaImage& image, StudioApp& app) {
         ASSERT_TRUE(app.image_rect);
         EXPECT_GT(levels(image, *app.image_rect).deviation, 10.0) << "the photo shows";
         expect_thumbnails_drawn(image, app);
         const ScreenRect first = app.tile_rects.at(app.library.photos[0].id);
         EXPECT_FLOAT_EQ(first.max_x - first.min_x, 144.0f);
         EXPECT_GE(first.min_y, app.image_rect->max_y) << "the strip is below the photo";
       },
       [](const StudioApp& app) { return ready(app) && thumbnails_loaded(app); }},
  };
  run_script(run, script);
}

// A library of photos named in many scripts: the grid's tiles, the SOURCE
// card of a Cyrillic name and the notice of its export, each name drawn
// with its own letters (an emoji as one mark).
TEST(Screenshots, ALibraryOfNamesInManyScripts) {
  SKIP_WITHOUT_DISPLAY();
  Session run = studio_session();
  struct Folder {
    fs::path path = scratch_folder() / "names";
    Folder() { fs::create_directories(path); }
    ~Folder() {
      std::error_code ignored;
      fs::remove_all(path, ignored);
    }
  } folder;
  std::vector<fs::path> paths;
  for (const std::string& name : SCRIPT_NAMES) {
    paths.push_back(folder.path / name);
    fs::copy_file(kSamples / "jpeg" / "orient_Landscape_1.jpg", paths.back(),
                  fs::copy_options::overwrite_existing);
  }
  const fs::path exported = folder.path / "Зимний_лес_edit.jpg";
  run.dialogs->push_save_answer(std::optional<fs::path>(exported));
  const auto winter = [](const StudioApp& app) {
    for (const Photo& photo : app.library.photos) {
      if (photo.path.filename() == WINTER_NAME) return photo.id;
    }
    return PhotoId(0);
  };
  Script script;
  script.steps = {
      {[&](StudioApp& app) {
         import_files(app, paths);
         open_library_grid(app);
       },
       "", {}},
      {nullptr, "editor-library-names",
       [](const shell::RgbaImage& image, StudioApp& app) {
         expect_thumbnails_drawn(image, app);
         for (const std::string& name : SCRIPT_NAMES) {
           EXPECT_EQ(without_glyph(ui::interface_font(11.0f, false), name), "") << name;
         }
       },
       thumbnails_loaded},
      {[&](StudioApp& app) {
         app.library.active = winter(app);
         app.library.selection = {winter(app)};
         app.prepare_grid = false;
       },
       "", {}},
      {nullptr, "editor-source-card-names",
       [](const shell::RgbaImage&, StudioApp&) {
         EXPECT_TRUE(toolkit::widget_recorder()->contains(WINTER_NAME)) << "the SOURCE card";
       },
       ready},
      {[](StudioApp& app) {
         open_export_dialog(app);
         start_dialog_export(app);
       },
       "", {}},
      {nullptr, "editor-export-notice-names",
       [exported](const shell::RgbaImage&, StudioApp& app) {
         EXPECT_TRUE(fs::exists(exported)) << exported;
         ASSERT_TRUE(app.status);
         EXPECT_NE(app.status->find(exported.filename().string()), std::string::npos)
             << *app.status;
         EXPECT_EQ(without_glyph(ui::interface_font(NOTICE_TEXT_SIZE, false), *app.status), "")
             << *app.status;
       },
       [](const StudioApp& app) {
         return !app.export_worker->busy && app.status && app.status->starts_with("Exported");
       }},
  };
  run_script(run, script);
}

// The innermost menu drawn in the last frame, if any.
const ImGuiWindow* open_menu() {
  const ImGuiWindow* popup = nullptr;
  for (const ImGuiPopupData& open : GImGui->OpenPopupStack) {
    if (open.Window && open.Window->WasActive) popup = open.Window;
  }
  return popup;
}

// The menu bar open on each of its menus, over a photo shown in Develop with
// a project open, so that every entry can be used. Each picture also checks
// that the open menu lies inside the window and that all its entries were drawn.
TEST(Screenshots, TheMenuBarOpenOnEachMenu) {
  SKIP_WITHOUT_DISPLAY();
  struct MenuShot {
    std::string title;
    std::vector<std::string> entries;  // the names its entries are noted under
  };
  const std::vector<MenuShot> shots = {
      {"File",
       {"file/Project name", "file/Import", "file/Open", "file/Save", "file/Save as",
        "file/Export"}},
      {"Edit", {"edit/Undo", "edit/Redo"}},
      {"Image", {"image/Photo actions", "image/Selection actions"}},
      {"View",
       {"view/Prepare", "view/Develop", "view/Fit", "view/History", "view/Looks", "view/Focus"}},
      {"Settings",
       {"settings/Updates", "settings/Preferences", "settings/Edit selected",
        "settings/Continuous"}},
      {"Export",
       {"export/JPEG", "export/PNG", "export/Quality", "export/Current", "export/Selected",
        "export/Export"}},
  };
  Session run = studio_session();
  run.options.image = kSamples / "jpeg" / "nolmoonen_006mp-cathedral_444.jpg";
  toolkit::WidgetRects probe;
  toolkit::set_widget_recorder(&probe);
  std::optional<ImVec2> pointer;
  bool held = false;
  float export_width = 0.0f;  // the Export menu's, with JPEG chosen
  run.feed_input = [&](ImGuiIO& io) {
    if (pointer) io.MousePos = *pointer;
    io.MouseDown[ImGuiMouseButton_Left] = held;
  };
  // A spot that holds no widget: the status bar's free right end.
  const ImVec2 beside(float(run.width) - 40.0f, float(run.height) - 13.0f);
  Script script;
  script.start = ready;
  script.steps.push_back({[](StudioApp& app) {
                            set_workspace(app, false);
                            app.project_path = "/home/user/Pictures/Trip.quorlsave";
                          },
                          "", {}});
  for (const MenuShot& shot : shots) {
    std::string name = "menu-" + shot.title;
    for (char& c : name) c = char(std::tolower(static_cast<unsigned char>(c)));
    const auto title = "menu/" + shot.title;
    script.steps.push_back({[&, title](StudioApp&) {
                              ASSERT_TRUE(probe.contains(title)) << title;
                              pointer = probe.at(title).centre();
                              held = true;
                            },
                            "", {}});
    script.steps.push_back({[&](StudioApp&) { held = false; }, "", {}});
    script.steps.push_back({nullptr, "", {}});
    // What the next frames draw, alone.
    script.steps.push_back({[&](StudioApp&) { probe.clear(); }, "", {}});
    script.steps.push_back(
        {nullptr, name, [&, shot](const shell::RgbaImage&, StudioApp&) {
           for (const std::string& entry : shot.entries) {
             EXPECT_TRUE(probe.contains(entry)) << shot.title << " shows " << entry;
           }
           const ImGuiWindow* popup = open_menu();
           ASSERT_TRUE(popup) << shot.title << " is open";
           EXPECT_GE(popup->Pos.x, 0.0f) << shot.title;
           EXPECT_LE(popup->Pos.x + popup->Size.x, float(run.width)) << shot.title;
           EXPECT_LE(popup->Pos.y + popup->Size.y, float(run.height)) << shot.title;
           if (shot.title != "Export") return;
           // The Quality row fills the menu, and never widens it: with PNG
           // chosen, and the row gone, the menu keeps its width.
           export_width = popup->Size.x;
           EXPECT_NEAR(probe.at("export/Quality").Max.x,
                       popup->Pos.x + popup->Size.x - popup->WindowPadding.x, 1.0f)
               << "the Quality field ends short of the menu's edge";
         }});
    if (shot.title == "Export") {
      script.steps.push_back({[&](StudioApp& app) {
                                app.export_png = true;
                                probe.clear();
                              },
                              "", {}});
      script.steps.push_back({nullptr, "", {}});
      script.steps.push_back({nullptr, "", {}});
      script.steps.push_back({[&](StudioApp& app) {
                                EXPECT_FALSE(probe.contains("export/Quality"));
                                const ImGuiWindow* popup = open_menu();
                                ASSERT_TRUE(popup);
                                EXPECT_NEAR(popup->Size.x, export_width, 0.5f)
                                    << "the Quality row widened the Export menu";
                                app.export_png = false;
                              },
                              "", {}});
    }
    // Closed with a click beside it: over the bar the next title would open
    // by hovering alone.
    script.steps.push_back({[&](StudioApp&) {
                              pointer = beside;
                              held = true;
                            },
                            "", {}});
    script.steps.push_back({[&](StudioApp&) { held = false; }, "", {}});
    script.steps.push_back({nullptr, "", {}});
  }
  run_script(run, script);
  toolkit::set_widget_recorder(nullptr);
}

}  // namespace
}  // namespace quorl::test
