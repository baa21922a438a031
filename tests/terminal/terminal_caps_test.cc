#include "terminal/terminal_caps.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <string>

namespace ev {
namespace {

// The description of one $TERM, loaded for `fd` (-1: no terminal at hand).
TerminalDescription load(const char* term, int fd = -1) {
  std::optional<std::string> old;
  if (const char* t = getenv("TERM")) old = t;
  setenv("TERM", term, 1);
  TerminalDescription d = load_terminal_description(fd);
  if (old) {
    setenv("TERM", old->c_str(), 1);
  } else {
    unsetenv("TERM");
  }
  return d;
}

bool has_key(const TerminalDescription& d, const std::string& bytes, Key key) {
  return std::find(d.keys.begin(), d.keys.end(), std::pair{bytes, key}) != d.keys.end();
}

template <typename... P>
std::string formed(const std::string& cap, P... params) {
  std::string out;
  put_cap(out, cap, params...);
  return out;
}

TEST(TerminalCaps, XtermFormsItsStringsWhenSentAndListsItsKeys) {
  const TerminalDescription d = load("xterm-256color");
  EXPECT_TRUE(d.caps.has_colours());
  EXPECT_GE(d.caps.colours, 16);
  EXPECT_EQ(formed(d.caps.foreground_colour, 4), "\x1b[34m");
  EXPECT_EQ(formed(d.caps.foreground_colour, 12), "\x1b[94m");
  EXPECT_EQ(formed(d.caps.move_cursor, 5, 0), "\x1b[6;1H");
  EXPECT_EQ(formed(d.caps.erase_n, 12), "\x1b[12X");
  EXPECT_TRUE(d.caps.erase_keeps_background);
  EXPECT_FALSE(d.caps.last_cell_scrolls);
  EXPECT_TRUE(has_key(d, "\x1bOA", Key{0, 72})) << "the application-mode Up it lists";
  EXPECT_TRUE(has_key(d, "\x1b[1;5D", Key{0, 115})) << "Ctrl-Left from its extended keys";
}

TEST(TerminalCaps, EightColoursAndNoErasingInColourOnScreen) {
  const TerminalDescription d = load("screen");
  EXPECT_EQ(d.caps.colours, 8);
  EXPECT_FALSE(d.caps.bold_on.empty());
  EXPECT_FALSE(d.caps.erase_keeps_background);
  EXPECT_TRUE(has_key(d, "\x1b[1~", Key{0, 71}));
}

// The VT100 description asks for padding after most strings: sent through tputs it becomes
// pad bytes (on a terminal slow enough to need them) or nothing, never "$<5>" as text.
TEST(TerminalCaps, Vt100PaddingIsNeverPrinted) {
  const int pty = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(pty, 0);
  ASSERT_EQ(grantpt(pty), 0);
  ASSERT_EQ(unlockpt(pty), 0);
  const int terminal = open(ptsname(pty), O_RDWR | O_NOCTTY);
  ASSERT_GE(terminal, 0);
  const TerminalDescription d = load("vt100", terminal);
  EXPECT_FALSE(d.caps.has_colours()) << "monochrome";
  EXPECT_NE(d.caps.move_cursor.find("$<"), std::string::npos) << "padding in terminfo";
  for (const auto& [cap, prefix] :
       {std::pair{formed(d.caps.move_cursor, 4, 9), std::string("\x1b[5;10H")},
        std::pair{formed(d.caps.reverse_on), std::string("\x1b[7m")},
        std::pair{formed(d.caps.erase_all), std::string("\x1b[H\x1b[J")}}) {
    ASSERT_EQ(cap.rfind(prefix, 0), 0u) << prefix.substr(1);
    EXPECT_EQ(cap.find_first_not_of('\0', prefix.size()), std::string::npos)
        << "only pad bytes after " << prefix.substr(1);
  }
  close(terminal);
  close(pty);
}

TEST(TerminalCaps, DumbHasNoCursorAddressing) {
  EXPECT_TRUE(load("dumb").caps.move_cursor.empty());
}

TEST(TerminalCaps, UnknownTerminalGetsTheAnsiForms) {
  const TerminalDescription d = load("no-such-terminal-here");
  const TerminalCaps ansi = ansi_caps();
  EXPECT_EQ(d.caps.foreground_colour, ansi.foreground_colour);
  EXPECT_EQ(d.caps.move_cursor, ansi.move_cursor);
  EXPECT_EQ(formed(d.caps.move_cursor, 24, 79), "\x1b[25;80H");
  EXPECT_TRUE(d.keys.empty());
}

}  // namespace
}  // namespace ev
