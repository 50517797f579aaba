// The real editor's panels and cards in a window: their identifiers, places
// and sizes in Develop, in focus mode and over the library grid.
#include <array>
#include <string>

#include "app/commands.h"
#include "tests/app/editor_session.h"

namespace quorl::test {
namespace {

std::array<float, 2> xy(ImVec2 v) { return {v.x, v.y}; }

bool ready(const StudioApp& app) {
  return app.library.active && app.gpu_ready_photo == app.library.active;
}

TEST(LayoutWindow, PanelsAndCardsInDevelopFocusModeAndTheLibraryGrid) {
  SKIP_WITHOUT_DISPLAY();
  Session run = studio_session();
  run.options.image = kSamples / "jpeg" / "orient_Landscape_1.jpg";
  int phase = 0;
  const std::string long_status(400, 'x');
  run.step = [&](StudioApp& app, shell::Frame&, int) {
    const ImVec2 screen = ImGui::GetMainViewport()->Size;
    switch (phase) {
      case 0:
        if (!ready(app)) return true;
        ++phase;
        return true;
      case 1: {  // Develop
        EXPECT_TRUE(ui::interface_font(ui::SMALL_TEXT_SIZE, false)) << "the interface fonts are loaded";
        const ImRect header = drawn_window("studio-header");
        EXPECT_EQ(xy(header.Min), xy(ImVec2(0, 0)));
        EXPECT_EQ(xy(header.Max), xy(ImVec2(screen.x, 66)));
        const ImRect status = drawn_window("status");
        EXPECT_EQ(xy(status.Min), xy(ImVec2(0, screen.y - 26)));
        EXPECT_EQ(xy(status.Max), xy(screen));
        const ImRect filmstrip = drawn_window("filmstrip");
        EXPECT_EQ(xy(filmstrip.Min), xy(ImVec2(0, screen.y - 26 - 218)));
        EXPECT_EQ(xy(filmstrip.Max), xy(ImVec2(screen.x, screen.y - 26)));
        // R runs from under the header to above the filmstrip.
        const float bottom = screen.y - 26 - 218;
        EXPECT_EQ(app.central_rect.min_y, 66.0f);
        EXPECT_EQ(app.central_rect.max_y, bottom);
        const ImRect card = drawn_window("studio-parameter-card");
        EXPECT_EQ(xy(card.Min), xy(ImVec2(screen.x - 16 - 440, 66 + 16)));
        EXPECT_EQ(xy(card.Max), xy(ImVec2(screen.x - 16, bottom - 16)));
        EXPECT_EQ(xy(drawn_window("studio-left-card").Min), xy(ImVec2(16, 66 + 16)));
        EXPECT_EQ(drawn_window("studio-left-card").GetWidth(), 222 + 32);
        EXPECT_EQ(drawn_window("focus-return").GetArea(), 0.0f);
        EXPECT_EQ(drawn_window("studio-notice").GetArea(), 0.0f) << "no notice without a text";
        // The photo fits the room between the cards.
        EXPECT_TRUE(app.image_rect);
        if (app.image_rect) {
          EXPECT_GE(app.image_rect->min_x, 294.0f);
          EXPECT_LE(app.image_rect->max_x, screen.x - 480.0f);
        }
        app.status = long_status;
        ++phase;
        return true;
      }
      case 2: {  // a long notice is cut to its width
        const ImRect notice = drawn_window("studio-notice");
        EXPECT_EQ(xy(notice.Min), xy(ImVec2(18, app.central_rect.max_y - 29)));
        EXPECT_GT(notice.GetWidth(), 100.0f);
        EXPECT_LE(notice.GetWidth(), notice_width(screen.x) + 1.0f);
        toggle_focus_mode(app);
        ++phase;
        return true;
      }
      case 3:  // the fullscreen switch may take a frame to reach the window
        ++phase;
        return true;
      case 4: {  // focus mode
        for (const char* gone : {"studio-header", "status", "filmstrip", "studio-left-card",
                                 "studio-parameter-card"}) {
          EXPECT_EQ(drawn_window(gone).GetArea(), 0.0f) << gone;
        }
        EXPECT_EQ(xy(drawn_window("focus-return").Min), xy(ImVec2(20, 20)));
        const ImRect hint = drawn_window("focus-edge-hint");
        EXPECT_EQ(xy(hint.Min), xy(ImVec2(screen.x - 22, screen.y / 2 - 40)));
        EXPECT_EQ(xy(hint.GetSize()), xy(ImVec2(4, 80)));
        EXPECT_EQ(app.central_rect.max_y, screen.y);
        app.inspector_pinned = true;
        ++phase;
        return true;
      }
      case 5:  // pinned: the card shows and the hint goes
        EXPECT_GT(drawn_window("studio-parameter-card").GetArea(), 0.0f);
        EXPECT_EQ(drawn_window("focus-edge-hint").GetArea(), 0.0f);
        open_library_grid(app);
        ++phase;
        return true;
      case 6:
        ++phase;
        return true;
      default: {  // the library grid: only the notice floats over it, where it was
        EXPECT_GT(drawn_window("studio-header").GetArea(), 0.0f);
        EXPECT_GT(drawn_window("studio-central").GetArea(), 0.0f);
        for (const char* gone : {"filmstrip", "studio-left-card", "studio-parameter-card",
                                 "focus-return"}) {
          EXPECT_EQ(drawn_window(gone).GetArea(), 0.0f) << gone;
        }
        const ImRect notice = drawn_window("studio-notice");
        EXPECT_EQ(xy(notice.Min), xy(ImVec2(18, screen.y - 26 - 29)));
        EXPECT_LE(notice.GetWidth(), notice_width(screen.x) + 1.0f);
        return false;
      }
    }
  };
  auto ran = run_editor(run);
  ASSERT_TRUE(ran) << ran.error();
  EXPECT_FALSE(run.timed_out) << "stopped in phase " << phase;
  EXPECT_EQ(phase, 7);
}

// The grid tells what was done as the other workspaces do: whichever of the
// error and the status was set last, in its colour.
TEST(LayoutWindow, TheLibraryGridShowsTheLaterNoticeInItsColour) {
  SKIP_WITHOUT_DISPLAY();
  Session run = studio_session();  // no photo: the editor starts in the Prepare grid
  const std::string refusal = "A project operation is already running";
  const std::string imported = "Imported 2 of 2 files";
  struct Phase {
    std::function<void(StudioApp&)> act;
    const std::string& shown;  // in the frame the act was followed by
    ImU32 colour;
  };
  const ImU32 red = IM_COL32(255, 128, 128, 255);
  const ImU32 grey = IM_COL32(143, 151, 163, 255);
  const Phase phases[] = {
      {[&](StudioApp& app) { app.error = refusal; }, refusal, red},
      {[&](StudioApp& app) { app.status = imported; }, imported, grey},
      {[&](StudioApp& app) { app.error = refusal; }, refusal, red},
  };
  std::size_t next = 0;
  run.step = [&](StudioApp& app, shell::Frame&, int) {
    if (next > 0) {
      SCOPED_TRACE(next);
      const Phase& phase = phases[next - 1];
      EXPECT_TRUE(app.prepare_view && app.prepare_grid);
      EXPECT_GT(drawn_window("studio-notice").GetArea(), 0.0f);
      const auto notice = frame_notice(app);
      EXPECT_TRUE(notice && notice->text == phase.shown && notice->colour == phase.colour);
    }
    if (next == std::size(phases)) return false;
    phases[next++].act(app);
    return true;
  };
  auto ran = run_editor(run);
  ASSERT_TRUE(ran) << ran.error();
  EXPECT_FALSE(run.timed_out);
  EXPECT_EQ(next, std::size(phases));
}

}  // namespace
}  // namespace quorl::test
