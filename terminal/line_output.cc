#include "terminal/line_output.h"

#include <algorithm>
#include <utility>

namespace ev {

namespace {

bool is_blank(std::uint8_t code) {
  return code == 0 || code == ' ' || code == 0xFF;
}

bool highlighted(const Cell& cell) {
  return (cell.attr & 0x70) != 0;
}

// The codes as text, trailing blanks cut.
std::string as_text(const std::uint8_t* codes, std::size_t n, const GlyphTable& glyphs) {
  while (n > 0 && is_blank(codes[n - 1])) --n;
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += glyphs[codes[i]];
  return out;
}

// One row as text, trailing blanks cut, with ">" before each highlighted run that holds text.
std::string row_as_text(const Cell* row, const GlyphTable& glyphs) {
  int end = kColumns;
  while (end > 0 && is_blank(row[end - 1].ch)) --end;
  std::string out;
  for (int column = 0; column < end;) {
    if (!highlighted(row[column]) || (column > 0 && highlighted(row[column - 1]))) {
      out += glyphs[row[column++].ch];
      continue;
    }
    int run_end = column;
    bool text = false;
    for (; run_end < kColumns && highlighted(row[run_end]); ++run_end)
      text = text || !is_blank(row[run_end].ch);
    if (text) {
      // The blank before the run becomes the mark; else the mark comes before it.
      if (column > 0 && is_blank(row[column - 1].ch))
        out.resize(out.size() - glyphs[row[column - 1].ch].size());
      out += '>';
    }
    for (const int stop = std::min(run_end, end); column < stop;) out += glyphs[row[column++].ch];
  }
  return out;
}

}  // namespace

void LineStream::put(std::uint8_t ch) {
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

void LineStream::end_line() {
  done_ += as_text(line_.data(), line_.size(), glyphs_) + "\n";
  line_.clear();
  column_ = 0;
}

std::string LineStream::take_lines() {
  return std::exchange(done_, {});
}

std::string LineStream::take_rest() {
  if (!line_.empty()) end_line();
  return take_lines();
}

std::string screen_as_text(const ScreenCells& cells, const GlyphTable& glyphs) {
  std::string out, blank_rows;
  for (int row = 0; row < kRows; ++row) {
    const std::string text = row_as_text(&cells[row * kColumns], glyphs);
    // Blank rows count only when a row with text follows.
    blank_rows += "\n";
    if (!text.empty()) {
      out += blank_rows.substr(1) + text + "\n";
      blank_rows.clear();
    }
  }
  return out;
}

// The echo of typing: the cursor has moved along its row, and only cells between where it
// was and where it is have changed, if any: typed on (any characters, the same ones there
// before too) or rubbed out (blanks, no more than were echoed). Empty when the change is no
// such thing.
std::string LineScreen::echo(const ScreenCells& cells, int column, int row) const {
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

std::string LineScreen::update(const ScreenCells& cells, int cursor_column, int cursor_row) {
  const bool same_cells = shown_ && *shown_ == cells;
  if (same_cells && cursor_column == column_ && cursor_row == row_) return {};
  std::string out = echo(cells, cursor_column, cursor_row);
  if (!out.empty()) {
    echoed_ += cursor_column - column_;
    mid_line_ = true;
    typed_ = true;
  } else {
    if (mid_line_) out += "\n";
    echoed_ = 0;
    // After typing, the screen last written no longer shows what the cells hold.
    if (same_cells && !typed_) {
      // The cursor went to a field that draws nothing of its own: its row up to the cursor.
      for (int c = 0; c < cursor_column; ++c) out += glyphs_[cells[cursor_row * kColumns + c].ch];
      mid_line_ = cursor_column > 0;
    } else {
      out += screen_as_text(cells, glyphs_);
      mid_line_ = false;
      typed_ = false;
    }
  }
  shown_ = cells;
  column_ = cursor_column;
  row_ = cursor_row;
  return out;
}

}  // namespace ev
