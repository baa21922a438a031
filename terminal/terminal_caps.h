// What the terminal device sends to show cells, and the key sequences the terminal lists,
// from the terminal's terminfo description (ANSI forms where it has none). The strings are
// kept as terminfo holds them, parameters and padding included, and formed only as they are
// sent (put_cap: tparm, then tputs), so that nothing is built that a run does not send.
#pragma once

#include <array>
#include <string>
#include <utility>
#include <vector>

#include "console/device.h"

namespace ev {

// The ANSI numbers of the PC colours: the PC has blue in bit 0 and red in bit 2, ANSI the
// other way round.
constexpr std::array<int, 16> ansi_colour_numbers() {
  std::array<int, 16> numbers{};
  for (int pc = 0; pc < 16; ++pc) numbers[pc] = (pc & 0x0A) | ((pc & 1) << 2) | ((pc & 4) >> 2);
  return numbers;
}

struct TerminalCaps {
  // Each empty where the terminal lacks it.
  std::string erase_all;       // clear: the whole screen, cursor home
  std::string erase_below;     // ed: from the cursor to the end of the screen
  std::string erase_line_end;  // el: from the cursor to the end of its line
  std::string erase_n;         // ech (n): n cells from the cursor, which stays
  std::string move_cursor;     // cup (row, column), both 0-based
  std::string move_column;     // hpa (column)
  std::string move_right;      // cuf (n)
  std::string back_one;        // cub1
  std::string line_start;
  std::string beep;
  std::string attributes_off;  // sgr0
  std::string bold_on, blink_on, reverse_on;
  std::string foreground_colour, background_colour;  // one parameter, the colour number
  // The number that foreground_colour and background_colour take for each PC colour:
  // setf/setb number the colours as the PC does (1 blue, 4 red), setaf/setab as ANSI does
  // (1 red, 4 blue); on a direct-colour terminal, where setaf takes a number as an RGB
  // value, a colour that it has no palette entry for is the PC's RGB value.
  std::array<int, 16> colour_numbers = ansi_colour_numbers();
  int colours = 0;
  std::string cursor_hide, cursor_show;
  std::string alternate_on, alternate_off, enable_alternate;  // smacs, rmacs, enacs
  // acsc: pairs of a VT100 line-drawing character and what the terminal draws it with.
  std::string alternate_chars;
  bool erase_keeps_background = false;  // bce: erased cells take the current background
  // Writing the bottom-right cell scrolls the screen (auto margins without the VT100's
  // delayed wrap), so that cell is never written.
  bool last_cell_scrolls = false;
  bool moves_keep_attributes = true;  // msgr: the cursor may move with attributes on

  // Eight colours or more: colours drawn as colours, else as reverse video and bold.
  bool has_colours() const {
    return colours >= 8 && !foreground_colour.empty() && !background_colour.empty();
  }
};

// Appends `cap` with its parameters filled in and its padding honoured or dropped as tputs
// decides for the loaded description; `affected` is the number of lines it affects.
void put_cap(std::string& out, const std::string& cap);
void put_cap_lines(std::string& out, const std::string& cap, int affected);
void put_cap(std::string& out, const std::string& cap, int p1);
void put_cap(std::string& out, const std::string& cap, int p1, int p2);

struct TerminalDescription {
  TerminalCaps caps;
  std::vector<std::pair<std::string, Key>> keys;  // sequences for the key decoder
};

// `s` without its padding specs ("$<5>", "$<2*>"), except the mandatory ones ("$<5/>").
std::string drop_optional_padding(const std::string& s);

// The description of $TERM (fd is the terminal, for its speed and size). A terminal that
// declares XON/XOFF (xon) gets its strings without the padding that is not mandatory. It stays
// loaded for the padding that put_cap sends; loading another replaces it.
TerminalDescription load_terminal_description(int fd);
// The plain ANSI/VT100 forms with 8 colours, used where terminfo has nothing.
TerminalCaps ansi_caps();

}  // namespace ev
