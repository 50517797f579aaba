// What the running editor tells a user whose files are not what they seem:
// a dialog answer naming a file that is not there or a place on another
// machine, a camera file cut short, and a saved project moved away while
// the editor was closed. Each through the File menu of the real window,
// the dialogs run as the desktop runs them, with a stand-in for the helper
// program where a real dialog cannot be scripted.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <vector>

#include "media/media.h"
#include "tests/studio/editor_harness.h"

namespace quorl::test {
namespace {

namespace fs = std::filesystem;

const fs::path kRawSamples = fs::path(QUORL_TESTDATA) / "raw";

// A test's folder and storage file, named after it.
struct Scratch : TestScratch {
  explicit Scratch(const std::string& name) : TestScratch("messages", name) {}
};

// A stand-in for the dialog helper `name` ("zenity" or "kdialog") that
// answers every dialog with what the file `answer` holds when it is asked.
fs::path stand_in_helper(const fs::path& folder, const std::string& name, const fs::path& answer) {
  const fs::path program = folder / name;
  std::ofstream(program) << "#!/bin/sh\ncat '" << answer.string() << "'\n";
  ::chmod(program.c_str(), 0755);
  return program;
}

void write_text(const fs::path& file, const std::string& text) {
  std::ofstream(file, std::ios::binary) << text;
}

// Whether the notice drew `text` (its start, where it is cut to fit).
bool notice_drawn(const Ctx& ctx, const std::string& text) {
  for (const toolkit::NotedWidget& noted : ctx.widgets.drawn) {
    if (noted.window != "studio-notice" || noted.name.empty()) continue;
    const std::string shown =
        noted.name.ends_with("\u2026") ? noted.name.substr(0, noted.name.size() - 3) : noted.name;
    if (text.starts_with(shown)) return true;
  }
  return false;
}

void import_through_the_menu(Script& s) {
  s.click("menu/File");
  s.click("file/Import");
}

// Imports the two samples through the menu and saves them as the project
// `bundle`, Trip.quorlsave in `folder`, waiting until the save has ended.
void import_two_and_save_as_trip(ScriptedRun& run, const fs::path& folder, const fs::path& bundle) {
  run.dialogs->push_open_answer(
      std::optional<Paths>{Paths{kJpegSamples / "orient_Landscape_1.jpg",
                                 kJpegSamples / "nolmoonen_006mp-cathedral_444.jpg"}});
  run.dialogs->push_save_answer(std::optional<fs::path>{folder / "Trip"});
  Script& s = run.script;
  s.until("an empty editor", [](Ctx& ctx) { return ctx.widgets.contains("menu/File"); });
  import_through_the_menu(s);
  s.until("both photos imported", [](Ctx& ctx) { return ctx.app.library.photos.size() == 2; });
  s.click("menu/File");
  s.click("file/Save");
  s.until(
      "saved as a project",
      [bundle](Ctx& ctx) {
        return ctx.app.project_path == fs::weakly_canonical(bundle) &&
               !ctx.app.project_worker->busy;
      },
      900);
}

// The lines the view drew under its heading for a photo that could not be
// loaded.
std::vector<toolkit::NotedWidget> failure_lines(const Ctx& ctx) {
  std::vector<toolkit::NotedWidget> lines;
  bool below = false;
  for (const toolkit::NotedWidget& noted : ctx.widgets.drawn) {
    if (!noted.text || noted.window != "studio-central") continue;
    if (below) lines.push_back(noted);
    below = below || noted.name == "This photo could not be loaded";
  }
  return lines;
}

// Whether a hover text showing `text` was drawn in the last frame.
bool hover_text_drawn(const Ctx& ctx, const std::string& text) {
  for (const toolkit::NotedWidget& noted : ctx.widgets.drawn) {
    if (noted.text && noted.name == text && noted.window.starts_with("##Tooltip")) return true;
  }
  return false;
}

// Whether every photo's tile has its thumbnail and no photo failed to load.
bool every_photo_shown(const Ctx& ctx) {
  for (const Photo& photo : ctx.app.library.photos) {
    if (!contains_thumbnail(ctx.app.thumbnail_cache, photo.id)) return false;
  }
  return ctx.app.load_failures.empty() && ctx.app.thumbnail_failures.empty();
}

// The active photo's view shows it from its file, with no failure.
bool shown_from_file(const Ctx& ctx) {
  const Photo* photo = active(ctx.app);
  return photo && !ctx.app.load_failures.contains(photo->id) &&
         ctx.app.gpu_ready_photo == photo->id && ctx.app.image_rect.has_value() &&
         !ctx.widgets.contains("This photo could not be loaded");
}

// The answer of the import dialog names nothing that can be opened here:
// the notice says what it named and why, and nothing is imported.
TEST(MessagesWindow, AnImportAnswerNamingNothingHereSaysWhatItNamed) {
  SKIP_WITHOUT_DISPLAY();
  const Scratch scratch("answers");
  fs::create_directories(scratch.folder / "photos_big");
  const fs::path photo = scratch.folder / "photos_big" / "photo.jpg";
  fs::copy_file(kJpegSamples / "orient_Landscape_1.jpg", photo);
  const fs::path answer = scratch.folder / "answer.txt";
  struct Case {
    const char* name;
    const char* helper;
    std::string answer;
    std::string notice;
  };
  const std::string big = (scratch.folder / "photos_big" / "big").string();
  const Case cases[] = {
      {"a name the dialog completed by itself", "zenity", photo.string() + "//" + big + "\n",
       "The file dialog chose \"" + big +
           "\", which does not exist, so nothing was used. Check the name typed or completed in "
           "the dialog and choose again."},
      {"a share on another machine", "kdialog", "smb://host/share/photo.jpg\n",
       "The file dialog chose \"smb://host/share/photo.jpg\", which is not on this computer, so "
       "nothing was used. Only files on this computer can be opened; copy it to a folder here "
       "and choose it there."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_text(answer, c.answer);
    const fs::path helper = stand_in_helper(scratch.folder, c.helper, answer);
    ScriptedRun run;
    run.storage = scratch.storage;
    run.file_dialogs =
        make_desktop_dialogs(std::string(c.helper) == "zenity" ? DialogPrograms{helper, {}}
                                                               : DialogPrograms{{}, helper});
    Script& s = run.script;
    s.until("an empty editor", [](Ctx& ctx) { return ctx.widgets.contains("menu/File"); });
    import_through_the_menu(s);
    s.until("the answer refused", [](Ctx& ctx) {
      return ctx.app.error.has_value() && notice_drawn(ctx, *ctx.app.error);
    });
    const std::string notice = c.notice;
    s.then([notice](Ctx& ctx) {
      EXPECT_EQ(ctx.app.error.value_or(""), notice);
      EXPECT_TRUE(ctx.app.library.photos.empty()) << "nothing imported";
    });
    ASSERT_TRUE(run_scripted(run)) << run.failure;
    fs::remove(helper);
  }
}

// A camera file cut short on its way to this disk imports, and its view
// says that the file is damaged or ends early, not that a disk failed, nor
// (cut before LibRaw could tell its camera) that the camera is unsupported.
TEST(MessagesWindow, ACameraFileCutShortIsToldAsDamaged) {
  SKIP_WITHOUT_DISPLAY();
  struct Case {
    const char* sample;
    const char* cut;  // the file's name, as the user has it
    std::string told;
  };
  const Case cases[] = {
      {"tinydng_canon_550d_magiclantern_bayer.dng", "cut.dng",
       "RAW decode failed: the image data is damaged or ends early"},
      {"filetype_sony_zv-e10_trunc100k.arw", "DSC01234.ARW",
       "LibRaw cannot read this file, which may be damaged or cut short (Unsupported file format "
       "or not RAW file)"},
      {"exiftool_CanonRaw.cr3", "IMG_0412.CR3",
       "LibRaw cannot read this file, which may be damaged or cut short (Unsupported file format "
       "or not RAW file)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sample);
    const Scratch scratch("cut-raw");
    std::ifstream in(kRawSamples / c.sample, std::ios::binary);
    const std::string whole((std::istreambuf_iterator<char>(in)), {});
    ASSERT_FALSE(whole.empty());
    const fs::path cut = scratch.folder / c.cut;
    write_text(cut, whole.substr(0, whole.size() / 2));
    const fs::path answer = scratch.folder / "answer.txt";
    write_text(answer, cut.string() + "\n");

    ScriptedRun run;
    run.storage = scratch.storage;
    run.file_dialogs =
        make_desktop_dialogs({stand_in_helper(scratch.folder, "zenity", answer), {}});
    Script& s = run.script;
    s.until("an empty editor", [](Ctx& ctx) { return ctx.widgets.contains("menu/File"); });
    import_through_the_menu(s);
    s.until("the file imported", [](Ctx& ctx) { return ctx.app.library.photos.size() == 1; });
    s.click("header/Develop");
    s.until(
        "its view tells why it cannot be shown",
        [](Ctx& ctx) {
          const Photo* photo = active(ctx.app);
          if (!photo || !ctx.app.load_failures.contains(photo->id)) return false;
          const toolkit::NotedWidget* retry = ctx.widgets.find("Retry loading");
          return retry && retry->window == "studio-central";
        },
        900);
    const std::string told = c.told;
    s.then([told](Ctx& ctx) {
      EXPECT_EQ(ctx.app.load_failures.at(active(ctx.app)->id), told);
      // Drawn whole in the view, on as many lines as it takes.
      std::string drawn;
      for (const toolkit::NotedWidget& line : failure_lines(ctx)) {
        drawn += (drawn.empty() ? "" : " ") + line.name;
      }
      EXPECT_EQ(drawn, told);
    });
    ASSERT_TRUE(run_scripted(run)) << run.failure;
  }
}

// A project saved (its photos now the bundle's copies), then renamed while
// the editor was closed: at the next start every photo is missing, and the
// view names the missing file, the project it lay in and "Open project…".
// Opened from its new place, the photos are back.
TEST(MessagesWindow, AMovedProjectNamesTheMissingFileAndTheWayToOpenIt) {
  SKIP_WITHOUT_DISPLAY();
  const Scratch scratch("moved");
  const fs::path saved = scratch.folder / "Trip.quorlsave";
  const fs::path moved = scratch.folder / "Trip moved.quorlsave";
  const Paths photos = {kJpegSamples / "orient_Landscape_1.jpg",
                        kJpegSamples / "nolmoonen_006mp-cathedral_444.jpg"};

  ScriptedRun first;
  first.storage = scratch.storage;
  first.dialogs->push_open_answer(std::optional<Paths>{photos});
  first.dialogs->push_save_answer(std::optional<fs::path>{scratch.folder / "Trip"});
  Script& s = first.script;
  s.until("an empty editor", [](Ctx& ctx) { return ctx.widgets.contains("menu/File"); });
  import_through_the_menu(s);
  s.until("both photos imported", [](Ctx& ctx) { return ctx.app.library.photos.size() == 2; });
  s.click("header/Develop");
  s.click("menu/File");
  s.click("file/Save");
  s.until(
      "saved as a project",
      [saved](Ctx& ctx) { return ctx.app.project_path == saved && !ctx.app.project_worker->busy; },
      900);
  ASSERT_TRUE(run_scripted(first)) << first.failure;
  ASSERT_TRUE(fs::is_directory(saved));

  fs::rename(saved, moved);

  ScriptedRun second;
  second.storage = scratch.storage;
  second.dialogs->push_folder_answer(std::optional<fs::path>{moved});
  Script& t = second.script;
  t.until(
      "the view tells why the photo cannot be shown",
      [](Ctx& ctx) {
        const Photo* photo = active(ctx.app);
        if (ctx.app.prepare_view || !photo || !ctx.app.load_failures.contains(photo->id)) {
          return false;
        }
        const toolkit::NotedWidget* retry = ctx.widgets.find("Retry loading");
        return retry && retry->window == "studio-central";
      },
      900);
  const auto told = [saved](const Photo& photo) {
    return "The project \"" + saved.string() +
           "\" that holds this photo is no longer there. If it was moved or renamed, open it from "
           "its new place with File \u2192 Open project\u2026 Missing: \"" +
           photo.path.string() + "\"";
  };
  t.then([told](Ctx& ctx) {
    const Photo* photo = active(ctx.app);
    EXPECT_EQ(ctx.app.load_failures.at(photo->id), told(*photo));
  });
  // Every other tile's thumbnail fails the same way.
  t.click("header/Prepare");
  const auto others = [](const StudioApp& app) {
    std::vector<const Photo*> photos;
    for (const Photo& photo : app.library.photos) {
      if (photo.id != app.library.active) photos.push_back(&photo);
    }
    return photos;
  };
  t.until(
      "every tile's failure told",
      [others](Ctx& ctx) {
        for (const Photo* photo : others(ctx.app)) {
          if (!ctx.app.thumbnail_failures.contains(photo->id)) return false;
        }
        return true;
      },
      900);
  t.then([others, told](Ctx& ctx) {
    for (const Photo* photo : others(ctx.app)) {
      EXPECT_EQ(ctx.app.thumbnail_failures.at(photo->id), told(*photo));
    }
  });
  // What the text points to brings the photos back.
  t.click("menu/File");
  t.click("file/Open");
  // Since a restart the editor cannot tell that this library is the one
  // the project holds, so it asks first.
  t.until(
      "asked whether to replace the workspace",
      [](Ctx& ctx) {
        return ctx.app.opened_project.has_value() && ctx.widgets.contains("Replace workspace");
      },
      900);
  // The question's buttons are clicked where a settled frame draws them.
  t.idle(2);
  t.click("Replace workspace");
  t.until(
      "the project opened from its new place",
      [moved](Ctx& ctx) {
        return ctx.app.project_path == moved && !ctx.app.project_worker->busy &&
               ctx.app.library.photos.size() == 2;
      },
      900);
  t.until("its photos shown without a failure", every_photo_shown, 900);
  ASSERT_TRUE(run_scripted(second)) << second.failure;
}

// A photo whose file was missing when it was opened, put back, then saved
// in a project: the save copies it and points the library at the copy, so
// the view and the tile show the photo from the copy, not the failure of
// the old path.
TEST(MessagesWindow, APhotoSavedIntoAProjectLoadsFromItsCopyAfterAFailedLoad) {
  SKIP_WITHOUT_DISPLAY();
  const Scratch scratch("repointed");
  fs::create_directories(scratch.folder / "set1");
  const fs::path kept = scratch.folder / "set1" / "p01.jpg";
  const fs::path away = scratch.folder / "set1" / "p03.jpg";
  fs::copy_file(kJpegSamples / "orient_Landscape_1.jpg", kept);
  fs::copy_file(kJpegSamples / "nolmoonen_006mp-cathedral_444.jpg", away);
  const fs::path aside = scratch.folder / "aside.jpg";
  const fs::path bundle = scratch.folder / "Trip.quorlsave";

  ScriptedRun run;
  run.storage = scratch.storage;
  run.dialogs->push_open_answer(std::optional<Paths>{Paths{kept, away}});
  run.dialogs->push_save_answer(std::optional<fs::path>{scratch.folder / "Trip"});
  Script& s = run.script;
  s.until("an empty editor", [](Ctx& ctx) { return ctx.widgets.contains("menu/File"); });
  import_through_the_menu(s);
  s.until("both photos imported", [](Ctx& ctx) { return ctx.app.library.photos.size() == 2; });
  s.click("header/Develop");
  s.until("the first photo shown", shown_from_file, 900);
  s.then([&](Ctx&) { fs::rename(away, aside); });
  // The second photo, opened from its tile in the filmstrip.
  const auto tile = [](Ctx& ctx) -> std::optional<ImVec2> {
    const PhotoId id = ctx.app.library.photos.at(1).id;
    const auto found = ctx.app.tile_rects.find(id);
    if (found == ctx.app.tile_rects.end()) return std::nullopt;
    return ImVec2((found->second.min_x + found->second.max_x) / 2,
                  (found->second.min_y + found->second.max_y) / 2);
  };
  s.click("the second photo's tile", tile);
  s.until(
      "its file told missing",
      [](Ctx& ctx) {
        const Photo* photo = active(ctx.app);
        return photo && photo->path.filename() == "p03.jpg" &&
               ctx.app.load_failures.contains(photo->id) && !failure_lines(ctx).empty();
      },
      900);
  s.then([&](Ctx&) { fs::rename(aside, away); });
  s.click("menu/File");
  s.click("file/Save");
  s.until(
      "saved as a project",
      [bundle](Ctx& ctx) {
        return ctx.app.project_path == fs::weakly_canonical(bundle) &&
               !ctx.app.project_worker->busy;
      },
      900);
  s.until("the photo shown from its copy", shown_from_file, 900);
  s.then([bundle](Ctx& ctx) {
    const Photo* photo = active(ctx.app);
    EXPECT_EQ(photo->path.parent_path().parent_path().parent_path(), fs::canonical(bundle));
    EXPECT_EQ(photo->path.filename(), "p03.jpg");
  });
  s.until("both tiles show their thumbnails", every_photo_shown, 900);
  ASSERT_TRUE(run_scripted(run)) << run.failure;
}

// A project whose copy of one photo was deleted: opening it names the
// missing copy as this system writes paths, the bundle's folder joined
// with it, not in the stored form with its backslashes.
TEST(MessagesWindow, AMissingCopyIsNamedWhereThisSystemLooksForIt) {
  SKIP_WITHOUT_DISPLAY();
  const Scratch scratch("missing-copy");
  const fs::path bundle = scratch.folder / "Trip.quorlsave";
  ScriptedRun first;
  first.storage = scratch.storage;
  import_two_and_save_as_trip(first, scratch.folder, bundle);
  ASSERT_TRUE(run_scripted(first)) << first.failure;

  // The second photo's copy: photos/image-…/nolmoonen_….jpg.
  fs::path copy;
  for (const auto& entry : fs::recursive_directory_iterator(bundle / "photos")) {
    if (entry.path().filename() == "nolmoonen_006mp-cathedral_444.jpg") copy = entry.path();
  }
  ASSERT_FALSE(copy.empty());
  fs::remove(copy);
  const std::string told =
      "Missing project photo " +
      (fs::canonical(bundle) / "photos" / copy.parent_path().filename() / copy.filename())
          .string() +
      ": No such file or directory";

  const Scratch opening("missing-copy-opened");  // a fresh start, its storage empty
  ScriptedRun second;
  second.storage = opening.storage;
  second.dialogs->push_folder_answer(std::optional<fs::path>{bundle});
  Script& t = second.script;
  t.until("an empty editor", [](Ctx& ctx) { return ctx.widgets.contains("menu/File"); });
  t.click("menu/File");
  t.click("file/Open");
  t.until(
      "the opening refused",
      [told](Ctx& ctx) { return ctx.app.error == told && notice_drawn(ctx, told); }, 900);
  t.then([](Ctx& ctx) {
    EXPECT_TRUE(ctx.app.library.photos.empty()) << "nothing opened";
    EXPECT_EQ(ctx.app.error.value_or("").find('\\'), std::string::npos) << *ctx.app.error;
  });
  ASSERT_TRUE(run_scripted(second)) << second.failure;
}

// The open project renamed while the editor runs: a save cannot copy its
// photos from where they were, and says that the project's folder is gone
// and how to get back to it, as the view does after a restart, and leaves
// no new folder at the old place.
TEST(MessagesWindow, ASaveAfterTheProjectsFolderWasRenamedSaysTheFolderIsGone) {
  SKIP_WITHOUT_DISPLAY();
  const Scratch scratch("renamed-save");
  const fs::path bundle = scratch.folder / "Trip.quorlsave";
  ScriptedRun run;
  run.storage = scratch.storage;
  import_two_and_save_as_trip(run, scratch.folder, bundle);
  Script& s = run.script;
  s.then([&](Ctx&) { fs::rename(bundle, scratch.folder / "Trip renamed.quorlsave"); });
  s.chord({"Control_L", "s"});
  const std::string told =
      "The project was not saved: the project folder \"" + fs::canonical(scratch.folder).string() +
      "/Trip.quorlsave\" that holds its photos is no longer there. If it was moved or renamed, "
      "move it back and save again, or open it from its new place with File \u2192 Open "
      "project\u2026";
  s.until(
      "the save refused",
      [told](Ctx& ctx) {
        return !ctx.app.project_worker->busy && ctx.app.error && notice_drawn(ctx, told);
      },
      900);
  s.then([&](Ctx& ctx) {
    EXPECT_EQ(ctx.app.error.value_or(""), told);
    EXPECT_FALSE(fs::exists(bundle)) << "the save made a folder where the project was";
  });
  ASSERT_TRUE(run_scripted(run)) << run.failure;
}

// A photo whose file cannot be found, its path too long for the view's
// free part in the smallest window: the text wraps and its last line is
// cut, so the whole text shows on hover. Export photos… then opens its
// dialog over it: the greyed "Choose destination…" says why, and the
// view's hover text no longer shows over the dialog.
TEST(MessagesWindow, TheExportDialogOverAPhotoThatCannotBeLoadedSaysWhyAndHidesTheViewsHover) {
  SKIP_WITHOUT_DISPLAY();
  const Scratch scratch("export-greyed");
  fs::path missing = scratch.folder;
  for (char folder : std::string("abcdef")) missing /= std::string(120, folder);
  missing /= "photo.jpg";
  ScriptedRun run;
  run.storage = scratch.storage;
  run.width = 1000;  // the editor's minimum window size
  run.height = 640;
  run.options.image = missing;
  Script& s = run.script;
  std::string error;
  s.until(
      "the photo told missing",
      [&error](Ctx& ctx) {
        const Photo* photo = active(ctx.app);
        if (ctx.app.prepare_view || !photo || !ctx.app.load_failures.contains(photo->id) ||
            failure_lines(ctx).empty()) {
          return false;
        }
        error = ctx.app.load_failures.at(photo->id);
        return true;
      },
      900);
  const auto over_the_text = [](Ctx& ctx) -> std::optional<ImVec2> {
    const std::vector<toolkit::NotedWidget> lines = failure_lines(ctx);
    if (lines.empty()) return std::nullopt;
    return lines[lines.size() / 2].centre();
  };
  s.move_to("the middle of the view's text", over_the_text);
  s.until("the whole text on hover", [&error](Ctx& ctx) {
    const std::vector<toolkit::NotedWidget> lines = failure_lines(ctx);
    return !lines.empty() && lines.back().name.ends_with("\u2026") && hover_text_drawn(ctx, error);
  });
  s.click("menu/File");
  s.click("file/Export");
  const std::string why =
      "The current photo could not be loaded, so it cannot be exported. Its view says why.";
  s.until("the dialog says why", [why](Ctx& ctx) {
    const toolkit::NotedWidget* start = ctx.widgets.find("Choose destination\u2026");
    return ctx.app.export_dialog_open && start && !start->enabled &&
           ctx.widgets.texts.contains(why);
  });
  s.move_to("the view's text beneath the dialog", over_the_text);
  s.idle(5);
  s.then([&error](Ctx& ctx) {
    EXPECT_TRUE(ctx.app.export_dialog_open);
    EXPECT_FALSE(hover_text_drawn(ctx, error)) << "the view's hover text covers the dialog";
  });
  ASSERT_TRUE(run_scripted(run)) << run.failure;
}

}  // namespace
}  // namespace quorl::test
