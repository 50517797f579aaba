/*
 * Reads native JSON and XMP presets from disk, one file or a batch at a time, and writes native
 * files back. read_preset_file bounds the bytes, checks their encoding and picks the parser;
 * import_preset_files runs it over a list of paths and gathers presets and failures.
 * scan_preset_folder can supply such a list but opens none of the files it finds. Native import
 * and export both go through check_preset_file, so what is exported has passed the checks that
 * reading it back applies. The cancel flag is polled, so a stop takes effect at the next look at
 * it.
 */
#include "presets/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <system_error>
#include <utility>

#include "library/library.h"
#include "platform/files/file_write.h"
#include "presets/xmp.h"
#include "serial/json_reader.h"
#include "serial/utf8.h"

namespace quorl {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view BYTE_ORDER_MARK = "\xEF\xBB\xBF";

std::string system_text(int error) {
  return std::strerror(error);
}

// Owns one descriptor and closes it at the end of its scope, which covers each early return of
// read_bounded. Copying is deleted because two owners would close the same number twice, and by
// then it could belong to another file. The negative result of a failed open may be held; it is
// not closed.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// The entries of `lower` must be in lower case and without a dot. Only the path's extension is
// folded, so an entry "XMP" would match nothing.
bool extension_is(const fs::path& path, std::initializer_list<std::string_view> lower) {
  const std::optional<std::string> extension = path_extension(path);
  if (!extension) return false;
  return std::any_of(lower.begin(), lower.end(),
                     [&](std::string_view e) { return equals_ignoring_ascii_case(*extension, e); });
}

// The file name without its extension, as text; empty without a file name.
std::string file_stem(const fs::path& path) {
  const std::string name = path.filename().native();
  const std::optional<std::string> extension = path_extension(path);
  if (!extension) return path_text(fs::path(name));
  // The extra 1 is the dot: "Film.xmp" has 8 characters and an extension of 3, so the first 4 are
  // kept, "Film".
  return path_text(fs::path(name.substr(0, name.size() - extension->size() - 1)));
}

constexpr std::string_view NOT_REGULAR = "Cannot open preset: not a regular file";

// At most `limit` bytes of the file; the error is the message to show.
Result<std::string> read_bounded(const fs::path& path, std::size_t limit) {
  // Only a regular file is read: a device under a preset's name gives bytes
  // without end, a pipe waits on its writer or yields whatever it holds.
  // Looked at before opening, so that no device is ever opened, and again
  // on what was opened, in case the name was replaced in between; opened
  // without waiting, so that a pipe put there cannot hold the worker.
  struct stat info {};
  // stat follows links, so a path chosen directly may be a link to a regular file, although a
  // folder scan passes links over.
  if (::stat(path.c_str(), &info) != 0) return fail("Cannot open preset: " + system_text(errno));
  if (!S_ISREG(info.st_mode)) return fail(std::string(NOT_REGULAR));
  // O_NOCTTY keeps a terminal put under this name from becoming the process's controlling
  // terminal, and O_CLOEXEC keeps the descriptor out of programs the process starts.
  Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (file.get() < 0) return fail("Cannot open preset: " + system_text(errno));
  if (::fstat(file.get(), &info) != 0) return fail("Cannot open preset: " + system_text(errno));
  if (!S_ISREG(info.st_mode)) return fail(std::string(NOT_REGULAR));
  std::string bytes;
  constexpr std::size_t CHUNK = 65'536;
  // With the limit of 2,097,153 that read_preset_file passes, an oversized file read in full
  // chunks takes 32 of 65,536 bytes and then a last request for a single byte.
  while (bytes.size() < limit) {
    const std::size_t want = std::min(CHUNK, limit - bytes.size());
    const std::size_t at = bytes.size();
    bytes.resize(at + want);
    const ssize_t got = ::read(file.get(), bytes.data() + at, want);
    if (got < 0) {
      if (errno == EINTR) {
        // The buffer was grown before the read. Without shrinking it back, an interrupted read
        // would leave a run of zero bytes in the text and count them toward the limit.
        bytes.resize(at);
        continue;
      }
      return fail("Cannot read preset: " + system_text(errno));
    }
    // A read may return less than was asked for, so the buffer is cut to what arrived; only a
    // result of 0 means the end of the file.
    bytes.resize(at + static_cast<std::size_t>(got));
    if (got == 0) break;
  }
  return bytes;
}

// 100000 as "100,000".
std::string thousands(std::size_t n) {
  std::string digits = std::to_string(n);
  // Works from the right, so an inserted comma never shifts a position still to come: 1234567
  // becomes "1234,567" at 4, then "1,234,567" at 1. Stopping at 3 keeps "100" from gaining a
  // leading comma.
  for (std::size_t at = digits.size(); at > 3;) {
    at -= 3;
    digits.insert(at, ",");
  }
  return digits;
}

// Drops repeated marks too, not just the first. The result points into the caller's bytes, which
// have to outlive it.
std::string_view without_byte_order_marks(std::string_view text) {
  while (text.starts_with(BYTE_ORDER_MARK)) text.remove_prefix(BYTE_ORDER_MARK.size());
  return text;
}

bool first_visible_is_angle_bracket(std::string_view text) {
  const std::string_view rest = trim_white_space(text);
  return !rest.empty() && rest.front() == '<';
}

// The first `settings` key, in byte order, that `Adjustments` does not have.
std::optional<std::string> unsupported_settings_key(const serial::JsonValue& document) {
  const serial::JsonValue* presets = document.find("presets");
  // A document of the wrong shape is not reported here; the conversion to PresetFile that follows
  // gives the reason.
  if (presets == nullptr || !presets->is_array()) return std::nullopt;
  const auto& known = serial::Codec<Adjustments>::keys;
  for (const serial::JsonValue& preset : *presets->as_array()) {
    const serial::JsonValue* settings = preset.is_object() ? preset.find("settings") : nullptr;
    if (settings == nullptr || !settings->is_object()) continue;
    for (const serial::JsonMember& member : *settings->as_object()) {
      // Only the keys directly inside `settings` are compared; keys of objects nested deeper are
      // not looked at.
      if (std::find(known.begin(), known.end(), member.key) == known.end()) return member.key;
    }
  }
  return std::nullopt;
}

// The literal is split because a hex escape takes in every hex digit after it: joined up, the
// digits of "1000" would become part of the last escape.
constexpr std::string_view PRESET_COUNT =
    "Preset files must contain 1\xE2\x80\x93"
    "1000 presets";

Result<void> check_preset_format(const PresetFile& file) {
  if (file.format != PRESET_FILE_FORMAT || file.version != PRESET_FILE_VERSION) {
    return fail("Unsupported preset format/version; this build supports Quorl preset version 1");
  }
  return {};
}

}  // namespace

