// Saves onto what is already there, in the real editor on a virtual X
// server with the desktop's dialogs running a stand-in for their helper: an
// export whose completed name is taken, and a project saved as onto another
// project or into what a save did not finish, ask in the window before they
// write, and whatever the user answers is what the files hold afterwards,
// byte for byte.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <map>
#include <set>

#include "app/commands.h"
#include "project/project.h"
#include "tests/studio/editor_harness.h"
#include "ui/windows/windows.h"

namespace quorl {
namespace {

using namespace test;
namespace fs = std::filesystem;

struct Scratch : TestScratch {
  explicit Scratch(const std::string& name) : TestScratch("replace", name) {}
};

std::string bytes_of(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_bytes(const fs::path& file, const std::string& bytes) {
  std::ofstream(file, std::ios::binary) << bytes;
}

// A stand-in for zenity: each call appends its arguments as one line to
// `calls`, and the answer is what `answer` holds then.
struct StandInZenity {
  fs::path program;
  fs::path calls;
  fs::path answer;
  explicit StandInZenity(const fs::path& folder)
      : program(folder / "zenity"),
        calls(folder / "zenity-calls.txt"),
        answer(folder / "zenity-answer.txt") {
    std::ofstream(program) << "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" << calls.string()
                           << "'\ncat '" << answer.string() << "'\n";
    ::chmod(program.c_str(), 0755);
  }
  void answer_with(const fs::path& chosen) const { write_bytes(answer, chosen.string() + "\n"); }
};

// What the question drew: its heading, and where it drew `button`.
bool question_drawn(const Ctx& ctx, const std::string& heading, const std::string& button,
                    const char* id) {
  const toolkit::NotedWidget* shown = ctx.widgets.find(heading);
  const toolkit::NotedWidget* pressed = ctx.widgets.find(button);
  return shown && pressed && pressed->window == id;
}

// The one photo exported through the export dialog, the save dialog
// answered with a name in `folder`; then the question's `button`, when the
// window asks.
struct ExportCase {
  const char* name;
  bool png;              // else JPEG
  const char* typed;     // the name the dialog answers, in the folder
  const char* existing;  // a file of the user's there before the export; null: none
  const char* button;    // pressed in the window's question; null: none is asked
  const char* written;   // the file that holds the export afterwards; null: none
  std::string status;    // how the status begins after it
};

TEST(ReplaceWindow, AnExportWhoseCompletedNameIsTakenAsksBeforeItWrites) {
  SKIP_WITHOUT_DISPLAY();
  const fs::path photo = kJpegSamples / "exifsamples_Canon_40D.jpg";
  const std::string before = "the user's own picture, not to be lost";
  const ExportCase cases[] = {
      {"the extension added to a taken name, cancelled", true, "holiday", "holiday.png", "Cancel",
       nullptr, "Export cancelled · \"holiday.png\" was left as it was"},
      {"the extension added to a taken name, replaced", true, "holiday", "holiday.png", "Replace",
       "holiday.png", "Exported"},
      {"the JPEG extension added to a taken name, cancelled", false, "holiday", "holiday.jpg",
       "Cancel", nullptr, "Export cancelled · \"holiday.jpg\" was left as it was"},
      {"the extension added to a free name", true, "fresh", nullptr, nullptr, "fresh.png",
       "Exported"},
      // The editor adds "jpg", so the other spelling of the user's file is
      // neither asked about nor touched.
      {"a JPEG beside a file of the other extension", false, "holiday", "holiday.jpeg", nullptr,
       "holiday.jpg", "Exported"},
      // The dialog asked about this very file, and the user agreed there.
      {"a taken name chosen whole in the dialog", true, "holiday.png", "holiday.png", nullptr,
       "holiday.png", "Exported"},
      // An extension in capitals is one: nothing is added, and on a
      // case-sensitive disk the lower-case file is another one.
      {"a name whose extension is in capitals", true, "HOLIDAY.PNG", "holiday.png", nullptr,
       "HOLIDAY.PNG", "Exported"},
  };
  for (const ExportCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Scratch scratch("export");
    const StandInZenity zenity(scratch.folder);
    if (c.existing) write_bytes(scratch.folder / c.existing, before);
    zenity.answer_with(scratch.folder / c.typed);

    ScriptedRun run;
    run.storage = scratch.storage;
    run.file_dialogs = make_desktop_dialogs({zenity.program, {}});
    run.prepare = [&](StudioApp& app) {
      app.export_png = c.png;
      import_files(app, {photo});
    };
    Script& s = run.script;
    s.until("the photo imported", [](Ctx& ctx) { return active(ctx.app) != nullptr; });
    s.click("header/Develop");
    s.until("the photo on show", [](Ctx& ctx) {
      return ctx.app.library.active && ctx.app.gpu_ready_photo == ctx.app.library.active;
    });
    s.click("menu/File");
    s.click("file/Export");
    s.click("Choose destination…");
    const std::string heading = c.existing ? "Replace \"" + std::string(c.existing) + "\"?" : "";
    if (c.button) {
      const std::string button = c.button;
      s.until("the question in the window", [heading, button](Ctx& ctx) {
        return question_drawn(ctx, heading, button, ui::EXPORT_REPLACE_ID);
      });
      s.then([&](Ctx& ctx) {
        EXPECT_TRUE(ctx.widgets.contains("A file of that name is already in \"" +
                                         scratch.folder.string() + "\"."));
        EXPECT_EQ(bytes_of(scratch.folder / c.existing), before)
            << "nothing written before the answer";
      });
      s.click(button);
    }
    s.until("the export's outcome", [](Ctx& ctx) {
      return !ctx.app.export_worker->busy && !ctx.app.export_replace && ctx.app.status;
    });
    s.then([&](Ctx& ctx) {
      EXPECT_TRUE(ctx.app.status->starts_with(c.status)) << *ctx.app.status;
      if (c.written) {
        EXPECT_NE(ctx.app.status->find((scratch.folder / c.written).string() + " · "),
                  std::string::npos)
            << "the notice names the file written: " << *ctx.app.status;
      }
      EXPECT_FALSE(ctx.app.error) << ctx.app.error.value_or("");
      if (!c.button && c.existing) {
        EXPECT_FALSE(ctx.widgets.contains(heading)) << "nothing asked";
      }
    });
    ASSERT_TRUE(run_scripted(run)) << run.failure;

    std::set<std::string> left;
    for (const auto& entry : fs::directory_iterator(scratch.folder)) {
      const std::string name = entry.path().filename().string();
      if (!name.starts_with("zenity")) left.insert(name);
    }
    std::set<std::string> expected;
    if (c.existing) expected.insert(c.existing);
    if (c.written) expected.insert(c.written);
    EXPECT_EQ(left, expected) << "no other file, no temporary one";
    if (c.written) {
      const std::string magic = c.png ? "\x89PNG\r\n\x1a\n" : "\xff\xd8\xff";
      EXPECT_TRUE(bytes_of(scratch.folder / c.written).starts_with(magic))
          << "the export is in " << c.written;
    }
    if (c.existing && (!c.written || std::string(c.written) != c.existing)) {
      EXPECT_EQ(bytes_of(scratch.folder / c.existing), before) << c.existing << " is as it was";
    }
    // The dialog itself asks before it answers with a file that exists.
    EXPECT_NE(bytes_of(zenity.calls).find("--save --confirm-overwrite"), std::string::npos)
        << bytes_of(zenity.calls);
  }
}

// Every file under `folder` by its path there, with its bytes.
std::map<std::string, std::string> tree_of(const fs::path& folder) {
  std::map<std::string, std::string> tree;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    const std::string name = fs::relative(entry.path(), folder).string();
    tree[name] = entry.is_regular_file() ? bytes_of(entry.path()) : "(folder)";
  }
  return tree;
}

// A bundle saved from a workspace of `count` photos of its own.
void save_bundle_of(const fs::path& bundle, const fs::path& sources, int count) {
  WorkspaceState workspace;
  fs::create_directories(sources);
  for (int i = 0; i < count; ++i) {
    const fs::path source = sources / ("own-" + std::to_string(i) + ".jpg");
    fs::copy_file(kJpegSamples / "exifsamples_Nikon_D70.jpg", source);
    Photo photo;
    photo.id = PhotoId(i + 1);
    photo.path = source;
    workspace.library.photos.push_back(photo);
  }
  workspace.library.next_id = PhotoId(count + 1);
  const std::atomic<bool> never{false};
  ASSERT_TRUE(save_project_bundle(bundle, std::move(workspace), never, {}));
}

// "Save project as…" (Ctrl+Shift+S) of the editor's one photo, the save
// dialog answered with `typed`; then `button`, when the window asks
// `heading`. What the status says after it.
void save_as_and_answer(ScriptedRun& run, const fs::path& photo, const std::string& heading,
                        const char* button, std::function<void(StudioApp&)> prepare = nullptr) {
  run.prepare = [photo, prepare](StudioApp& app) {
    import_files(app, {photo});
    if (prepare) prepare(app);
  };
  Script& s = run.script;
  s.until("the photo imported", [](Ctx& ctx) { return active(ctx.app) != nullptr; });
  s.click("header/Develop");
  s.chord({"Control_L", "Shift_L", "s"});
  if (button) {
    const std::string pressed = button;
    s.until("the question in the window", [heading, pressed](Ctx& ctx) {
      return question_drawn(ctx, heading, pressed, ui::PROJECT_SAVE_QUESTION_ID);
    });
  }
}

// The save has ended, or was not let go on, and the status says how.
void wait_for_save_outcome(Script& s) {
  s.until(
      "the save's outcome",
      [](Ctx& ctx) {
        return !ctx.app.project_worker->busy && !ctx.app.project_save_question && ctx.app.status;
      },
      900);
}

struct ProjectCase {
  const char* name;
  bool own;            // the workspace was opened from the bundle
  const char* button;  // pressed in the window's question; null: none is asked
  bool replaced;       // the bundle holds the editor's photo afterwards
  std::string status;
};

TEST(ReplaceWindow, SavingAsOntoAnotherProjectAsksNamingItAndItsPhotos) {
  SKIP_WITHOUT_DISPLAY();
  const fs::path photo = kJpegSamples / "exifsamples_Canon_40D.jpg";
  const std::string saved = "Project saved · photo copies included · later edits require Save";
  const ProjectCase cases[] = {
      {"cancelled", false, "Cancel", false,
       "Project not saved · \"big.quorlsave\" was left as it was"},
      {"replaced", false, "Replace project", true, saved},
      {"the workspace's own bundle", true, nullptr, true, saved},
  };
  for (const ProjectCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Scratch scratch("project");
    const StandInZenity zenity(scratch.folder);
    const fs::path big = scratch.folder / "big.quorlsave";
    ASSERT_NO_FATAL_FAILURE(save_bundle_of(big, scratch.folder / "sources", 3));
    const auto before = tree_of(big);
    zenity.answer_with(scratch.folder / "big");

    ScriptedRun run;
    run.storage = scratch.storage;
    run.file_dialogs = make_desktop_dialogs({zenity.program, {}});
    const std::string heading = "Replace the project \"big.quorlsave\" and its 3 photos?";
    save_as_and_answer(run, photo, heading, c.button, [&](StudioApp& app) {
      if (c.own) app.project_path = big;
    });
    Script& s = run.script;
    if (c.button) {
      s.then([&](Ctx& ctx) {
        EXPECT_TRUE(ctx.widgets.contains(
            "It is not the project this workspace was opened from or last saved to."));
        EXPECT_EQ(tree_of(big), before) << "nothing written before the answer";
      });
      s.click(c.button);
    }
    wait_for_save_outcome(s);
    s.then([&](Ctx& ctx) {
      EXPECT_EQ(ctx.app.status.value_or(""), c.status);
      EXPECT_FALSE(ctx.app.error) << ctx.app.error.value_or("");
      if (!c.button) {
        EXPECT_FALSE(ctx.widgets.contains(heading)) << "nothing asked";
      }
    });
    ASSERT_TRUE(run_scripted(run)) << run.failure;

    if (!c.replaced) {
      EXPECT_EQ(tree_of(big), before) << "the other project, byte for byte";
      continue;
    }
    auto manifest = read_manifest(big);
    ASSERT_TRUE(manifest) << manifest.error();
    ASSERT_EQ(manifest->workspace.library.photos.size(), 1u);
    EXPECT_EQ(manifest->assets.at(0).source, fs::canonical(photo));
    // Its own copies stay where they were.
    for (const auto& [name, bytes] : before) {
      if (name.starts_with("photos/") && bytes != "(folder)") {
        EXPECT_EQ(bytes_of(big / name), bytes) << name;
      }
    }
  }
}

// What a save that was killed while it copied leaves: copies in "photos"
// and no project file. Chosen again, the folder is told for what it is and
// can be saved into; Cancel leaves it as it was.
TEST(ReplaceWindow, AFolderThatASaveDidNotFinishIsToldAndCanBeSavedInto) {
  SKIP_WITHOUT_DISPLAY();
  const fs::path photo = kJpegSamples / "exifsamples_Canon_40D.jpg";
  struct Case {
    const char* button;
    bool saved;
  };
  for (const Case& c : {Case{"Cancel", false}, Case{"Save into it", true}}) {
    SCOPED_TRACE(c.button);
    const Scratch scratch("unfinished");
    const StandInZenity zenity(scratch.folder);
    const fs::path trip = scratch.folder / "Trip.quorlsave";
    const fs::path left = trip / "photos" / "image-Ab12Cd" / "IMG_0412.jpg";
    fs::create_directories(left.parent_path());
    fs::copy_file(kJpegSamples / "exifsamples_Nikon_D70.jpg", left);
    const auto before = tree_of(trip);
    zenity.answer_with(scratch.folder / "Trip");

    ScriptedRun run;
    run.storage = scratch.storage;
    run.file_dialogs = make_desktop_dialogs({zenity.program, {}});
    save_as_and_answer(run, photo, "Save into \"Trip.quorlsave\"?", c.button);
    Script& s = run.script;
    s.then([&](Ctx& ctx) {
      EXPECT_TRUE(
          ctx.widgets.contains("The folder \"Trip.quorlsave\" holds photo copies but no "
                               "project file: a save into it did not finish."));
      EXPECT_EQ(tree_of(trip), before) << "nothing written before the answer";
    });
    s.click(c.button);
    wait_for_save_outcome(s);
    s.then([&](Ctx& ctx) {
      EXPECT_EQ(ctx.app.status.value_or(""),
                c.saved ? "Project saved · photo copies included · later edits require Save"
                        : "Project not saved · \"Trip.quorlsave\" was left as it was");
      EXPECT_FALSE(ctx.app.error) << ctx.app.error.value_or("");
    });
    ASSERT_TRUE(run_scripted(run)) << run.failure;

    if (!c.saved) {
      EXPECT_EQ(tree_of(trip), before);
      continue;
    }
    auto opened = open_project_bundle(trip);
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_EQ(opened->library.photos.size(), 1u);
    EXPECT_EQ(bytes_of(left), before.at("photos/image-Ab12Cd/IMG_0412.jpg"))
        << "the copy it held stays";
  }
}

}  // namespace
}  // namespace quorl
