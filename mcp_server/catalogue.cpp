/*
 * Builds the tool list as JSON values: small helpers make schema fragments, arguments() gathers
 * them by argument name, and tool_definition wraps them into one tool object. tool_definitions
 * puts these together into the catalogue array. The server keeps one such array, sends it for
 * tools/list and passes it to is_known_tool before forwarding a call, so a tool added here is both
 * advertised and accepted. The schemas only describe valid arguments to the client; nothing here
 * checks a call against them.
 */
#include "mcp_server/catalogue.h"

#include <initializer_list>

namespace quorl::mcp {
namespace {

using serial::JsonArray;
using serial::JsonMember;
using serial::JsonObject;
using serial::JsonValue;

// Elements of an initializer list are const, so the vector copies them; a std::move at a call site
// saves only the copy into the list.
JsonObject object(std::initializer_list<JsonMember> members) {
  return JsonObject::from_members(std::vector<JsonMember>(members));
}

// Integer bounds stay integers on the wire; only number_schema writes floats.
JsonValue integer_schema(int minimum) {
  // With no maximum the range is open upwards, as for photo_id from 1 and offset from 0.
  return object({{"minimum", minimum}, {"type", "integer"}});
}

// Both bounds are themselves allowed: (0, 3) admits 0, 1, 2 and 3, and the (1, 200) of limit
// excludes 0 and 201.
JsonValue integer_schema(int minimum, int maximum) {
  return object({{"maximum", maximum}, {"minimum", minimum}, {"type", "integer"}});
}

// The shape and ranges stand only in the description, as prose for the assistant. As a schema the
// result admits any JSON object, so editing a range in the text tightens no check.
JsonValue described_object(std::string_view description) {
  return object({{"description", description}, {"type", "object"}});
}

JsonValue patch_schema() {
  // An array setting here fixes its length, and arrays replace as a whole, so changing one curve
  // means sending all four. For channel_balance each entry must also lie in -3..3: [0.5, 0, -0.5]
  // fits, while [4, 0, 0] and [0.5, 0] do not.
  JsonObject settings = object({
      {"black_and_white",
       object({{"description",
                "Lock final output to grayscale after inversion and all color grading, in "
                "previews and exports."},
               {"type", "boolean"}})},
      {"channel_balance",
       object({{"description", "Red,green,blue input balance in stops, before creative grading."},
               {"items", object({{"maximum", 3}, {"minimum", -3}, {"type", "number"}})},
               {"maxItems", 3},
               {"minItems", 3},
               {"type", "array"}})},
      {"exposure", number_schema(-5.0, 5.0)},
      {"contrast", number_schema(0.0, 3.0)},
      {"highlights", number_schema(-1.0, 1.0)},
      {"shadows", number_schema(-1.0, 1.0)},
      {"whites", number_schema(-1.0, 1.0)},
      {"blacks", number_schema(-1.0, 1.0)},
      {"temperature", number_schema(-1.0, 1.0)},
      {"tint", number_schema(-1.0, 1.0)},
      {"vibrance", number_schema(-1.0, 1.0)},
      {"saturation", number_schema(0.0, 2.0)},
      {"crop", described_object("x,y,width,height in [0,1], positive size; angle in degrees "
                                "-45..45 rotates the crop frame clockwise. Rectangle is "
                                "constrained inside the oriented image.")},
      {"rotation", integer_schema(0, 3)},
      {"negative", described_object("enabled boolean, film_base [R,G,B] each .01..1, black "
                                    "0...49, white .51..1, gamma .2..3.")},
      {"grading",
       described_object("wheels: four {hue 0..360,saturation 0..1,luminance -1..1} for "
                        "shadows/midtones/highlights/global; blending 0..1, balance -1..1.")},
      {"mixer", object({{"description",
                         "Eight {hue:-.25...25,saturation:-1..1,luminance:-1..1} bands: "
                         "red,orange,yellow,green,aqua,blue,purple,magenta."},
                        {"maxItems", 8},
                        {"minItems", 8},
                        {"type", "array"}})},
      {"curves",
       object({{"description",
                "Master,R,G,B curves, each 2..16 [x,y] points in [0,1], strictly increasing x, "
                "first x=0,last x=1."},
               {"maxItems", 4},
               {"minItems", 4},
               {"type", "array"}})},
  });
  // additionalProperties false makes a misspelt setting name a mismatch, and minProperties 1 rules
  // out the empty patch {}. No setting is listed as required, so a patch may hold exposure alone.
  return object({{"additionalProperties", false},
                 {"description",
                  "Partial development settings. Nested objects merge; arrays replace. Crop is "
                  "normalized in the resulting rotated image. Inspect get_editor_state.edits for "
                  "complete shapes."},
                 {"minProperties", 1},
                 {"properties", std::move(settings)},
                 {"type", "object"}});
}

// Each argument name has one schema wherever it recurs.
JsonValue argument_schema(std::string_view name) {
  // A new argument name needs its own branch in this chain. Without one it falls through to the
  // last return and is advertised as an integer from 0.
  if (name == "photo_id") return integer_schema(1);
  if (name == "offset") return integer_schema(0);
  if (name == "limit") return integer_schema(1, 200);
  if (name == "workspace_id") return object({{"type", "string"}});
  if (name == "view") return object({{"enum", JsonArray{"develop", "source"}}, {"type", "string"}});
  // Only the type is constrained because the revision is opaque: the client hands back the string
  // it read and must not build or alter one.
  if (name == "expected_revision")
    return object({{"description",
                    "Exact opaque revision returned by get_editor_state for this photo. Read "
                    "state again after any conflict."},
                   {"type", "string"}});
  if (name == "patch") return patch_schema();
  // maxLength counts characters, not bytes, so 90 accented letters fit although their UTF-8 text
  // is longer.
  if (name == "label") return object({{"maxLength", 90}, {"type", "string"}});
  if (name == "clockwise") return object({{"type", "boolean"}});
  // index, preset_index
  return integer_schema(0);
}

// Gives only the properties; which of them are required is passed to tool_definition separately.
// Keep the two in step: a required name left out here would be both demanded and forbidden by
// additionalProperties, and no call could match the schema.
JsonObject arguments(std::initializer_list<std::string_view> names) {
  JsonObject properties;
  for (const auto name : names) properties.set(std::string(name), argument_schema(name));
  return properties;
}

}  // namespace

// The double parameters keep the bounds floating point even for whole numbers, whereas the literal
// 3 in the items of channel_balance stays an integer. Both bounds are allowed values.
JsonValue number_schema(double min, double max) {
  return object({{"maximum", max}, {"minimum", min}, {"type", "number"}});
}

// Of the annotations only readOnlyHint varies; the other two are false for every tool built here,
// so a tool that destroys data or reaches outside the editor could not be described without a new
// parameter.
JsonValue tool_definition(std::string_view name, std::string_view description,
                          JsonObject properties, const std::vector<std::string>& required,
                          bool read_only) {
  JsonArray required_names(required.begin(), required.end());
  return object({
      {"annotations",
       object({{"destructiveHint", false}, {"openWorldHint", false}, {"readOnlyHint", read_only}})},
      {"description", description},
      {"inputSchema", object({{"additionalProperties", false},
                              {"properties", std::move(properties)},
                              {"required", std::move(required_names)},
                              {"type", "object"}})},
      {"name", name},
  });
}

JsonValue tool_definitions() {
  // The four read-only tools require no argument. Every tool that takes expected_revision also
  // requires it together with photo_id, so an edit always names the state it was based on;
  // select_photo requires workspace_id instead. In apply_edits the label is offered but left out
  // of the required names, which makes it optional.
  const std::vector<std::string> none;
  const std::vector<std::string> revision = {"photo_id", "expected_revision"};
  return JsonArray{
      tool_definition("get_editor_state",
                      "Read the active photo, exact edit parameters, revision, preview readiness "
                      "and saved preset names. Read before editing.",
                      arguments({"photo_id"}), none, true),
      tool_definition("list_photos",
                      "List imported photo IDs, names, flags and ratings. No arbitrary file "
                      "access.",
                      arguments({"offset", "limit"}), none, true),
      tool_definition("select_photo",
                      "Show an imported image in the editor. workspace_id must match the current "
                      "get_editor_state/list_photos result.",
                      arguments({"photo_id", "workspace_id"}), {"photo_id", "workspace_id"}, false),
      tool_definition("get_preview",
                      "Render a bounded JPEG and its captured revision. view=develop includes "
                      "current edits; view=source shows the uncropped rotated scan for crop and "
                      "film-base analysis. Runs on a worker.",
                      arguments({"photo_id", "view"}), none, true),
      tool_definition("apply_edits",
                      "Apply a validated parameter patch atomically, and record a named undoable "
                      "history step. Does not modify originals or export files.",
                      arguments({"photo_id", "expected_revision", "patch", "label"}),
                      {"photo_id", "expected_revision", "patch"}, false),
      tool_definition("rotate_photo",
                      "Rotate by a clockwise or counterclockwise quarter turn while preserving "
                      "the cropped content.",
                      arguments({"photo_id", "expected_revision", "clockwise"}),
                      {"photo_id", "expected_revision", "clockwise"}, false),
      tool_definition("get_history", "Read the development history of an imported photo.",
                      arguments({"photo_id"}), none, true),
      tool_definition("restore_history",
                      "Restore a specific history index. Further edits start a new branch.",
                      arguments({"photo_id", "expected_revision", "index"}),
                      {"photo_id", "expected_revision", "index"}, false),
      tool_definition("undo", "Undo one development step for a photo.",
                      arguments({"photo_id", "expected_revision"}), revision, false),
      tool_definition("redo", "Redo one development step for a photo.",
                      arguments({"photo_id", "expected_revision"}), revision, false),
      tool_definition("apply_preset",
                      "Apply one existing saved preset by its index, preserving settings outside "
                      "its scope. Records a history step.",
                      arguments({"photo_id", "expected_revision", "preset_index"}),
                      {"photo_id", "expected_revision", "preset_index"}, false),
  };
}

// The comparison is exact, so "Undo" does not match "undo". A value that is not an array gives
// false, and an entry without a string name is passed over.
bool is_known_tool(const JsonValue& definitions, std::string_view name) {
  const auto* list = definitions.as_array();
  if (!list) return false;
  for (const auto& definition : *list) {
    const auto* tool_name = definition.find("name");
    if (tool_name && tool_name->as_string() && *tool_name->as_string() == name) return true;
  }
  return false;
}

}  // namespace quorl::mcp
