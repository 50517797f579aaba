// libFuzzer target: the JSON text reader, the value tree, the record layer
// and the develop settings readers on arbitrary bytes. Whatever reads must
// write and read back to the same thing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "grading/adjustments_serial.h"
#include "grading/setting.h"
#include "serial/json_reader.h"
#include "serial/json_writer.h"

using namespace quorl;
using namespace quorl::serial;

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

bool same_bits(const Adjustments& a, const Adjustments& b) {
  return adjustments_json_text(a) == adjustments_json_text(b) &&
         adjustments_notation_text(a) == adjustments_notation_text(b);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  auto value = parse_json(text);
  if (value) {
    for (JsonLayout layout : {JsonLayout::Compact, JsonLayout::Pretty}) {
      auto again = parse_json(write_json(*value, layout));
      check(again && *again == *value);
    }
    auto from_value = adjustments_from_value(*value);
    if (from_value) {
      auto back = adjustments_from_value(adjustments_to_value(*from_value));
      // NaN never comes out of a value; infinities become null and fail.
      if (back) check(same_bits(*back, *from_value));
    }
    (void)included_from_value(*value);
  } else {
    check(value.error().line >= 1);
  }

  {
    JsonReader skipper(text);
    if (skipper.skip_value()) (void)skipper.finish();
  }

  auto settings = read_adjustments_json_text(text);
  if (settings) {
    auto back = read_adjustments_json_text(adjustments_json_text(*settings));
    check(back && same_bits(*back, *settings));
    auto notation = read_adjustments_notation_text(adjustments_notation_text(*settings));
    check(notation && same_bits(*notation, *settings));
  }

  JsonReader sets(text);
  auto included = read_included_json(sets);
  if (included) {
    JsonWriter w;
    Codec<IncludedSet>::write_json(w, *included);
    JsonReader again(w.text());
    auto back = read_included_json(again);
    check(back && *back == *included);
  }
  return 0;
}
