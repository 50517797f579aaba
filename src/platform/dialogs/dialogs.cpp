#include "platform/dialogs/dialogs.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <system_error>

#include "platform/dialogs/detail/subprocess.h"

namespace quorl {

namespace {

constexpr const char* NO_DIALOG = "No file dialog is available; install zenity or kdialog";

// Both helpers exit with 1 when the user closes the dialog without a choice.
constexpr int CANCELLED_STATUS = 1;

std::filesystem::path find_on_path(std::string_view name) {
  const char* path = std::getenv("PATH");
  if (!path) return {};
  std::string_view rest(path);
  while (true) {
    const std::size_t colon = rest.find(':');
    std::string_view dir = rest.substr(0, colon);
    if (dir.empty()) dir = ".";
    std::filesystem::path candidate = std::filesystem::path(dir) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    if (colon == std::string_view::npos) return {};
    rest.remove_prefix(colon + 1);
  }
}

std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// "*.jpg *.JPG *.jpeg *.JPEG": the helpers match patterns with case, cameras
// write upper-case extensions, and a user expects both to be listed.
std::string glob_patterns(const FileFilter& filter) {
  std::string patterns;
  for (const std::string& extension : filter.extensions) {
    for (const std::string& variant : {extension, upper(extension)}) {
      if (!patterns.empty()) patterns += ' ';
      patterns += "*." + variant;
      if (variant == upper(variant)) break;  // no letters to vary
    }
  }
  return patterns;
}

// What a dialog's answer must name: files that exist, one file that may be
// new inside a folder that exists, or a folder.
enum class Chosen { ExistingFiles, NewFile, Folder };

constexpr const char* ANSWER_UNREADABLE =
    "The file dialog's answer could not be read as the paths you chose, so nothing was used. "
    "A name that is not valid Unicode text cannot pass through the dialog; rename such a file "
    "and choose again.";

// Between zenity's paths. A chosen path is absolute and in its plain form
// (the helper gives no empty, "." or ".." components), so "//" never occurs
// in one, while every other byte but NUL may, a line break included.
constexpr std::string_view ZENITY_SEPARATOR = "//";

std::string in_quotes(std::string_view text) {
  return "\"" + std::string(text) + "\"";
}

// What the helper answered and why none of it was used, as the user reads it.
std::string refused(std::string_view chosen, std::string_view why, std::string_view what_to_do) {
  return "The file dialog chose " + in_quotes(chosen) + ", " + std::string(why) +
         ", so nothing was used. " + std::string(what_to_do);
}

// Why the place `path` names is not one the dialog could have offered: it
// is not there, the system cannot look at it, or it is not a folder.
std::optional<std::string> unusable(const std::filesystem::path& shown,
                                    const std::filesystem::path& place, bool folder) {
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::status(place, error);
  if (std::filesystem::exists(status) && (!folder || std::filesystem::is_directory(status))) {
    return std::nullopt;
  }
  const std::string what = place == shown ? "which" : "whose folder " + in_quotes(place.native());
  if (std::filesystem::exists(status)) {
    return refused(shown.native(), what + " is not a folder", "Choose a folder and try again.");
  }
  if (error && error != std::errc::no_such_file_or_directory &&
      error != std::errc::not_a_directory) {
    return refused(shown.native(), what + " cannot be looked at (" + error.message() + ")",
                   "Choose another and try again.");
  }
  // A helper that shows a name that is not Unicode text puts U+FFFD where
  // its bytes were: not there, because it was read wrongly.
  if (shown.native().find("\xEF\xBF\xBD") != std::string::npos) {
    return std::string(ANSWER_UNREADABLE);
  }
  // A typo in the location bar, or a name the dialog completed by itself.
  return refused(shown.native(), what + " does not exist",
                 "Check the name typed or completed in the dialog and choose again.");
}

// Why `path` is not something the user could have chosen in this dialog;
// nothing when it is. A path that is not absolute was read wrongly from a
// name the helper could not print.
std::optional<std::string> refusal(const std::filesystem::path& path, Chosen chosen) {
  if (!path.is_absolute()) return std::string(ANSWER_UNREADABLE);
  switch (chosen) {
    case Chosen::ExistingFiles:
      return unusable(path, path, false);
    case Chosen::NewFile:
      if (path.filename().empty()) return std::string(ANSWER_UNREADABLE);
      return unusable(path, path.parent_path(), true);
    case Chosen::Folder:
      return unusable(path, path, true);
  }
  return std::string(ANSWER_UNREADABLE);
}

// The answer's paths when every one of them could have been chosen; a
// path read wrongly, from a name the helper mangled, could name a file the
// user never chose, so one doubtful path refuses the whole answer.
Result<std::optional<Paths>> checked_answer(Paths paths, Chosen chosen) {
  if (paths.empty()) return std::optional<Paths>();
  if (chosen != Chosen::ExistingFiles && paths.size() != 1) return fail(ANSWER_UNREADABLE);
  for (const std::filesystem::path& path : paths) {
    if (std::optional<std::string> why = refusal(path, chosen)) return fail(std::move(*why));
  }
  return std::optional<Paths>(std::move(paths));
}

// One dialog run: what the helper printed, nullopt for a cancel, or a failure.
Result<std::optional<std::string>> run_dialog(const std::filesystem::path& program,
                                              const std::vector<std::string>& arguments) {
  QUORL_TRY(output, detail::run_program(program, arguments));
  if (output.exit_status == CANCELLED_STATUS) return std::optional<std::string>();
  if (output.exit_status != 0) {
    return fail("The file dialog failed (" + program.filename().string() + " exit status " +
                std::to_string(output.exit_status) + ")");
  }
  return std::optional<std::string>(std::move(output.standard_output));
}

// zenity prints the paths with the separator between them and one line
// break after the last; a single answer is the whole text.
Result<std::optional<Paths>> zenity_answer(const std::filesystem::path& program,
                                           const std::vector<std::string>& arguments,
                                           Chosen chosen) {
  QUORL_TRY(output, run_dialog(program, arguments));
  if (!output) return std::optional<Paths>();
  std::string_view text = *output;
  if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  Paths paths;
  while (!text.empty()) {
    const std::size_t end =
        chosen == Chosen::ExistingFiles ? text.find(ZENITY_SEPARATOR) : std::string_view::npos;
    paths.emplace_back(std::string(text.substr(0, end)));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + ZENITY_SEPARATOR.size());
  }
  // A helper that reports success without a path is treated as a cancel.
  return checked_answer(std::move(paths), chosen);
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The local path of a "file:" URL as kdialog prints one: percent-encoded
// bytes decoded, every line break inside a name among them.
std::optional<std::filesystem::path> file_url_path(std::string_view url) {
  for (std::string_view prefix : {"file://localhost/", "file:///"}) {
    if (url.substr(0, prefix.size()) == prefix) {
      url.remove_prefix(prefix.size() - 1);
      std::string path;
      for (std::size_t i = 0; i < url.size(); ++i) {
        if (url[i] != '%') {
          path += url[i];
          continue;
        }
        if (i + 2 >= url.size()) return std::nullopt;
        const int high = hex_value(url[i + 1]);
        const int low = hex_value(url[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        path += static_cast<char>(high * 16 + low);
        i += 2;
      }
      return std::filesystem::path(std::move(path));
    }
  }
  return std::nullopt;
}

// Whether a URL kdialog printed names a place on another machine (its URL
// forms take "sftp://…", "smb://…" and a file on another host alike), not a
// path read wrongly.
bool names_another_machine(std::string_view url) {
  const std::size_t colon = url.find(':');
  if (colon == 0 || colon == std::string_view::npos ||
      !std::isalpha(static_cast<unsigned char>(url[0]))) {
    return false;
  }
  for (char c : url.substr(0, colon)) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.')
      return false;
  }
  return url.substr(0, colon) != "file" || !url.substr(colon).starts_with(":///");
}

std::string another_machine(std::string_view url, Chosen chosen) {
  constexpr std::string_view WHY = "which is not on this computer";
  switch (chosen) {
    case Chosen::ExistingFiles:
      return refused(url, WHY,
                     "Only files on this computer can be opened; copy it to a folder here and "
                     "choose it there.");
    case Chosen::NewFile:
      return refused(url, WHY, "Only folders on this computer can be saved to; choose one here.");
    case Chosen::Folder:
      break;
  }
  return refused(url, WHY, "Only folders on this computer can be chosen; choose one here.");
}

// kdialog prints one URL a line, so no name can break its answer apart.
Result<std::optional<Paths>> kdialog_answer(const std::filesystem::path& program,
                                            const std::vector<std::string>& arguments,
                                            Chosen chosen) {
  QUORL_TRY(output, run_dialog(program, arguments));
  if (!output) return std::optional<Paths>();
  Paths paths;
  std::string_view text = *output;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    if (!line.empty()) {
      std::optional<std::filesystem::path> path = file_url_path(line);
      if (!path && names_another_machine(line)) return fail(another_machine(line, chosen));
      if (!path) return fail(ANSWER_UNREADABLE);
      paths.push_back(std::move(*path));
    }
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return checked_answer(std::move(paths), chosen);
}

Result<std::optional<std::filesystem::path>> first_path(Result<std::optional<Paths>> answer) {
  if (!answer) return fail(answer.error());
  if (!*answer) return std::optional<std::filesystem::path>();
  return std::optional<std::filesystem::path>((**answer).front());
}

// Where kdialog starts: the URL forms read their start as a location, so
// it is given absolute, in the working folder as before.
std::string kdialog_start(const std::string& name) {
  std::error_code error;
  const std::filesystem::path here = std::filesystem::current_path(error);
  if (error) return name.empty() ? "." : name;
  return (name.empty() ? here : here / name).string();
}

class DesktopDialogs final : public FileDialogs {
 public:
  explicit DesktopDialogs(DialogPrograms programs) : programs_(std::move(programs)) {}

  Result<std::optional<Paths>> open_files(const OpenFilesDialog& dialog) override {
    if (!programs_.zenity.empty()) {
      std::vector<std::string> args{"--file-selection", "--multiple",
                                    "--separator=" + std::string(ZENITY_SEPARATOR)};
      add_zenity_title(args, dialog.title);
      add_zenity_filters(args, dialog.filters);
      return zenity_answer(programs_.zenity, args, Chosen::ExistingFiles);
    }
    if (!programs_.kdialog.empty()) {
      std::vector<std::string> args{"--getopenurl", kdialog_start(""),
                                    kdialog_filter(dialog.filters), "--multiple",
                                    "--separate-output"};
      add_kdialog_title(args, dialog.title);
      return kdialog_answer(programs_.kdialog, args, Chosen::ExistingFiles);
    }
    return fail(NO_DIALOG);
  }

  Result<std::optional<std::filesystem::path>> save_file(const SaveFileDialog& dialog) override {
    if (!programs_.zenity.empty()) {
      // Without it zenity returns an existing file's name at once, and the
      // file is written over without a question; kdialog's asks by itself.
      std::vector<std::string> args{"--file-selection", "--save", "--confirm-overwrite"};
      add_zenity_title(args, dialog.title);
      if (!dialog.default_name.empty()) args.push_back("--filename=" + dialog.default_name);
      add_zenity_filters(args, dialog.filters);
      return first_path(zenity_answer(programs_.zenity, args, Chosen::NewFile));
    }
    if (!programs_.kdialog.empty()) {
      std::vector<std::string> args{"--getsaveurl", kdialog_start(dialog.default_name),
                                    kdialog_filter(dialog.filters)};
      add_kdialog_title(args, dialog.title);
      return first_path(kdialog_answer(programs_.kdialog, args, Chosen::NewFile));
    }
    return fail(NO_DIALOG);
  }

  Result<std::optional<std::filesystem::path>> pick_folder(
      const PickFolderDialog& dialog) override {
    if (!programs_.zenity.empty()) {
      std::vector<std::string> args{"--file-selection", "--directory"};
      add_zenity_title(args, dialog.title);
      return first_path(zenity_answer(programs_.zenity, args, Chosen::Folder));
    }
    if (!programs_.kdialog.empty()) {
      std::vector<std::string> args{"--getexistingdirectoryurl", kdialog_start("")};
      add_kdialog_title(args, dialog.title);
      return first_path(kdialog_answer(programs_.kdialog, args, Chosen::Folder));
    }
    return fail(NO_DIALOG);
  }

 private:
  static void add_zenity_title(std::vector<std::string>& args, const std::string& title) {
    if (!title.empty()) args.push_back("--title=" + title);
  }
  static void add_zenity_filters(std::vector<std::string>& args,
                                 const std::vector<FileFilter>& filters) {
    for (const FileFilter& filter : filters) {
      args.push_back("--file-filter=" + filter.name + " | " + glob_patterns(filter));
    }
  }
  static void add_kdialog_title(std::vector<std::string>& args, const std::string& title) {
    if (title.empty()) return;
    args.push_back("--title");
    args.push_back(title);
  }
  // kdialog takes one filter argument, entries separated by newlines.
  static std::string kdialog_filter(const std::vector<FileFilter>& filters) {
    std::string text;
    for (const FileFilter& filter : filters) {
      if (!text.empty()) text += '\n';
      text += glob_patterns(filter) + "|" + filter.name;
    }
    return text;
  }

  DialogPrograms programs_;
};

template <class T>
T take_answer(std::deque<T>& answers) {
  if (answers.empty()) return fail("No scripted dialog answer");
  T answer = std::move(answers.front());
  answers.pop_front();
  return answer;
}

}  // namespace

DialogPrograms find_dialog_programs() {
  return DialogPrograms{find_on_path("zenity"), find_on_path("kdialog")};
}

std::shared_ptr<FileDialogs> make_desktop_dialogs(DialogPrograms programs) {
  return std::make_shared<DesktopDialogs>(std::move(programs));
}

void ScriptedDialogs::push_open_answer(Result<std::optional<Paths>> answer) {
  std::lock_guard lock(mutex_);
  open_answers_.push_back(std::move(answer));
}
void ScriptedDialogs::push_save_answer(Result<std::optional<std::filesystem::path>> answer) {
  std::lock_guard lock(mutex_);
  save_answers_.push_back(std::move(answer));
}
void ScriptedDialogs::push_folder_answer(Result<std::optional<std::filesystem::path>> answer) {
  std::lock_guard lock(mutex_);
  folder_answers_.push_back(std::move(answer));
}

std::vector<OpenFilesDialog> ScriptedDialogs::open_requests() const {
  std::lock_guard lock(mutex_);
  return open_requests_;
}
std::vector<SaveFileDialog> ScriptedDialogs::save_requests() const {
  std::lock_guard lock(mutex_);
  return save_requests_;
}
std::vector<PickFolderDialog> ScriptedDialogs::folder_requests() const {
  std::lock_guard lock(mutex_);
  return folder_requests_;
}

Result<std::optional<Paths>> ScriptedDialogs::open_files(const OpenFilesDialog& dialog) {
  std::lock_guard lock(mutex_);
  open_requests_.push_back(dialog);
  return take_answer(open_answers_);
}
Result<std::optional<std::filesystem::path>> ScriptedDialogs::save_file(
    const SaveFileDialog& dialog) {
  std::lock_guard lock(mutex_);
  save_requests_.push_back(dialog);
  return take_answer(save_answers_);
}
Result<std::optional<std::filesystem::path>> ScriptedDialogs::pick_folder(
    const PickFolderDialog& dialog) {
  std::lock_guard lock(mutex_);
  folder_requests_.push_back(dialog);
  return take_answer(folder_answers_);
}

}  // namespace quorl
