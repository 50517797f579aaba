/*
 * Checks two caches that hold entries within a byte budget, one for preview pixels and one for
 * thumbnail textures. Each test sets a budget, inserts entries with a stated cost, then looks at
 * which ids remain and at the running total. The cost is the caller's figure and need not match
 * the real pixel size. Entries run from least to most recently used, so a touch or an insert moves
 * an id to the back and eviction starts at the front.
 */
#include <gtest/gtest.h>

#include "media/media.h"

namespace quorl {
namespace {

// The fill value 7 is read back later to show that evicted pixels are still intact.
PreviewImage preview_with(std::size_t bytes) {
  PreviewImage preview;
  preview.pixels = std::make_shared<const std::vector<std::uint8_t>>(bytes, 7);
  return preview;
}

std::vector<std::uint64_t> ids(const PreviewCache& cache) {
  std::vector<std::uint64_t> out;
  for (const auto& entry : cache.entries) out.push_back(entry.photo_id);
  return out;
}

// Adds up the entries afresh, to compare with the total the cache keeps as it goes.
std::uint64_t sum(const PreviewCache& cache) {
  std::uint64_t total = 0;
  for (const auto& entry : cache.entries) total += entry.bytes;
  return total;
}

TEST(PreviewCache, EvictsTheLeastRecentlyUsedFirst) {
  PreviewCache cache;
  cache.budget = 300;
  insert_preview(cache, 1, preview_with(1), 100);  // A
  insert_preview(cache, 2, preview_with(1), 100);  // B
  insert_preview(cache, 3, preview_with(1), 100);  // C
  // The touch turns the order 1, 2, 3 into 2, 3, 1, so the next insert evicts 2 rather than 1.
  ASSERT_NE(touch_preview(cache, 1), nullptr);
  insert_preview(cache, 4, preview_with(1), 100);  // needs one entry's room
  EXPECT_EQ(ids(cache), (std::vector<std::uint64_t>{3, 1, 4}));
  EXPECT_EQ(cache.total, 300u);
  EXPECT_FALSE(contains_preview(cache, 2));
  EXPECT_EQ(touch_preview(cache, 2), nullptr);

  // A large newcomer pushes out as many as it needs, oldest first.
  insert_preview(cache, 5, preview_with(1), 250);
  // With 250 added to 300, dropping 3 leaves 450 and dropping 1 leaves 350, both over 300; only
  // dropping 4 as well fits.
  EXPECT_EQ(ids(cache), (std::vector<std::uint64_t>{5}));
  EXPECT_EQ(cache.total, 250u);
}

TEST(PreviewCache, ReplacesAnEntryForTheSameId) {
  PreviewCache cache;
  cache.budget = 1000;
  insert_preview(cache, 1, preview_with(10), 400);
  insert_preview(cache, 2, preview_with(10), 100);
  // The old cost leaves the total before the new one counts: 500 - 400 + 300 = 400. The id also
  // moves to the back.
  insert_preview(cache, 1, preview_with(20), 300);
  EXPECT_EQ(ids(cache), (std::vector<std::uint64_t>{2, 1}));
  EXPECT_EQ(cache.total, 400u);
  EXPECT_EQ(touch_preview(cache, 1)->pixels->size(), 20u);
}

TEST(PreviewCache, BudgetEdges) {
  PreviewCache cache;
  cache.budget = 500;
  insert_preview(cache, 1, preview_with(1), 200);
  insert_preview(cache, 2, preview_with(1), 500);  // exactly the budget: stored alone
  EXPECT_EQ(ids(cache), (std::vector<std::uint64_t>{2}));
  EXPECT_EQ(cache.total, 500u);
  insert_preview(cache, 2, preview_with(1), 501);  // over: refused, old entry gone too
  EXPECT_TRUE(cache.entries.empty());
  EXPECT_EQ(cache.total, 0u);
}

TEST(PreviewCache, TakeRemovesAndMissingIdsChangeNothing) {
  PreviewCache cache;
  cache.budget = 1000;
  insert_preview(cache, 1, preview_with(3), 30);
  insert_preview(cache, 2, preview_with(4), 40);
  EXPECT_FALSE(take_preview(cache, 9).has_value());
  EXPECT_EQ(cache.total, 70u);
  auto taken = take_preview(cache, 1);
  ASSERT_TRUE(taken.has_value());
  EXPECT_EQ(taken->pixels->size(), 3u);
  EXPECT_EQ(ids(cache), (std::vector<std::uint64_t>{2}));
  EXPECT_EQ(cache.total, 40u);
  EXPECT_EQ(sum(cache), cache.total);
}

TEST(PreviewCache, EvictedPixelsLiveOnInOtherHolders) {
  PreviewCache cache;
  cache.budget = 100;
  PreviewImage preview = preview_with(64);
  PreviewPixels upload = preview.pixels;  // a GPU upload still reading them
  // The move matters: a copy would leave this local holding the pixels, and the use count below
  // would be 2.
  insert_preview(cache, 1, std::move(preview), 100);
  insert_preview(cache, 2, preview_with(1), 100);
  EXPECT_FALSE(contains_preview(cache, 1));
  ASSERT_EQ(upload.use_count(), 1);
  EXPECT_EQ(upload->size(), 64u);
  EXPECT_EQ((*upload)[63], 7);
}

// Counts releases, as the window's texture would free itself.
class FakeTexture : public ThumbnailTexture {
 public:
  FakeTexture(std::uintptr_t id, int& released) : id_(id), released_(released) {}
  ~FakeTexture() override { ++released_; }
  std::uintptr_t texture_id() const override { return id_; }
  ImageSize size() const override { return {256, 171}; }

