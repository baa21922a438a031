/*
 * Turns a captured terminal screen into rows of styled cells that tests can query by 1-based
 * column and row. Parsing is one pass over the bytes: escape sequences change a running pen, shift
 * bytes switch the character set, and other characters become cells stamped with the pen's current
 * style. Colours are converted to PC numbers on the way in, so comparisons need no knowledge of
 * ANSI order. Lookups outside the captured cells yield a default blank instead of failing.
 */
#include "tests/e2e/screen_grid.h"

#include <cstdlib>

namespace ev::e2e {

namespace {

// ANSI numbers red in bit 0 and blue in bit 2, the PC the other way round.
int pc_colour(int ansi) {
  // Bits 1 and 3 stay while bits 0 and 2 trade places: ANSI 4 (blue) gives 1, ANSI 3 (yellow)
  // gives 6.
  return (ansi & 0x0A) | ((ansi & 1) << 2) | ((ansi & 4) >> 2);
}

// A direct colour as the PC colour of that RGB value; 1000 for one that is none of them.
int rgb_colour(int r, int g, int b) {
  static constexpr int kPcRgb[16] = {0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA,
                                     0xAA5500, 0xAAAAAA, 0x555555, 0x5555FF, 0x55FF55, 0x55FFFF,
                                     0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF};
  const int rgb = (r << 16) | (g << 8) | b;
  for (int pc = 0; pc < 16; ++pc)
    if (kPcRgb[pc] == rgb) return pc;
  return 1000;
}

// The characters of the VT100 line-drawing set, as tmux draws them.
std::string line_drawing(char c) {
  static const std::string kFrom = "+,-.0`afgjklmnqtuvwxyz{|}~";
  static const char* const kTo[] = {"→", "←", "↑", "↓", "█", "◆", "▒", "°", "±",
                                    "┘", "┐", "┌", "└", "┼", "─", "├", "┤", "┴",
                                    "┬", "│", "≤", "≥", "π", "≠", "£", "·"};
  // The index in kFrom selects the entry in kTo, so both must keep the same order and length: 'q'
  // is at 14 and gives "─".
  const std::size_t i = kFrom.find(c);
  return i == std::string::npos ? std::string(1, c) : kTo[i];
}

struct Pen {
  int fg = -1, bg = -1;
  bool bold = false, blink = false, reverse = false;

  // Bold is folded in here, not when its code arrives, so "1;34" and "34;1" both give 9, and a
  // later 22 brings back 1.
  Style style() const {
    Style s{fg, bg, blink, reverse, false};
    if (bold && fg >= 0 && fg < 8) s.fg = fg + 8;
    if (bold && fg < 0) s.bold = true;
    return s;
  }

  void apply(const std::vector<int>& p) {
    for (std::size_t i = 0; i < p.size(); ++i) {
      const int c = p[i];
      if (c == 0) {
        *this = Pen{};
      } else if (c == 1) {
        bold = true;
      } else if (c == 22) {
        bold = false;
      } else if (c == 5) {
        blink = true;
      } else if (c == 25) {
        blink = false;
      } else if (c == 7) {
        reverse = true;
      } else if (c == 27) {
        reverse = false;
      } else if (c >= 30 && c <= 37) {
        fg = pc_colour(c - 30);
      } else if (c >= 90 && c <= 97) {
        fg = pc_colour(c - 90) + 8;
      } else if (c == 39) {
        fg = -1;
      } else if (c >= 40 && c <= 47) {
        bg = pc_colour(c - 40);
      } else if (c >= 100 && c <= 107) {
        bg = pc_colour(c - 100) + 8;
      } else if (c == 49) {
        bg = -1;
      } else if ((c == 38 || c == 48) && i + 2 < p.size() && p[i + 1] == 5) {
        const int n = p[i + 2];
        // Palette entries from 16 up become 116 and higher, clear of the PC numbers: 12 gives 9,
        // 196 gives 296.
        const int colour = n < 8 ? pc_colour(n) : n < 16 ? pc_colour(n - 8) + 8 : 100 + n;
        (c == 38 ? fg : bg) = colour;
        // Steps over the colour's arguments; otherwise the 5 and 1 of "38;5;1" would also switch
        // on blink and bold.
        i += 2;
      } else if ((c == 38 || c == 48) && i + 4 < p.size() && p[i + 1] == 2) {
        (c == 38 ? fg : bg) = rgb_colour(p[i + 2], p[i + 3], p[i + 4]);
        i += 4;
      }
    }
  }
};

}  // namespace

ScreenGrid ScreenGrid::parse(const std::string& capture) {
  ScreenGrid g;
  g.rows_.emplace_back();
  Pen pen;
  bool alternate = false;
  for (std::size_t i = 0; i < capture.size();) {
    const auto c = static_cast<unsigned char>(capture[i]);
    if (c == 0x0E || c == 0x0F) {
      alternate = c == 0x0E;
      ++i;
    } else if (c == 0x1B && i + 1 < capture.size() && capture[i + 1] == '[') {
      std::size_t j = i + 2;
      // Starts with one zero, so a bare "ESC[m" acts as a reset.
      std::vector<int> params{0};
      while (j < capture.size() &&
             (capture[j] == ';' || (capture[j] >= '0' && capture[j] <= '9'))) {
        if (capture[j] == ';') {
          params.push_back(0);
        } else {
          params.back() = params.back() * 10 + (capture[j] - '0');
        }
        ++j;
      }
      // A sequence with another final byte is skipped without leaving a cell.
      if (j < capture.size() && capture[j] == 'm') pen.apply(params);
      i = j + 1;
    } else if (c == '\n') {
      g.rows_.emplace_back();  // attributes and the character set carry on, as SGR does
      ++i;
    } else if (alternate && c < 0x80) {
      g.rows_.back().push_back(GridCell{line_drawing(static_cast<char>(c)), pen.style()});
      ++i;
    } else {
      // The lead byte gives the UTF-8 length, so a multi-byte character fills one cell.
      std::size_t len = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
      g.rows_.back().push_back(GridCell{capture.substr(i, len), pen.style()});
      i += len;
    }
  }
  // A newline at the end opens a row that holds nothing; it is not counted.
  if (g.rows_.back().empty()) g.rows_.pop_back();
  return g;
}

const GridCell& ScreenGrid::at(int column, int row) const {
  // Static, because callers receive a reference to it.
  static const GridCell kOutside{" ", Style{}};
  if (row < 1 || row > rows()) return kOutside;
  const auto& r = rows_[row - 1];
  if (column < 1 || column > static_cast<int>(r.size())) return kOutside;
  return r[column - 1];
}

bool ScreenGrid::captured(int column, int row) const {
  return row >= 1 && row <= rows() && column >= 1 &&
         column <= static_cast<int>(rows_[row - 1].size());
}

std::string ScreenGrid::text(int row, int first, int last) const {
  std::string out;
  for (int c = first; c <= last; ++c) out += at(c, row).ch;
  return out;
}

bool ScreenGrid::styled(int row, int first, int last, const Style& style) const {
  // Cells outside the capture count as default style, and an empty span passes.
  for (int c = first; c <= last; ++c)
    if (!(at(c, row).style == style)) return false;
  return true;
}

}  // namespace ev::e2e