Result<void> check_preset_file(const PresetFile& file) {
  QUORL_CHECK(check_preset_format(file));
  if (file.presets.empty() || file.presets.size() > MAX_PRESETS) {
    return fail(std::string(PRESET_COUNT));
  }
  // The first invalid preset refuses the whole file, whereas restore_stored_presets drops just the
  // invalid ones.
  for (const Preset& preset : file.presets) QUORL_CHECK(validate_preset(preset));
  return {};
}

Result<std::vector<Preset>> parse_preset_file_json(std::string_view text,
                                                   const std::atomic<bool>* cancel) {
  // Needed for callers that pass text directly; read_preset_file has already applied the same
  // limit to its bytes.
  if (text.size() > MAX_PRESET_FILE_BYTES) return fail("Preset file exceeds 2 MiB");
  // A file of a million values takes a while to parse: the flag is read
  // as it goes.
  const serial::ReadBounds bounds{cancel, PRESET_IMPORT_CANCELLED};
  serial::JsonReader reader(text);
  // The bounds are handed over by address, so they are declared before the reader and outlive it.
  reader.bound(&bounds);
  serial::SerialResult<serial::JsonValue> document = reader.read_value();
  if (document) {
    // An error from finish takes the place of the value already read, so both kinds of failure
    // leave through the one branch below.
    if (serial::Status end = reader.finish(); !end) document = tl::unexpected(end.error());
  }
  if (!document) {
    // Cancelling is told apart by its stop code and goes out as the bare message, without the
    // "Invalid preset JSON" prefix.
    if (document.error().stop == serial::SerialStop::Cancelled) {
      return fail(std::string(PRESET_IMPORT_CANCELLED));
    }
    return fail("Invalid preset JSON: " + document.error().render());
  }
  // Has to look at the raw document: the codec skips keys that Adjustments does not define, so
  // after the conversion an unsupported field would be gone without a word.
  if (std::optional<std::string> key = unsupported_settings_key(*document)) {
    return fail("Unsupported grading field: " + *key);
  }
  // A file of many tiny presets keeps only one past the limit (the record
  // declares it), each of the others read and dropped, so that its faults
  // still come before the count.
  serial::SerialResult<PresetFile> file = serial::from_json_value<PresetFile>(*document);
  if (!file) return fail("Invalid preset settings: " + file.error().render());
  QUORL_CHECK(check_preset_file(*file));
  return std::move(file->presets);
}

