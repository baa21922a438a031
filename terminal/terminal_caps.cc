#include "terminal/terminal_caps.h"

#include <curses.h>
#include <term.h>

#include <string_view>

namespace ev {

namespace {

// The length of the padding request "$<...>" at s (digits, one decimal, '*' and '/'), or 0.
std::size_t padding_length(const std::string& s, std::size_t at) {
  if (s.compare(at, 2, "$<") != 0) return 0;
  std::size_t i = at + 2;
  bool digits = false;
  while (i < s.size() && ((s[i] >= '0' && s[i] <= '9') || s[i] == '.')) {
    digits = true;
    ++i;
  }
  while (i < s.size() && (s[i] == '*' || s[i] == '/')) ++i;
  if (!digits || i >= s.size() || s[i] != '>') return 0;
  return i + 1 - at;
}

// A string capability, or nothing when the terminal lacks it.
std::string cap(const char* name) {
  const char* s = tigetstr(name);
  if (s == nullptr || s == reinterpret_cast<const char*>(-1)) return {};
  return s;
}

}  // namespace

// A terminal that paces its input with XON/XOFF needs no padding, but tputs sends it as NUL
// bytes on every fast line all the same; only the mandatory padding ("/") is then kept.
std::string drop_optional_padding(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t n = padding_length(s, i);
    if (n == 0) {
      out += s[i++];
      continue;
    }
    if (s.find('/', i) < i + n) out.append(s, i, n);
    i += n;
  }
  return out;
}

namespace {

// A string capability as the device sends it.
std::string sent_cap(const char* name, bool xon) {
  std::string s = cap(name);
  return xon ? drop_optional_padding(s) : s;
}

bool flag(const char* name) {
  return tigetflag(name) > 0;
}

// tputs hands its bytes to a function of one character; this is where they go while one
// put_cap runs (the device is single-threaded; thread_local keeps it safe regardless).
thread_local std::string* t_sink = nullptr;

int to_sink(int c) {
  t_sink->push_back(static_cast<char>(c));
  return c;
}

void put_formed(std::string& out, const char* formed, int affected) {
  if (formed == nullptr) return;
  std::string* const saved = t_sink;
  t_sink = &out;
  tputs(formed, affected, to_sink);
  t_sink = saved;
}

// The PC's sixteen colours as RGB values (bright colours with 0x55 in the dark channels,
// brown with half its green).
constexpr std::array<int, 16> kPcRgb = {0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA,
                                        0xAA5500, 0xAAAAAA, 0x555555, 0x5555FF, 0x55FF55, 0x55FFFF,
                                        0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF};

// Whether a formed colour string sets a direct (RGB) colour: SGR 38 or 48 with the
// sub-parameter 2, in ";" or ":" form.
bool is_rgb_form(std::string_view formed) {
  for (const std::string_view form : {"38;2", "38:2", "48;2", "48:2"})
    if (formed.find(form) != std::string_view::npos) return true;
  return false;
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

void put_cap(std::string& out, const std::string& cap) {
  put_cap_lines(out, cap, 1);
}

void put_cap_lines(std::string& out, const std::string& cap, int affected) {
  if (!cap.empty()) put_formed(out, cap.c_str(), affected);
}

void put_cap(std::string& out, const std::string& cap, int p1) {
  if (!cap.empty()) put_formed(out, tiparm(cap.c_str(), p1), 1);
}

void put_cap(std::string& out, const std::string& cap, int p1, int p2) {
  if (!cap.empty()) put_formed(out, tiparm(cap.c_str(), p1, p2), 1);
}

TerminalCaps ansi_caps() {
  TerminalCaps c;
  c.erase_all = "\x1b[H\x1b[2J";
  c.erase_below = "\x1b[J";
  c.erase_line_end = "\x1b[K";
  c.move_cursor = "\x1b[%i%p1%d;%p2%dH";
  c.move_right = "\x1b[%p1%dC";
  // One-character strings assigned from literals trip GCC 12's -Wrestrict (bug 105329).
  c.back_one.assign(1, '\b');
  c.line_start.assign(1, '\r');
  c.beep.assign(1, '\a');
  c.attributes_off = "\x1b[0m";
  c.bold_on = "\x1b[1m";
  c.blink_on = "\x1b[5m";
  c.reverse_on = "\x1b[7m";
  c.foreground_colour = "\x1b[3%p1%dm";
  c.background_colour = "\x1b[4%p1%dm";
  c.colours = 8;
  c.cursor_hide = "\x1b[?25l";
  c.cursor_show = "\x1b[?25h";
  return c;
}

TerminalDescription load_terminal_description(int fd) {
  TerminalDescription d;
  d.caps = ansi_caps();
  if (cur_term != nullptr) del_curterm(cur_term);
  int error = 0;
  if (setupterm(nullptr, fd, &error) != OK) return d;

  TerminalCaps& c = d.caps;
  const bool xon = flag("xon");
  const auto cap = [xon](const char* name) { return sent_cap(name, xon); };
  c.erase_all = cap("clear");
  c.erase_below = cap("ed");
  c.erase_line_end = cap("el");
  c.erase_n = cap("ech");
  c.move_cursor = cap("cup");
  c.move_column = cap("hpa");
  c.move_right = cap("cuf");
  c.back_one = cap("cub1");
  c.line_start = cap("cr");
  c.beep = cap("bel");
  c.attributes_off = cap("sgr0");
  c.bold_on = cap("bold");
  c.blink_on = cap("blink");
  c.reverse_on = cap("rev");
  c.colours = tigetnum("colors");
  c.foreground_colour = cap("setaf");
  c.background_colour = cap("setab");
  if (c.foreground_colour.empty() || c.background_colour.empty()) {
    c.foreground_colour = cap("setf");
    c.background_colour = cap("setb");
    for (int pc = 0; pc < 16; ++pc) c.colour_numbers[pc] = pc;
  } else {
    for (int pc = 0; pc < 16; ++pc) {
      const char* formed = tiparm(c.foreground_colour.c_str(), c.colour_numbers[pc]);
      if (formed != nullptr && is_rgb_form(formed)) c.colour_numbers[pc] = kPcRgb[pc];
    }
  }
  c.cursor_hide = cap("civis");
  c.cursor_show = cap("cnorm");
  c.alternate_on = cap("smacs");
  c.alternate_off = cap("rmacs");
  c.enable_alternate = cap("enacs");
  c.alternate_chars = cap("acsc");
  c.erase_keeps_background = flag("bce");
  c.last_cell_scrolls = flag("am") && !flag("xenl");
  c.moves_keep_attributes = flag("msgr");
  for (const KeyCap& k : kKeyCaps)
    if (auto s = cap(k.name); !s.empty()) d.keys.emplace_back(s, k.key);
  return d;
}

}  // namespace ev
