// libFuzzer target: the storage notation reader, its whole-value content and
// the develop settings and included-set readers on arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "grading/adjustments_serial.h"
#include "grading/setting.h"
#include "serial/notation.h"

using namespace quorl;
using namespace quorl::serial;

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  {
    NotationReader r(text);
    if (r.skip_value()) (void)r.finish();
  }

  auto settings = read_adjustments_notation_text(text);
  if (settings) {
    const std::string written = adjustments_notation_text(*settings);
    auto back = read_adjustments_notation_text(written);
    check(back && adjustments_notation_text(*back) == written);
    auto json = read_adjustments_json_text(adjustments_json_text(*settings));
    // Non-finite values are written as null in JSON, which does not read back.
    if (json) check(adjustments_json_text(*json) == adjustments_json_text(*settings));
  }

  NotationReader sets(text);
  auto included = read_included_notation(sets);
  if (included) {
    NotationWriter w;
    check(static_cast<bool>(write_included_notation(w, *included)));
    NotationReader again(w.text());
    auto back = read_included_notation(again);
    check(back && *back == *included);
  }
  return 0;
}
