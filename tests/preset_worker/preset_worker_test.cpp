/*
 * Drives a preset worker through its handle, with scripted answers standing in for the file
 * dialogs. A request is sent, the worker takes the next scripted answer and does the work, and the
 * resulting event is polled and turned into one line of text to compare. Answers therefore have to
 * be pushed before the request that uses them. Later tests swap in dialogs that throw or raise the
 * cancel flag, and the last one builds the handle by hand, with no thread, to watch its channels
 * fill and close.
 */
#include "presets/worker/preset_worker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "helpers.h"
#include "tests/support/results.h"
#include "tests/support/wait.h"

namespace quorl {
namespace {

namespace fs = std::filesystem;
using test::ScratchFolder;

// The count is atomic because the worker's thread raises it while the test's thread reads it.
class CountingRepaint final : public RepaintHook {
 public:
  void request_repaint() override { ++count; }
  std::atomic<int> count{0};
};

// Scripted answers, except that the first open dialog throws, as a fault
// deep inside the work would.
class ThrowingOnce final : public FileDialogs {
 public:
  explicit ThrowingOnce(std::shared_ptr<ScriptedDialogs> next) : next_(std::move(next)) {}
  Result<std::optional<Paths>> open_files(const OpenFilesDialog& dialog) override {
    // exchange returns the old value, so the first call alone sees false and throws. It throws
    // before next_ is asked, so no scripted answer is used up by the fault.
    if (!thrown_.exchange(true)) throw std::runtime_error("dialog crashed");
    return next_->open_files(dialog);
  }
  Result<std::optional<fs::path>> save_file(const SaveFileDialog& dialog) override {
    return next_->save_file(dialog);
  }
  Result<std::optional<fs::path>> pick_folder(const PickFolderDialog& dialog) override {
    return next_->pick_folder(dialog);
  }

 private:
  std::shared_ptr<ScriptedDialogs> next_;
  std::atomic<bool> thrown_{false};
};

// Polls as the UI does, once per "frame", until the event arrives.
PresetEvent next_event(PresetWorker& worker) {
  // Thirty seconds is only the limit for a worker that stays silent; an event normally ends the
  // loop within a few 2 ms naps. The steady clock keeps the limit right if the system time is
  // changed.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < give_up) {
    if (std::optional<PresetEvent> event = poll_preset_event(worker)) return std::move(*event);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ADD_FAILURE() << "no event";
  return {PresetEvent::Failed{"no event"}};
}

std::string describe(const PresetEvent& event) {
  // Presets are joined by spaces and skipped files by " | ", so one preset and one bad file give
  // "imported Warm | gone.json: ...", and an import of nothing gives the bare word "imported".
  struct Visit {
    std::string operator()(const PresetEvent::Imported& e) const {
      std::string text = "imported";
      for (const Preset& p : e.import.presets) text += " " + p.name;
      for (const std::string& s : e.import.skipped) text += " | " + s;
      return text;
    }
    std::string operator()(const PresetEvent::Exported& e) const {
      return "exported " + e.path.filename().string();
    }
    std::string operator()(const PresetEvent::Cancelled&) const { return "cancelled"; }
    std::string operator()(const PresetEvent::Failed& e) const { return "failed " + e.message; }
  };
  return std::visit(Visit{}, event.value);
}

std::string native_file(std::string_view name) {
  // The name goes into the JSON unescaped, so it must hold no quote or backslash. One included
  // setting is listed although the settings are empty, as the reader refuses a preset that
  // includes none.
  return R"({"format":"quorl-presets","version":1,"presets":[{"name":")" + std::string(name) +
         R"(","settings":{},"included":[{"kind":"tint"}]}]})";
}

