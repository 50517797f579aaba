// What the running editor shows and acts on is what is so: a photo that
// cannot be shown draws no other photo's pixels, removal takes only the
// photos the filters show, the library grid tells what its actions did, a
// double-click on a slider's track is one step back to its reset value, and
// names in any script are drawn with their own letters.
// Driven through the X server as a person would, on the real editor.
#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "app/commands.h"
#include "app/window_actions.h"
#include "studio/studio.h"
#include "tests/studio/editor_harness.h"
#include "tests/ui/glyphs.h"
#include "tests/ui/screenshot.h"
#include "ui/shell/widgets.h"

namespace quorl::test {
namespace {

namespace fs = std::filesystem;

// A folder of copies for one test, removed with everything in it when the
// test ends, whether or not it passed; the same for its storage file.
struct Scratch : TestScratch {
  explicit Scratch(const std::string& name) : TestScratch("shown", name) {}
  fs::path copy(const std::string& sample, const std::string& as) const {
    fs::copy_file(kJpegSamples / sample, folder / as, fs::copy_options::overwrite_existing);
    return folder / as;
  }
};

bool shown(const StudioApp& app) {
  return app.library.active && app.gpu_ready_photo == app.library.active;
}

// A run on the scratch storage that first imports `photos` through the File
// menu's dialog and waits for every tile's thumbnail.
void import_through_the_menu(ScriptedRun& run, const Scratch& scratch, const Paths& photos) {
  run.storage = scratch.storage;
  run.dialogs->push_open_answer(std::optional<Paths>{photos});
  Script& s = run.script;
  const std::size_t count = photos.size();
  s.until("an editor with its menus", [](Ctx& ctx) { return ctx.widgets.contains("menu/File"); });
  s.click("menu/File");
  s.click("file/Import");
  s.until("the photos and their thumbnails", [count](Ctx& ctx) {
    if (ctx.app.library.photos.size() != count) return false;
    for (const Photo& photo : ctx.app.library.photos) {
      if (!contains_thumbnail(ctx.app.thumbnail_cache, photo.id)) return false;
    }
    return true;
  }, 900);
}

// The next frame drawn, into `picture` (and build/screenshots/<name>.png).
// A frame that had not settled (a photo's load landing in it, say) is one
// the editor draws again at once, so it is not what the user sees: the
// picture is taken again of the next frame until one has settled.
void take_picture(Script& s, std::shared_ptr<std::optional<shell::RgbaImage>> picture,
                  std::string name) {
  auto asked = std::make_shared<bool>(false);
  s.then([picture](Ctx&) { picture->reset(); }, 0);
  s.until("a settled frame for the picture " + name, [picture, name, asked](Ctx& ctx) {
    if (picture->has_value()) return true;
    if (*asked) return false;
    *asked = true;
    ctx.frame.capture([picture, name, asked](Result<shell::RgbaImage> image) {
      *asked = false;
      ASSERT_TRUE(image) << image.error();
      if (!toolkit::gui_frame_settled(*ImGui::GetCurrentContext())) return;
      write_screenshot(*image, name);
      *picture = std::move(*image);
    });
    return false;
  });
}

// The share of the points of `r` (every second one) whose colour is within
// `tolerance` levels of `colour` in each channel.
double share_near(const shell::RgbaImage& image, const ScreenRect& r, Rgb colour, int tolerance) {
  std::size_t near = 0, all = 0;
  for (float y = r.min_y; y < r.max_y; y += 2) {
    for (float x = r.min_x; x < r.max_x; x += 2) {
      const Rgb p = pixel(image, x, y);
      ++all;
      near += std::abs(p.r - colour.r) <= tolerance && std::abs(p.g - colour.g) <= tolerance &&
              std::abs(p.b - colour.b) <= tolerance;
    }
  }
  return all ? double(near) / double(all) : 0.0;
}

// The part of the central area the photo is laid out in.
ScreenRect photo_area(const StudioApp& app) {
  const bool left_card = app.prepare_view || app.history_visible;
  return editor_layout(app.central_rect, app.prepare_view, left_card, app.focus_mode,
                       app.preferences.inspector_width)
      .image;
}

constexpr Rgb VIEW_FILL{11, 13, 10};
constexpr Rgb ERROR_TEXT{255, 128, 128};

// ---- A photo that cannot be shown ---------------------------------------------------

// Both photos' thumbnails loaded, then the second one's file went away. The
// user steps to it in Develop and in Prepare: the view is empty but for why
// it cannot be shown and "Retry loading", never the first photo's pixels
// under the second's name. With the file back, "Retry loading" shows it.
TEST(ShownWindow, APhotoThatCannotBeShownDrawsItsErrorAndRetryNeverAnotherPhoto) {
  SKIP_WITHOUT_DISPLAY();
  const Scratch scratch("unshown");
  const fs::path kept = scratch.copy("nolmoonen_006mp-cathedral_444.jpg", "kept.jpg");
  const fs::path gone = scratch.copy("orient_Portrait_8.jpg", "gone.jpg");
  ScriptedRun run;
  import_through_the_menu(run, scratch, {kept, gone});
  Script& s = run.script;
  s.then([gone](Ctx&) { fs::remove(gone); });
  s.click("header/Develop");
  s.until("the first photo shown", [](Ctx& ctx) {
    const Photo* photo = active(ctx.app);
    return photo && photo->path.filename() == "kept.jpg" && shown(ctx.app);
  }, 900);
  s.move_to(ImVec2(600.0f, 400.0f));
  s.chord({"Right"});
  s.until("the second photo's load failed", [](Ctx& ctx) {
    const Photo* photo = active(ctx.app);
    return photo && photo->path.filename() == "gone.jpg" &&
           ctx.app.load_failures.contains(photo->id);
  }, 900);

  for (const char* workspace : {"develop", "prepare"}) {
    if (std::string(workspace) == "prepare") {
      // Prepare opens on the grid; Enter views the selected photo.
      s.click("header/Prepare");
      s.chord({"Return"});
      s.until("the single photo in Prepare", [](Ctx& ctx) {
        return ctx.app.prepare_view && !ctx.app.prepare_grid &&
               active(ctx.app)->path.filename() == "gone.jpg";
      });
    }
    s.idle(3);
    auto picture = std::make_shared<std::optional<shell::RgbaImage>>();
    take_picture(s, picture, std::string("view-load-failed-") + workspace);
    s.then([picture, workspace](Ctx& ctx) {
      SCOPED_TRACE(workspace);
      EXPECT_FALSE(ctx.app.image_rect.has_value()) << "no photo laid out";
      const ScreenRect area = photo_area(ctx.app);
      // The empty view's fill, with a few lines of text on it; the other
      // photo stretched over the area would leave almost none of it.
      EXPECT_GT(share_near(**picture, area, VIEW_FILL, 3), 0.9);
      EXPECT_GT(share_near(**picture, area, ERROR_TEXT, 40), 0.0003) << "the load error is drawn";
      const toolkit::NotedWidget* retry = ctx.widgets.find("Retry loading");
      ASSERT_TRUE(retry);
      EXPECT_EQ(retry->window, "studio-central");
      EXPECT_TRUE(retry->Min.x > area.min_x && retry->Max.x < area.max_x) << "in the view";
      // Only its thumbnails were ever loaded: no preview figures of theirs.
      for (const toolkit::NotedWidget& noted : ctx.widgets.drawn) {
        EXPECT_FALSE(noted.text && (noted.name == "Preview" || noted.name.starts_with("CPU load")))
            << noted.name << " in " << noted.window;
      }
    });
  }

  s.then([gone](Ctx&) {
    fs::copy_file(kJpegSamples / "orient_Portrait_8.jpg", gone);
  });
  s.click("the view's Retry loading", [](Ctx& ctx) -> std::optional<ImVec2> {
    const toolkit::NotedWidget* retry = ctx.widgets.find("Retry loading");
    if (!retry || retry->window != "studio-central") return std::nullopt;
    return retry->centre();
  });
  s.until("the photo shown after the retry", [](Ctx& ctx) {
    const Photo* photo = active(ctx.app);
    return photo && photo->path.filename() == "gone.jpg" && shown(ctx.app) &&
           ctx.app.image_rect.has_value();
  }, 900);
  ASSERT_TRUE(run_scripted(run)) << run.failure;
}

// ---- Removal acts on what the filters show ------------------------------------------

// Keys typed one after another, as a person types them.
void type(Script& s, const std::string& text) {
  for (const char c : text) s.chord({std::string(1, c)});
}

std::size_t photo_count(const Ctx& ctx) { return ctx.app.library.photos.size(); }

// All three photos selected, then a search that shows only the active one:
// Delete and "Remove…" take that one alone, and once nothing shows, nothing.
TEST(ShownWindow, RemovalTakesOnlyThePhotosTheFiltersShow) {
  SKIP_WITHOUT_DISPLAY();
  const Scratch scratch("removal");
  const Paths photos = {scratch.copy("orient_Landscape_1.jpg", "kept-one.jpg"),
                        scratch.copy("orient_Landscape_3.jpg", "hidden-two.jpg"),
                        scratch.copy("orient_Portrait_8.jpg", "hidden-three.jpg")};
  ScriptedRun run;
  import_through_the_menu(run, scratch, photos);
  Script& s = run.script;
  s.move_to(ImVec2(700.0f, 600.0f));
  s.chord({"Control_L", "a"});
  s.until("all three selected, the first active", [](Ctx& ctx) {
    const Photo* photo = active(ctx.app);
    return ctx.app.library.selection.size() == 3 && photo &&
           photo->path.filename() == "kept-one.jpg";
  });
  s.click("Search filenames");
  type(s, "kept");
  // A click beside the grid's one tile leaves the field.
  s.move_to(ImVec2(900.0f, 700.0f));
  s.press();
  s.release();
  s.until("one photo shown, three still selected", [](Ctx& ctx) {
    return ctx.app.search == "kept" && visible_photo_ids(ctx.app).size() == 1 &&
           ctx.app.library.selection.size() == 3 && !ImGui::GetIO().WantTextInput;
  });
  s.chord({"Delete"});
  s.until("the shown photo removed", [](Ctx& ctx) { return photo_count(ctx) != 3; });
  s.idle(3);
  s.then([](Ctx& ctx) {
    ASSERT_EQ(photo_count(ctx), 2u) << "the hidden selected photos stay";
    for (const Photo& photo : ctx.app.library.photos) {
      EXPECT_TRUE(photo.path.filename().string().starts_with("hidden-")) << photo.path;
    }
    EXPECT_EQ(ctx.app.status, "Removed 1 photo(s) from gallery · originals kept on disk");
    // Nothing shows now, so nothing hidden is left as what the user acts on.
    EXPECT_FALSE(ctx.app.library.active.has_value());
    EXPECT_TRUE(ctx.app.library.selection.empty());
    const toolkit::NotedWidget* remove = ctx.widgets.find("Remove…");
    ASSERT_TRUE(remove);
    EXPECT_FALSE(remove->enabled);
  });
  // Still hidden, still there, by the key and by the button.
  s.chord({"Delete"});
  s.click("Remove…");
  s.idle(3);
  s.then([](Ctx& ctx) { EXPECT_EQ(photo_count(ctx), 2u); });
  s.click("Clear filters");
  s.until("both shown again", [](Ctx& ctx) { return visible_photo_ids(ctx.app).size() == 2; });
  ASSERT_TRUE(run_scripted(run)) << run.failure;
}

// Develop with one photo open, then a search that shows none: the photo is
// no longer what the view, the inspector or Delete work on, and a Delete
// that finds nothing to remove says nothing of a removal. Cleared, the
// filters show the photos and the first is open again.
TEST(ShownWindow, FiltersThatHideEveryPhotoLeaveNothingToEditOrRemove) {
  SKIP_WITHOUT_DISPLAY();
  const Scratch scratch("all-hidden");
  const Paths photos = {scratch.copy("orient_Landscape_1.jpg", "one.jpg"),
                        scratch.copy("orient_Landscape_3.jpg", "two.jpg")};
  ScriptedRun run;
  import_through_the_menu(run, scratch, photos);
  Script& s = run.script;
  s.click("header/Develop");
  s.until("the first photo open in Develop", [](Ctx& ctx) {
    return !ctx.app.prepare_view && shown(ctx.app) && ctx.widgets.contains("Contrast/track");
  }, 900);
  s.click("Search filenames");
  type(s, "zebra");
  // A click on the empty view leaves the field.
  s.move_to(ImVec2(500.0f, 300.0f));
  s.press();
  s.release();
  s.until("nothing shown", [](Ctx& ctx) {
    return ctx.app.search == "zebra" && visible_photo_ids(ctx.app).empty() &&
           !ImGui::GetIO().WantTextInput;
  });
  s.then([](Ctx& ctx) {
    EXPECT_FALSE(ctx.app.library.active.has_value()) << "a hidden photo stays open";
    EXPECT_TRUE(ctx.app.library.selection.empty());
    EXPECT_FALSE(ctx.app.image_rect.has_value()) << "the hidden photo is still drawn";
    EXPECT_FALSE(ctx.widgets.contains("Contrast/track")) << "its sliders are still live";
    // Two photos are in the library: importing is not the way back to them.
    EXPECT_TRUE(ctx.widgets.contains(
        "The filters hide every photo. Clear or change them to edit one."));
    EXPECT_TRUE(ctx.widgets.contains(
        "The filters hide every photo. Clear or change them to see a photo's history."));
    EXPECT_TRUE(ctx.widgets.contains("0 selected"));
  });
  auto picture = std::make_shared<std::optional<shell::RgbaImage>>();
  take_picture(s, picture, "develop-filters-hide-every-photo");
  s.then([](Ctx& ctx) { ctx.app.status = "before the Delete"; }, 0);
  s.chord({"Delete"});
  s.idle(3);
  s.then([](Ctx& ctx) {
    EXPECT_EQ(photo_count(ctx), 2u);
    EXPECT_EQ(ctx.app.status, "before the Delete") << "a removal of nothing was announced";
  });
  s.click("Clear filters");
  s.until("the first photo open again", [](Ctx& ctx) {
    const Photo* photo = active(ctx.app);
    return visible_photo_ids(ctx.app).size() == 2 && photo &&
           photo->path.filename() == "one.jpg" && ctx.widgets.contains("Contrast/track");
  }, 900);
  ASSERT_TRUE(run_scripted(run)) << run.failure;
}

// ---- The library grid tells what was done ------------------------------------------

// The text the notice drew in the last frame, if it drew one.
std::optional<std::string> notice_text(const Ctx& ctx) {
  for (const toolkit::NotedWidget& noted : ctx.widgets.drawn) {
    if (noted.text && noted.window == "studio-notice") return noted.name;
  }
  return std::nullopt;
}

void expect_notice(Script& s, std::string text) {
  s.until("the grid's notice: " + text, [text](Ctx& ctx) {
    return ctx.app.prepare_view && ctx.app.prepare_grid && notice_text(ctx) == text;
  });
}

TEST(ShownWindow, TheLibraryGridTellsWhatImportingRemovingAndUndoingDid) {
  SKIP_WITHOUT_DISPLAY();
  const Scratch scratch("grid-notice");
  const Paths photos = {scratch.copy("orient_Landscape_1.jpg", "one.jpg"),
                        scratch.copy("orient_Landscape_3.jpg", "two.jpg")};
  ScriptedRun run;
  import_through_the_menu(run, scratch, photos);
  Script& s = run.script;
  expect_notice(s, "Imported 2 of 2 files · duplicates and unsupported formats skipped");
  auto picture = std::make_shared<std::optional<shell::RgbaImage>>();
  take_picture(s, picture, "grid-notice");
  s.then([picture](Ctx&) {
    const ImGuiWindow* notice = ImGui::FindWindowByName("studio-notice");
    ASSERT_TRUE(notice);
    const ScreenRect r{notice->Pos.x, notice->Pos.y, notice->Pos.x + notice->Size.x,
                       notice->Pos.y + notice->Size.y};
    EXPECT_GT(share_near(**picture, r, Rgb{143, 151, 163}, 40), 0.02) << "grey text drawn";
    EXPECT_LE(r.max_y, ImGui::GetMainViewport()->WorkSize.y - STATUS_BAR_HEIGHT)
        << "above the status bar";
  });
  s.move_to(ImVec2(700.0f, 600.0f));
  s.chord({"Delete"});
  expect_notice(s, "Removed 1 photo(s) from gallery · originals kept on disk");
  s.chord({"Control_L", "z"});
  expect_notice(s, "Undid Remove photos");
  s.then([](Ctx& ctx) { EXPECT_EQ(photo_count(ctx), 2u); });
  ASSERT_TRUE(run_scripted(run)) << run.failure;
}

// ---- Names drawn with their own letters --------------------------------------------

// The tiles' names are drawn at this size.
constexpr float TILE_NAME_SIZE = 11.0f;

const Photo* photo_named(const StudioApp& app, const std::string& name) {
  for (const Photo& photo : app.library.photos) {
    if (photo.path.filename() == name) return &photo;
  }
  return nullptr;
}

// Below a tile's image, inside its margin: its name and marks, which are
// alike for every photo here but for the name.
std::optional<ScreenRect> name_band(const StudioApp& app, const std::string& name) {
  const Photo* photo = photo_named(app, name);
  if (!photo || !app.tile_rects.contains(photo->id)) return std::nullopt;
  const ScreenRect t = app.tile_rects.at(photo->id);
  return ScreenRect{t.min_x + 9, t.max_y - 49, t.max_x - 9, t.max_y - 9};
}

// The points where two areas of the size of `a` differ by ink: text against
// the fill, not one fill against another (a selected tile's, a hovered one's).
std::size_t ink_differences(const shell::RgbaImage& one, const ScreenRect& a,
                            const shell::RgbaImage& other, const ScreenRect& b) {
  std::size_t differ = 0;
  for (float y = 0; y < a.max_y - a.min_y; ++y) {
    for (float x = 0; x < a.max_x - a.min_x; ++x) {
      const Rgb p = pixel(one, a.min_x + x, a.min_y + y);
      const Rgb q = pixel(other, b.min_x + x, b.min_y + y);
      differ += std::max({std::abs(p.r - q.r), std::abs(p.g - q.g), std::abs(p.b - q.b)}) > 60;
    }
  }
  return differ;
}

// Where the last frame drew the widget or text noted as `name`.
std::optional<ScreenRect> drawn_at(const Ctx& ctx, const std::string& name) {
  for (const toolkit::NotedWidget& noted : ctx.widgets.drawn) {
    if (noted.name == name) return ScreenRect{noted.Min.x, noted.Min.y, noted.Max.x, noted.Max.y};
  }
  return std::nullopt;
}

// Imported through the File menu: the grid's tiles, the SOURCE card, the
// search field and an export's notice show each name with its own letters,
// read off the screen: unlike its all-"?" twin and unlike another name of
// its length, every character with its glyph once the frames that show it
// are drawn, an emoji as one mark that is not "?".
TEST(ShownWindow, NamesInAnyScriptAreDrawnWithTheirOwnLetters) {
  SKIP_WITHOUT_DISPLAY();
  const Scratch scratch("scripts");
  const std::vector<std::string> samples = {"orient_Landscape_1.jpg", "orient_Landscape_3.jpg",
                                            "orient_Portrait_8.jpg"};
  Paths photos;
  for (std::size_t i = 0; i < SCRIPT_NAMES.size(); ++i) {
    photos.push_back(scratch.copy(samples[i % samples.size()], SCRIPT_NAMES[i]));
  }
  // "копия": letters no name here has.
  const fs::path exported = scratch.folder / "Зимний_лес_копия.jpg";
  ScriptedRun run;
  run.dialogs->push_save_answer(std::optional<fs::path>(exported));
  import_through_the_menu(run, scratch, photos);
  Script& s = run.script;
  // The pointer in the grid's free space, where no tile shows its hover text.
  s.move_to(ImVec2(1300.0f, 760.0f));
  s.idle(3);

  auto grid = std::make_shared<std::optional<shell::RgbaImage>>();
  take_picture(s, grid, "names-library-grid");
  s.then([grid](Ctx& ctx) {
    const shell::RgbaImage& image = **grid;
    const auto band = [&](const std::string& name) {
      const auto found = name_band(ctx.app, name);
      EXPECT_TRUE(found) << name << " has no tile on the screen";
      return found.value_or(ScreenRect{0, 0, 1, 1});
    };
    for (const auto& [name, other] :
         {std::pair{WINTER_NAME, WINTER_TWIN}, {SUMMER_NAME, WINTER_TWIN},
          {WINTER_NAME, SUMMER_NAME}, {PARTY_NAME, PARTY_TWIN}}) {
      EXPECT_GT(ink_differences(image, band(name), image, band(other)), 20u)
          << name << " is drawn as " << other;
    }
    const ImFont* font = ui::interface_font(TILE_NAME_SIZE, false);
    for (const std::string& name : SCRIPT_NAMES) {
      EXPECT_EQ(without_glyph(font, name), "") << name << " is drawn without its glyphs";
    }
  });

  // The SOURCE card of the Cyrillic name and of its twin, at the same place.
  const auto source_card = [&s](const std::string& name, const std::string& shot,
                                std::shared_ptr<std::optional<shell::RgbaImage>> picture,
                                std::shared_ptr<ScreenRect> where) {
    s.then([name](Ctx& ctx) {
      const Photo* photo = photo_named(ctx.app, name);
      ASSERT_TRUE(photo);
      ctx.app.library.active = photo->id;
      ctx.app.library.selection = {photo->id};
      ctx.app.prepare_grid = false;  // the photo in the view, as Enter on its tile
    });
    s.until("the SOURCE card of " + name, [name](Ctx& ctx) {
      return !ctx.app.prepare_grid && drawn_at(ctx, name).has_value();
    });
    s.idle(3);
    take_picture(s, picture, shot);
    s.then([name, where](Ctx& ctx) {
      const auto at = drawn_at(ctx, name);
      ASSERT_TRUE(at) << name;
      *where = *at;
    });
  };
  auto winter_card = std::make_shared<std::optional<shell::RgbaImage>>();
  auto twin_card = std::make_shared<std::optional<shell::RgbaImage>>();
  auto winter_at = std::make_shared<ScreenRect>();
  auto twin_at = std::make_shared<ScreenRect>();
  source_card(WINTER_NAME, "names-source-card", winter_card, winter_at);
  source_card(WINTER_TWIN, "names-source-card-question-marks", twin_card, twin_at);
  s.then([=](Ctx&) {
    EXPECT_GT(ink_differences(**winter_card, *winter_at, **twin_card, *winter_at), 20u)
        << WINTER_NAME << " is drawn in the SOURCE card as " << WINTER_TWIN;
  });

  // The search field with a Cyrillic search and with as many "?".
  const auto searched = [&s](const std::string& text,
                             std::shared_ptr<std::optional<shell::RgbaImage>> picture,
                             std::shared_ptr<ScreenRect> where) {
    s.then([text](Ctx& ctx) {
      ctx.app.search = text;
      ctx.app.prepare_grid = true;
    });
    s.until("the search " + text, [](Ctx& ctx) {
      return ctx.app.prepare_grid && drawn_at(ctx, "Search filenames").has_value();
    });
    s.idle(3);
    take_picture(s, picture, "names-search-" + std::to_string(text.size()));
    s.then([where](Ctx& ctx) {
      const auto at = drawn_at(ctx, "Search filenames");
      ASSERT_TRUE(at);
      *where = *at;
    });
  };
  auto cyrillic_search = std::make_shared<std::optional<shell::RgbaImage>>();
  auto twin_search = std::make_shared<std::optional<shell::RgbaImage>>();
  auto field_at = std::make_shared<ScreenRect>();
  searched("Зимний", cyrillic_search, field_at);
  searched("??????", twin_search, field_at);
  s.then([=](Ctx& ctx) {
    EXPECT_GT(ink_differences(**cyrillic_search, *field_at, **twin_search, *field_at), 20u)
        << "the search field draws Зимний as ??????";
    ctx.app.search.clear();
  });

  // An export of the Cyrillic photo under a name with letters no text has
  // shown yet: its notice names the file as written, with their glyphs.
  s.then([](Ctx& ctx) {
    const Photo* photo = photo_named(ctx.app, WINTER_NAME);
    ASSERT_TRUE(photo);
    ctx.app.library.active = photo->id;
    ctx.app.library.selection = {photo->id};
    open_export_dialog(ctx.app);
    start_dialog_export(ctx.app);  // its "Choose destination…"
  });
  s.until("the export's end", [](Ctx& ctx) {
    return !ctx.app.export_dialog_open && !ctx.app.export_worker->busy &&
           (ctx.app.error || (ctx.app.status && ctx.app.status->starts_with("Exported")));
  }, 900);
  s.idle(3);
  s.then([](Ctx& ctx) {
    EXPECT_FALSE(ctx.app.error) << *ctx.app.error;
    EXPECT_TRUE(notice_text(ctx)) << "no notice";
  });
  auto notice = std::make_shared<std::optional<shell::RgbaImage>>();
  take_picture(s, notice, "names-export-notice");
  s.then([exported](Ctx& ctx) {
    EXPECT_TRUE(fs::exists(exported)) << exported;
    const std::optional<std::string> shown = notice_text(ctx);
    ASSERT_TRUE(shown);
    EXPECT_NE(shown->find(exported.filename().string()), std::string::npos) << *shown;
    EXPECT_EQ(without_glyph(ui::interface_font(NOTICE_TEXT_SIZE, false), *shown), "") << *shown;
  });
  ASSERT_TRUE(run_scripted(run)) << run.failure;
}

// ---- A slider's reset is one step --------------------------------------------------

// The first click of a double-click on the track moves the value to the
// pointer; the release between the clicks must not make that a step of its
// own, or one undo of the reset lands on a value the user never chose.
TEST(ShownWindow, ADoubleClickOnASlidersTrackIsOneStepFromTheValueBeforeIt) {
  SKIP_WITHOUT_DISPLAY();
  const Scratch scratch("slider-reset");
  ScriptedRun run;
  run.storage = scratch.storage;
  run.options.image = scratch.copy("orient_Landscape_1.jpg", "photo.jpg");
  Script& s = run.script;
  s.until("the photo shown", [](Ctx& ctx) { return shown(ctx.app); }, 900);
  s.click("header/Develop");
  s.then([](Ctx& ctx) { const_cast<Photo*>(active(ctx.app))->edits.contrast = 1.6f; });
  s.until("the contrast a step of its own", [](Ctx& ctx) {
    const History& history = active(ctx.app)->history;
    return !ctx.app.prepare_view && history.steps.size() == 2 &&
           history.steps.back().edits.contrast == 1.6f && ctx.widgets.contains("Contrast/track");
  });
  // Room for both clicks however slowly the frames come.
  s.then([](Ctx&) { ImGui::GetIO().MouseDoubleClickTime = 2.0f; });
  s.move_to("a fifth along the track", [](Ctx& ctx) -> std::optional<ImVec2> {
    const toolkit::NotedWidget* track = ctx.widgets.find("Contrast/track");
    if (!track) return std::nullopt;
    return ImVec2(track->Min.x + 0.2f * track->GetWidth(), track->GetCenter().y);
  });
  s.press();
  s.release();
  s.press();
  s.release();
  s.until("the reset, and the wait for a second click over", [](Ctx& ctx) {
    return active(ctx.app)->edits.contrast == 1.0f && !ui::slider_reset_may_follow();
  });
  s.idle(3);
  s.then([](Ctx& ctx) {
    const History& history = active(ctx.app)->history;
    ASSERT_EQ(history.steps.size(), 3u) << history.steps.back().label;
    EXPECT_EQ(history.steps.back().label, "Contrast 1.00");
  });
  s.move_to(ImVec2(600.0f, 400.0f));
  s.chord({"Control_L", "z"});
  s.until("undone", [](Ctx& ctx) { return active(ctx.app)->edits.contrast != 1.0f; });
  s.then([](Ctx& ctx) { EXPECT_EQ(active(ctx.app)->edits.contrast, 1.6f); });
  ASSERT_TRUE(run_scripted(run)) << run.failure;
}

}  // namespace
}  // namespace quorl::test
