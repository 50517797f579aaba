// One of the notice's two texts, the error and the status. An operation sets
// one of them and leaves the other as it was, so the notice shows whichever
// was set last: every text set takes a stamp from one rising counter.
//
// Reads like the std::optional<std::string> it holds. UI thread, like the
// StudioApp that holds both.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

namespace quorl {

class NoticeText {
 public:
  NoticeText() = default;
  NoticeText& operator=(std::string text) { return set(std::move(text)); }
  NoticeText& operator=(const char* text) { return set(std::string(text)); }
  NoticeText& operator=(std::optional<std::string> text) {
    if (!text) return *this = std::nullopt;
    return set(std::move(*text));
  }
  NoticeText& operator=(std::nullopt_t) {
    text_.reset();
    return *this;
  }
  void reset() { text_.reset(); }

  bool has_value() const { return text_.has_value(); }
  explicit operator bool() const { return text_.has_value(); }
  const std::string& operator*() const { return *text_; }
  const std::string* operator->() const { return &*text_; }
  const std::string& value() const { return text_.value(); }
  std::string value_or(std::string fallback) const { return text_.value_or(std::move(fallback)); }
  operator const std::optional<std::string>&() const { return text_; }

  // Larger for a text set later; 0 before the first.
  std::uint64_t stamp() const { return stamp_; }

  bool operator==(const NoticeText& other) const { return text_ == other.text_; }
  bool operator==(const std::optional<std::string>& other) const { return text_ == other; }
  bool operator==(const std::string& other) const { return text_ == other; }
  bool operator==(const char* other) const { return text_ && *text_ == other; }
  bool operator==(std::nullopt_t) const { return !text_; }

 private:
  NoticeText& set(std::string text);

  std::optional<std::string> text_;
  std::uint64_t stamp_ = 0;
};

inline NoticeText& NoticeText::set(std::string text) {
  static std::atomic<std::uint64_t> last_stamp{0};
  text_ = std::move(text);
  stamp_ = ++last_stamp;
  return *this;
}

}  // namespace quorl
