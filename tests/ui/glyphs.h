// Photo names in many scripts for the tests that read them off the screen,
// with twins whose letters are all "?": the editor drew those names so while
// its fonts held Latin-1 alone, so a name drawn like its twin was drawn as a
// row of "?". And what a font lacks of a text.
#pragma once

#include <imgui.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "serial/utf8.h"

namespace quorl::test {

inline const std::string WINTER_NAME = "Зимний_лес.jpg";
inline const std::string SUMMER_NAME = "Летний_сад.jpg";  // as long as WINTER_NAME
inline const std::string WINTER_TWIN = "??????_???.jpg";
inline const std::string PARTY_NAME = "party_🎉_night.jpg";
inline const std::string PARTY_TWIN = "party_?_night.jpg";
inline const std::vector<std::string> SCRIPT_NAMES = {
    WINTER_NAME, SUMMER_NAME, WINTER_TWIN, PARTY_NAME, PARTY_TWIN,
    "Κέρκυρα_ακτή.jpg",   // Greek
    "京都_紅葉の庭.jpg",  // CJK
    "제주도_바다.jpg",    // Hangul
    "אילת_ים.jpg",        // Hebrew
    "دبي_برج.jpg",        // Arabic
    "वाराणसी_घाट.jpg",    // Devanagari
    "Ærø_Łódź_Đà.jpg",    // Latin Extended
};

// The characters of `text` within the toolkit's 16 bits that `font` has no
// glyph for, as " U+XXXX" each; empty when it has them all.
inline std::string without_glyph(const ImFont* font, std::string_view text) {
  if (!font) return "no font";
  std::string missing;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t n = serial::utf8_sequence_length(text.substr(at));
    const std::uint32_t c = n ? serial::decode_utf8(text.substr(at), n) : 0xFFFD;
    at += n ? n : 1;
    if (c <= 0xFFFF && !font->FindGlyphNoFallback(ImWchar(c))) {
      char hex[12];
      std::snprintf(hex, sizeof hex, " U+%04X", unsigned(c));
      missing += hex;
    }
  }
  return missing;
}

}  // namespace quorl::test
