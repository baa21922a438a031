#include "terminal/frame_renderer.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace ev {
namespace {

// Capabilities as readable markers: <CLR>, <0> plain, <B> bold, <BL> blink, <H>/<S> cursor
// hidden/shown, <F4> foreground PC 4, <G1> background PC 1, <r,c> cursor address (0-based).
TerminalCaps marker_caps(bool bright_is_bold = false) {
  TerminalCaps c;
  c.erase_all = "<CLR>";
  c.attributes_off = "<0>";
  c.bold_on = "<B>";
  c.blink_on = "<BL>";
  c.cursor_hide = "<H>";
  c.cursor_show = "<S>";
  c.bright_is_bold = bright_is_bold;
  for (int i = 0; i < 16; ++i)
    c.foreground[i] = "<F" + std::to_string(bright_is_bold ? i & 7 : i) + ">";
  for (int i = 0; i < 8; ++i) c.background[i] = "<G" + std::to_string(i) + ">";
  for (int r = 0; r < kRows; ++r)
    for (int col = 0; col < kColumns; ++col)
      c.moves.push_back("<" + std::to_string(r) + "," + std::to_string(col) + ">");
  return c;
}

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
  FrameRenderer renderer{marker_caps(), make_glyph_table(false)};
  ScreenCells cells = blank_screen();

  // The first, whole frame is drawn and forgotten; the tests look at what follows.
  void SetUp() override { renderer.render(cells, 0, 0); }
};

TEST_F(FrameRendererTest, FirstFrameClearsAndDrawsEveryCellWithExplicitColours) {
  FrameRenderer fresh{marker_caps(), make_glyph_table(false)};
  const std::string out = fresh.render(cells, 3, 2);
  EXPECT_EQ(out.rfind("<H><0><CLR><0,0><0><F7><G0>", 0), 0u) << out.substr(0, 60);
  EXPECT_EQ(std::count(out.begin(), out.end(), ' '), kColumns * kRows);
  EXPECT_EQ(out.substr(out.size() - 8), "<2,3><S>");
}

TEST_F(FrameRendererTest, NothingChangedWritesNothing) {
  EXPECT_EQ(renderer.render(cells, 0, 0), "");
  EXPECT_EQ(renderer.render(cells, 5, 1), "<1,5>") << "only the cursor moves";
}

TEST_F(FrameRendererTest, WritesOnlyTheChangedCellsWithOneMovePerRun) {
  put(cells, 10, 5, "ab", 0x07);
  put(cells, 70, 24, "z", 0x07);
  EXPECT_EQ(renderer.render(cells, 0, 0), "<H><5,10>ab<24,70>z<0,0><S>");
}

TEST_F(FrameRendererTest, ColourCodesOnlyWhereTheAttributeChanges) {
  put(cells, 0, 3, "abc", 0x70);
  put(cells, 3, 3, "de", 0x74);
  put(cells, 5, 3, "f", 0x07);
  EXPECT_EQ(renderer.render(cells, 0, 0), "<H><3,0><F0><G7>abc<F4>de<F7><G0>f<0,0><S>");
}

TEST_F(FrameRendererTest, BlinkOffStartsFromPlainAttributes) {
  put(cells, 0, 0, "V", 0x87);
  put(cells, 1, 0, "w", 0x07);
  EXPECT_EQ(renderer.render(cells, 0, 0), "<H><0,0><BL>V<0><F7><G0>w<0,0><S>");
}

TEST(FrameRenderer, BrightForegroundIsBoldWhereTheTerminalHasEightColours) {
  FrameRenderer renderer{marker_caps(true), make_glyph_table(false)};
  ScreenCells cells = blank_screen();
  renderer.render(cells, 0, 0);
  put(cells, 0, 0, "W", 0x0F);
  put(cells, 1, 0, "g", 0x07);
  EXPECT_EQ(renderer.render(cells, 0, 0), "<H><0,0><F7><B>W<0><F7><G0>g<0,0><S>");
}

TEST(FrameRenderer, AnsiColoursSwapTheRedAndBlueOfThePc) {
  const TerminalCaps c = ansi_caps();
  EXPECT_EQ(c.foreground[1], "\x1b[34m");  // PC blue
  EXPECT_EQ(c.foreground[4], "\x1b[31m");  // PC red
  EXPECT_EQ(c.foreground[6], "\x1b[33m");  // PC brown
  EXPECT_EQ(c.background[3], "\x1b[46m");  // PC cyan
  EXPECT_EQ(c.move_to(24, 79), "\x1b[25;80H");
}

TEST(FrameRenderer, NoCodeOfTheCellsReachesTheTerminalAsAControlByte) {
  for (bool utf8 : {false, true}) {
    FrameRenderer renderer{marker_caps(), make_glyph_table(utf8)};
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

TEST(FrameRenderer, SmallTerminalShowsTheTopLeftPart) {
  FrameRenderer renderer{marker_caps(), make_glyph_table(false)};
  renderer.set_size(40, 10);
  ScreenCells cells = blank_screen();
  const std::string out = renderer.render(cells, 60, 20);
  EXPECT_EQ(std::count(out.begin(), out.end(), ' '), 40 * 10);
  EXPECT_EQ(out.substr(out.size() - 9), "<9,39><S>") << "the cursor as near as it fits";
  put(cells, 50, 3, "x", 0x07);
  put(cells, 0, 12, "y", 0x07);
  EXPECT_EQ(renderer.render(cells, 60, 20), "") << "changes outside the terminal";
}

TEST(FrameRenderer, ResizeDrawsTheWholeFrameAgain) {
  FrameRenderer renderer{marker_caps(), make_glyph_table(false)};
  const ScreenCells cells = blank_screen();
  renderer.render(cells, 0, 0);
  renderer.set_size(100, 30);
  const std::string out = renderer.render(cells, 0, 0);
  EXPECT_NE(out.find("<CLR>"), std::string::npos);
  EXPECT_EQ(std::count(out.begin(), out.end(), ' '), kColumns * kRows);
}

TEST(FrameRenderer, BottomRightCellIsSkippedWhereWritingItScrolls) {
  TerminalCaps caps = marker_caps();
  caps.last_cell_scrolls = true;
  FrameRenderer renderer{caps, make_glyph_table(false)};
  const std::string out = renderer.render(blank_screen(), 0, 0);
  EXPECT_EQ(out.find("<24,79>"), std::string::npos);
  EXPECT_EQ(std::count(out.begin(), out.end(), ' '), kColumns * kRows - 1);
}

TEST(FrameRenderer, RestoreHandsBackPlainAttributesAndTheCursor) {
  const FrameRenderer renderer{marker_caps(), make_glyph_table(false)};
  EXPECT_EQ(renderer.restore(0, 5), "<0><S><5,0>");
}

}  // namespace
}  // namespace ev
