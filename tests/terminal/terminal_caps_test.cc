#include "terminal/terminal_caps.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <optional>
#include <string>

namespace ev {
namespace {

// The description of one $TERM, loaded with no terminal at hand.
TerminalDescription load(const char* term) {
  std::optional<std::string> old;
  if (const char* t = getenv("TERM")) old = t;
  setenv("TERM", term, 1);
  TerminalDescription d = load_terminal_description(-1);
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

TEST(TerminalCaps, SixteenColoursGiveBrightForegroundsOfTheirOwn) {
  const TerminalDescription d = load("xterm-256color");
  EXPECT_FALSE(d.caps.bright_is_bold);
  EXPECT_EQ(d.caps.foreground[1], "\x1b[34m");
  EXPECT_EQ(d.caps.foreground[9], "\x1b[94m");
  EXPECT_EQ(d.caps.foreground[12], "\x1b[91m");
  EXPECT_EQ(d.caps.background[4], "\x1b[41m");
  EXPECT_EQ(d.caps.move_to(5, 0), "\x1b[6;1H");
  EXPECT_FALSE(d.caps.last_cell_scrolls);
  EXPECT_TRUE(has_key(d, "\x1bOA", Key{0, 72})) << "the application-mode Up it lists";
  EXPECT_TRUE(has_key(d, "\x1b[1;5D", Key{0, 115})) << "Ctrl-Left from its extended keys";
}

TEST(TerminalCaps, EightColoursMakeBrightForegroundsBold) {
  const TerminalDescription d = load("screen");
  EXPECT_TRUE(d.caps.bright_is_bold);
  EXPECT_EQ(d.caps.foreground[9], d.caps.foreground[1]);
  EXPECT_EQ(d.caps.foreground[1], "\x1b[34m");
  EXPECT_FALSE(d.caps.bold_on.empty());
  EXPECT_TRUE(has_key(d, "\x1b[1~", Key{0, 71}));
}

TEST(TerminalCaps, UnknownTerminalGetsTheAnsiForms) {
  const TerminalDescription d = load("no-such-terminal-here");
  const TerminalCaps ansi = ansi_caps();
  EXPECT_EQ(d.caps.foreground, ansi.foreground);
  EXPECT_EQ(d.caps.moves, ansi.moves);
  EXPECT_TRUE(d.keys.empty());
}

}  // namespace
}  // namespace ev
