#include "terminal/glyph_table.h"

#include <cwchar>

#include "console/cp437.h"

namespace ev {

// A character drawn wider (or not at all) gets its stand-in, so that the terminal's cursor
// stays where the renderer counts it.
GlyphTable make_glyph_table(const LocaleCharset& charset, bool measure_width) {
  const std::array<std::string, 256> encoded = encode_cp437(charset);
  GlyphTable table;
  table.glyphs[0].assign(1, ' ');
  for (int code = 1; code < 256; ++code) {
    const auto c = static_cast<std::uint8_t>(code);
    const char32_t u = cp437_to_unicode(c);
    const bool fits = !encoded[c].empty() &&
                      (u < 0x80 || !measure_width || charset.kind != LocaleCharset::Kind::kUtf8 ||
                       wcwidth(static_cast<wchar_t>(u)) == 1);
    if (fits) {
      table.glyphs[c] = encoded[c];
    } else {
      table.glyphs[c].assign(1, cp437_to_ascii(c));
      table.stand_in.set(c);
    }
  }
  return table;
}

}  // namespace ev
