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

// ---- The screen as lines ----

// A screen with a label and a field after it, the cursor in the field: "Text:" on row 1,
// the field from column 6 in the highlight.
struct FieldScreen {
  ScreenCells cells;
  FieldScreen() {
    cells.fill(Cell{' ', 0x07});
    put(0, 0, "Text:", 0x07);
    for (int c = 6; c < 16; ++c) cells[c] = Cell{' ', 0x70};
    put(0, 3, "Menu", 0x07);
  }
  void put(int column, int row, std::string_view text, std::uint8_t attr) {
    for (char ch : text)
      cells[row * kColumns + column++] = Cell{static_cast<std::uint8_t>(ch), attr};
  }
};

TEST(LineScreen, TypingIsEchoedAloneEveryCharacterOfIt) {
  LineScreen screen(kAscii);
  FieldScreen s;
  EXPECT_EQ(screen.update(s.cells, 6, 0), "Text:\n\n\nMenu\n") << "the whole screen first";
  EXPECT_EQ(screen.update(s.cells, 6, 0), "") << "nothing changed";
  s.put(6, 0, "a", 0x70);
  EXPECT_EQ(screen.update(s.cells, 7, 0), "a");
  EXPECT_EQ(screen.update(s.cells, 8, 0), " ") << "a blank typed over the field's blank";
  EXPECT_TRUE(screen.mid_line());
  s.put(8, 0, "b", 0x70);
  EXPECT_EQ(screen.update(s.cells, 9, 0), "b");
  s.put(8, 0, " ", 0x70);
  EXPECT_EQ(screen.update(s.cells, 8, 0), "\b \b") << "rubbed out";
  s.put(6, 0, "  ", 0x70);
  EXPECT_EQ(screen.update(s.cells, 6, 0), "\b \b\b \b");
  EXPECT_EQ(screen.update(s.cells, 5, 0), "\nText:\n\n\nMenu\n")
      << "back past the echo: the whole screen, after a line end";
  EXPECT_FALSE(screen.mid_line());
}

TEST(LineScreen, TheSameCharacterTypedOverAnOldValueIsEchoedToo) {
  LineScreen screen(kAscii);
  FieldScreen s;
  s.put(6, 0, "Ana", 0x70);
  EXPECT_EQ(screen.update(s.cells, 6, 0), "Text:>Ana\n\n\nMenu\n") << "the field's text marked";
  EXPECT_EQ(screen.update(s.cells, 7, 0), "A") << "no cell changed, yet a key was typed";
  s.put(7, 0, "x", 0x70);
  EXPECT_EQ(screen.update(s.cells, 8, 0), "x");
}

// A field that opens over a value without drawing anything (the cursor only moves to it):
// its row up to the cursor, where the echo goes on; after typing, the next screen whole even
// where its cells equal those the typing left.
TEST(LineScreen, AFieldThatDrawsNothingShowsItsRow) {
  LineScreen screen(kAscii);
  FieldScreen s;
  s.put(0, 1, "Month: 3", 0x07);
  EXPECT_EQ(screen.update(s.cells, 2, 3), "Text:\nMonth: 3\n\nMenu\n");
  EXPECT_EQ(screen.update(s.cells, 7, 1), "Month: ");
  EXPECT_TRUE(screen.mid_line());
  s.put(7, 1, "4", 0x07);
  EXPECT_EQ(screen.update(s.cells, 8, 1), "4");
  EXPECT_EQ(screen.update(s.cells, 2, 3), "\nText:\nMonth: 4\n\nMenu\n");
  EXPECT_EQ(screen.update(s.cells, 0, 1), "") << "a field at column 1: the line is fresh already";
  EXPECT_FALSE(screen.mid_line());
}

// A change of the highlight alone writes the screen again, the mark where it now stands; a
// change away from the cursor is no echo; forget() draws it all again.
TEST(LineScreen, AMovedHighlightAndOtherChangesWriteTheWholeScreen) {
  LineScreen screen(kAscii);
  ScreenCells cells;
  cells.fill(Cell{' ', 0x07});
  const auto item = [&](int row, std::uint8_t attr) {
    for (int c = 2; c < 5; ++c) cells[row * kColumns + c] = Cell{'o', attr};
  };
  item(0, 0x70);
  item(1, 0x07);
  EXPECT_EQ(screen.update(cells, 0, 3), " >ooo\n  ooo\n");
  item(0, 0x07);
  item(1, 0x70);
  EXPECT_EQ(screen.update(cells, 0, 3), "  ooo\n >ooo\n");
  cells[0] = Cell{'>', 0x70};
  EXPECT_EQ(screen.update(cells, 0, 3), ">> ooo\n >ooo\n")
      << "at column 1 the mark stands before the run";
  cells[3 * kColumns + 9] = Cell{'z', 0x07};
  EXPECT_EQ(screen.update(cells, 1, 3), ">> ooo\n >ooo\n\n         z\n") << "no echo";
  screen.forget();
  EXPECT_EQ(screen.update(cells, 1, 3), ">> ooo\n >ooo\n\n         z\n");
}

}  // namespace
}  // namespace ev
