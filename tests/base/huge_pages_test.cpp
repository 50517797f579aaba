#include "base/huge_pages.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

namespace quorl {
namespace {

constexpr std::size_t kHuge = std::size_t{2} << 20;

// Whether every page of [data, data + bytes) is mapped: mincore fails with
// ENOMEM on any page that is not.
bool mapped(void* data, std::size_t bytes) {
  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  std::vector<unsigned char> resident((bytes + page - 1) / page);
  return mincore(data, bytes, resident.data()) == 0;
}

// Whole huge pages, aligned, zeroed and writable to their end, and all of
// them gone again after unmapping with the size asked for.
TEST(HugePages, MapsWholeAlignedZeroedPagesAndUnmapsThemAll) {
  for (const std::size_t bytes : {std::size_t{1}, std::size_t{4096}, kHuge - 1, kHuge, kHuge + 1,
                                  9 * kHuge + 12345}) {
    auto* data = static_cast<std::uint8_t*>(map_huge_zeros(bytes));
    ASSERT_NE(data, nullptr) << bytes;
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(data) % kHuge, 0u) << bytes;
    const std::size_t whole = (bytes + kHuge - 1) / kHuge * kHuge;
    bool zero = true;
    for (std::size_t i = 0; i < bytes; i += 997) zero &= data[i] == 0;
    EXPECT_TRUE(zero && data[bytes - 1] == 0) << bytes;
    data[whole - 1] = 7;
    EXPECT_TRUE(mapped(data, whole)) << bytes;
    unmap_huge_zeros(data, bytes);
    EXPECT_FALSE(mapped(data, kHuge)) << bytes;
    EXPECT_FALSE(mapped(data + whole - kHuge, kHuge)) << bytes;
  }
  EXPECT_EQ(map_huge_zeros(0), nullptr);
}

}  // namespace
}  // namespace quorl
