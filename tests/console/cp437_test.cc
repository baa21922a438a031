/*
 * Checks the conversions between CP437 codes, Unicode, ASCII and UTF-8. Chosen glyphs pin the
 * tables to known values, and a sweep over all 256 codes shows that the two directions agree. The
 * remaining tests cover what happens when no exact counterpart exists: an ASCII look-alike for
 * output, and a plain replacement text, possibly empty, for typed characters.
 */
#include "console/cp437.h"

#include <gtest/gtest.h>

#include <set>

namespace ev {
namespace {

TEST(Cp437, DecisiveGlyphsBothWays) {
  struct Glyph {
    std::uint8_t code;
    char32_t unicode;
    char ascii;
  };
  // Only the first two columns convert both ways. The ASCII one loses information: 0xDA and 0xD9
  // both become '+'.
  const Glyph glyphs[] = {
      {0x01, U'☺', 'o'}, {0x1B, U'←', '<'},      {0x18, U'↑', '^'}, {0x7F, U'⌂', '^'},
      {0x82, U'é', 'e'}, {0xB3, U'│', '|'},      {0xC4, U'─', '-'}, {0xDA, U'┌', '+'},
      {0xD9, U'┘', '+'}, {0xCD, U'═', '='},      {0xB0, U'░', '#'}, {0xDB, U'█', '#'},
      {0xE1, U'ß', 'B'}, {0xFF, U'\u00A0', ' '}, {'A', U'A', 'A'},
  };
  for (const Glyph& g : glyphs) {
    EXPECT_EQ(static_cast<unsigned>(cp437_to_unicode(g.code)), static_cast<unsigned>(g.unicode))
        << int(g.code);
    EXPECT_EQ(unicode_to_cp437(g.unicode), g.code) << int(g.code);
    EXPECT_EQ(cp437_to_ascii(g.code), g.ascii) << int(g.code);
  }
}

TEST(Cp437, AllCodesAreDistinctAndReversible) {
  std::set<char32_t> seen;
  for (int code = 0; code < 256; ++code) {
    const char32_t u = cp437_to_unicode(static_cast<std::uint8_t>(code));
    // A character standing for two codes could convert back to just one of them, so distinctness
    // is needed for the round trip.
    EXPECT_TRUE(seen.insert(u).second)
        << "code " << code << " repeats U+" << std::hex << static_cast<unsigned>(u);
    EXPECT_EQ(unicode_to_cp437(u), code) << code;
  }
  // The exact conversion refuses what has no code; unicode_to_cp437_text() gives "EUR" for the
  // same character.
  EXPECT_EQ(unicode_to_cp437(U'€'), std::nullopt);
}

TEST(Cp437, AsciiFallbackIsPrintableAndKeepsAscii) {
  for (int code = 0; code < 256; ++code) {
    const char c = cp437_to_ascii(static_cast<std::uint8_t>(code));
    EXPECT_TRUE(c >= 0x20 && c < 0x7F) << "code " << code;
    // 0x7F is left out of the unchanged range, since it is a glyph in CP437 and falls back to '^'.
    if (code >= 0x20 && code < 0x7F) {
      EXPECT_EQ(c, code);
    }
  }
}

TEST(Cp437, TypedLettersWithoutACodeGetAPlainLetter) {
  struct Case {
    char32_t c;
    std::string cp437;
  };
  // A character with a code of its own keeps it (é is 0x82). Others get the nearest letter, which
  // may itself lie outside ASCII (ő becomes ö, 0x94), or several characters (đ becomes "dj").
  // Where nothing fits the text is empty.
  const Case cases[] = {
      {U'č', "c"},    {U'Č', "C"},  {U'ć', "c"},   {U'Ć', "C"},    {U'ž', "z"},    {U'Ž', "Z"},
      {U'š', "s"},    {U'Š', "S"},  {U'đ', "dj"},  {U'Đ', "Dj"},   {U'ł', "l"},    {U'ő', "\x94"},
      {U'Ű', "\x9A"}, {U'ș', "s"},  {U'ř', "r"},   {U'é', "\x82"}, {U'Ä', "\x8E"}, {U'A', "A"},
      {U'’', "'"},    {U'„', "\""}, {U'€', "EUR"}, {U'☺', "\x01"}, {U'你', ""},    {U'😀', ""},
  };
  for (const Case& t : cases)
    EXPECT_EQ(unicode_to_cp437_text(t.c), t.cp437) << "U+" << std::hex << unsigned(t.c);
}

TEST(Cp437, EveryLetterOfLatinExtendedAHasAStandIn) {
  for (char32_t c = 0x100; c <= 0x17F; ++c) {
    const std::string s = unicode_to_cp437_text(c);
    EXPECT_FALSE(s.empty()) << "U+" << std::hex << unsigned(c);
    // Codes below 0x20 could act as control codes instead of showing a letter. The cast matters
    // where char is signed: 0x94 would compare as negative.
    for (char b : s)
      EXPECT_GE(static_cast<unsigned char>(b), 0x20) << "U+" << std::hex << unsigned(c);
  }
}

TEST(Cp437, Utf8Encoding) {
  struct Case {
    char32_t c;
    std::string utf8;
  };
  // One character for each UTF-8 length, from one byte to four.
  for (const Case& t : {Case{U'A', "A"}, Case{U'é', "\xc3\xa9"}, Case{U'┌', "\xe2\x94\x8c"},
                        Case{U'😀', "\xf0\x9f\x98\x80"}}) {
    std::string out;
    append_utf8(out, t.c);
    EXPECT_EQ(out, t.utf8);
  }
}

}  // namespace
}  // namespace ev