Result<std::vector<Preset>> read_preset_file(const fs::path& path,
                                             const std::atomic<bool>* cancel) {
  // Decided by the name alone, before the file is opened.
  if (extension_is(path, {"lrtemplate"})) {
    return fail(
        "Legacy .lrtemplate files are not supported; export/convert them to XMP in Lightroom "
        "first");
  }
  // The one byte beyond the limit tells a file of exactly 2,097,152 bytes, which is accepted, from
  // a longer one, without reading the rest of it.
  QUORL_TRY(bytes, read_bounded(path, MAX_PRESET_FILE_BYTES + 1));
  if (bytes.size() > MAX_PRESET_FILE_BYTES) return fail("Preset file exceeds 2 MiB");
  if (!serial::is_valid_utf8(bytes)) return fail("Preset must be UTF-8 JSON or XMP");
  const std::string_view text = without_byte_order_marks(bytes);
  // Either sign is enough, so an .xmp file goes to the XMP importer whatever it holds, and so does
  // a .json file whose text starts with "<".
  if (extension_is(path, {"xmp"}) || first_visible_is_angle_bracket(text)) {
    QUORL_TRY(preset, import_xmp_preset(text, file_stem(path)));
    std::vector<Preset> one;
    one.push_back(std::move(preset));
    return one;
  }
  return parse_preset_file_json(text, cancel);
}

Result<PresetImport> import_preset_files(const std::vector<fs::path>& paths,
                                         const std::atomic<bool>* cancel) {
  if (paths.size() > MAX_IMPORT_PATHS) return fail("Choose at most 1000 preset files");
  PresetImport batch;
  for (const fs::path& path : paths) {
    if (cancel != nullptr && cancel->load()) return fail(std::string(PRESET_IMPORT_CANCELLED));
    Result<std::vector<Preset>> read = read_preset_file(path, cancel);
    // Looked at again because a cancelled parse comes back as an ordinary failure, which would
    // otherwise be listed as a skipped file.
    if (cancel != nullptr && cancel->load()) return fail(std::string(PRESET_IMPORT_CANCELLED));
    if (!read) {
      batch.skipped.push_back(path_text(path.filename()) + ": " + read.error());
      continue;
    }
    // Counted before anything is moved over, and fatal to the whole batch rather than cut short:
    // 999 presets and a file of one pass, 999 and a file of two do not.
    if (batch.presets.size() + read->size() > MAX_PRESETS) {
      return fail("Import exceeds 1000 presets");
    }
    for (Preset& preset : *read) batch.presets.push_back(std::move(preset));
  }
  return batch;
}

