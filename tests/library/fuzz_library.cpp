// Stored libraries come from the key-value storage and from project manifests
// that anyone can hand the editor. Whatever reads must survive repair, and the
// repaired library must write a text that reads back to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "library/library.h"
#include "library/library_serial.h"

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

void check_repaired(const quorl::Library& library) {
  require(library.photos.size() <= quorl::MAX_LIBRARY_PHOTOS);
  require(library.next_id == library.photos.size() + 1);
  for (std::size_t i = 0; i < library.photos.size(); ++i) {
    const quorl::Photo& p = library.photos[i];
    require(p.id == i + 1);
    require(p.rating <= quorl::MAX_RATING);
    require(quorl::validate_history(p.history));
    require(!p.history.steps.empty());
    require(quorl::adjustments_equal(p.history.steps[p.history.cursor].edits, p.edits));
  }
  require(library.photos.empty() == !library.active);
  if (library.active) require(library.selection.size() == 1 && library.anchor == library.active);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  quorl::serial::SerialResult<quorl::Library> read = [&] {
    const std::size_t start = text.find_first_not_of(" \t\r\n");
    if (start != std::string_view::npos && (text[start] == '{' || text[start] == '[')) {
      quorl::serial::JsonReader reader(text);
      auto library = quorl::read_library_json(reader);
      if (library) {
        if (auto end = reader.finish(); !end) return decltype(library)(tl::unexpected(end.error()));
      }
      return library;
    }
    return quorl::read_library_store_text(text);
  }();
  if (!read) return 0;

  const quorl::Library library = quorl::normalize_library(std::move(*read));
  check_repaired(library);

  std::string stored;
  if (!quorl::write_library_store(library, stored)) return 0;  // a path that is not UTF-8
  auto again = quorl::read_library_store_text(stored);
  require(again.has_value());
  std::string restored;
  require(quorl::write_library_store(*again, restored).has_value());
  require(restored == stored);
  return 0;
}
