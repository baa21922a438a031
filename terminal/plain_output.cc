#include "terminal/plain_output.h"

#include <utility>

namespace ev {

namespace {

bool is_blank(std::uint8_t code) {
  return code == 0 || code == ' ' || code == 0xFF;
}

// The codes as text, trailing blanks cut.
std::string as_text(const std::uint8_t* codes, std::size_t n, const GlyphTable& glyphs) {
  while (n > 0 && is_blank(codes[n - 1])) --n;
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += glyphs[codes[i]];
  return out;
}

}  // namespace

void PlainLines::put(std::uint8_t ch) {
  switch (ch) {
    case 7:
      return;
    case 8:
      if (column_ > 0) --column_;
      return;
    case 10:
      end_line();
      return;
    case 13:
      column_ = 0;
      return;
  }
  if (column_ < line_.size()) {
    line_[column_] = ch;
  } else {
    line_.push_back(ch);
  }
  ++column_;
}

void PlainLines::end_line() {
  done_ += as_text(line_.data(), line_.size(), glyphs_) + "\n";
  line_.clear();
  column_ = 0;
}

std::string PlainLines::take_lines() {
  return std::exchange(done_, {});
}

std::string PlainLines::take_rest() {
  if (!line_.empty()) end_line();
  return take_lines();
}

std::string screen_as_text(const ScreenCells& cells, const GlyphTable& glyphs) {
  std::string out, blank_rows;
  for (int row = 0; row < kRows; ++row) {
    std::uint8_t codes[kColumns];
    for (int column = 0; column < kColumns; ++column)
      codes[column] = cells[row * kColumns + column].ch;
    const std::string text = as_text(codes, kColumns, glyphs);
    // Blank rows count only when a row with text follows.
    blank_rows += "\n";
    if (!text.empty()) {
      out += blank_rows.substr(1) + text + "\n";
      blank_rows.clear();
    }
  }
  return out;
}

}  // namespace ev