struct Fixture {
  std::shared_ptr<CountingRepaint> repaint = std::make_shared<CountingRepaint>();
  std::shared_ptr<ScriptedDialogs> dialogs = std::make_shared<ScriptedDialogs>();
  PresetWorker worker;
  // With custom dialogs the worker is not given this fixture's own `dialogs`; answers must then be
  // pushed to the script behind the custom ones.
  explicit Fixture(std::shared_ptr<FileDialogs> custom = nullptr) {
    Result<PresetWorker> spawned = spawn_preset_worker(repaint, custom ? custom : dialogs);
    // EXPECT is used because the fatal ASSERT macros return from their function, which a
    // constructor does not allow. The error text is evaluated only when the check fails.
    EXPECT_TRUE(spawned) << spawned.error();
    if (spawned) worker = std::move(*spawned);
  }
  // One request, one event: the call waits for the answer, so the handle is free for the next run.
  // A request that is not accepted comes back as "refused ..." without waiting.
  std::string run(PresetRequest request) {
    Result<void> sent = send_preset_request(worker, std::move(request));
    if (!sent) return "refused " + sent.error();
    return describe(next_event(worker));
  }
};

TEST(PresetWorker, ImportsChosenFilesAndFolders) {
  ScratchFolder folder;
  const fs::path warm = folder.write("warm.json", native_file("Warm"));
  folder.write("pack/deep/cool.quorlpreset", native_file("Cool"));
  folder.write("pack/broken.xmp", "<x");
  Fixture f;
  // gone.json is not written, so a single event has to carry both an imported preset and a skipped
  // file.
  f.dialogs->push_open_answer(Paths{warm, folder.path() / "gone.json"});
  EXPECT_EQ(f.run({PresetRequest::ImportFiles{}}),
            "imported Warm | gone.json: Cannot open preset: No such file or directory");
  f.dialogs->push_folder_answer(folder.path() / "pack");
  EXPECT_EQ(f.run({PresetRequest::ImportFolder{}}),
            "imported Cool | broken.xmp: Invalid XMP: unclosed token at line 1 column 1");
  // Neither file can be imported, yet the request counts as done: bad files are listed one by one,
  // while the missing folder below fails the whole request.
  f.dialogs->push_open_answer(Paths{folder.path() / "a.lrtemplate", folder.path() / "b.json"});
  EXPECT_EQ(f.run({PresetRequest::ImportFiles{}}),
            "imported | a.lrtemplate: Legacy .lrtemplate files are not supported; export/convert "
            "them to XMP in Lightroom first | b.json: Cannot open preset: No such file or "
            "directory");
  f.dialogs->push_folder_answer(folder.path() / "missing");
  EXPECT_EQ(f.run({PresetRequest::ImportFolder{}}), "failed No such file or directory");
  // The same good file 1001 times: the number of chosen paths is what gets refused, one above the
  // limit of 1000.
  f.dialogs->push_open_answer(Paths(1001, warm));
  EXPECT_EQ(f.run({PresetRequest::ImportFiles{}}), "failed Choose at most 1000 preset files");

  const std::vector<OpenFilesDialog> opens = f.dialogs->open_requests();
  ASSERT_EQ(opens.size(), 3u);
  EXPECT_EQ(opens[0].title, "Import preset files");
  ASSERT_EQ(opens[0].filters.size(), 1u);
  EXPECT_EQ(opens[0].filters[0].name, "Presets / Lightroom XMP");
  EXPECT_EQ(opens[0].filters[0].extensions,
            (std::vector<std::string>{"quorlpreset", "json", "xmp"}));
  ASSERT_FALSE(f.dialogs->folder_requests().empty());
  EXPECT_EQ(f.dialogs->folder_requests()[0].title, "Import preset folder and subfolders");
  // The worker wakes the window after it sends the event, so the wake may
  // still be on its way when the event is read.
  EXPECT_TRUE(test::wait_until([&] { return f.repaint->count.load() >= 5; }));
  // Three file imports and two folder imports make five events, failures included, with one wake
  // each. The wait above accepts five or more; this line catches an extra one.
  EXPECT_EQ(f.repaint->count.load(), 5);
}

