#include "terminal/frame_renderer.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace ev {
namespace {

// Capabilities as readable markers, in terminfo's own syntax so that they are formed as real
// ones are: <CLR> clear, <EL> erase to the line end, <Xn> erase n cells, <r,c> cursor address
// (0-based), <Rn> n columns right, <Cc> column c, <L> one left, <CR>, <0> plain, <B> bold,
// <BL> blink, <RV> reverse, <Fn>/<Gn> foreground/background in ANSI numbers (PC 4 red is 1),
// <H>/<S> cursor hidden/shown, <A>/<a> line drawing on/off, <E> enable line drawing.
TerminalCaps marker_caps() {
  TerminalCaps c;
  c.erase_all = "<CLR>";
  c.erase_below = "<ED>";
  c.erase_line_end = "<EL>";
  c.erase_n = "<X%p1%d>";
  c.move_cursor = "<%p1%d,%p2%d>";
  c.move_column = "<C%p1%d>";
  c.move_right = "<R%p1%d>";
  c.back_one = "<L>";
  c.line_start = "<CR>";
  c.attributes_off = "<0>";
  c.bold_on = "<B>";
  c.blink_on = "<BL>";
  c.reverse_on = "<RV>";
  c.foreground_colour = "<F%p1%d>";
  c.background_colour = "<G%p1%d>";
  c.colours = 16;
  c.cursor_hide = "<H>";
  c.cursor_show = "<S>";
  c.erase_keeps_background = true;
  return c;
}

TerminalCaps monochrome_caps() {
  TerminalCaps c = marker_caps();
  c.colours = 0;
  c.foreground_colour.clear();
  c.background_colour.clear();
  c.erase_keeps_background = false;
  return c;
}

const GlyphTable kAscii = make_glyph_table(LocaleCharset{LocaleCharset::Kind::kAscii, "ASCII"});
const GlyphTable kUtf8 = make_glyph_table(LocaleCharset{LocaleCharset::Kind::kUtf8, "UTF-8"});

ScreenCells blank_screen() {
  ScreenCells cells;
  cells.fill(Cell{' ', 0x07});
  return cells;
}

void put(ScreenCells& cells, int column, int row, std::string_view text, std::uint8_t attr) {
  for (char ch : text) cells[row * kColumns + column++] = Cell{static_cast<std::uint8_t>(ch), attr};
}

class FrameRendererTest : public ::testing::Test {
 protected:
  FrameRenderer renderer{marker_caps(), kAscii};
  ScreenCells cells = blank_screen();

