// Native file dialogs: open several files, save one file, pick a folder.
//
// Workers ("library-media", "image-export", ...) open dialogs from their own
// thread and block until the user answers, so a dialog never stalls the UI
// thread. An answer is either the chosen path(s), nothing when the user
// cancelled, or a failure sentence when no dialog could be shown at all, or
// when the helper's answer could not be read back as exactly what the user
// chose: every path given is absolute and present (a new file's folder
// present), read in a form no file name can break, never a guess. An answer
// read exactly that names something not there, not a folder where one is
// asked for, or a place on another machine is refused naming what it named.
//
// Two implementations live in every build: the desktop one, which runs the
// zenity program (kdialog when zenity is missing) as a child process, and a
// scripted one that tests fill with answers, so no test ever opens a window.
// Both are safe to call from any thread; the scripted one serialises calls.
// Callers share an implementation through shared_ptr; returned paths are
// plain values owned by the caller.
#pragma once

#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

namespace quorl {

// One entry of a dialog's file-type list; extensions without the dot, in the
// order shown to the user.
struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;
};

struct OpenFilesDialog {
  std::string title;  // empty: the system's own title
  std::vector<FileFilter> filters;
};

// A save dialog asks before it answers with a file that exists.
struct SaveFileDialog {
  std::string title;
  std::string default_name;  // proposed file name, without a folder
  std::vector<FileFilter> filters;
};

struct PickFolderDialog {
  std::string title;
};

using Paths = std::vector<std::filesystem::path>;

class FileDialogs {
 public:
  virtual ~FileDialogs() = default;
  // The chosen files in the dialog's order; nullopt when cancelled.
  virtual Result<std::optional<Paths>> open_files(const OpenFilesDialog& dialog) = 0;
  virtual Result<std::optional<std::filesystem::path>> save_file(const SaveFileDialog& dialog) = 0;
  virtual Result<std::optional<std::filesystem::path>> pick_folder(
      const PickFolderDialog& dialog) = 0;
};

// The helper programs the desktop dialogs run. An empty path is "not
// installed"; the first of zenity and kdialog that is present is used.
struct DialogPrograms {
  std::filesystem::path zenity;
  std::filesystem::path kdialog;
};

// Looks both programs up on PATH.
DialogPrograms find_dialog_programs();

// The desktop dialogs. When neither program is present, every call fails with
// "No file dialog is available; install zenity or kdialog".
std::shared_ptr<FileDialogs> make_desktop_dialogs(DialogPrograms programs = find_dialog_programs());

// A question answered with one of its buttons.
struct QuestionBox {
  std::string title;
  std::string message;
  // In the order shown; Return chooses the first, Escape the last.
  std::vector<std::string> buttons;
};

// Test stand-in: answers calls from queues filled beforehand and records what
// was asked. A call with no queued answer fails with "No scripted dialog
// answer", so an unexpected dialog shows up as a failure.
class ScriptedDialogs final : public FileDialogs {
 public:
  void push_open_answer(Result<std::optional<Paths>> answer);
  void push_save_answer(Result<std::optional<std::filesystem::path>> answer);
  void push_folder_answer(Result<std::optional<std::filesystem::path>> answer);

  std::vector<OpenFilesDialog> open_requests() const;
  std::vector<SaveFileDialog> save_requests() const;
  std::vector<PickFolderDialog> folder_requests() const;

  Result<std::optional<Paths>> open_files(const OpenFilesDialog& dialog) override;
  Result<std::optional<std::filesystem::path>> save_file(const SaveFileDialog& dialog) override;
  Result<std::optional<std::filesystem::path>> pick_folder(const PickFolderDialog& dialog) override;

 private:
  mutable std::mutex mutex_;
  std::deque<Result<std::optional<Paths>>> open_answers_;
  std::deque<Result<std::optional<std::filesystem::path>>> save_answers_;
  std::deque<Result<std::optional<std::filesystem::path>>> folder_answers_;
  std::vector<OpenFilesDialog> open_requests_;
  std::vector<SaveFileDialog> save_requests_;
  std::vector<PickFolderDialog> folder_requests_;
};

}  // namespace quorl