TEST(PresetWorker, ExportsToTheChosenFile) {
  ScratchFolder folder;
  const std::vector<Preset> one = {new_preset("Warm", Adjustments{}, false)};
  const std::vector<Preset> two = {one[0], new_preset("Cool", Adjustments{}, false)};
  Fixture f;
  struct Case {
    std::vector<Preset> presets;
    std::optional<fs::path> answer;
    std::string outcome;
    std::string proposed;
    std::string title;
  };
  // "look" has no extension and gains one, "pack.JSON" keeps its capitals, and "dot." is refused
  // because a lone dot already counts as an extension. Exactly one preset proposes the
  // single-preset name; two or none propose the pack name. The empty list still reaches the dialog
  // and fails only afterwards.
  const Case cases[] = {
      {one, folder.path() / "look", "exported look.quorlpreset", "grade.quorlpreset",
       "Export preset"},
      {two, folder.path() / "pack.JSON", "exported pack.JSON", "preset-pack.quorlpreset",
       "Export preset pack"},
      {one, folder.path() / "dot.", "failed Use .quorlpreset or .json for lossless native presets",
       "grade.quorlpreset", "Export preset"},
      {one, std::nullopt, "cancelled", "grade.quorlpreset", "Export preset"},
      {{},
       folder.path() / "none.json",
       "failed Preset files must contain 1\xE2\x80\x93"
       "1000 presets",
       "preset-pack.quorlpreset",
       "Export preset pack"},
  };
  for (const Case& c : cases) {
    f.dialogs->push_save_answer(c.answer);
    EXPECT_EQ(f.run({PresetRequest::Export{c.presets}}), c.outcome) << c.outcome;
    const std::vector<SaveFileDialog> saves = f.dialogs->save_requests();
    ASSERT_FALSE(saves.empty());
    EXPECT_EQ(saves.back().default_name, c.proposed) << c.outcome;
    EXPECT_EQ(saves.back().title, c.title) << c.outcome;
    ASSERT_EQ(saves.back().filters.size(), 1u);
    EXPECT_EQ(saves.back().filters[0].name, "Quorl presets");
    EXPECT_EQ(saves.back().filters[0].extensions,
              (std::vector<std::string>{"quorlpreset", "json"}));
  }
  // Reading the files back shows that the reported names are the names on disk, and that each file
  // holds its one or two presets.
  EXPECT_EQ(quorl::test::value_of(read_preset_file(folder.path() / "look.quorlpreset")).size(), 1u);
  EXPECT_EQ(quorl::test::value_of(read_preset_file(folder.path() / "pack.JSON")).size(), 2u);
}

// Answers as the user would who presses Cancel while the dialog is open:
// the flag is set, then the dialog gives its choice.
class CancelledWhileOpen final : public FileDialogs {
 public:
  explicit CancelledWhileOpen(std::shared_ptr<ScriptedDialogs> next) : next_(std::move(next)) {}
  // Must be set before the first request, as each dialog method dereferences it. It can't be a
  // constructor argument: the flag comes with the handle, which is made after the dialogs.
  std::shared_ptr<std::atomic<bool>> flag;
  Result<std::optional<Paths>> open_files(const OpenFilesDialog& dialog) override {
    flag->store(true);
    return next_->open_files(dialog);
  }
  Result<std::optional<fs::path>> save_file(const SaveFileDialog& dialog) override {
    flag->store(true);
    return next_->save_file(dialog);
  }
  Result<std::optional<fs::path>> pick_folder(const PickFolderDialog& dialog) override {
    flag->store(true);
    return next_->pick_folder(dialog);
  }

 private:
  std::shared_ptr<ScriptedDialogs> next_;
};

TEST(PresetWorker, CancelEndsTheRequestAndTheNextStartsAfresh) {
  ScratchFolder folder;
  const fs::path warm = folder.write("pack/warm.json", native_file("Warm"));
  auto scripted = std::make_shared<ScriptedDialogs>();
  auto cancelling = std::make_shared<CancelledWhileOpen>(scripted);
  Fixture f(cancelling);
  ASSERT_TRUE(f.worker.cancel);
  cancelling->flag = f.worker.cancel;
  // Each answer in this part is one that would succeed, so "cancelled" can only come from the flag
  // raised while the dialog was open.
  scripted->push_open_answer(Paths{warm});
  EXPECT_EQ(f.run({PresetRequest::ImportFiles{}}), "cancelled");
  scripted->push_folder_answer(folder.path() / "pack");
  EXPECT_EQ(f.run({PresetRequest::ImportFolder{}}), "cancelled");
  scripted->push_save_answer(folder.path() / "out.json");
  EXPECT_EQ(f.run({PresetRequest::Export{{new_preset("Warm", Adjustments{}, false)}}}),
            "cancelled");
  EXPECT_FALSE(fs::exists(folder.path() / "out.json"));

  // Each request clears the flag the last one left set.
  Fixture plain;
  plain.worker.cancel->store(true);
  plain.dialogs->push_folder_answer(folder.path() / "pack");
  EXPECT_EQ(plain.run({PresetRequest::ImportFolder{}}), "imported Warm");
}

