// Output as lines of text, for an output that cannot show the cell screen: a file or a pipe,
// or a terminal that cannot place the cursor (TERM=dumb). Plain UTF-8 (or ASCII) text without
// a single escape sequence.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "console/device.h"
#include "terminal/glyph_table.h"

namespace ev {

// The stream part (what a program writes before it takes the screen) as lines: 13 returns to
// column 1, 10 ends the line, 8 steps back one column, 7 is dropped, every other code is a
// glyph written over the column.
class LineStream {
 public:
  explicit LineStream(const GlyphTable& glyphs) : glyphs_(glyphs) {}
  void put(std::uint8_t ch);
  // The lines ended so far, each with "\n".
  std::string take_lines();
  // The line not yet ended, with "\n"; empty if it has nothing.
  std::string take_rest();

 private:
  void end_line();

  const GlyphTable& glyphs_;
  std::vector<std::uint8_t> line_;
  std::size_t column_ = 0;
  std::string done_;
};

// The screen's rows down to the last one that is not blank, trailing blanks cut, each row
// with "\n". A highlighted run of text (a selected menu item, a field's value) has a ">"
// before it, in the blank before it where there is one.
std::string screen_as_text(const ScreenCells& cells, const GlyphTable& glyphs);

// The cell screen as lines, written whenever the program waits for a key (or pauses long
// enough to be read) and the screen has changed: the whole screen as text; typing at the
// cursor (characters typed on, or rubbed out again since the last screen) as the characters
// alone, each one, also where it changes no cell; and an input field that opens without a
// change of the cells (the cursor moved to it) as its row up to the cursor, on a line of its
// own, where the typing then goes on. After typing, the next change is the whole screen.
class LineScreen {
 public:
  explicit LineScreen(const GlyphTable& glyphs) : glyphs_(glyphs) {}
  // The bytes that show `cells` with the cursor at (column, row), 0-based; empty when the
  // screen and the cursor are those last shown.
  std::string update(const ScreenCells& cells, int cursor_column, int cursor_row);
  // Whether the output's cursor stands after an echo or a field's row, not at the start of
  // a line.
  bool mid_line() const { return mid_line_; }
  // The next update writes the whole screen (the terminal has been used meanwhile).
  void forget() { shown_.reset(); }

 private:
  std::string echo(const ScreenCells& cells, int column, int row) const;

  const GlyphTable& glyphs_;
  std::optional<ScreenCells> shown_;
  int column_ = 0, row_ = 0;
  int echoed_ = 0;  // characters typed on the output's current line
  bool mid_line_ = false;
  bool typed_ = false;  // typing echoed since the whole screen was last written
};

}  // namespace ev
