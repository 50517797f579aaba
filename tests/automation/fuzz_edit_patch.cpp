// Arbitrary bytes as the patch of an apply_edits call, merged into edited
// settings. A patch either fails with a message or gives settings that pass
// the editor's range check and read back unchanged; nothing may crash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "automation/bridge/bridge.h"
#include "grading/adjustments_serial.h"
#include "serial/json_reader.h"

using namespace quorl;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto patch = serial::parse_json(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!patch) return 0;
  Adjustments current{};
  current.exposure = 0.5f;
  current.crop = {3.0f, 0.1f, 0.1f, 0.7f, 0.8f};
  current.rotation = 2;
  auto edited = automation::apply_edit_patch(current, *patch);
  if (!edited) {
    if (edited.error().empty()) std::abort();
    return 0;
  }
  if (!validate_adjustments(*edited)) std::abort();
  auto again = adjustments_from_value(adjustments_to_value(*edited));
  if (!again || !adjustments_equal(*again, *edited)) std::abort();
  return 0;
}
