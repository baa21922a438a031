// Output for a standard output that is no terminal (a file or a pipe): plain UTF-8 (or
// ASCII) text without a single control sequence.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "console/device.h"
#include "terminal/glyph_table.h"

namespace ev {

// The stream part as lines: 13 returns to column 1, 10 ends the line, 8 steps back one
// column, 7 is dropped, every other code is a glyph written over the column.
class PlainLines {
 public:
  explicit PlainLines(const GlyphTable& glyphs) : glyphs_(glyphs) {}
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
// with "\n".
std::string screen_as_text(const ScreenCells& cells, const GlyphTable& glyphs);

// The screen on a terminal that cannot place the cursor (TERM=dumb, no cursor addressing):
// written whole as lines of text whenever it has changed, except that typing at the cursor
// (characters typed on, or rubbed out again since the last screen) is echoed as the
// characters alone, on the line below the screen.
class PlainScreen {
 public:
  explicit PlainScreen(const GlyphTable& glyphs) : glyphs_(glyphs) {}
  // The bytes that show `cells` with the cursor at (column, row), 0-based; empty when the
  // cells are those last shown.
  std::string update(const ScreenCells& cells, int cursor_column, int cursor_row);
  // Whether the terminal's cursor stands after an echo, not at the start of a line.
  bool mid_line() const { return echoed_ > 0; }
  // The next update writes the whole screen (the terminal has been used meanwhile).
  void forget() { shown_.reset(); }

 private:
  std::string echo(const ScreenCells& cells, int column, int row) const;

  const GlyphTable& glyphs_;
  std::optional<ScreenCells> shown_;
  int column_ = 0, row_ = 0;
  int echoed_ = 0;  // characters on the line below the screen
};

}  // namespace ev
