// The inspector driven with the pointer in a real window: each control, the
// value it stores and its reset, the photo drawn anew after each change, and
// the tab row, the treatment, the compare button and the reset buttons.
#include <map>

#include "tests/support/display.h"
#include "tests/ui_develop/develop_host.h"

namespace quorl::test {
namespace {

#define SKIP_WITHOUT_DISPLAY() \
  if (!quorl::test::display_answers()) GTEST_SKIP() << "no X server answers (run under xvfb-run)"

using Field = float& (*)(Adjustments&);

struct SliderCase {
  const char* label;
  Field field;
  float press;   // where on the track, as a fraction of its width
  float stored;  // what the press stores
  float reset;   // what a double-click on the track stores
  const char* open_first = nullptr;  // a closed section holding the row
};

struct Captures {
  std::optional<shell::RgbaImage> before, after;
};

// One tab's sliders: every press stores its value and changes the drawn
// photo; every double-click on the track stores the reset value; nothing
// else of the settings moves.
void run_slider_table(const char* name, std::uint64_t tab, const std::vector<SliderCase>& cases,
                      const std::function<void(StudioApp&)>& setup) {
  DevelopHost host;
  with_photo(host.h, rainbow_preview());
  host.h.app.develop_tab = tab;
  setup(host.h.app);
  std::vector<Captures> captures(cases.size());
  std::vector<Adjustments> before(cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const SliderCase& c = cases[i];
    host.idle();
    if (c.open_first) host.click(c.open_first);
    host.then(capture_into(captures[i].before));
    host.check([&before, i](DevelopHost& h) { before[i] = h.photo().edits; });
    const std::string track = std::string(c.label) + "/track";
    host.click_at([track, press = c.press](DevelopHost& h) {
      const ImRect r = h.rect(track);
      return ImVec2(std::clamp(r.Min.x + press * r.GetWidth(), r.Min.x + 1, r.Max.x - 1),
                    r.GetCenter().y);
    });
    host.idle();
    host.then(capture_into(captures[i].after));
    host.idle();
    host.check([&, i](DevelopHost& h) {
      SCOPED_TRACE(cases[i].label);
      Adjustments& now = h.photo().edits;
      const float range = 1e-3f * std::max(1.0f, std::fabs(cases[i].stored));
      EXPECT_NEAR(cases[i].field(now), cases[i].stored, range);
      Adjustments expected = before[i];
      cases[i].field(expected) = cases[i].field(now);
      EXPECT_TRUE(adjustments_equal(expected, now)) << "another setting moved";
      ASSERT_TRUE(captures[i].before && captures[i].after);
      ASSERT_TRUE(h.app().image_rect);
      EXPECT_GT(mean_difference(*captures[i].before, *captures[i].after, *h.app().image_rect), 0.5)
          << "the photo was not drawn anew";
    });
    // Away from the press, which would otherwise count as the first click.
    host.double_click(track, ImVec2(c.press >= 0.5f ? 0.05f : 0.6f, 0.5f));
    host.check([&, i](DevelopHost& h) {
      SCOPED_TRACE(cases[i].label);
      EXPECT_EQ(cases[i].field(h.photo().edits), cases[i].reset);
    });
  }
  ASSERT_TRUE(host.run(name)) << host.h.failure;
}

TEST(InspectorWindow, BasicSlidersStoreTheirRangeAndReset) {
  SKIP_WITHOUT_DISPLAY();
  const std::vector<SliderCase> cases = {
      {"Black point", [](Adjustments& a) -> float& { return a.negative.black; }, 1, 0.49f, 0},
      {"White point", [](Adjustments& a) -> float& { return a.negative.white; }, 0, 0.51f, 1},
      {"Gamma", [](Adjustments& a) -> float& { return a.negative.gamma; }, 1, 3, 1},
      {"Red base", [](Adjustments& a) -> float& { return a.negative.film_base[0]; }, 0, 0.01f, 1,
       "Film-base correction"},
      {"Green base", [](Adjustments& a) -> float& { return a.negative.film_base[1]; }, 0, 0.01f,
       1},
      {"Blue base", [](Adjustments& a) -> float& { return a.negative.film_base[2]; }, 0, 0.01f, 1},
      {"Exposure", [](Adjustments& a) -> float& { return a.exposure; }, 1, 5, 0},
      {"Contrast", [](Adjustments& a) -> float& { return a.contrast; }, 1, 3, 1},
      {"Highlights", [](Adjustments& a) -> float& { return a.highlights; }, 0, -1, 0},
      {"Shadows", [](Adjustments& a) -> float& { return a.shadows; }, 1, 1, 0},
      {"Whites", [](Adjustments& a) -> float& { return a.whites; }, 1, 1, 0},
      {"Blacks", [](Adjustments& a) -> float& { return a.blacks; }, 1, 1, 0},
  };
  run_slider_table("inspector-basic-sliders", ui::TAB_BASIC, cases,
                   [](StudioApp& app) { app.library.photos[0].edits.negative.enabled = true; });
}

TEST(InspectorWindow, BalanceSlidersStoreTheirRangeAndReset) {
  SKIP_WITHOUT_DISPLAY();
  const std::vector<SliderCase> cases = {
      {"Temperature", [](Adjustments& a) -> float& { return a.temperature; }, 1, 1, 0},
      {"Tint", [](Adjustments& a) -> float& { return a.tint; }, 0, -1, 0},
      {"Vibrance", [](Adjustments& a) -> float& { return a.vibrance; }, 1, 1, 0},
      {"Saturation", [](Adjustments& a) -> float& { return a.saturation; }, 0, 0, 1},
      {"Red", [](Adjustments& a) -> float& { return a.channel_balance[0]; }, 1, 3, 0},
      {"Green", [](Adjustments& a) -> float& { return a.channel_balance[1]; }, 0, -3, 0},
      {"Blue", [](Adjustments& a) -> float& { return a.channel_balance[2]; }, 1, 3, 0},
  };
  run_slider_table("inspector-balance-sliders", ui::TAB_BALANCE, cases, [](StudioApp&) {});
}

TEST(InspectorWindow, MixerSlidersEditTheSelectedBandInItsUnits) {
  SKIP_WITHOUT_DISPLAY();
  // Band 2, yellow: the hue is shown in degrees and stored in turns.
  const std::vector<SliderCase> cases = {
      {"Hue", [](Adjustments& a) -> float& { return a.mixer[2].hue; }, 0, -0.25f, 0},
      {"Saturation", [](Adjustments& a) -> float& { return a.mixer[2].saturation; }, 0, -1, 0},
      {"Luminance", [](Adjustments& a) -> float& { return a.mixer[2].luminance; }, 1, 1, 0},
  };
  run_slider_table("inspector-mixer-sliders", ui::TAB_MIXER, cases,
                   [](StudioApp& app) { app.mixer_band = 2; });
}

TEST(InspectorWindow, WheelSlidersEditTheSelectedZoneAndTheMixing) {
  SKIP_WITHOUT_DISPLAY();
  const std::vector<SliderCase> cases = {
      {"Hue", [](Adjustments& a) -> float& { return a.grading.wheels[1].hue; }, 0.5f, 180, 0},
      // Shown in percent, stored as a fraction.
      {"Saturation", [](Adjustments& a) -> float& { return a.grading.wheels[1].saturation; }, 1,
       1, 0},
      {"Luminance", [](Adjustments& a) -> float& { return a.grading.wheels[1].luminance; }, 1, 1,
       0},
      {"Blending", [](Adjustments& a) -> float& { return a.grading.blending; }, 1, 1, 0.5f,
       "Mixing \xC2\xB7 blending & balance"},
      {"Balance", [](Adjustments& a) -> float& { return a.grading.balance; }, 0, -1, 0},
  };
  run_slider_table("inspector-wheel-sliders", ui::TAB_WHEELS, cases, [](StudioApp& app) {
    app.wheel_view = 0;
    app.wheel_selected = 1;
    // Colour in every zone, so the hue and the mixing show.
    for (Wheel& wheel : app.library.photos[0].edits.grading.wheels) wheel = {30, 0.6f, 0};
  });
}

// The card as narrow and as wide as the preference allows: Basic and Balance
// keep the interface's slider width; the Mixer, Wheels and Curves tabs widen
// theirs with the card up to 260 points, and the inline curve editor takes
// the card's width up to 500.
TEST(InspectorWindow, SliderWidthsFollowTheTabAndTheCardWidth) {
  SKIP_WITHOUT_DISPLAY();
  struct Widths {
    float basic = 0, balance = 0, mixer = 0, wheels = 0, curves = 0;
  };
  std::map<float, Widths> measured;
  // The preference's range.
  constexpr float NARROW = 360.0f, WIDE = 640.0f;
  for (const float card : {NARROW, WIDE}) {
    DevelopHost host;
    with_photo(host.h, rainbow_preview());
    host.h.right_width = card;
    Widths& w = measured[card];
    const auto on_tab = [&](std::uint64_t tab, std::function<void(DevelopHost&)> measure) {
      host.then([tab](Harness& h, shell::Frame&) { h.app.develop_tab = tab; });
      host.idle();
      host.check(measure);
    };
    on_tab(ui::TAB_BASIC, [&w](DevelopHost& h) { w.basic = h.rect("Exposure/track").GetWidth(); });
    on_tab(ui::TAB_BALANCE, [&w](DevelopHost& h) { w.balance = h.rect("Tint/track").GetWidth(); });
    on_tab(ui::TAB_MIXER, [&w](DevelopHost& h) { w.mixer = h.rect("Hue/track").GetWidth(); });
    on_tab(ui::TAB_WHEELS,
           [&w](DevelopHost& h) { w.wheels = h.rect("Luminance/track").GetWidth(); });
    on_tab(ui::TAB_CURVES,
           [&w](DevelopHost& h) { w.curves = h.rect("curve-editor").GetWidth(); });
    ASSERT_TRUE(host.run("inspector-widths")) << host.h.failure;
  }
  const Widths& narrow = measured[NARROW];
  const Widths& wide = measured[WIDE];
  for (const Widths* w : {&narrow, &wide}) {
    EXPECT_EQ(w->basic, THEME_SLIDER_WIDTH);
    EXPECT_EQ(w->balance, THEME_SLIDER_WIDTH);
    EXPECT_EQ(w->mixer, w->wheels) << "one width for the tabs after Balance";
  }
  // The narrow card leaves room for less than the widest slider.
  EXPECT_GT(narrow.mixer, THEME_SLIDER_WIDTH);
  EXPECT_LT(narrow.mixer, 260.0f);
  EXPECT_EQ(narrow.curves, narrow.mixer + 160.0f) << "the editor takes the whole width";
  EXPECT_EQ(wide.mixer, 260.0f);
  EXPECT_EQ(wide.curves, 500.0f);
}

}  // namespace
}  // namespace quorl::test
