// Stored texts that cannot be read are never lost.
//
// A text under one of the save hook's keys that is present but cannot be
// read (cut short, or one photo with a flag or rating no reader takes) leaves
// the editor with that record's defaults. Without a guard the next save would
// write those defaults over the user's text. So every key the save hook
// writes follows one rule, kept here:
//   - at start-up the unreadable text is copied, unchanged, under a second key
//     of the same storage (`KEY.unreadable`, or `KEY.unreadable.2` and on when
//     that one already keeps a different text);
//   - the key itself is held: a save leaves it as it is for as long as the
//     text the save would write equals the one it would have written right
//     after start-up, that is until the user changed something it records;
//   - the editor says so once, as an error notice naming the record, the
//     reason and where the text was kept, and logs the same sentence.
// Because the copy is set before the key can change, and the storage writes
// every changed key of a flush in one transaction, the disk never holds the
// new text without the kept one.
//
// How a key uses it:
//   1. The constructor reads the key through `HeldTexts::read` (the StudioApp's
//      `held_texts`), giving the record's name as the user reads it ("the
//      stored library") and the reader of its text; absent and unreadable
//      texts both come back empty, and the record keeps its defaults. A key
//      it does not read goes through `hold_if_still_kept`, so that the
//      rule holds across restarts too.
//   2. The key has its converter in `SavedTextWriters` and its place in the
//      save order (app/hooks.cpp); `save_app_state` asks `keep` before it
//      sets any key, so nothing more is needed there.
//   3. `settle_held_texts` (app/hooks.h) runs last in the constructor, once
//      every key is read and the workspace is built: it takes the start-up
//      texts of the held keys and raises the notice.
//
// Threads: UI thread only, inside the constructor and the save hook. The
// StudioApp owns its HeldTexts; the storage is borrowed per call.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "storage/storage.h"

namespace quorl {

class HeldTexts {
 public:
  // The value stored under `key` as `read` (text → Result<T>) yields it, or
  // nothing when the key is absent or its text cannot be read; an unreadable
  // text is kept aside and the key held. `what` names the record ("the stored
  // library").
  template <class Read>
  auto read(storage::TextStore& store, std::string_view key, std::string_view what, Read&& read)
      -> std::optional<typename std::invoke_result_t<Read&, std::string_view>::value_type> {
    auto text = store.get(key);
    if (!text) return std::nullopt;
    auto value = read(std::string_view(*text));
    if (value) return std::move(*value);
    hold(store, key, what, *text, value.error());
    return std::nullopt;
  }

  // For a key the start-up did not read (the library, when the session was
  // read in its place): while its text is still one kept aside by an
  // earlier start, and `read` still cannot read it, it is held again and
  // told again, so that no later start writes over it unasked.
  template <class Read>
  void hold_if_still_kept(storage::TextStore& store, std::string_view key, std::string_view what,
                          Read&& read) {
    auto text = store.get(key);
    if (!text || !kept_aside(store, key, *text)) return;
    auto value = read(std::string_view(*text));
    if (!value) hold(store, key, what, *text, value.error());
  }

  // Copies the unreadable `text` of `key` aside and holds the key.
  void hold(storage::TextStore& store, std::string_view key, std::string_view what,
            const std::string& text, std::string_view reason);

  bool is_held(std::string_view key) const { return held_.contains(key); }
  bool any_held() const { return !held_.empty(); }
  // Whether a save would keep `key` with `text`, without releasing it when
  // not: held, its start-up text taken, and equal to `text`.
  bool at_rest(std::string_view key, const std::string& text) const;
  // What the save would write for `key` right after start-up; nothing when it
  // could not be converted then (every later text then counts as a change).
  // Taken again after a change the editor made by itself, while the key was
  // at rest, so that the change alone does not release it.
  void settle(std::string_view key, std::optional<std::string> text);

  // The save hook, before it sets `key` to `text`: true while the key is held
  // and `text` is its start-up text (or that text is not taken yet), so the
  // unreadable text stays. Any other text releases the key for good and is
  // written.
  bool keep(std::string_view key, const std::string& text);

  // One error notice for every text kept aside so far, or nothing.
  std::optional<std::string> notice() const;

 private:
  static bool kept_aside(const storage::TextStore& store, std::string_view key,
                         const std::string& text);

  struct Held {
    bool settled = false;
    std::optional<std::string> start_text;
  };
  std::map<std::string, Held, std::less<>> held_;
  std::vector<std::string> sentences_;
};

}  // namespace quorl
