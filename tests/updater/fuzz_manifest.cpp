// libFuzzer target: release manifests as the update server could send them.
// Whatever reads must verify without fault, and its canonical bytes must read
// back to the same release.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "updater/updater.h"

using namespace quorl;

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

// Any key that is a curve point; the fuzzer cannot forge its signatures, so
// the plausibility rules are exercised on the parsed release directly.
constexpr std::string_view KEY = "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a\n";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto verified = verify_signed_release(text, KEY);
  if (size > MANIFEST_LIMIT) {
    check(!verified);
    return 0;
  }
  const auto parsed = read_signed_release_json(text);
  if (!parsed) {
    check(!verified);
    return 0;
  }
  (void)validate_release(parsed->release);
  const std::string canonical = write_release_json(parsed->release);
  const auto again =
      read_signed_release_json("{\"release\":" + canonical + ",\"signature\":\"\"}");
  check(again && again->release == parsed->release);
  check(write_release_json(again->release) == canonical);
  return 0;
}