Result<std::vector<fs::path>> scan_preset_folder(const fs::path& folder,
                                                 const std::atomic<bool>* cancel,
                                                 std::size_t max_entries) {
  // Folders still to be listed, each with its depth below the chosen one, which is 0. It is used
  // as a stack, so the last folder found is walked first and `found` has no dependable order until
  // the sort.
  std::vector<std::pair<fs::path, std::size_t>> pending{{folder, 0}};
  std::vector<fs::path> found;
  std::size_t entries = 0;
  while (!pending.empty()) {
    auto [current, depth] = std::move(pending.back());
    pending.pop_back();
    std::error_code error;
    fs::directory_iterator it(current, error);
    if (error) return fail(error.message());
    for (; it != fs::directory_iterator(); it.increment(error)) {
      if (cancel != nullptr && cancel->load()) return fail(std::string(PRESET_IMPORT_CANCELLED));
      // A tree of many folders with few presets costs its walk, not its
      // matches: the walk itself is bounded.
      if (++entries > max_entries) {
        return fail("Folder contains more than " + thousands(max_entries) +
                    " files and folders; choose a smaller one");
      }
      // The entry itself, never what a link points to.
      const fs::file_status status = it->symlink_status(error);
      if (error) return fail(error.message());
      if (fs::is_symlink(status)) continue;
      if (fs::is_directory(status)) {
        // A folder at depth 8 is still listed, but its subfolders are passed over without an
        // error.
        if (depth < MAX_PRESET_FOLDER_DEPTH) pending.emplace_back(it->path(), depth + 1);
        continue;
      }
      // Anything that is neither a link nor a folder is judged by its extension alone; a pipe
      // named like a preset gets into the list, and read_bounded refuses it later.
      if (!extension_is(it->path(), {"quorlpreset", "json", "xmp"})) continue;
      found.push_back(it->path());
      if (found.size() > MAX_FOLDER_PRESET_FILES) {
        return fail("Folder contains more than 1000 preset files");
      }
    }
    // An iterator that fails to advance becomes the end iterator, so the loop stops as if the
    // folder were finished; this check tells the two apart.
    if (error) return fail(error.message());
  }
  // Path order compares component by component, each by its bytes.
  std::sort(found.begin(), found.end());
  return found;
}

Result<std::string> encode_preset_file(const PresetFile& file) {
  serial::JsonWriter writer(serial::JsonLayout::Pretty);
  serial::Codec<PresetFile>::write_json(writer, file);
  // Errors collect in the writer, so one question after the whole document is enough, but it must
  // come before the text is taken.
  if (writer.failed()) return fail("Cannot encode preset: " + writer.error());
  return writer.take();
}

Result<void> export_presets(const fs::path& destination, const std::vector<Preset>& presets) {
  if (!extension_is(destination, {"quorlpreset", "json"})) {
    return fail("Use .quorlpreset or .json for lossless native presets");
  }
  PresetFile file;
  file.presets = presets;
  // All refusals that depend on the presets, the size limit included, come before the temporary
  // file is created, so a refused export leaves the disk untouched.
  QUORL_CHECK(check_preset_file(file));
  QUORL_TRY(text, encode_preset_file(file));
  // The limit read_preset_file applies; a larger bundle could be written but not imported again.
  if (text.size() > MAX_PRESET_FILE_BYTES) {
    return fail("Preset bundle exceeds 2 MiB; export fewer presets at once");
  }
  // Created beside the destination so that the final move stays within one file system.
  Result<TemporaryFile> created = TemporaryFile::create_in(destination.parent_path());
  if (!created) return fail("Cannot create preset file: " + created.error());
  TemporaryFile& temporary = *created;
  BufferedFileWriter writer(temporary.fd());
  Result<void> written =
      writer.write(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  // The tail may still sit in the writer's buffer; without the flush the sync and the move would
  // act on an incomplete file.
  if (written) written = writer.flush();
  if (!written) return fail("Cannot write preset: " + written.error());
  // Must precede the move: otherwise a crash soon after it could leave the destination's name on
  // content that never reached the disk.
  if (Result<void> synced = temporary.sync(); !synced) {
    return fail("Cannot sync preset: " + synced.error());
  }
  if (Result<void> moved = temporary.persist(destination, true); !moved) {
    return fail("Cannot finalize preset: " + moved.error());
  }
  return {};
}

}  // namespace quorl
