// Pictures of the develop panels in build/screenshots/, for people to look
// at; each also checks something of what it shows.
#include "presets/files.h"
#include "tests/support/display.h"
#include "tests/ui_develop/develop_host.h"

namespace quorl::test {
namespace {

// A macro and not a function, because GTEST_SKIP returns from the function it is written in;
// inside a helper it would leave only the helper, and the test would go on without a display.
#define SKIP_WITHOUT_DISPLAY() \
  if (!quorl::test::display_answers()) GTEST_SKIP() << "no X server answers (run under xvfb-run)"

// The step and its capture callback keep `name` as a bare pointer, so pass a literal or another
// string that outlives the run.
Step shot(const char* name, std::function<void(const shell::RgbaImage&)> check = {}) {
  return [name, check](Harness&, shell::Frame& frame) {
    frame.capture([name, check](Result<shell::RgbaImage> image) {
      ASSERT_TRUE(image) << image.error();
      write_screenshot(*image, name);
      // Without a check the picture is only written; calling an empty std::function would throw.
      if (check) check(*image);
    });
  };
}

// A shot whose check looks at the place where `widget` was drawn.
Step shot_of(DevelopHost& host, const char* name, const char* widget,
             std::function<void(const shell::RgbaImage&, const ImRect&)> check) {
  // `host` is held by reference and must outlive the run. The widget is looked up when the step
  // runs, because its place is known only once it has been drawn.
  return [&host, name, widget, check](Harness&, shell::Frame& frame) {
    const ImRect place = host.rect(widget);
    frame.capture([name, place, check](Result<shell::RgbaImage> image) {
      ASSERT_TRUE(image) << image.error();
      write_screenshot(*image, name);
      check(*image, place);
    });
  };
}

// A graded photo with a history of a few steps.
void graded_photo(DevelopHost& host) {
  with_photo(host.h, rainbow_preview());
  Photo& photo = host.photo();
  // Changes pile up: each call edits the same settings and records them whole, so the entry for
  // contrast also holds the negative and the exposure.
  const auto step = [&](auto change) {
    change(photo.edits);
    record_history_step(photo.history, photo.edits);
  };
  reconcile_history(photo.history, photo.edits);
  step([](Adjustments& a) { a.negative.enabled = true; });
  step([](Adjustments& a) { a.exposure = 0.35f; });
  step([](Adjustments& a) { a.contrast = 1.2f; });
  step([](Adjustments& a) {
    a.grading.wheels[0] = {210.0f, 0.35f, 0.0f};
    a.grading.wheels[2] = {40.0f, 0.3f, 0.1f};
  });
  step([](Adjustments& a) { a.temperature = 0.2f; });
  step([](Adjustments& a) { insert_curve_point(a.curves[0], {0.3f, 0.22f}); });
  step([](Adjustments& a) { a.grading.wheels[1] = {300.0f, 0.2f, 0.0f}; });
  step([](Adjustments& a) { a.mixer[1].saturation = 0.4f; });
  // Two steps wait in the redo branch.
  photo.history.cursor = 6;
  // Cursor and settings move together so that the panels and the history agree. With the start as
  // index 0, the curve point is index 6; the changes to wheels[1] and mixer[1], 7 and 8, lie past
  // the cursor.
  photo.edits = photo.history.steps[6].edits;
}

// Whether the capture holds many pixels close to `colour` inside `r`.
std::size_t count_near(const shell::RgbaImage& image, const ImRect& r, Rgb colour) {
  std::size_t n = 0;
  for (float y = r.Min.y; y < r.Max.y; y += 1) {
    for (float x = r.Min.x; x < r.Max.x; x += 1) {
      const Rgb p = pixel(image, x, y);
      // The channel differences are summed: against {14, 17, 23} a pixel of {18, 20, 24} gives 4 +
      // 3 + 1 = 8 and counts, while {20, 20, 20} gives 12 and does not.
      if (std::abs(p.r - colour.r) + std::abs(p.g - colour.g) + std::abs(p.b - colour.b) < 12) ++n;
    }
  }
  return n;
}

TEST(DevelopScreenshots, EachInspectorSection) {
  SKIP_WITHOUT_DISPLAY();
  DevelopHost host;
  graded_photo(host);
  host.idle(2);
  host.click("Film-base correction");
  host.park_pointer();
  host.then(shot("inspector-basic"));
  // Set inside a step because the calls here only queue work; a plain assignment would already be
  // in force for the first picture.
  host.then([](Harness& h, shell::Frame&) { h.app.develop_tab = ui::TAB_BALANCE; });
  host.idle();
  host.park_pointer();
  host.then(shot("inspector-balance"));
  host.then([](Harness& h, shell::Frame&) {
    h.app.develop_tab = ui::TAB_WHEELS;
    h.app.wheel_view = 0;
  });
  host.park_pointer();
  host.then(shot_of(host, "inspector-wheels", "Shadows wheel",
                    [](const shell::RgbaImage& image, const ImRect& wheel) {
                      // The disc is drawn: its grey centre and a red rim on the right.
                      const ImVec2 c = wheel.GetCenter();
                      const Rgb centre = pixel(image, c.x - 6, c.y - 6);
                      EXPECT_NEAR(centre.r, centre.b, 12);
                      const float r = ui::wheel_radius(wheel.GetWidth());
                      // Hue 0, red, lies to the right of the centre. Four points inside the radius
                      // keeps the sample off the faded edge, and low green beside high red tells
                      // the rim from grey.
                      const Rgb rim = pixel(image, c.x + r - 4, c.y - 3);
                      EXPECT_GT(rim.r, 150);
                      EXPECT_LT(rim.g, 90);
                    }));
  host.then([](Harness& h, shell::Frame&) { h.app.wheel_view = 3; });
  host.idle();
  host.park_pointer();
  host.then(shot("inspector-wheels-highlights"));
  host.then([](Harness& h, shell::Frame&) {
    h.app.develop_tab = ui::TAB_CURVES;
    // Index 1 is the point graded_photo put at (0.3, 0.22), between the two ends of curves[0].
    h.app.curve_edit.selected = 1;
  });
  host.park_pointer();
  host.then(shot_of(host, "inspector-curves", "curve-editor",
                    [](const shell::RgbaImage& image, const ImRect& editor) {
                      // The editor's fill and the master curve's light grey.
                      EXPECT_GT(count_near(image, editor, {14, 17, 23}), 1000u);
                      EXPECT_GT(count_near(image, editor, {220, 220, 220}), 200u);
                    }));
  host.then([](Harness& h, shell::Frame&) { h.app.develop_tab = ui::TAB_MIXER; });
  host.park_pointer();
  host.then(shot_of(host, "inspector-mixer", "Orange",
                    [](const shell::RgbaImage& image, const ImRect& orange) {
                      const Rgb chip = pixel(image, orange.GetCenter().x, orange.GetCenter().y);
                      // Half of 255 cut to a byte is 127; only this mixed channel gets a
                      // tolerance, the other two sit at the ends of the range.
                      EXPECT_EQ(chip.r, 255);
                      EXPECT_NEAR(chip.g, 127, 2);
                      EXPECT_EQ(chip.b, 0);
                    }));
  host.idle();
  ASSERT_TRUE(host.run("screenshots-inspector")) << host.h.failure;
}

TEST(DevelopScreenshots, TheLargerCurveWindow) {
  SKIP_WITHOUT_DISPLAY();
  DevelopHost host;
  graded_photo(host);
  // Plain assignments are enough here, since no step has run yet.
  host.app().develop_tab = ui::TAB_CURVES;
  host.app().curve_channel = 1;
  insert_curve_point(host.photo().edits.curves[1], {0.6f, 0.7f});
  host.idle();
  host.click("Expand");
  host.idle();
  host.park_pointer();
  host.then([](Harness&, shell::Frame& frame) {
    // ImGui takes a window's identity from the part after "###", so the visible title can change
    // without breaking this lookup.
    const ImGuiWindow* window = ImGui::FindWindowByName("Point curves###expanded-curves");
    ASSERT_NE(window, nullptr);
    // Copied now because the window belongs to ImGui and the callback gets only the captured
    // image.
    const ImRect title = window->TitleBarRect();
    frame.capture([title](Result<shell::RgbaImage> image) {
      ASSERT_TRUE(image) << image.error();
      write_screenshot(*image, "curve-editor");
      // The title bar in the panels' dark olive, not the toolkit's blue.
      const Rgb bar = pixel(*image, title.Max.x - 60, title.GetCenter().y);
      // A blue bar such as 41, 74, 122 fails both tests: blue exceeds green, and the sum is 237.
      EXPECT_LT(bar.b, bar.g) << bar.r << " " << bar.g << " " << bar.b;
      EXPECT_LT(bar.b + bar.g + bar.r, 150);
    });
  });
  // The editor inside the inspector stops at 500 points, so a greater width can only be the
  // separate window's.
  host.check([](DevelopHost& h) {
    EXPECT_TRUE(h.app().curves_expanded);
    // The window's editor is the one drawn last, at the larger size.
    EXPECT_GT(h.rect("curve-editor").GetWidth(), 500.0f);
  });
  ASSERT_TRUE(host.run("screenshots-curves")) << host.h.failure;
}

std::vector<std::filesystem::path> shared_xmp_presets() {
  std::vector<std::filesystem::path> paths;
  for (const auto& entry :
       std::filesystem::directory_iterator(std::filesystem::path(QUORL_TESTDATA) / "xmp")) {
    paths.push_back(entry.path());
  }
  // Directory order is unspecified; sorting makes the first six presets, and so the pictures, the
  // same on every machine.
  std::sort(paths.begin(), paths.end());
  return paths;
}

TEST(DevelopScreenshots, HistoryPresetsAndTheirDialogs) {
  SKIP_WITHOUT_DISPLAY();
  DevelopHost host;
  graded_photo(host);
  auto imported = import_preset_files(shared_xmp_presets());
  ASSERT_TRUE(imported) << imported.error();
  host.idle(2);
  host.park_pointer();
  host.then(shot("history"));
  // Capturing `imported` by reference is sound only because the run ends before the test body
  // does.
  host.then([&](Harness& h, shell::Frame&) {
    h.app.looks_tab = true;
    for (std::size_t i = 0; i < 6 && i < imported->presets.size(); ++i) {
      h.app.presets.push_back(imported->presets[i]);
    }
  });
  host.idle();
  host.park_pointer();
  host.then(shot("presets"));
  host.click("Save current as preset\xE2\x80\xA6");
  host.type("Warm evening");
  host.park_pointer();
  host.then(shot("save-preset"));
  // Escape goes down in one step and up in the next, so a frame sees the press and the key is not
  // still held when the review opens.
  host.then([](Harness& h, shell::Frame&) { h.pointer.escape = true; });
  host.then([](Harness& h, shell::Frame&) { h.pointer.escape = false; });
  host.idle();
  host.then([&](Harness& h, shell::Frame&) {
    EXPECT_FALSE(h.app.save_preset.open);
    // The review is filled directly from the import result, so no file dialog has to be driven.
    h.app.import_review = imported->presets;
    h.app.import_review_skipped = imported->skipped;
  });
  host.idle(2);
  host.park_pointer();
  host.then(shot("import-review"));
  ASSERT_TRUE(host.run("screenshots-presets")) << host.h.failure;
}

}  // namespace
}  // namespace quorl::test
