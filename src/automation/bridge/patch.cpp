/*
 * Applies a partial JSON edit to a full set of adjustments. apply_edit_patch turns the current
 * settings into a JSON value, lets merge_json_patch overwrite the named fields, then converts back
 * and validates the outcome.
 */
#include "automation/bridge/bridge.h"
#include "grading/adjustments_serial.h"

namespace quorl::automation {

using serial::JsonValue;

// Recurses while the patch holds objects: {"a":{"b":2}} replaces only b inside a. On failure,
// members merged earlier stay changed, so the target must be disposable.
Result<void> merge_json_patch(JsonValue& target, const JsonValue& patch) {
  const serial::JsonObject* changes = patch.as_object();
  if (!changes) {
    target = patch;
    return {};
  }
  serial::JsonObject* fields = target.as_object();
  if (!fields) return fail(kExpectedScalar);
  // Members are held in ascending key order, so the first unknown key named
  // is the first in that order.
  for (const auto& [key, value] : *changes) {
    JsonValue* field = fields->find(key);
    if (!field) return fail("Unknown parameter: " + key);
    QUORL_CHECK(merge_json_patch(*field, value));
  }
  return {};
}

Result<Adjustments> apply_edit_patch(const Adjustments& current, const JsonValue& patch) {
  const serial::JsonObject* changes = patch.as_object();
  if (!changes || changes->empty()) return fail(kPatchNotObject);
  // Merging into a separate value leaves the current settings untouched by a rejected patch.
  JsonValue merged = adjustments_to_value(current);
  QUORL_CHECK(merge_json_patch(merged, patch));
  auto edited = adjustments_from_value(merged);
  if (!edited) return fail("Invalid parameters: " + edited.error());
  if (!validate_adjustments(*edited)) return fail(kOutOfRange);
  return *edited;
}

}  // namespace quorl::automation
