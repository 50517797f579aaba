/*
 * Keeps previews and thumbnails in two caches, each held to a byte budget by dropping the least
 * recently used entries. Entries run from the oldest use at the front to the latest at the back.
 * The templates do the work for both caches, and each change to the entries adjusts `total` with
 * it, since eviction relies on that sum.
 */
#include <algorithm>

#include "media/media.h"

namespace quorl {
namespace {

template <class Cache>
auto find_entry(Cache& cache, std::uint64_t photo_id) {
  return std::find_if(cache.entries.begin(), cache.entries.end(),
                      [&](const auto& entry) { return entry.photo_id == photo_id; });
}

// Removes and returns the entry for the id, keeping `total` in step.
template <class Cache>
auto remove_entry(Cache& cache, std::uint64_t photo_id)
    -> std::optional<typename std::remove_reference_t<decltype(cache.entries.front())>> {
  auto it = find_entry(cache, photo_id);
  if (it == cache.entries.end()) return std::nullopt;
  auto entry = std::move(*it);
  cache.entries.erase(it);
  cache.total -= entry.bytes;
  return entry;
}

template <class Cache, class Entry>
void insert_entry(Cache& cache, Entry entry) {
  // The replaced and evicted entries die here, which releases a thumbnail's
  // texture right away; a preview's pixels live on in any other holder.
  remove_entry(cache, entry.photo_id);
  // An entry larger than the whole budget is not stored and evicts nothing else, but the old entry
  // for its id is already gone.
  if (entry.bytes > cache.budget) return;
  // With a budget of 100, a total of 90 and a new entry of 20, dropping a front entry of 30 leaves
  // 60, and the total ends at 80.
  while (cache.total + entry.bytes > cache.budget && !cache.entries.empty()) {
    cache.total -= cache.entries.front().bytes;
    cache.entries.pop_front();
  }
  cache.total += entry.bytes;
  cache.entries.push_back(std::move(entry));
}

// Moves the entry to the back, leaving `total` as it was. The pointer refers into the cache, so
// use it before the cache changes again.
template <class Cache>
auto* touch_entry(Cache& cache, std::uint64_t photo_id) {
  auto entry = remove_entry(cache, photo_id);
  using EntryPtr = decltype(&cache.entries.back());
  if (!entry) return EntryPtr{nullptr};
  cache.total += entry->bytes;
  cache.entries.push_back(std::move(*entry));
  return &cache.entries.back();
}

}  // namespace

void insert_preview(PreviewCache& cache, std::uint64_t photo_id, PreviewImage preview,
                    std::uint64_t bytes) {
  insert_entry(cache, PreviewCache::Entry{photo_id, std::move(preview), bytes});
}

const PreviewImage* touch_preview(PreviewCache& cache, std::uint64_t photo_id) {
  auto* entry = touch_entry(cache, photo_id);
  return entry ? &entry->preview : nullptr;
}

// Looking an entry up this way does not count as a use, so its place in the eviction order stays
// the same.
bool contains_preview(const PreviewCache& cache, std::uint64_t photo_id) {
  return find_entry(cache, photo_id) != cache.entries.end();
}

std::optional<PreviewImage> take_preview(PreviewCache& cache, std::uint64_t photo_id) {
  auto entry = remove_entry(cache, photo_id);
  if (!entry) return std::nullopt;
  return std::move(entry->preview);
}

void insert_thumbnail(ThumbnailCache& cache, std::uint64_t photo_id, ThumbnailHandle texture,
                      std::uint64_t bytes) {
  insert_entry(cache, ThumbnailCache::Entry{photo_id, std::move(texture), bytes});
}

const ThumbnailTexture* touch_thumbnail(ThumbnailCache& cache, std::uint64_t photo_id) {
  auto* entry = touch_entry(cache, photo_id);
  return entry ? entry->texture.get() : nullptr;
}

bool contains_thumbnail(const ThumbnailCache& cache, std::uint64_t photo_id) {
  return find_entry(cache, photo_id) != cache.entries.end();
}

ThumbnailHandle take_thumbnail(ThumbnailCache& cache, std::uint64_t photo_id) {
  auto entry = remove_entry(cache, photo_id);
  if (!entry) return nullptr;
  return std::move(entry->texture);
}

}  // namespace quorl