 private:
  std::uintptr_t id_;
  int& released_;
};

TEST(ThumbnailCache, ReleasesTexturesItDropsAndNoneItKeeps) {
  // Declared before the cache so that it is destroyed after it: textures still cached at the end
  // of the test add to it from their destructors.
  int released = 0;
  ThumbnailCache cache;
  // Room for exactly two textures of 175,104 bytes, which is 256 x 171 x 4.
  cache.budget = 2 * 175'104;
  auto texture = [&](std::uintptr_t id) { return std::make_unique<FakeTexture>(id, released); };
  insert_thumbnail(cache, 1, texture(11), 175'104);
  insert_thumbnail(cache, 2, texture(12), 175'104);
  EXPECT_EQ(released, 0);
  ASSERT_NE(touch_thumbnail(cache, 1), nullptr);
  EXPECT_EQ(touch_thumbnail(cache, 1)->texture_id(), 11u);
  insert_thumbnail(cache, 3, texture(13), 175'104);  // evicts 2
  EXPECT_EQ(released, 1);
  EXPECT_FALSE(contains_thumbnail(cache, 2));
  insert_thumbnail(cache, 1, texture(21), 175'104);  // replaces 1
  EXPECT_EQ(released, 2);
  EXPECT_EQ(touch_thumbnail(cache, 1)->texture_id(), 21u);
  // The refused texture is freed at once, and nothing is evicted for it: 3 and 1 stay cached.
  insert_thumbnail(cache, 4, texture(14), 3 * 175'104);  // larger than the budget
  EXPECT_EQ(released, 3);
  EXPECT_FALSE(contains_thumbnail(cache, 4));
  EXPECT_EQ(take_thumbnail(cache, 99), nullptr);
  EXPECT_EQ(released, 3);
  {
    ThumbnailHandle taken = take_thumbnail(cache, 3);
    ASSERT_NE(taken, nullptr);
    EXPECT_EQ(released, 3);  // the caller holds it now
  }
  // The handle owned the texture, so leaving the block freed it. Only 1 remains, which gives the
  // total below.
  EXPECT_EQ(released, 4);
  EXPECT_EQ(cache.total, 175'104u);
}

TEST(Caches, ApplicationBudgets) {
  // These are 192 MiB and 24 MiB.
  EXPECT_EQ(PreviewCache{}.budget, 201'326'592u);
  EXPECT_EQ(ThumbnailCache{}.budget, 25'165'824u);
}

}  // namespace
}  // namespace quorl
