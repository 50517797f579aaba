#include "platform/dialogs/dialogs.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string_view>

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

Paths split_lines(const std::string& text) {
  Paths paths;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    if (end > start) paths.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return paths;
}

// One dialog run: the chosen lines, nullopt for a cancel, or a failure.
Result<std::optional<Paths>> run_dialog(const std::filesystem::path& program,
                                        const std::vector<std::string>& arguments) {
  QUORL_TRY(output, detail::run_program(program, arguments));
  if (output.exit_status == CANCELLED_STATUS) return std::optional<Paths>();
  if (output.exit_status != 0) {
    return fail("The file dialog failed (" + program.filename().string() + " exit status " +
                std::to_string(output.exit_status) + ")");
  }
  Paths paths = split_lines(output.standard_output);
  // A helper that reports success without a path is treated as a cancel.
  if (paths.empty()) return std::optional<Paths>();
  return std::optional<Paths>(std::move(paths));
}

Result<std::optional<std::filesystem::path>> first_path(Result<std::optional<Paths>> answer) {
  if (!answer) return fail(answer.error());
  if (!*answer) return std::optional<std::filesystem::path>();
  return std::optional<std::filesystem::path>((**answer).front());
}

class DesktopDialogs final : public FileDialogs {
 public:
  explicit DesktopDialogs(DialogPrograms programs) : programs_(std::move(programs)) {}

  Result<std::optional<Paths>> open_files(const OpenFilesDialog& dialog) override {
    if (!programs_.zenity.empty()) {
      std::vector<std::string> args{"--file-selection", "--multiple", "--separator=\n"};
      add_zenity_title(args, dialog.title);
      add_zenity_filters(args, dialog.filters);
      return run_dialog(programs_.zenity, args);
    }
    if (!programs_.kdialog.empty()) {
      std::vector<std::string> args{"--getopenfilename", ".", kdialog_filter(dialog.filters),
                                    "--multiple", "--separate-output"};
      add_kdialog_title(args, dialog.title);
      return run_dialog(programs_.kdialog, args);
    }
    return fail(NO_DIALOG);
  }

  Result<std::optional<std::filesystem::path>> save_file(const SaveFileDialog& dialog) override {
    if (!programs_.zenity.empty()) {
      std::vector<std::string> args{"--file-selection", "--save"};
      add_zenity_title(args, dialog.title);
      if (!dialog.default_name.empty()) args.push_back("--filename=" + dialog.default_name);
      add_zenity_filters(args, dialog.filters);
      return first_path(run_dialog(programs_.zenity, args));
    }
    if (!programs_.kdialog.empty()) {
      std::vector<std::string> args{"--getsavefilename",
                                    dialog.default_name.empty() ? "." : dialog.default_name,
                                    kdialog_filter(dialog.filters)};
      add_kdialog_title(args, dialog.title);
      return first_path(run_dialog(programs_.kdialog, args));
    }
    return fail(NO_DIALOG);
  }

  Result<std::optional<std::filesystem::path>> pick_folder(
      const PickFolderDialog& dialog) override {
    if (!programs_.zenity.empty()) {
      std::vector<std::string> args{"--file-selection", "--directory"};
      add_zenity_title(args, dialog.title);
      return first_path(run_dialog(programs_.zenity, args));
    }
    if (!programs_.kdialog.empty()) {
      std::vector<std::string> args{"--getexistingdirectory", "."};
      add_kdialog_title(args, dialog.title);
      return first_path(run_dialog(programs_.kdialog, args));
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

void ScriptedQuestionBoxes::push_answer(std::size_t button) {
  std::lock_guard lock(mutex_);
  answers_.push_back(button);
}

std::vector<QuestionBox> ScriptedQuestionBoxes::asked() const {
  std::lock_guard lock(mutex_);
  return asked_;
}

std::size_t ScriptedQuestionBoxes::ask(const QuestionBox& box) {
  std::lock_guard lock(mutex_);
  asked_.push_back(box);
  const std::size_t last = box.buttons.empty() ? 0 : box.buttons.size() - 1;
  if (answers_.empty()) return last;
  const std::size_t answer = answers_.front();
  answers_.pop_front();
  return std::min(answer, last);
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