TEST(PresetWorker, RefusesASecondRequestWhileOneRuns) {
  Fixture f;
  f.dialogs->push_open_answer(std::optional<Paths>());  // cancelled
  // Nothing is polled between the two sends, so the second is refused however quickly the worker
  // has dealt with the first.
  ASSERT_TRUE(send_preset_request(f.worker, {PresetRequest::ImportFiles{}}));
  const Result<void> second = send_preset_request(f.worker, {PresetRequest::ImportFolder{}});
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "A preset file operation is already running");
  EXPECT_EQ(describe(next_event(f.worker)), "cancelled");
  EXPECT_FALSE(f.worker.busy);
  // The refused request was not queued: nothing else arrives, no dialog opened.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(poll_preset_event(f.worker));
  EXPECT_TRUE(f.dialogs->folder_requests().empty());
}

TEST(PresetWorker, AFaultBecomesItsMessageAndTheWorkerGoesOn) {
  auto scripted = std::make_shared<ScriptedDialogs>();
  Fixture f(std::make_shared<ThrowingOnce>(scripted));
  EXPECT_EQ(f.run({PresetRequest::ImportFiles{}}), "failed Preset operation failed");
  // An empty choice is not a cancelled dialog: it imports nothing and reports "imported", where an
  // answer without a value would give "cancelled".
  scripted->push_open_answer(Paths{});
  EXPECT_EQ(f.run({PresetRequest::ImportFiles{}}), "imported");
  // A dialog that cannot be shown is a failure with its own text.
  EXPECT_EQ(f.run({PresetRequest::ImportFolder{}}), "failed No scripted dialog answer");
}

TEST(PresetWorker, AWorkerGoneWhileBusyIsReportedOnce) {
  auto [request_sender, request_receiver] = make_channel<PresetRequest>(1);
  auto [event_sender, event_receiver] = make_channel<PresetEvent>(1);
  // No thread stands behind this handle, so the test decides when a request is taken or an end is
  // dropped. The cancel flag is null, which sending has to accept.
  PresetWorker worker{std::move(request_sender), std::move(event_receiver), nullptr, false};
  ASSERT_TRUE(send_preset_request(worker, {PresetRequest::ImportFiles{}}));
  EXPECT_FALSE(poll_preset_event(worker));  // still running

  // A request still in the slot while the handle is not busy.
  worker.busy = false;
  // With busy cleared by hand the send gets past the "already running" check and meets the channel
  // itself, whose single slot still holds the first request.
  const Result<void> full = send_preset_request(worker, {PresetRequest::ImportFiles{}});
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error(), "Preset worker unavailable: sending on a full channel");
  worker.busy = true;

  {  // The worker's ends go away, as when its thread has ended.
    // Moving the ends into locals of this block destroys them at its closing brace, while the
    // structured bindings they came from live until the test ends.
    auto gone_requests = std::move(request_receiver);
    auto gone_events = std::move(event_sender);
  }
  const std::optional<PresetEvent> lost = poll_preset_event(worker);
  ASSERT_TRUE(lost);
  EXPECT_EQ(describe(*lost), "failed Preset worker disconnected");
  EXPECT_FALSE(worker.busy);
  // Reporting the loss cleared busy, and an idle handle has nothing to wait for, so the same loss
  // is not told again.
  EXPECT_FALSE(poll_preset_event(worker));
  const Result<void> closed = send_preset_request(worker, {PresetRequest::ImportFiles{}});
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error(), "Preset worker unavailable: sending on a closed channel");
}

}  // namespace
}  // namespace quorl
