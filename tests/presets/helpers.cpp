/*
 * Turns settings, included sets and XMP parts into text that tests can compare, and offers scratch
 * folders and memory readings. To show differences, the settings and their defaults are both
 * serialised to JSON values, which are then walked in step down to the values that differ. The
 * memory functions work as a pair: reset the peak, run the code under test, then read the peak.
 */
#include "helpers.h"

#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "grading/adjustments_serial.h"
#include "serial/json_value.h"
#include "serial/number_format.h"

namespace quorl::test {

namespace fs = std::filesystem;

namespace {

// Narrows a double to float before printing, so the text has the digits of the float setting and
// not those of its widened value. Anything that is not a number gives "?".
std::string number_text(const serial::JsonValue& v) {
  if (const double* d = v.f64_if()) return serial::json_f32_text(static_cast<float>(*d));
  if (const std::uint64_t* u = v.u64_if()) return std::to_string(*u);
  if (const std::int64_t* i = v.i64_if()) return std::to_string(*i);
  return "?";
}

void walk(const std::string& path, const serial::JsonValue& got, const serial::JsonValue& base,
          std::string& out) {
  if (got == base) return;
  if (const serial::JsonObject* o = got.as_object(); o && base.is_object()) {
    for (const serial::JsonMember& m : *o) {
      // A member absent from the base is compared with a default-constructed value. Members found
      // only in the base are not reported.
      const serial::JsonValue* b = base.find(m.key);
      walk(path.empty() ? m.key : path + "." + m.key, m.value, b ? *b : serial::JsonValue(), out);
    }
    return;
  }
  const serial::JsonArray* a = got.as_array();
  const serial::JsonArray* b = base.as_array();
  // A curve's points are shown whole: curves differ in length.
  if (a && b && a->size() == b->size() && !path.starts_with("curves[")) {
    for (std::size_t i = 0; i < a->size(); ++i) {
      walk(path + "[" + std::to_string(i) + "]", (*a)[i], (*b)[i], out);
    }
    return;
  }
  if (!out.empty()) out += ' ';
  out += path + "=";
  if (const bool* flag = got.as_bool()) {
    out += *flag ? "true" : "false";
  } else if (a) {
    std::string points;
    // Points are expected here: each element must be an array with at least two values, x first.
    for (const serial::JsonValue& p : *a) {
      const serial::JsonArray& xy = *p.as_array();
      if (!points.empty()) points += ',';
      points += "(" + number_text(xy[0]) + " " + number_text(xy[1]) + ")";
    }
    out += points;
  } else {
    out += number_text(got);
  }
}

}  // namespace

std::string differences(const Adjustments& settings) {
  // Field order comes from the settings' own writer, not the sorted value.
  const serial::JsonValue got = adjustments_to_value(settings);
  const serial::JsonValue base = adjustments_to_value(Adjustments{});
  std::string out;
  // Both lookups are dereferenced directly, so each key listed by the codec must be present in
  // both serialised values.
  for (std::string_view key : serial::Codec<Adjustments>::keys) {
    walk(std::string(key), *got.find(key), *base.find(key), out);
  }
  return out;
}

// Words follow the set's own order. Only curves, wheels and mixer entries carry an index, so wheel
// 1 saturation becomes "wheel/1/saturation" while exposure stays one word.
std::string included_words(const IncludedSet& included) {
  std::string words;
  for (const Setting& s : included) {
    if (!words.empty()) words += ' ';
    words += setting_kind_name(s.kind);
    if (s.kind == SettingKind::Curve) words += "/" + std::to_string(s.index);
    if (s.kind == SettingKind::Wheel || s.kind == SettingKind::Mixer) {
      words += "/" + std::to_string(s.index) + "/" + std::string(component_name(s.component));
    }
  }
  return words;
}

std::string xmp_document(std::string_view attributes, std::string_view children) {
  std::string doc =
      "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n"
      " <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
      "  <rdf:Description rdf:about=\"\" "
      "xmlns:crs=\"http://ns.adobe.com/camera-raw-settings/1.0/\" ";
  // Both parts go in unescaped, so the caller must supply valid XML text.
  doc += attributes;
  doc += ">";
  doc += children;
  doc += "</rdf:Description>\n </rdf:RDF>\n</x:xmpmeta>\n";
  return doc;
}

ScratchFolder::ScratchFolder() {
  std::string pattern = (fs::temp_directory_path() / "quorl-presets-XXXXXX").string();
  // mkdtemp replaces the X characters in place, so the pattern must be writable and afterwards
  // holds the real folder name.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

ScratchFolder::~ScratchFolder() {
  std::error_code ignored;
  // A test may have taken permissions away from the folder, which would stop its removal. The
  // error_code overloads keep the destructor from throwing on file system errors.
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
  fs::remove_all(path_, ignored);
}

fs::path ScratchFolder::write(const fs::path& relative, std::string_view content) const {
  // An absolute path given here would replace the scratch folder instead of extending it.
  const fs::path target = path_ / relative;
  fs::create_directories(target.parent_path());
  std::ofstream out(target, std::ios::binary);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  if (!out) throw std::runtime_error("cannot write " + target.string());
  return target;
}

// A file that cannot be opened gives an empty string, just as an empty file does.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

bool reset_peak_resident_bytes() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // The sanitizer's allocator pads every block and holds freed ones back,
  // so the peak measures it rather than the reading.
  return false;
#endif
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  // The flush makes the kernel see the write now, so a refusal shows in the stream state returned
  // below.
  clear.flush();
  return static_cast<bool>(clear);
}

std::size_t peak_resident_bytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // The kernel reports kB. stoull skips the leading blanks and stops at the unit, so "VmHWM:
    // 2048 kB" gives 2097152 bytes.
    if (line.starts_with("VmHWM:")) return std::stoull(line.substr(6)) * 1024;
  }
  return 0;
}

}  // namespace quorl::test
