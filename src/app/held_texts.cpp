#include "app/held_texts.h"

#include <cctype>

#include "base/log.h"

namespace quorl {
namespace {

std::string aside_key(std::string_view key, unsigned n) {
  std::string aside = std::string(key) + ".unreadable";
  if (n > 1) aside += "." + std::to_string(n);
  return aside;
}

// The first free aside key, or the one that already keeps this very text, so
// that starting again and again over the same unreadable text keeps it once.
std::string keep_aside(storage::TextStore& store, std::string_view key, const std::string& text) {
  for (unsigned n = 1;; ++n) {
    std::string aside = aside_key(key, n);
    const auto kept = store.get(aside);
    if (!kept) {
      store.set(aside, text);
      return aside;
    }
    if (*kept == text) return aside;
  }
}

}  // namespace

bool HeldTexts::kept_aside(const storage::TextStore& store, std::string_view key,
                           const std::string& text) {
  for (unsigned n = 1;; ++n) {
    const auto kept = store.get(aside_key(key, n));
    if (!kept) return false;
    if (*kept == text) return true;
  }
}

void HeldTexts::hold(storage::TextStore& store, std::string_view key, std::string_view what,
                     const std::string& text, std::string_view reason) {
  const std::string aside = keep_aside(store, key, text);
  held_.insert_or_assign(std::string(key), Held{});
  std::string sentence(what);
  if (!sentence.empty()) {
    sentence[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(sentence[0])));
  }
  sentence += " could not be read: ";
  sentence += reason;
  sentence += ". It was not loaded; its text is kept under \"" + aside + "\" in " +
              store.location() + ".";
  // Also where a bug report finds it, after the notice is gone.
  log_error(sentence);
  sentences_.push_back(std::move(sentence));
}

void HeldTexts::settle(std::string_view key, std::optional<std::string> text) {
  const auto it = held_.find(key);
  if (it == held_.end()) return;
  it->second.settled = true;
  it->second.start_text = std::move(text);
}

bool HeldTexts::at_rest(std::string_view key, const std::string& text) const {
  const auto it = held_.find(key);
  return it != held_.end() && it->second.settled && it->second.start_text == text;
}

bool HeldTexts::keep(std::string_view key, const std::string& text) {
  const auto it = held_.find(key);
  if (it == held_.end()) return false;
  // Before the start-up text is taken nothing tells a change from none.
  if (!it->second.settled) return true;
  if (it->second.start_text && *it->second.start_text == text) return true;
  held_.erase(it);
  return false;
}

std::optional<std::string> HeldTexts::notice() const {
  if (sentences_.empty()) return std::nullopt;
  std::string text;
  for (const std::string& sentence : sentences_) {
    if (!text.empty()) text += " ";
    text += sentence;
  }
  return text;
}

}  // namespace quorl
