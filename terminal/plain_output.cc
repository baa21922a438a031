#include "terminal/plain_output.h"

#include <algorithm>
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

// The echo of typing: only cells of the cursor's row between where the cursor was and where
// it is have changed, typed on (any characters) or rubbed out (blanks, no more than were
// echoed). Empty when the change is no such thing.
std::string PlainScreen::echo(const ScreenCells& cells, int column, int row) const {
  if (!shown_ || row != row_ || column == column_) return {};
  const int low = std::min(column, column_), high = std::max(column, column_);
  for (int i = 0; i < kColumns * kRows; ++i) {
    if (cells[i] == (*shown_)[i]) continue;
    if (i / kColumns != row || i % kColumns < low || i % kColumns >= high) return {};
  }
  const int base = row * kColumns;
  std::string out;
  if (column > column_) {
    for (int c = column_; c < column; ++c) out += glyphs_[cells[base + c].ch];
    return out;
  }
  if (column_ - column > echoed_) return {};
  for (int c = column; c < column_; ++c) {
    if (!is_blank(cells[base + c].ch)) return {};
    out += "\b \b";
  }
  return out;
}

std::string PlainScreen::update(const ScreenCells& cells, int cursor_column, int cursor_row) {
  if (shown_ && *shown_ == cells) {
    column_ = cursor_column;  // typing goes on from there
    row_ = cursor_row;
    return {};
  }
  std::string out = echo(cells, cursor_column, cursor_row);
  if (!out.empty()) {
    echoed_ += cursor_column - column_;
  } else {
    if (echoed_ > 0) out += "\n";
    out += screen_as_text(cells, glyphs_);
    echoed_ = 0;
  }
  shown_ = cells;
  column_ = cursor_column;
  row_ = cursor_row;
  return out;
}

}  // namespace ev
