// Arbitrary command lines (arguments separated by NUL bytes) must parse or be
// refused with one of the known sentences, never crash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "main/launch_options.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> args;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '\0') {
      args.emplace_back(text.data() + start, i - start);
      start = i + 1;
    }
  }
  const auto result = quorl::parse_launch_options(args);
  if (result) {
    if (result->benchmark_seconds) {
      const double s = *result->benchmark_seconds;
      if (!(s >= 1.0 && s <= 300.0) || !result->image) std::abort();
    }
  } else if (result.error().empty()) {
    std::abort();
  }
  return 0;
}
