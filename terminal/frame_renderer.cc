#include "terminal/frame_renderer.h"

#include <algorithm>
#include <map>

namespace ev {

namespace {

constexpr std::uint8_t kPlain = 0x07;      // light grey on black
constexpr std::uint8_t kHighlight = 0x70;  // black on light grey
// The look of a cell that the terminal erased in its own default colours, which no PC
// attribute gives (the look of a blank has no blink bit).
constexpr std::uint8_t kTerminalDefault = 0xFF;
// The look of a cell whose content is not known.
constexpr Cell kUnknown{0, 0};

// The VT100 line-drawing characters that stand for codes: double and mixed lines are drawn
// single, the three shades as the checkerboard.
struct LineDrawing {
  std::uint8_t code;
  char vt100;
};
constexpr LineDrawing kLineDrawing[] = {
    {0xC4, 'q'}, {0xCD, 'q'}, {0xB3, 'x'}, {0xBA, 'x'},  // ─ ═ │ ║
    {0xDA, 'l'}, {0xC9, 'l'}, {0xD5, 'l'}, {0xD6, 'l'},  // ┌ ╔ ╒ ╓
    {0xBF, 'k'}, {0xBB, 'k'}, {0xB8, 'k'}, {0xB7, 'k'},  // ┐ ╗ ╕ ╖
    {0xC0, 'm'}, {0xC8, 'm'}, {0xD4, 'm'}, {0xD3, 'm'},  // └ ╚ ╘ ╙
    {0xD9, 'j'}, {0xBC, 'j'}, {0xBE, 'j'}, {0xBD, 'j'},  // ┘ ╝ ╛ ╜
    {0xC3, 't'}, {0xCC, 't'}, {0xC6, 't'}, {0xC7, 't'},  // ├ ╠ ╞ ╟
    {0xB4, 'u'}, {0xB9, 'u'}, {0xB5, 'u'}, {0xB6, 'u'},  // ┤ ╣ ╡ ╢
    {0xC2, 'w'}, {0xCB, 'w'}, {0xD1, 'w'}, {0xD2, 'w'},  // ┬ ╦ ╤ ╥
    {0xC1, 'v'}, {0xCA, 'v'}, {0xCF, 'v'}, {0xD0, 'v'},  // ┴ ╩ ╧ ╨
    {0xC5, 'n'}, {0xCE, 'n'}, {0xD8, 'n'}, {0xD7, 'n'},  // ┼ ╬ ╪ ╫
    {0xB0, 'a'}, {0xB1, 'a'}, {0xB2, 'a'}, {0xDB, '0'},  // ░ ▒ ▓ █
    {0xF8, 'f'}, {0xF1, 'g'}, {0xF3, 'y'}, {0xF2, 'z'}, {0xE3, '{'}, {0x9C, '}'},  // ° ± ≤ ≥ π £
    {0x07, '~'}, {0xF9, '~'}, {0xFA, '~'}, {0x04, '`'},                            // • ∙ · ♦
    {0x18, '-'}, {0x19, '.'}, {0x1A, '+'}, {0x1B, ','},  // ↑ ↓ → ←
};

}  // namespace

FrameRenderer::FrameRenderer(TerminalCaps caps, GlyphTable glyphs)
    : caps_(std::move(caps)), glyphs_(std::move(glyphs)), colours_(caps_.has_colours()) {
  if (caps_.alternate_on.empty() || caps_.alternate_off.empty()) return;
  std::map<char, char> acs;
  const std::string& pairs = caps_.alternate_chars;
  for (std::size_t i = 0; i + 1 < pairs.size(); i += 2)
    if (pairs[i + 1] > ' ' && pairs[i + 1] < 0x7F) acs[pairs[i]] = pairs[i + 1];
  for (const LineDrawing& l : kLineDrawing) {
    const auto it = acs.find(l.vt100);
    if (glyphs_.stand_in.test(l.code) && it != acs.end()) alternate_[l.code] = it->second;
  }
}

void FrameRenderer::set_size(int columns, int rows) {
  columns_ = std::max(columns, 1);
  rows_ = std::max(rows, 1);
  invalidate();
}

int FrameRenderer::frame_columns() const {
  return std::min(columns_, kColumns);
}

// A terminal smaller than the screen keeps its bottom row (or the row below the screen) for
// the notice of the size it needs.
int FrameRenderer::frame_rows() const {
  if (columns_ >= kColumns && rows_ >= kRows) return kRows;
  return std::min(kRows, rows_ - 1);
}

// The notice in the longest form that fits the row (a terminal 20 columns wide takes the
// second).
std::string FrameRenderer::notice() const {
  const std::string needed = std::to_string(kColumns) + "x" + std::to_string(kRows) + " needed";
  const std::string size = std::to_string(columns_) + "x" + std::to_string(rows_);
  const bool last_row = frame_rows() == rows_ - 1;
  const auto room =
      static_cast<std::size_t>(columns_ - (caps_.last_cell_scrolls && last_row ? 1 : 0));
  for (const std::string& text :
       {"Terminal " + size + " is too small: " + needed, needed + " (" + size + ")", needed})
    if (text.size() <= room) return text;
  return needed.substr(0, room);
}

// What a cell looks like on this terminal: codes 0 and 32 alike, a blank's foreground and
// blink unseen, and without colours only reverse video (any background), bold (a bright
// foreground) and blink.
Cell FrameRenderer::look(Cell cell) const {
  if (cell.ch == 0) cell.ch = ' ';
  const bool blank = cell.ch == ' ';
  if (colours_) {
    if (blank) cell.attr &= 0x70;
    return cell;
  }
  std::uint8_t attr = (cell.attr & 0x70) != 0 ? kHighlight : kPlain;
  if (!blank)
    attr |= static_cast<std::uint8_t>(((cell.attr & 0x0F) >= 8 ? 0x08 : 0) | (cell.attr & 0x80));
  cell.attr = attr;
  return cell;
}

FrameRenderer::Pen FrameRenderer::pen_for(std::uint8_t attr) const {
  Pen p;
  const int fg = attr & 0x0F, bg = (attr >> 4) & 0x07;
  p.blink = (attr & 0x80) != 0 && !caps_.blink_on.empty();
  if (colours_) {
    // With fewer than 16 colours a bright foreground is the dark one in bold.
    const bool bright_is_bold = caps_.colours < 16;
    p.bold = bright_is_bold && fg >= 8 && !caps_.bold_on.empty();
    p.fg = caps_.colour_numbers[bright_is_bold ? fg & 7 : fg];
    p.bg = caps_.colour_numbers[bg];
  } else {
    p.reverse = bg != 0 && !caps_.reverse_on.empty();
    p.bold = fg >= 8 && !caps_.bold_on.empty();
  }
  return p;
}

// Whether the pen draws a cell of `attr` as it looks: a blank needs only its background.
bool FrameRenderer::pen_draws(std::uint8_t attr, bool blank) const {
  if (!pen_) return false;
  if (*pen_ == attr) return true;
  const Pen have = pen_for(*pen_), want = pen_for(attr);
  if (blank) return colours_ ? have.bg == want.bg : have.reverse == want.reverse;
  return have.fg == want.fg && have.bg == want.bg && have.bold == want.bold &&
         have.blink == want.blink && have.reverse == want.reverse;
}

// What a cell erased with `pen` looks like; erasing without colours is done with plain
// attributes.
Cell FrameRenderer::erased_look(std::uint8_t pen) const {
  if (!colours_) return Cell{' ', kPlain};
  if (caps_.erase_keeps_background) return Cell{' ', static_cast<std::uint8_t>(pen & 0x70)};
  return Cell{' ', kTerminalDefault};
}

bool FrameRenderer::erases_to(const Cell& look) const {
  if (look.ch != ' ') return false;
  if (!colours_) return look.attr == kPlain;
  return caps_.erase_keeps_background;
}

void FrameRenderer::set_pen(std::string& out, std::uint8_t attr) {
  if (pen_ == attr) return;
  const Pen want = pen_for(attr);
  Pen now = pen_ ? pen_for(*pen_) : Pen{};
  // Bold, blink and reverse end only together with every attribute.
  if (!pen_ || (now.bold && !want.bold) || (now.blink && !want.blink) ||
      (now.reverse && !want.reverse)) {
    put_cap(out, caps_.attributes_off);
    // Some sgr0 strings also leave the line-drawing set, some do not.
    if (alternate_on_) put_cap(out, caps_.alternate_off);
    alternate_on_ = false;
    now = Pen{};
  }
  if (colours_) {
    if (want.fg != now.fg) put_cap(out, caps_.foreground_colour, want.fg);
    if (want.bg != now.bg) put_cap(out, caps_.background_colour, want.bg);
  }
  if (want.bold && !now.bold) put_cap(out, caps_.bold_on);
  if (want.blink && !now.blink) put_cap(out, caps_.blink_on);
  if (want.reverse && !now.reverse) put_cap(out, caps_.reverse_on);
  pen_ = attr;
}

void FrameRenderer::set_alternate(std::string& out, bool on) {
  if (on == alternate_on_) return;
  put_cap(out, on ? caps_.alternate_on : caps_.alternate_off);
  alternate_on_ = on;
}

// The shortest way from the terminal's cursor to (row, column).
std::string FrameRenderer::move(int row, int column) const {
  std::string best;
  put_cap(best, caps_.move_cursor, row, column);
  if (at_row_ != row || at_column_ < 0) return best;
  if (column == at_column_) return {};
  const auto consider = [&](const std::string& s) {
    if (!s.empty() && s.size() < best.size()) best = s;
  };
  std::string s;
  if (column > at_column_) {
    put_cap(s, caps_.move_right, column - at_column_);
    consider(s);
  } else if (!caps_.back_one.empty() && at_column_ - column <= 4) {
    for (int i = column; i < at_column_; ++i) put_cap(s, caps_.back_one);
    consider(s);
  }
  s.clear();
  put_cap(s, caps_.move_column, column);
  consider(s);
  if (!caps_.line_start.empty() && (column == 0 || !caps_.move_right.empty())) {
    s.clear();
    put_cap(s, caps_.line_start);
    if (column > 0) put_cap(s, caps_.move_right, column);
    consider(s);
  }
  return best;
}

void FrameRenderer::move_to(std::string& out, int row, int column) {
  if (at_row_ == row && at_column_ == column) return;
  if (!caps_.moves_keep_attributes && pen_) {
    const Pen p = pen_for(*pen_);
    if (p.bold || p.blink || p.reverse) {
      put_cap(out, caps_.attributes_off);
      if (alternate_on_) put_cap(out, caps_.alternate_off);
      alternate_on_ = false;
      pen_.reset();
    }
  }
  out += move(row, column);
  at_row_ = row;
  at_column_ = column;
}

void FrameRenderer::put_cell(std::string& out, const Cell& cell, int row, int column) {
  const Cell seen = look(cell);
  if (!pen_draws(cell.attr, seen.ch == ' ')) set_pen(out, cell.attr);
  const char alternate = alternate_[cell.ch];
  set_alternate(out, alternate != 0);
  if (alternate != 0) {
    out += alternate;
  } else {
    out += glyphs_[cell.ch];
  }
  (*shown_)[row * kColumns + column] = seen;
  at_column_ = column + 1 < columns_ ? column + 1 : -1;  // at the margin: may have wrapped
}

// Whether writing the unchanged cells from the cursor to `to_column` again costs less than
// moving over them.
bool FrameRenderer::rewrite_is_shorter(const ScreenCells& cells, int row, int to_column,
                                       std::size_t move_bytes) const {
  if (at_row_ != row || at_column_ < 0 || at_column_ >= to_column) return false;
  std::size_t bytes = 0;
  for (int column = at_column_; column < to_column; ++column) {
    const Cell& cell = cells[row * kColumns + column];
    if (!pen_draws(cell.attr, look(cell).ch == ' ')) return false;
    if ((alternate_[cell.ch] != 0) != alternate_on_) return false;
    bytes += alternate_[cell.ch] != 0 ? 1 : glyphs_[cell.ch].size();
    if (bytes >= move_bytes) return false;
  }
  return true;
}

// Clears the terminal with the pen of the commonest blank, so that erasing spares writing
// the most cells, and shows the size notice of a small terminal.
void FrameRenderer::clear_whole(std::string& out, const ScreenCells& cells) {
  std::uint8_t pen = kPlain;
  if (colours_ && caps_.erase_keeps_background) {
    std::array<int, 8> blanks{};
    std::array<std::uint8_t, 8> attr_of{};
    for (int row = 0; row < frame_rows(); ++row) {
      for (int column = 0; column < frame_columns(); ++column) {
        const Cell& cell = cells[row * kColumns + column];
        if (look(cell).ch != ' ') continue;
        const int bg = (cell.attr >> 4) & 0x07;
        if (blanks[bg]++ == 0) attr_of[bg] = cell.attr;
      }
    }
    const auto most = std::max_element(blanks.begin(), blanks.end()) - blanks.begin();
    if (blanks[most] > 0) pen = attr_of[most];
  }
  if (std::any_of(alternate_.begin(), alternate_.end(), [](char c) { return c != 0; }))
    put_cap(out, caps_.enable_alternate);
  set_pen(out, pen);
  if (!caps_.erase_all.empty()) {
    put_cap_lines(out, caps_.erase_all, rows_);
  } else {
    put_cap(out, caps_.move_cursor, 0, 0);
    put_cap_lines(out, caps_.erase_below, rows_);
  }
  at_row_ = 0;
  at_column_ = 0;
  const bool cleared = !caps_.erase_all.empty() || !caps_.erase_below.empty();
  const Cell erased = cleared ? erased_look(pen) : kUnknown;
  shown_.emplace();
  shown_->fill(erased);
  outside_ = erased;
  if (frame_rows() < kRows || frame_columns() < kColumns) {
    move_to(out, frame_rows(), 0);
    set_pen(out, kHighlight);
    set_alternate(out, false);
    const std::string text = notice();
    out += text;
    at_column_ = static_cast<int>(text.size()) < columns_ ? static_cast<int>(text.size()) : -1;
  }
}

void FrameRenderer::draw_row(std::string& out, const ScreenCells& cells, int row) {
  const int columns = frame_columns();
  const int base = row * kColumns;
  ScreenCells& shown = *shown_;
  // The bottom-right cell of a terminal that scrolls when it is written is never written
  // (only erased).
  const bool keep_last = caps_.last_cell_scrolls && row == rows_ - 1 && columns == columns_;
  const auto changed = [&](int column) {
    return !(look(cells[base + column]) == shown[base + column]) &&
           !(keep_last && column == columns - 1);
  };
  int first = 0;
  while (first < columns && !changed(first)) ++first;
  if (first == columns) return;

  // Blanks alike up to the right edge are erased to the end of the line, where that is
  // shorter than writing them (and, on a wider terminal, leaves its right part as it is).
  int tail = columns;
  const Cell last = look(cells[base + columns - 1]);
  if (!caps_.erase_line_end.empty() && erases_to(last) &&
      (columns_ <= kColumns || outside_ == erased_look(cells[base + columns - 1].attr))) {
    int start = columns;
    while (start > 0 && look(cells[base + start - 1]) == last) --start;
    start = std::max(start, first);
    std::size_t to_change = 0;
    for (int column = start; column < columns; ++column)
      to_change += !(look(cells[base + column]) == shown[base + column]);
    std::string erase;
    put_cap(erase, caps_.erase_line_end);
    if (to_change > erase.size()) tail = start;
  }

  for (int column = first; column < tail;) {
    if (!changed(column)) {
      ++column;
      continue;
    }
    // A run of blanks alike in the middle is erased in place, where that is shorter.
    const Cell seen = look(cells[base + column]);
    if (!caps_.erase_n.empty() && erases_to(seen)) {
      int end = column, last_change = column;
      for (; end < tail && look(cells[base + end]) == seen; ++end)
        if (changed(end)) last_change = end;
      end = last_change + 1;  // the blanks beyond are shown already
      const int n = end - column;
      std::string erase, skip;
      put_cap(erase, caps_.erase_n, n);
      put_cap(skip, caps_.move_right, n);
      if (n > 2 && erase.size() + skip.size() < static_cast<std::size_t>(n)) {
        move_to(out, row, column);
        if (!pen_draws(cells[base + column].attr, true) || !colours_)
          set_pen(out, colours_ ? cells[base + column].attr : kPlain);
        out += erase;
        for (int c = column; c < end; ++c) shown[base + c] = seen;
        column = end;
        continue;
      }
    }
    if (at_row_ != row || at_column_ != column) {
      const std::string m = move(row, column);
      if (rewrite_is_shorter(cells, row, column, m.size())) {
        for (int c = at_column_; c < column; ++c) put_cell(out, cells[base + c], row, c);
      } else {
        move_to(out, row, column);
      }
    }
    put_cell(out, cells[base + column], row, column);
    ++column;
  }

  if (tail < columns) {
    move_to(out, row, tail);
    if (!pen_draws(cells[base + tail].attr, true) || !colours_)
      set_pen(out, colours_ ? cells[base + tail].attr : kPlain);
    put_cap(out, caps_.erase_line_end);
    for (int column = tail; column < columns; ++column)
      shown[base + column] = look(cells[base + column]);
  }
}

// Whether every change lies on the cursor's row, between where the cursor was and where it
// goes (an echoed or rubbed-out character): the cursor then need not be hidden.
bool FrameRenderer::changes_beside_cursor(const ScreenCells& cells, int column, int row) const {
  if (cursor_row_ != row || cursor_column_ < 0) return false;
  const int low = std::min(cursor_column_, column) - 1;
  const int high = std::max(cursor_column_, column);
  for (int r = 0; r < frame_rows(); ++r) {
    for (int c = 0; c < frame_columns(); ++c) {
      if (look(cells[r * kColumns + c]) == (*shown_)[r * kColumns + c]) continue;
      if (r != row || c < low || c > high) return false;
    }
  }
  return true;
}

std::string FrameRenderer::render(const ScreenCells& cells, int cursor_column, int cursor_row) {
  const int rows = frame_rows();
  const int row = std::max(0, std::min(cursor_row, rows - 1));
  const int column = std::min(cursor_column, frame_columns() - 1);
  std::string out;
  const bool whole = !shown_;
  bool changes = whole;
  for (int r = 0; r < rows && !changes; ++r)
    for (int c = 0; c < frame_columns() && !changes; ++c)
      changes = !(look(cells[r * kColumns + c]) == (*shown_)[r * kColumns + c]);
  if (!changes) {
    move_to(out, row, column);
    cursor_column_ = column;
    cursor_row_ = row;
    return out;
  }
  // The cursor is hidden while it runs across the screen, so it is seen only where it rests.
  const bool hide = whole || !changes_beside_cursor(cells, column, row);
  if (hide) put_cap(out, caps_.cursor_hide);
  if (whole) clear_whole(out, cells);
  for (int r = 0; r < rows; ++r) draw_row(out, cells, r);
  move_to(out, row, column);
  // The pen of the blank under the cursor (an input field): a character typed there is
  // then one byte.
  if (rows > 0 && look(cells[row * kColumns + column]).ch == ' ') {
    const std::uint8_t under = cells[row * kColumns + column].attr;
    if (!pen_draws(under, false)) set_pen(out, under);
  }
  set_alternate(out, false);
  if (hide) put_cap(out, caps_.cursor_show);
  cursor_column_ = column;
  cursor_row_ = row;
  return out;
}

std::string FrameRenderer::restore(int cursor_column, int cursor_row) const {
  std::string out;
  put_cap(out, caps_.attributes_off);
  if (alternate_on_) put_cap(out, caps_.alternate_off);
  put_cap(out, caps_.cursor_show);
  put_cap(out, caps_.move_cursor, std::max(0, std::min(cursor_row, frame_rows() - 1)),
          std::min(cursor_column, frame_columns() - 1));
  return out;
}

std::string FrameRenderer::restore_below() const {
  // The notice of a small terminal is on the row below the frame.
  int below = too_small() ? frame_rows() + 1 : 0;
  if (shown_) {
    for (int row = frame_rows() - 1; row >= below; --row) {
      bool shows = false;
      for (int column = 0; column < frame_columns() && !shows; ++column) {
        const Cell& seen = (*shown_)[row * kColumns + column];
        // A blank shows only by a background that is not black.
        shows = seen.ch != ' ' || (seen.attr != kTerminalDefault && (seen.attr & 0x70) != 0);
      }
      if (shows) {
        below = row + 1;
        break;
      }
    }
  } else {
    below = frame_rows();
  }
  std::string out;
  put_cap(out, caps_.attributes_off);
  if (alternate_on_) put_cap(out, caps_.alternate_off);
  put_cap(out, caps_.cursor_show);
  if (below < rows_) {
    put_cap(out, caps_.move_cursor, below, 0);
  } else {
    put_cap(out, caps_.move_cursor, rows_ - 1, 0);
    out += "\r\n";  // the terminal scrolls up a line; its output modes may be raw
  }
  return out;
}

}  // namespace ev
