// The editor left to draw as its own repaints ask, as it runs for a user:
// after each step it comes to rest, and the last frame it drew then must be
// finished, the same as what it draws when woken again with nothing changed.
// The views here are those that the toolkit sizes over more than one frame.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "app/commands.h"
#include "presets/presets.h"
#include "tests/studio/editor_harness.h"
#include "toolkit/recorder.h"

namespace quorl::test {
namespace {

bool shown(const Ctx& ctx) {
  return ctx.app.library.active && ctx.app.gpu_ready_photo == ctx.app.library.active;
}

TEST(SettledViews, EveryViewIsWholeInTheLastFrameBeforeTheEditorRests) {
  SKIP_WITHOUT_DISPLAY();
  ScriptedRun run;
  run.storage = fresh_storage("settled");
  run.options.image = kJpegSamples / "nolmoonen_006mp-cathedral_444.jpg";
  run.prepare = [](StudioApp& app) {
    // More than the list has room for.
    for (int i = 0; i < 40; ++i) {
      Adjustments settings;
      settings.exposure = 0.02f * float(i);
      app.presets.push_back(new_preset("Look " + std::to_string(i), settings, false));
    }
  };
  Script& s = run.script;
  s.until("the photo shown", shown, 900);

  s.click_and_expect_settled("settled-export-dialog", "header/Export");
  s.key("Escape", true);
  s.key("Escape", false);
  s.until("the dialog closed", [](Ctx& ctx) { return !ctx.app.export_dialog_open; });

  s.click("menu/Settings");
  s.click_and_expect_settled("settled-settings", "settings/Preferences");
  s.click("settings-close");

  s.click_and_expect_settled("settled-presets", "Looks");
  // Opened again from the history, the list takes the card's room below it,
  // less 95 points, from its first frames on: the card reaches down to 16
  // points above the area's bottom, less its margin.
  s.click("History");
  s.click("Looks");
  s.then([](Ctx& ctx) {
    const ImGuiWindow* list = nullptr;
    for (const ImGuiWindow* window : GImGui->Windows) {
      if (std::string_view(window->Name).starts_with("studio-left-card/preset-list_")) list = window;
    }
    ASSERT_TRUE(list);
    const float room = ctx.app.central_rect.max_y - 16.0f - 16.0f - list->Pos.y;
    EXPECT_NEAR(list->Size.y, room - 95.0f, 1.0f);
  }, 0);
  s.click("History");
  s.click_and_expect_settled("settled-history", "B&W");

  s.click("Pick film base \xC2\xB7 B");
  s.click_and_expect_settled("settled-film-base", "the photo", [](Ctx& ctx) -> std::optional<ImVec2> {
    if (!ctx.app.image_rect) return std::nullopt;
    const ScreenRect& r = *ctx.app.image_rect;
    return ImVec2((r.min_x + r.max_x) / 2.0f, (r.min_y + r.max_y) / 2.0f);
  });
  s.then([](Ctx& ctx) {
    EXPECT_TRUE(find_photo(ctx.app.library, *ctx.app.library.active)->edits.negative.enabled)
        << "the film base was sampled";
  });

  s.then([](Ctx& ctx) {
    set_workspace(ctx.app, true);
    ctx.app.prepare_grid = false;
  });
  s.click_and_expect_settled("settled-continue-to-develop", "crop/Continue to Develop");
  s.then([](Ctx& ctx) { EXPECT_FALSE(ctx.app.prepare_view); });
  EXPECT_TRUE(run_scripted(run)) << run.failure;
}

}  // namespace
}  // namespace quorl::test
