// The cell screen on a terminal: keeps what the terminal shows and turns the next frame into
// the bytes that change only what differs: runs of blanks as erasures where the terminal can
// erase in the right colours, short cursor moves, attributes only where they change, the
// cursor hidden only while it runs across the screen. Terminals with fewer than eight colours
// get the attributes in reverse video, bold and blink; a character the locale's charset lacks
// is drawn from the terminal's line-drawing set where that has it.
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

  // The terminal's size. Only the top-left part of the 80x25 cells that fits is drawn; a
  // smaller terminal shows on its bottom row how small it is. Forgets what is shown, so the
  // next frame is drawn whole.
  void set_size(int columns, int rows);
  // Whether the terminal is smaller than the screen, and so shows the notice.
  bool too_small() const { return columns_ < kColumns || rows_ < kRows; }
  // The next frame clears the terminal and draws every cell.
  void invalidate() { shown_.reset(); }

  // Bytes that show `cells` with the cursor at (column, row), 0-based; empty when nothing
  // changed.
  std::string render(const ScreenCells& cells, int cursor_column, int cursor_row);
  // Bytes that hand the terminal back: plain attributes, a visible cursor at (column, row).
  std::string restore(int cursor_column, int cursor_row) const;
  // The same when a signal ends or stops the program, for the shell's message and prompt:
  // the cursor at the start of a fresh line below what the terminal shows (after the last
  // row that shows anything; at the bottom, that row and then a line end).
  std::string restore_below() const;

 private:
  struct Pen {
    int fg = -1, bg = -1;  // colour numbers as sent; -1 without colours
    bool bold = false, blink = false, reverse = false;
  };

  Cell look(Cell cell) const;
  Pen pen_for(std::uint8_t attr) const;
  bool pen_draws(std::uint8_t attr, bool blank) const;
  Cell erased_look(std::uint8_t pen) const;
  bool erases_to(const Cell& look) const;
  int frame_rows() const;
  int frame_columns() const;
  std::string notice() const;

  void set_pen(std::string& out, std::uint8_t attr);
  void set_alternate(std::string& out, bool on);
  std::string move(int row, int column) const;
  void move_to(std::string& out, int row, int column);
  void put_cell(std::string& out, const Cell& cell, int row, int column);
  bool rewrite_is_shorter(const ScreenCells& cells, int row, int to_column,
                          std::size_t move_bytes) const;
  void clear_whole(std::string& out, const ScreenCells& cells);
  void draw_row(std::string& out, const ScreenCells& cells, int row);
  bool changes_beside_cursor(const ScreenCells& cells, int column, int row) const;

  TerminalCaps caps_;
  GlyphTable glyphs_;
  // The line-drawing character a code is drawn with (0: its glyph).
  std::array<char, 256> alternate_{};
  bool colours_;
  int columns_ = kColumns, rows_ = kRows;
  // Looks of what the terminal shows; none when it is not known.
  std::optional<ScreenCells> shown_;
  // What the cells outside the 80x25 screen look like since the last clear.
  std::optional<Cell> outside_;
  int at_row_ = -1, at_column_ = -1;  // the terminal's cursor, -1 when not known
  int cursor_column_ = -1, cursor_row_ = -1;
  std::optional<std::uint8_t> pen_;  // the attribute the terminal draws with, if known
  bool alternate_on_ = false;
};

}  // namespace ev
