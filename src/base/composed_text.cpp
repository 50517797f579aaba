/*
 * Builds a text as a list of segments and reads it back run by run without joining it first. The
 * append calls add segments and keep size_ equal to the bytes those segments yield. append_to, str
 * and equals then read them through one walker, for_each_run. That total must stay exact:
 * append_to reserves by it and equals rejects on it before looking at a byte.
 */
#include "base/composed_text.h"

#include <utility>

namespace quorl {

ComposedText& ComposedText::append(std::string text) {
  return append(std::make_shared<const std::string>(std::move(text)));
}

ComposedText& ComposedText::append(Piece piece) {
  // Empty input adds no segment, so single_piece still finds a lone piece after it.
  if (!piece || piece->empty()) return *this;
  // Read before the move below, which leaves piece null.
  size_ += piece->size();
  segments_.push_back(Segment{std::move(piece), nullptr, {}});
  return *this;
}

ComposedText& ComposedText::append_joined(Pieces list, std::string_view separator) {
  if (!list || list->empty()) return *this;
  // Each entry is dereferenced, so the list must hold no null pointer. Empty entries still get
  // their separators: pieces of 4, 0 and 4 bytes with a 2-byte separator add 8 + 2 * 2 = 12.
  for (const Piece& piece : *list) size_ += piece->size();
  size_ += separator.size() * (list->size() - 1);
  segments_.push_back(Segment{nullptr, std::move(list), std::string(separator)});
  return *this;
}

ComposedText& ComposedText::append(const ComposedText& other) {
  segments_.insert(segments_.end(), other.segments_.begin(), other.segments_.end());
  size_ += other.size_;
  return *this;
}

namespace {

// Calls `take` with every run of bytes of the text in order until it
// returns false.
template <class Take>
bool for_each_run(const auto& segments, Take&& take) {
  for (const auto& segment : segments) {
    if (segment.text) {
      if (!take(std::string_view(*segment.text))) return false;
      continue;
    }
    bool first = true;
    for (const auto& piece : *segment.list) {
      if (!first && !take(std::string_view(segment.separator))) return false;
      first = false;
      if (!take(std::string_view(*piece))) return false;
    }
  }
  return true;
}

}  // namespace

void ComposedText::append_to(std::string& out) const {
  out.reserve(out.size() + size_);
  for_each_run(segments_, [&](std::string_view run) {
    out.append(run);
    return true;
  });
}

std::string ComposedText::str() const {
  std::string out;
  append_to(out);
  return out;
}

bool ComposedText::equals(std::string_view text) const {
  if (text.size() != size_) return false;
  std::size_t at = 0;
  return for_each_run(segments_, [&](std::string_view run) {
    // The sizes matched above and the runs add up to size_, so at stays within text and compare
    // cannot throw.
    if (text.compare(at, run.size(), run) != 0) return false;
    at += run.size();
    return true;
  });
}

bool ComposedText::same_pieces(const ComposedText& other) const {
  if (size_ != other.size_ || segments_.size() != other.segments_.size()) return false;
  for (std::size_t i = 0; i < segments_.size(); ++i) {
    const Segment& a = segments_[i];
    const Segment& b = other.segments_[i];
    if (a.text != b.text || a.list != b.list || a.separator != b.separator) return false;
  }
  return true;
}

const std::string* ComposedText::single_piece() const {
  // The pointer is borrowed and lasts only while something still holds the piece.
  if (segments_.size() == 1 && segments_[0].text) return segments_[0].text.get();
  return nullptr;
}

}  // namespace quorl
