// A terminal screen as cells with their colours, read from `tmux capture-pane -p -e -N`.
#pragma once

#include <string>
#include <vector>

namespace ev::e2e {

// Colours by PC number (1 blue, 4 red; 8-15 bright, bold on a colour counts as bright; a
// direct colour by the PC colour of its RGB value, 1000 for another); -1 is the terminal's
// default colour. Bold and reverse as such only on the default colours
// (a terminal without colours).
struct Style {
  int fg = -1;
  int bg = -1;
  bool blink = false;
  bool reverse = false;
  bool bold = false;
  bool operator==(const Style&) const = default;
};

struct GridCell {
  std::string ch;  // one UTF-8 character
  Style style;
};

class ScreenGrid {
 public:
  // Parses the capture: UTF-8 text with SGR sequences, the line-drawing set between SO and
  // SI (as the characters tmux draws for it), rows separated by "\n".
  static ScreenGrid parse(const std::string& capture);

  int rows() const { return static_cast<int>(rows_.size()); }
  // 1-based column and row; a blank default cell outside what was captured.
  const GridCell& at(int column, int row) const;
  // Whether the capture reached the cell: tmux leaves out the cells at a row's end that were
  // erased rather than written, whatever their background.
  bool captured(int column, int row) const;
  // Columns first..last (1-based, inclusive) of row as text.
  std::string text(int row, int first, int last) const;
  // Whether every cell of the span has that style.
  bool styled(int row, int first, int last, const Style& style) const;

 private:
  std::vector<std::vector<GridCell>> rows_;
};

}  // namespace ev::e2e
