// What each code-page-437 code is drawn as on this terminal: one terminal column each, in
// the terminal's character set, never a control byte.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <string>

#include "terminal/locale_charset.h"

namespace ev {

struct GlyphTable {
  std::array<std::string, 256> glyphs;
  // The character set lacks the code's character: its glyph is a printable ASCII stand-in
  // (box drawing as + - |, shades as #).
  std::bitset<256> stand_in;

  const std::string& operator[](std::uint8_t code) const { return glyphs[code]; }
};

// Each code in the charset; the ASCII stand-in where the charset lacks it or, with
// measure_width (the locale loaded), where the locale draws it other than one column wide.
// 0 is a blank.
GlyphTable make_glyph_table(const LocaleCharset& charset, bool measure_width = false);

}  // namespace ev
