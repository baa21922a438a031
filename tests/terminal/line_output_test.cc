#include "terminal/line_output.h"

#include <gtest/gtest.h>

namespace ev {
namespace {

const GlyphTable kAscii = make_glyph_table(LocaleCharset{LocaleCharset::Kind::kAscii, "ASCII"});

std::string stream(std::string_view codes) {
  LineStream lines(kAscii);
  for (char c : codes) lines.put(static_cast<std::uint8_t>(c));
  return lines.take_rest();
}

TEST(LineStream, ControlsMoveOverTheLineLikeATerminal) {
  EXPECT_EQ(stream("Launching\r\nnext"), "Launching\nnext\n");
  EXPECT_EQ(stream("abc\b\bZ\r\n"), "aZc\n");
  EXPECT_EQ(stream("abcd\rX\r\n"), "Xbcd\n");
  EXPECT_EQ(stream("ding\a\r\n"), "ding\n");
  EXPECT_EQ(stream("typed\b \b\b \b\r\n"), "typ\n") << "a rubbed-out echo leaves no blanks";
  EXPECT_EQ(stream("\x1b[31m\r\n"), "<[31m\n") << "ESC is a glyph";
  EXPECT_EQ(stream(""), "");
}

TEST(LineStream, EndedLinesAreTakenAsTheyEnd) {
  LineStream lines(kAscii);
  for (char c : std::string_view("one\r\ntw")) lines.put(static_cast<std::uint8_t>(c));
  EXPECT_EQ(lines.take_lines(), "one\n");
  EXPECT_EQ(lines.take_lines(), "");
  EXPECT_EQ(lines.take_rest(), "tw\n");
}

TEST(ScreenAsText, RowsDownToTheLastWithTextTrailingBlanksCut) {
  ScreenCells cells;
  cells.fill(Cell{' ', 0x07});
  cells[0] = Cell{'A', 0x07};
  cells[2 * kColumns + 5] = Cell{0xDA, 0x70};
  cells[2 * kColumns + 6] = Cell{0, 0x07};
  EXPECT_EQ(screen_as_text(cells, kAscii), "A\n\n    >+\n") << "a highlighted run marked";
  cells.fill(Cell{0, 0x07});
  EXPECT_EQ(screen_as_text(cells, kAscii), "");
}

}  // namespace
}  // namespace ev
