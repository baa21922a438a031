// What the terminal device sends to show cells, and the key sequences the terminal lists,
// read once from the terminal's terminfo description (ANSI forms where it has none).
#pragma once

#include <array>
#include <string>
#include <utility>
#include <vector>

#include "console/device.h"

namespace ev {

struct TerminalCaps {
  std::string erase_all;  // clears the screen and homes the cursor
  std::string attributes_off;
  std::string bold_on, blink_on;  // empty when the terminal has none
  std::string cursor_hide, cursor_show;
  // By PC colour number (1 blue, 4 red). With fewer than 16 colours the bright foregrounds
  // are the dark ones plus bold, and foreground[8..15] repeat foreground[0..7].
  std::array<std::string, 16> foreground;
  std::array<std::string, 8> background;
  bool bright_is_bold = false;
  // Writing the bottom-right cell scrolls the screen (auto margins without the VT100's
  // delayed wrap), so that cell is never written.
  bool last_cell_scrolls = false;
  // Cursor addressing for every cell of the 80x25 screen, index row * kColumns + column.
  std::vector<std::string> moves;

  const std::string& move_to(int row, int column) const { return moves[row * kColumns + column]; }
};

struct TerminalDescription {
  TerminalCaps caps;
  std::vector<std::pair<std::string, Key>> keys;  // sequences for the key decoder
};

// The description of $TERM; fd is the terminal (used for its size by terminfo).
TerminalDescription load_terminal_description(int fd);
// The plain ANSI/VT100 forms with 8 colours, used where terminfo has nothing.
TerminalCaps ansi_caps();

}  // namespace ev
