// The cell screen on a terminal: keeps the frame last shown and turns the next one into the
// bytes that redraw only the cells that differ, with colour codes only where they change.
#pragma once

#include <array>
#include <optional>
#include <string>

#include "console/device.h"
#include "terminal/glyph_table.h"
#include "terminal/terminal_caps.h"

namespace ev {

class FrameRenderer {
 public:
  FrameRenderer(TerminalCaps caps, GlyphTable glyphs);

  // The terminal's size; only the top-left part of the 80x25 cells that fits is drawn.
  // Forgets what is shown, so the next frame is drawn whole.
  void set_size(int columns, int rows);
  // The next frame clears the terminal and draws every cell.
  void invalidate() { shown_.reset(); }

  // Bytes that show `cells` with the cursor at (column, row), 0-based; empty when nothing
  // changed.
  std::string render(const ScreenCells& cells, int cursor_column, int cursor_row);
  // Bytes that hand the terminal back: plain attributes, a visible cursor at (column, row).
  std::string restore(int cursor_column, int cursor_row) const;

 private:
  void set_pen(std::string& out, std::uint8_t attr);
  // Cursor addressing, clipped to the part of the screen that is shown.
  const std::string& cursor_to(int column, int row) const;

  TerminalCaps caps_;
  GlyphTable glyphs_;
  int columns_ = kColumns, rows_ = kRows;
  std::optional<ScreenCells> shown_;
  int cursor_column_ = -1, cursor_row_ = -1;
  std::optional<std::uint8_t> pen_;  // the attribute the terminal draws with, if known
};

}  // namespace ev
