// What each code-page-437 code is drawn as on this terminal: one terminal column each, in
// the terminal's character set, never a control byte.
#pragma once

#include <array>
#include <string>

namespace ev {

using GlyphTable = std::array<std::string, 256>;

// Every code as one terminal column: its Unicode character in UTF-8 when utf8 is set (and,
// with measure_width, the locale draws that character one column wide), else its ASCII
// stand-in; 0 is a blank.
GlyphTable make_glyph_table(bool utf8, bool measure_width = true);

}  // namespace ev