  // The first, whole frame is drawn and forgotten; the tests look at what follows.
  void SetUp() override { renderer.render(cells, 0, 0); }
};

TEST(FrameRenderer, FirstFrameClearsInTheCommonestBackgroundAndDrawsWhatDiffers) {
  FrameRenderer fresh{marker_caps(), kAscii};
  ScreenCells cells = blank_screen();
  put(cells, 3, 0, "ab", 0x0F);
  // The three blanks before "ab" cost less written again than a move over them; the pen
  // ends as the cell under the cursor needs it.
  EXPECT_EQ(fresh.render(cells, 5, 2), "<H><0><F7><G0><CLR>   <F15>ab<2,5><F7><S>");
}

TEST(FrameRenderer, WithoutErasingInColourEveryBlankIsWritten) {
  TerminalCaps caps = marker_caps();
  caps.erase_keeps_background = false;
  FrameRenderer renderer{caps, kAscii};
  const std::string out = renderer.render(blank_screen(), 0, 0);
  EXPECT_EQ(std::count(out.begin(), out.end(), ' '), kColumns * kRows);
}

TEST_F(FrameRendererTest, NothingChangedWritesNothing) {
  EXPECT_EQ(renderer.render(cells, 0, 0), "");
  EXPECT_EQ(renderer.render(cells, 5, 1), "<1,5>") << "only the cursor moves";
}

TEST_F(FrameRendererTest, ChangedCellsOnlyWithTheShortestMoves) {
  put(cells, 10, 5, "ab", 0x07);
  put(cells, 70, 24, "z", 0x07);
  EXPECT_EQ(renderer.render(cells, 0, 0), "<H><5,10>ab<24,70>z<0,0><S>");
  put(cells, 13, 5, "cd", 0x07);
  put(cells, 40, 5, "ef", 0x07);
  // One unchanged cell is written again, a long gap is moved over.
  EXPECT_EQ(renderer.render(cells, 0, 0), "<H><5,13>cd<R25>ef<0,0><S>");
  put(cells, 12, 5, "X", 0x07);
  EXPECT_EQ(renderer.render(cells, 0, 0), "<H><5,12>X<0,0><S>");
}

TEST_F(FrameRendererTest, ColourCodesOnlyWhereTheAttributeChanges) {
  put(cells, 0, 3, "abc", 0x70);
  put(cells, 3, 3, "de", 0x74);
  put(cells, 5, 3, "f", 0x07);
  EXPECT_EQ(renderer.render(cells, 0, 0), "<H><3,0><F0><G7>abc<F1>de<F7><G0>f<0,0><S>");
}

TEST_F(FrameRendererTest, BlinkOffStartsFromPlainAttributes) {
  put(cells, 0, 0, "V", 0x87);
  put(cells, 1, 0, "w", 0x07);
  EXPECT_EQ(renderer.render(cells, 0, 0), "<H><BL>V<0><F7><G0>w<C0><S>");
}

TEST(FrameRenderer, BrightForegroundIsBoldWhereTheTerminalHasEightColours) {
  TerminalCaps caps = marker_caps();
  caps.colours = 8;
  FrameRenderer renderer{caps, kAscii};
  ScreenCells cells = blank_screen();
  renderer.render(cells, 0, 0);
  put(cells, 0, 0, "W", 0x0F);
  put(cells, 1, 0, "g", 0x07);
  EXPECT_EQ(renderer.render(cells, 0, 0), "<H><B>W<0><F7><G0>g<C0><S>");
}

// A typed character in a field, rubbed out again, and the whole field erased with ESC: the
// cursor stays visible, and the pen is the field's already.
TEST_F(FrameRendererTest, EchoInAFieldIsTheCharacterAlone) {
  put(cells, 10, 10, std::string(30, ' '), 0x70);
  renderer.render(cells, 10, 10);
  put(cells, 10, 10, "x", 0x70);
  EXPECT_EQ(renderer.render(cells, 11, 10), "x");
  put(cells, 11, 10, "y", 0x70);
  EXPECT_EQ(renderer.render(cells, 12, 10), "y");
  put(cells, 11, 10, " ", 0x70);
  EXPECT_EQ(renderer.render(cells, 11, 10), "<L> <L>");
  put(cells, 10, 10, " ", 0x70);
  EXPECT_EQ(renderer.render(cells, 10, 10), "<L> <L>");
}

TEST_F(FrameRendererTest, BlanksToTheLineEndAreErasedAndLongRunsInsideToo) {
  put(cells, 0, 3, "hello world", 0x07);
  put(cells, 0, 4, std::string(20, 'a') + "X", 0x07);
  put(cells, 0, 5, "hi", 0x07);
  renderer.render(cells, 0, 0);
  put(cells, 0, 3, std::string(11, ' '), 0x07);
  put(cells, 0, 4, std::string(20, ' '), 0x07);
  put(cells, 0, 5, "  ", 0x07);
  // Two blanks are shorter written than erased.
  EXPECT_EQ(renderer.render(cells, 0, 0), "<H><3,0><EL><4,0><X20><5,0>  <0,0><S>");
  // Erasing fills in the background of the pen: a highlighted row is erased highlighted.
  put(cells, 0, 6, std::string(80, ' '), 0x70);
  EXPECT_EQ(renderer.render(cells, 0, 0), "<H><6,0><F0><G7><EL><0,0><F7><G0><S>");
}

TEST(FrameRenderer, MonochromeShowsTheHighlightReversedBrightBoldAndBlinkAsBlink) {
  FrameRenderer renderer{monochrome_caps(), kAscii};
  ScreenCells cells = blank_screen();
  put(cells, 27, 15, "Prekid", 0x70);
  put(cells, 10, 10, std::string(5, ' '), 0x70);
  put(cells, 1, 21, "Go", 0x0F);
  put(cells, 13, 0, "VISIT", 0x87);
  const std::string out = renderer.render(cells, 0, 0);
  // A highlighted blank is no erased one: it is written, reversed.
  EXPECT_NE(out.find("<RV>     <15,27>Prekid"), std::string::npos) << out;
  EXPECT_NE(out.find("<B>Go"), std::string::npos) << out;
  EXPECT_NE(out.find("<BL>VISIT"), std::string::npos) << out;
  EXPECT_EQ(out.find("<F"), std::string::npos) << "no colour at all";
  EXPECT_EQ(out.find("<G"), std::string::npos);
  EXPECT_LT(std::count(out.begin(), out.end(), ' '), 40) << "plain blanks are erased";
}

TEST(FrameRenderer, LinesTheCharsetLacksAreDrawnFromTheLineDrawingSet) {
  TerminalCaps caps = marker_caps();
  caps.alternate_on = "<A>";
  caps.alternate_off = "<a>";
  caps.enable_alternate = "<E>";
  caps.alternate_chars = "qQxXlLkKjJmM";
  ScreenCells cells = blank_screen();
  put(cells, 0, 2, "\xDA\xC4\xBF!\xC9\xCD\xB0", 0x07);
  FrameRenderer ascii{caps, kAscii};
  const std::string out = ascii.render(cells, 0, 0);
  EXPECT_NE(out.find("<E>"), std::string::npos) << "the set is enabled first";
  // Double lines as single ones; a shade that the set lacks as its ASCII stand-in.
  EXPECT_NE(out.find("<A>LQK<a>!<A>LQ<a>#"), std::string::npos) << out;
  EXPECT_EQ(out.substr(out.size() - 3), "<S>") << "the frame ends outside the set";
  FrameRenderer utf8{caps, kUtf8};
  const std::string unicode = utf8.render(cells, 0, 0);
  EXPECT_EQ(unicode.find("<A>"), std::string::npos) << "UTF-8 has the characters themselves";
  EXPECT_NE(unicode.find("┌─┐!╔═░"), std::string::npos) << unicode;
}

TEST(FrameRenderer, AnsiFormsNumberColoursTheAnsiWay) {
  const TerminalCaps c = ansi_caps();
  std::string out;
  put_cap(out, c.foreground_colour, 4);
  put_cap(out, c.move_cursor, 24, 79);
  EXPECT_EQ(out, "\x1b[34m\x1b[25;80H");
}

TEST(FrameRenderer, NoCodeOfTheCellsReachesTheTerminalAsAControlByte) {
  for (const GlyphTable* glyphs : {&kAscii, &kUtf8}) {
    FrameRenderer renderer{marker_caps(), *glyphs};
    ScreenCells cells = blank_screen();
    for (int code = 0; code < 256; ++code)
      cells[code] = Cell{static_cast<std::uint8_t>(code), 0x07};
    const std::string out = renderer.render(cells, 0, 0);
    for (unsigned char b : out) ASSERT_TRUE(b >= 0x20 && b != 0x7F) << "byte " << int(b);
    // Nor as a C1 control (U+0080-U+009F) in UTF-8.
    for (std::size_t i = 0; i + 1 < out.size(); ++i)
      ASSERT_FALSE(out[i] == '\xc2' && static_cast<unsigned char>(out[i + 1]) <= 0x9F);
  }
}

TEST(FrameRenderer, SmallTerminalShowsTheTopLeftPartAndTheSizeItNeeds) {
  FrameRenderer renderer{marker_caps(), kAscii};
  renderer.set_size(40, 10);
  ScreenCells cells = blank_screen();
  const std::string out = renderer.render(cells, 60, 20);
  EXPECT_NE(out.find("<9,0><F0><G7>80x25 needed (40x10)"), std::string::npos) << out;
  EXPECT_EQ(out.substr(out.size() - 17), "<8,39><F7><G0><S>")
      << "the cursor as near as it fits, above the notice";
  put(cells, 50, 3, "x", 0x07);
  put(cells, 0, 9, "y", 0x07);
  EXPECT_EQ(renderer.render(cells, 60, 20), "") << "changes outside what is shown";
  // A terminal taller than the screen but too narrow has the notice below the screen.
  renderer.set_size(70, 40);
  EXPECT_NE(renderer.render(cells, 0, 0).find("<25,0><F0><G7>Terminal 70x40"), std::string::npos);
}

// The notice in the longest form that fits, down to 20 columns and a single row.
TEST(FrameRenderer, SizeNoticeFitsEveryWidthAndHeight) {
  struct Case {
    int columns, rows;
    bool last_cell_scrolls;
    std::string notice;
  };
  for (const Case& c :
       {Case{79, 25, false, "Terminal 79x25 is too small: 80x25 needed"},
        Case{40, 24, false, "80x25 needed (40x24)"}, Case{20, 24, false, "80x25 needed (20x24)"},
        Case{20, 24, true, "80x25 needed"}, Case{20, 1, false, "80x25 needed (20x1)"},
        Case{10, 5, false, "80x25 need"}}) {
    TerminalCaps caps = marker_caps();
    caps.last_cell_scrolls = c.last_cell_scrolls;
    FrameRenderer renderer{caps, kAscii};
    renderer.set_size(c.columns, c.rows);
    ScreenCells cells = blank_screen();
    put(cells, 0, 0, "top", 0x07);
    const std::string out = renderer.render(cells, 5, 5);
    // On the bottom row (where a clear leaves the cursor, if it is the only one).
    const std::string at = c.rows > 1 ? "<" + std::to_string(c.rows - 1) + ",0>" : "<CLR>";
    EXPECT_NE(out.find(at + "<F0><G7>" + c.notice + "<"), std::string::npos)
        << c.columns << "x" << c.rows << ": " << out;
    EXPECT_EQ(out.find("top") != std::string::npos, c.rows > 1) << c.columns << "x" << c.rows;
  }
}

// After a signal the shell's line starts below what the terminal shows: on the row after the
// last that shows anything (a highlighted blank counts), or after a line end at the bottom.
TEST(FrameRenderer, RestoreBelowLeavesTheCursorOnAFreshLine) {
  struct Case {
    const char* what;
    TerminalCaps caps;
    int columns, rows;
    int row;               // the last row with something on it, -1 for none
    std::uint8_t attr;     // what it has
    std::string restored;  // after "<0><S>"
  };
  for (const Case& c : {
           Case{"text on row 13", marker_caps(), 80, 25, 12, 0x07, "<13,0>"},
           Case{"a bar on row 10", marker_caps(), 80, 25, 9, 0x70, "<10,0>"},
           Case{"a monochrome bar", monochrome_caps(), 80, 25, 9, 0x70, "<10,0>"},
           Case{"the bottom row", marker_caps(), 80, 25, 24, 0x07, "<24,0>\r\n"},
           Case{"a taller terminal", marker_caps(), 100, 30, 24, 0x07, "<25,0>"},
           Case{"a small one's notice", marker_caps(), 40, 10, 3, 0x07, "<9,0>\r\n"},
           Case{"nothing", marker_caps(), 80, 25, -1, 0x07, "<0,0>"},
       }) {
    FrameRenderer renderer{c.caps, kAscii};
    renderer.set_size(c.columns, c.rows);
    ScreenCells cells = blank_screen();
    if (c.row >= 0) put(cells, 2, c.row, c.attr == 0x07 ? "text" : "    ", c.attr);
    renderer.render(cells, 3, 3);
    EXPECT_EQ(renderer.restore_below(), "<0><S>" + c.restored) << c.what;
  }
}

TEST(FrameRenderer, ResizeDrawsTheWholeFrameAgain) {
  FrameRenderer renderer{marker_caps(), kAscii};
  ScreenCells cells = blank_screen();
  put(cells, 0, 0, "top", 0x07);
  renderer.render(cells, 0, 0);
  renderer.set_size(100, 30);
  const std::string out = renderer.render(cells, 0, 0);
  EXPECT_NE(out.find("<CLR>top"), std::string::npos) << out;
  EXPECT_EQ(out.find("Terminal"), std::string::npos) << "big enough: no notice";
}

TEST(FrameRenderer, BottomRightCellIsNeverWrittenWhereWritingItScrolls) {
  TerminalCaps caps = marker_caps();
  caps.last_cell_scrolls = true;
  caps.erase_keeps_background = false;
  FrameRenderer renderer{caps, kAscii};
  ScreenCells cells = blank_screen();
  put(cells, 79, 24, "x", 0x07);
  const std::string out = renderer.render(cells, 0, 0);
  EXPECT_EQ(out.find("<24,79>"), std::string::npos);
  EXPECT_EQ(out.find('x'), std::string::npos);
  EXPECT_EQ(std::count(out.begin(), out.end(), ' '), kColumns * kRows - 1);
}

TEST(FrameRenderer, RestoreHandsBackPlainAttributesAndTheCursor) {
  const FrameRenderer renderer{marker_caps(), kAscii};
  EXPECT_EQ(renderer.restore(0, 5), "<0><S><5,0>");
}

}  // namespace
}  // namespace ev
