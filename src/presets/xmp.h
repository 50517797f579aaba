// Camera Raw XMP presets: the approximate import of one XMP document as a
// preset, and the fixed rules that map its develop keys onto `Adjustments`.
//
// The document is parsed by expat with namespaces, refusing any document
// type declaration (so no entity is ever declared or expanded, external
// ones included) and stopping at 20,000 nodes; the text is at most 2 MiB,
// so the parse is bounded before it starts. Elements and attributes are
// matched by their namespace names, never by prefix. The first RDF
// description with Camera Raw content supplies the keys; each key's values
// (an attribute value, a child's RDF list items or its trimmed text) go into
// an ordered `XmpKeyMap`, from which `map_xmp_settings` reads what the editor
// has a counterpart for, scaled and clamped, and notes what it changed or
// left out.
//
// Pure functions of their inputs; any thread (in practice "preset-files").
#pragma once

#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "grading/grading.h"
#include "presets/presets.h"

namespace quorl {

inline constexpr std::size_t XMP_NODE_LIMIT = 20'000;
inline constexpr std::size_t MAX_XMP_BYTES = 2'097'152;

inline constexpr std::string_view RDF_NAMESPACE = "http://www.w3.org/1999/02/22-rdf-syntax-ns#";
inline constexpr std::string_view CAMERA_RAW_NAMESPACE =
    "http://ns.adobe.com/camera-raw-settings/1.0/";

// Camera Raw key (a local name) to its value texts, in ascending byte order
// of the key; every list holds at least one text.
using XmpKeyMap = std::map<std::string, std::vector<std::string>>;

// One XMP document's preset, or the reason it cannot be imported. The
// fallback name (the file stem) stands in when the document names none.
Result<Preset> import_xmp_preset(std::string_view text, std::string_view fallback_name);

// ---- The mapping ---------------------------------------------------------------------

// Adds a key; a key seen again must bring the identical list, else
// "XMP contains conflicting {key} settings".
Result<void> insert_xmp_value(XmpKeyMap& map, const std::string& key,
                              std::vector<std::string> values);

// Nothing for an absent key; else its one value as the nearest 32-bit float,
// or "XMP {key} must be a scalar number" / "is not a number" / "must be finite".
Result<std::optional<float>> read_xmp_number(const XmpKeyMap& map, const std::string& key);

// The first candidate the map holds.
std::optional<std::string> first_present_xmp_key(const XmpKeyMap& map,
                                                 std::span<const std::string_view> candidates);

// "x, y" in 0..255 units to a point in 0..1.
Result<CurvePoint> parse_xmp_curve_point(std::string_view text);

// The points, with an end point added at x = 0 or x = 1 (same y) where the
// list stops short of it, as a checked curve.
Result<Curve> xmp_points_to_curve(std::vector<CurvePoint> points);

// Red, green and blue each start more than 0.5 above where they end.
bool rgb_curves_inverted(const Curve& red, const Curve& green, const Curve& blue);

// What the mapping reads and writes.
struct XmpMapping {
  Adjustments settings{};
  IncludedSet included;
  std::set<std::string> handled;
  std::vector<std::string> notes;
};

// Treatment, scalars, grading wheels, colour mixer, curves, in that order;
// fails only with a message of read_xmp_number.
Result<void> map_xmp_settings(const XmpKeyMap& map, XmpMapping& mapping);

// Keys read silently and never reported as not imported.
bool is_xmp_metadata_key(std::string_view key);

}  // namespace quorl
