// Texts made of shared, immutable pieces.
//
// A large text that differs from its last version in a few places (the
// stored library, one piece per photo) is kept as reference-counted pieces:
// the next version shares every piece that did not change, and handing it to
// another thread copies pointers, not bytes. Whoever needs the bytes joins
// them (the storage's writer thread, off the UI thread).
//
// Threads: a ComposedText is a plain value that one thread changes at a time.
// A piece never changes once made, so copies of one text may be read on
// several threads at once.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quorl {

class ComposedText {
 public:
  using Piece = std::shared_ptr<const std::string>;
  using Pieces = std::shared_ptr<const std::vector<Piece>>;

  ComposedText() = default;
  // Implicit: any text is a composed text of one piece.
  ComposedText(std::string text) { append(std::move(text)); }

  ComposedText& append(std::string text);
  ComposedText& append(Piece piece);
  // Every piece of `list` in order, with `separator` between each two.
  ComposedText& append_joined(Pieces list, std::string_view separator);
  ComposedText& append(const ComposedText& other);

  std::size_t size() const { return size_; }
  void append_to(std::string& out) const;
  std::string str() const;
  bool equals(std::string_view text) const;
  // True when both are made of the very same pieces in the same order, which
  // makes them the same text without a look at its bytes. False says nothing.
  bool same_pieces(const ComposedText& other) const;
  // The text itself when it is made of one piece, else null.
  const std::string* single_piece() const;

 private:
  struct Segment {
    Piece text;   // a piece, or
    Pieces list;  // pieces joined by the separator
    std::string separator;
  };
  std::vector<Segment> segments_;
  std::size_t size_ = 0;
};

}  // namespace quorl
