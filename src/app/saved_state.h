// What the save hook keeps between saves, so that a save in which nothing
// changed builds no text and one in which a photo changed renders that photo
// alone (the converters live in app/saved_state.cpp).
//
// Each save first brings the parts up to date: the library's per-photo texts
// (library/library_serial.h), the preset list's text when the list differs
// from the copy kept here (looked at after the app raised its presets
// revision), the selection's paths when the selection or the
// photos' order or paths moved, and the small texts (preferences, view
// settings, project folder), which are written every time and compared.
// Every key then remembers the versions of the parts its last text was built
// from; a key whose parts all kept their versions is left alone. The large
// texts are composed of shared pieces that the storage's writer thread
// joins, so the UI thread never copies the library.
//
// Threads: UI thread only, inside the save hook. The StudioApp owns it.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/composed_text.h"
#include "library/library.h"
#include "library/library_serial.h"
#include "presets/presets.h"

namespace quorl {

struct SavedStateCache {
  // ---- The parts, as the last save brought them up to date
  LibraryTextCache library;
  std::uint64_t library_version = 0;  // raised with every change of the library's text
  bool library_ok = false;            // false: this save could not convert the library
  std::string library_failure;        // why this save could not convert the library
  std::string failure;                // why it could not convert the first part that failed
  std::uint64_t presets_seen = 0;     // the app's presets revision last looked at
  std::vector<Preset> presets;        // the list `presets_text` was written from
  ComposedText::Piece presets_text;   // null: this save could not convert the list
  std::string presets_failure;        // why
  std::uint64_t presets_version = 0;
  std::set<PhotoId> selection;        // the selection `selection_text` was written from
  std::uint64_t selection_layout = 0; // the library's layout version it was written against
  ComposedText::Piece selection_text; // null: not written, or it could not be
  std::uint64_t selection_version = 0;
  std::string preferences_text;
  std::optional<std::string> ui_text;
  std::optional<std::string> project_text;  // "None" or "Some(\"...\")"

  // ---- What each key's last text was built from
  struct SessionParts {
    std::uint64_t library = 0;
    std::uint64_t presets = 0;
    std::uint64_t selection = 0;
    std::string ui;
    std::string project;
    bool operator==(const SessionParts&) const = default;
  };
  std::optional<std::string> preferences_written;
  std::optional<SessionParts> session_written;
  std::optional<std::uint64_t> library_written;
  std::optional<std::uint64_t> presets_written;
};

}  // namespace quorl
