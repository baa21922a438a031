#include "terminal/terminal_caps.h"

#include <curses.h>
#include <term.h>

#include <string_view>

namespace ev {

namespace {

// PC colour numbers have blue in bit 0 and red in bit 2; ANSI's the other way round.
int ansi_colour(int pc) {
  return (pc & 0x0A) | ((pc & 1) << 2) | ((pc & 4) >> 2);
}

std::string ansi_sgr(int base, int colour) {
  return "\x1b[" + std::to_string(base + colour) + "m";
}

// A string capability, or nothing when the terminal lacks it.
std::string cap(const char* name) {
  const char* s = tigetstr(name);
  if (s == nullptr || s == reinterpret_cast<const char*>(-1)) return {};
  return s;
}

std::string with_params(const std::string& pattern, long a, long b = 0) {
  const char* s = tparm(pattern.c_str(), a, b, 0L, 0L, 0L, 0L, 0L, 0L, 0L);
  return s != nullptr ? s : std::string();
}

struct KeyCap {
  const char* name;
  Key key;
};

// Only capabilities whose meaning is the same in every description: the numbering of the
// shifted function keys (kf13 and up) differs between terminals, the decoder knows those.
constexpr KeyCap kKeyCaps[] = {
    {"kcuu1", {0, 72}},  {"kcud1", {0, 80}},  {"kcub1", {0, 75}},  {"kcuf1", {0, 77}},
    {"khome", {0, 71}},  {"kend", {0, 79}},   {"kpp", {0, 73}},    {"knp", {0, 81}},
    {"kich1", {0, 82}},  {"kdch1", {0, 83}},  {"kf1", {0, 59}},    {"kf2", {0, 60}},
    {"kf3", {0, 61}},    {"kf4", {0, 62}},    {"kf5", {0, 63}},    {"kf6", {0, 64}},
    {"kf7", {0, 65}},    {"kf8", {0, 66}},    {"kf9", {0, 67}},    {"kf10", {0, 68}},
    {"kf11", {0, 133}},  {"kf12", {0, 134}},  {"kcbt", {0, 15}},   {"kLFT5", {0, 115}},
    {"kRIT5", {0, 116}}, {"kEND5", {0, 117}}, {"kNXT5", {0, 118}}, {"kHOM5", {0, 119}},
    {"kPRV5", {0, 132}}, {"kUP5", {0, 141}},  {"kDN5", {0, 145}},
};

}  // namespace

TerminalCaps ansi_caps() {
  TerminalCaps c;
  c.erase_all = "\x1b[H\x1b[2J";
  c.attributes_off = "\x1b[0m";
  c.bold_on = "\x1b[1m";
  c.blink_on = "\x1b[5m";
  c.cursor_hide = "\x1b[?25l";
  c.cursor_show = "\x1b[?25h";
  c.bright_is_bold = true;
  for (int pc = 0; pc < 16; ++pc) c.foreground[pc] = ansi_sgr(30, ansi_colour(pc & 7));
  for (int pc = 0; pc < 8; ++pc) c.background[pc] = ansi_sgr(40, ansi_colour(pc));
  c.moves.reserve(kColumns * kRows);
  for (int row = 0; row < kRows; ++row)
    for (int col = 0; col < kColumns; ++col)
      c.moves.push_back("\x1b[" + std::to_string(row + 1) + ";" + std::to_string(col + 1) + "H");
  return c;
}

TerminalDescription load_terminal_description(int fd) {
  TerminalDescription d;
  d.caps = ansi_caps();
  int error = 0;
  if (setupterm(nullptr, fd, &error) != OK) return d;

  TerminalCaps& c = d.caps;
  if (auto s = cap("clear"); !s.empty()) c.erase_all = s;
  if (auto s = cap("sgr0"); !s.empty()) c.attributes_off = s;
  c.bold_on = cap("bold");
  c.blink_on = cap("blink");
  c.cursor_hide = cap("civis");
  c.cursor_show = cap("cnorm");
  c.last_cell_scrolls = tigetflag("am") > 0 && tigetflag("xenl") <= 0;
  if (const std::string setaf = cap("setaf"), setab = cap("setab");
      !setaf.empty() && !setab.empty()) {
    c.bright_is_bold = tigetnum("colors") < 16;
    for (int pc = 0; pc < 16; ++pc)
      c.foreground[pc] = with_params(setaf, ansi_colour(c.bright_is_bold ? pc & 7 : pc));
    for (int pc = 0; pc < 8; ++pc) c.background[pc] = with_params(setab, ansi_colour(pc));
  }
  if (const std::string cup = cap("cup"); !cup.empty()) {
    for (int row = 0; row < kRows; ++row)
      for (int col = 0; col < kColumns; ++col)
        c.moves[row * kColumns + col] = with_params(cup, row, col);
  }
  for (const KeyCap& k : kKeyCaps)
    if (auto s = cap(k.name); !s.empty()) d.keys.emplace_back(s, k.key);

  // Everything needed is copied out; the description itself is not kept.
  del_curterm(cur_term);
  return d;
}

}  // namespace ev
