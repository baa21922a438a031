#include "terminal/locale_charset.h"

#include <gtest/gtest.h>

#include "terminal/glyph_table.h"

namespace ev {
namespace {

const LocaleCharset kLatin2{LocaleCharset::Kind::kSingleByte, "ISO-8859-2"};
const LocaleCharset kAscii{LocaleCharset::Kind::kAscii, "ANSI_X3.4-1968"};
const LocaleCharset kUtf8{LocaleCharset::Kind::kUtf8, "UTF-8"};

TEST(LocaleCharset, CodePage437InIso8859_2HasWhatTheCharsetHas) {
  const auto out = encode_cp437(kLatin2);
  EXPECT_EQ(out[0x80], "\xC7");  // Ç
  EXPECT_EQ(out[0x81], "\xFC");  // ü
  EXPECT_EQ(out[0x84], "\xE4");  // ä
  EXPECT_EQ(out[0x8E], "\xC4");  // Ä
  EXPECT_EQ(out[0xF8], "\xB0");  // °
  EXPECT_EQ(out['A'], "A");
  EXPECT_EQ(out[0x85], "") << "no à in ISO-8859-2";
  EXPECT_EQ(out[0xC4], "") << "no box drawing";
  EXPECT_EQ(out[0x01], "") << "no face";
  // Control bytes, C0 as well as C1, would make a terminal act instead of draw. The loop variable
  // is unsigned so that bytes from 0x80 up compare as positive.
  for (const std::string& bytes : out)
    for (unsigned char b : bytes) EXPECT_TRUE((b >= 0x20 && b < 0x7F) || b >= 0xA0) << int(b);
}

TEST(LocaleCharset, AsciiHasOnlyThePrintableCharactersAndUtf8All) {
  const auto ascii = encode_cp437(kAscii);
  const auto utf8 = encode_cp437(kUtf8);
  for (int code = 1; code < 256; ++code) {
    EXPECT_EQ(ascii[code].empty(), code < 0x20 || code >= 0x7F) << code;
    EXPECT_FALSE(utf8[code].empty()) << code;
  }
  EXPECT_EQ(utf8[0xC9], "╔");
}

TEST(LocaleCharset, TypedIso8859_2BytesAreTheirCharacters) {
  const HighBytes high = decode_high_bytes(kLatin2);
  EXPECT_EQ(high[0xE8 - 0x80], U'č');
  EXPECT_EQ(high[0xA9 - 0x80], U'Š');
  EXPECT_EQ(high[0xF0 - 0x80], U'đ');
  EXPECT_EQ(high[0x85 - 0x80], 0U) << "a C1 control";
  // Index 0x69 is byte 0xE9.
  EXPECT_EQ(decode_high_bytes(kUtf8)[0x69], 0U) << "only for single-byte charsets";
}

TEST(LocaleCharset, GlyphsAreStoodInForWhereTheCharsetLacksThem) {
  const GlyphTable g = make_glyph_table(kLatin2);
  EXPECT_EQ(g[0x84], "\xE4");
  EXPECT_FALSE(g.stand_in.test(0x84));
  EXPECT_EQ(g[0x85], "a");
  EXPECT_TRUE(g.stand_in.test(0x85));
  // The double vertical line, drawn as a plain bar.
  EXPECT_EQ(g[0xBA], "|");
  EXPECT_EQ(g[0], " ");
}

}  // namespace
}  // namespace ev
