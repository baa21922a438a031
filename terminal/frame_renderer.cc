#include "terminal/frame_renderer.h"

#include <algorithm>

namespace ev {

FrameRenderer::FrameRenderer(TerminalCaps caps, GlyphTable glyphs)
    : caps_(std::move(caps)), glyphs_(std::move(glyphs)) {}

void FrameRenderer::set_size(int columns, int rows) {
  columns_ = std::max(columns, 1);
  rows_ = std::max(rows, 1);
  invalidate();
}

const std::string& FrameRenderer::cursor_to(int column, int row) const {
  return caps_.move_to(std::min(row, std::min(rows_, kRows) - 1),
                       std::min(column, std::min(columns_, kColumns) - 1));
}

std::string FrameRenderer::render(const ScreenCells& cells, int cursor_column, int cursor_row) {
  std::string body;
  const bool whole = !shown_;
  if (whole) {
    body = caps_.attributes_off + caps_.erase_all;
    pen_.reset();
  }
  const int rows = std::min(rows_, kRows);
  const int columns = std::min(columns_, kColumns);
  // Where the terminal's cursor is after the last glyph; -1 when not known (the glyph
  // filled the last column and the terminal may have wrapped).
  int at_row = -1, at_column = -1;
  for (int row = 0; row < rows; ++row) {
    for (int column = 0; column < columns; ++column) {
      const Cell& cell = cells[row * kColumns + column];
      if (!whole && cell == (*shown_)[row * kColumns + column]) continue;
      if (caps_.last_cell_scrolls && row == rows_ - 1 && column == columns_ - 1) continue;
      if (row != at_row || column != at_column) body += caps_.move_to(row, column);
      set_pen(body, cell.attr);
      body += glyphs_[cell.ch];
      at_row = row;
      at_column = column + 1 < columns_ ? column + 1 : -1;
    }
  }
  shown_ = cells;
  const bool cursor_moved = cursor_column != cursor_column_ || cursor_row != cursor_row_;
  cursor_column_ = cursor_column;
  cursor_row_ = cursor_row;
  if (body.empty()) return cursor_moved ? cursor_to(cursor_column, cursor_row) : std::string();
  // The cursor is hidden while it runs over the cells, so it is seen only where it rests.
  return caps_.cursor_hide + body + cursor_to(cursor_column, cursor_row) + caps_.cursor_show;
}

std::string FrameRenderer::restore(int cursor_column, int cursor_row) const {
  return caps_.attributes_off + caps_.cursor_show + cursor_to(cursor_column, cursor_row);
}

// Bold and blink can only be switched off together with everything else, so losing one of
// them starts from plain attributes again.
void FrameRenderer::set_pen(std::string& out, std::uint8_t attr) {
  if (pen_ == attr) return;
  const int fg = attr & 0x0F, bg = (attr >> 4) & 0x07;
  const bool blink = attr & 0x80;
  const bool bold = caps_.bright_is_bold && fg >= 8;
  const bool known = pen_.has_value();
  const int old = known ? *pen_ : 0;
  const bool was_blink = known && (old & 0x80);
  const bool was_bold = known && caps_.bright_is_bold && (old & 0x0F) >= 8;
  const bool reset = !known || (was_blink && !blink) || (was_bold && !bold);
  if (reset) out += caps_.attributes_off;
  if (reset || fg != (old & 0x0F)) out += caps_.foreground[fg];
  if (bold && (reset || !was_bold)) out += caps_.bold_on;
  if (reset || bg != ((old >> 4) & 0x07)) out += caps_.background[bg];
  if (blink && (reset || !was_blink)) out += caps_.blink_on;
  pen_ = attr;
}

}  // namespace ev
