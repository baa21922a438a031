// Output for a standard output that is no terminal (a file or a pipe): plain UTF-8 (or
// ASCII) text without a single control sequence.
#pragma once

#include <cstdint>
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

}  // namespace ev
