// The header bar, the status bar and the focus-return card in the running
// editor, used with the pointer.
#include <SDL.h>

#include <gtest/gtest.h>

#include <array>
#include <optional>

#include "app/commands.h"
#include "tests/studio/editor_harness.h"
#include "tests/ui/layout_check.h"
#include "toolkit/recorder.h"

namespace quorl::test {
namespace {

namespace fs = std::filesystem;

const fs::path kPhoto = kJpegSamples / "orient_Landscape_1.jpg";

SDL_Window* the_window() {
  for (Uint32 id = 1; id < 1000; ++id) {
    if (SDL_Window* window = SDL_GetWindowFromID(id)) return window;
  }
  return nullptr;
}

// The toolbar's entries drawn, from left to right.
std::vector<std::string> toolbar_order(const toolkit::WidgetRects& widgets) {
  std::vector<std::pair<float, std::string>> found;
  for (const char* name : {"header/Add photos", "header/History", "header/Focus", "header/AI",
                           "header/Export"}) {
    if (const toolkit::NotedWidget* it = widgets.find(name)) found.push_back({it->Min.x, name});
  }
  std::sort(found.begin(), found.end());
  std::vector<std::string> names;
  for (const auto& [x, name] : found) names.push_back(name.substr(7));
  return names;
}

TEST(HeaderInTheWindow, TheToolbarLeavesOutFocusAndHistoryBelow1200Points) {
  SKIP_WITHOUT_DISPLAY();
  struct Case {
    int width;
    std::vector<std::string> order;
  };
  const Case cases[] = {
      {1440, {"Add photos", "History", "Focus", "AI", "Export"}},
      {1199, {"Add photos", "AI", "Export"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    ScriptedRun run;
    run.storage = fresh_storage("toolbar");
    run.width = c.width;
    run.script.until("the toolbar", [&c](Ctx& ctx) {
      if (!ctx.widgets.contains("header/Export")) return false;
      EXPECT_EQ(toolbar_order(ctx.widgets), c.order);
      // Right-aligned: Export ends at the header's inner margin.
      EXPECT_NEAR(ctx.widgets.at("header/Export").Max.x, float(c.width) - 14.0f, 1.0f);
      return true;
    });
    EXPECT_TRUE(run_scripted(run)) << run.failure;
  }
}

TEST(HeaderInTheWindow, EveryControlDoesWhatItSays) {
  SKIP_WITHOUT_DISPLAY();
  ScriptedRun run;
  run.storage = fresh_storage("header");
  // A photo whose file is gone never shows a preview.
  const fs::path missing = fresh_storage("header").parent_path() / "missing.jpg";
  run.prepare = [missing](StudioApp& app) { import_files(app, {kPhoto, missing}); };
  Script& s = run.script;

  // "Add photos" asks for the import dialog (cancelled here).
  s.then([&run](Ctx&) { run.dialogs->push_open_answer(std::optional<Paths>{}); });
  s.click("header/Add photos");
  s.until("the import dialog",
          [&run](Ctx&) { return run.dialogs->open_requests().size() == 1; });

  // The workspace switch.
  s.then([](Ctx& ctx) {
    ctx.app.prepare_view = true;
    ctx.app.prepare_grid = false;
  });
  s.click("header/Prepare");
  s.until("Prepare goes back to the grid",
          [](Ctx& ctx) { return ctx.app.prepare_view && ctx.app.prepare_grid; });
  s.click("header/Develop");
  s.until("Develop", [](Ctx& ctx) { return !ctx.app.prepare_view; });

  // "History" in Develop toggles the card; in Prepare it opens it in Develop.
  s.then([](Ctx& ctx) {
    ctx.app.history_visible = true;
    ctx.app.looks_tab = true;
  });
  s.click("header/History");
  s.until("History closes the card in Develop", [](Ctx& ctx) {
    return !ctx.app.history_visible && !ctx.app.looks_tab && !ctx.app.prepare_view;
  });
  s.then([](Ctx& ctx) { set_workspace(ctx.app, true); });
  s.click("header/History");
  s.until("History from Prepare shows Develop with the card", [](Ctx& ctx) {
    return ctx.app.history_visible && !ctx.app.prepare_view;
  });

  // The assistant switch opens and closes its panel.
  s.click("header/AI");
  s.until("the assistant panel", [](Ctx& ctx) { return ctx.app.assistant_window_open; });
  s.click("header/AI");
  s.until("closed again", [](Ctx& ctx) { return !ctx.app.assistant_window_open; });

  // "Export" waits for the photo's preview to be shown: greyed without a
  // current photo, usable once the engine shows it.
  const auto select = [](StudioApp& app, std::size_t index) {
    select_photo(app.library, app.library.photos[index].id, false, false,
                 collect_photo_ids(app.library));
  };
  s.then([select](Ctx& ctx) { select(ctx.app, 1); });
  s.until("Export greyed without a shown preview", [](Ctx& ctx) {
    return ctx.widgets.contains("header/Export") && !ctx.widgets.at("header/Export").enabled;
  });
  s.click("header/Export");
  s.then([select](Ctx& ctx) {
    EXPECT_FALSE(ctx.app.export_dialog_open);
    select(ctx.app, 0);
  });
  s.until("the photo shown", [](Ctx& ctx) {
    return ctx.app.gpu_ready_photo == ctx.app.library.active && ctx.widgets.at("header/Export").enabled;
  }, 900);
  s.click("header/Export");
  s.until("the export dialog", [](Ctx& ctx) { return ctx.app.export_dialog_open; });
  s.then([](Ctx& ctx) {
    ctx.app.export_dialog_open = false;
    // An export running greys it again.
    ctx.app.export_worker->busy = true;
  });
  s.until("Export greyed while an export runs", [](Ctx& ctx) {
    return !ctx.widgets.at("header/Export").enabled;
  });

  // The status bar offers the cancel while the export runs.
  s.click("status/Cancel export");
  s.click("status/Cancel export");
  s.until("the cancel flag", [](Ctx& ctx) {
    return ctx.app.export_worker->progress->cancel.load() && ctx.app.export_worker->busy;
  });
  s.then([](Ctx& ctx) {
    ctx.app.export_worker->busy = false;
    ctx.app.export_worker->progress->cancel.store(false);
  });
  s.until("no cancel button once it ended",
          [](Ctx& ctx) { return ctx.widgets.contains("status/gpu") && !ctx.widgets.contains("status/Cancel export"); });

  // "Focus" hides the header and status bar; the card leads back.
  s.click("header/Focus");
  s.until("focus mode without the header and the status bar", [](Ctx& ctx) {
    return ctx.app.focus_mode && !ctx.widgets.contains("header/Focus") &&
           !ctx.widgets.contains("status/frames");
  });
  s.until("the card 20 points from the window's corner", [](Ctx&) {
    const ImGuiWindow* card = ImGui::FindWindowByName("focus-return");
    if (!card || !card->WasActive) return false;
    EXPECT_NEAR(card->Pos.x, 20.0f, 1.0f);
    EXPECT_NEAR(card->Pos.y, 20.0f, 1.0f);
    return true;
  });
  // The card's button is pressed from the keyboard: without a window manager
  // the virtual X server leaves a fullscreen window where it was while the
  // window system reports it at the screen's corner, so a pointer would miss.
  s.then([](Ctx&) {
    ImGuiWindow* card = ImGui::FindWindowByName("focus-return");
    ImGui::ActivateItem(card->GetID("Return to Develop"));
  });
  s.until("back from focus mode with the header", [](Ctx& ctx) {
    return !ctx.app.focus_mode && ctx.widgets.contains("header/Focus");
  });
  EXPECT_TRUE(run_scripted(run)) << run.failure;
}

// The colour at a point of a picture.
std::array<int, 3> colour_at(const shell::RgbaImage& image, ImVec2 p) {
  const std::size_t i = (std::size_t(p.y) * image.width + std::size_t(p.x)) * 4;
  return {image.pixels[i], image.pixels[i + 1], image.pixels[i + 2]};
}

// The workspace switch's selected button stays inside the frame's margin and
// rounded ends, the status bar's cancel button inside the bar, and the
// project group on the menu row.
TEST(HeaderInTheWindow, TheBarsKeepTheirControlsWholeAndInTheirRows) {
  SKIP_WITHOUT_DISPLAY();
  ScriptedRun run;
  run.storage = fresh_storage("bars");
  Script& s = run.script;
  auto picture = std::make_shared<std::optional<shell::RgbaImage>>();
  // For each workspace, the end of the switch its selected button sits at.
  for (const bool prepare : {true, false}) {
    s.then([prepare, picture](Ctx& ctx) {
      set_workspace(ctx.app, prepare);
      picture->reset();
    });
    s.then([picture](Ctx& ctx) {
      ctx.frame.capture([picture](Result<shell::RgbaImage> image) {
        if (image) *picture = std::move(*image);
      });
    });
    s.until("the switch pictured", [picture, prepare](Ctx& ctx) {
      if (!*picture) return false;
      SCOPED_TRACE(prepare ? "Prepare" : "Develop");
      const ImRect frame = ctx.widgets.at("header/Workspace switch");
      const ImRect left = ctx.widgets.at("header/Prepare");
      const ImRect right = ctx.widgets.at("header/Develop");
      const shell::RgbaImage& image = **picture;
      const auto header = colour_at(image, ImVec2(frame.Min.x - 3, frame.GetCenter().y));
      const auto fill = colour_at(image, ImVec2((left.Max.x + right.Min.x) / 2, frame.GetCenter().y));
      const float x_corner = prepare ? frame.Min.x + 1 : frame.Max.x - 2;
      const float x_margin = prepare ? frame.Min.x + 2 : frame.Max.x - 3;
      EXPECT_EQ(colour_at(image, ImVec2(x_corner, frame.Min.y + 1)), header)
          << "the selected button pokes out of the frame's rounded corner";
      EXPECT_EQ(colour_at(image, ImVec2(x_margin, frame.GetCenter().y)), fill)
          << "the selected button covers the frame's margin";
      EXPECT_EQ(colour_at(image, ImVec2(frame.GetCenter().x, frame.Min.y + 2)), fill);
      return true;
    });
  }
  // An export and a project operation running.
  s.then([](Ctx& ctx) {
    ctx.app.export_worker->busy = true;
    ctx.app.project_worker->busy = true;
  });
  s.until("the bars", [](Ctx& ctx) {
    if (!ctx.widgets.contains("status/Cancel export") || !ctx.widgets.contains("menu/Project Cancel")) {
      return false;
    }
    for (const std::string& fault : layout_faults(ctx.widgets.drawn)) ADD_FAILURE() << fault;
    const toolkit::NotedWidget& cancel = ctx.widgets.at("status/Cancel export");
    EXPECT_TRUE(rect_within(cancel, cancel.visible)) << "Cancel export is cut off";
    const float row = ctx.widgets.at("menu/File").GetCenter().y;
    for (const char* item : {"menu/Project spinner", "menu/Project progress", "menu/Project Cancel"}) {
      EXPECT_NEAR(ctx.widgets.at(item).GetCenter().y, row, 1.0f) << item;
    }
    return true;
  });
  s.then([](Ctx& ctx) {
    ctx.app.export_worker->busy = false;
    ctx.app.project_worker->busy = false;
  });
  EXPECT_TRUE(run_scripted(run)) << run.failure;
}

TEST(HeaderInTheWindow, DraggingTheBrandMovesTheWindowAndAClickDoesNot) {
  SKIP_WITHOUT_DISPLAY();
  ScriptedRun run;
  run.storage = fresh_storage("brand");
  Script& s = run.script;
  auto start = std::make_shared<std::pair<int, int>>();
  const auto position = [] {
    std::pair<int, int> at;
    SDL_GetWindowPosition(the_window(), &at.first, &at.second);
    return at;
  };
  s.until("the brand", [&](Ctx& ctx) {
    *start = position();
    return ctx.widgets.contains("header/brand");
  });
  s.click("header/brand");
  s.idle(5);
  s.then([&](Ctx&) { EXPECT_EQ(position(), *start) << "a click leaves the window where it is"; });
  s.move_to("header/brand");
  s.press();
  for (int i = 0; i < 4; ++i) s.move_by(15, 10);
  s.release();
  s.until("the window moved by the drag", [&](Ctx&) {
    return position() == std::make_pair(start->first + 60, start->second + 40);
  }, 60);
  EXPECT_TRUE(run_scripted(run)) << run.failure;
}

}  // namespace
}  // namespace quorl::test
