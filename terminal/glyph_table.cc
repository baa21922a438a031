#include "terminal/glyph_table.h"

#include <cwchar>

#include "console/cp437.h"

namespace ev {

// A character the locale would draw wider (or not at all) gets its ASCII stand-in, so that
// the terminal's cursor stays where the renderer counts it.
GlyphTable make_glyph_table(bool utf8, bool measure_width) {
  GlyphTable glyphs;
  for (int code = 0; code < 256; ++code) {
    const auto c = static_cast<std::uint8_t>(code);
    const char32_t u = cp437_to_unicode(c);
    if (code == 0) {
      glyphs[c].push_back(' ');
    } else if (utf8 && (u < 0x80 || !measure_width || wcwidth(static_cast<wchar_t>(u)) == 1)) {
      append_utf8(glyphs[c], u);
    } else {
      glyphs[c].push_back(cp437_to_ascii(c));
    }
  }
  return glyphs;
}

}  // namespace ev
