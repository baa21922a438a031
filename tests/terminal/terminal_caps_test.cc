/*
 * Loads terminal descriptions by name and checks the strings and key lists made from them. load()
 * puts the name into $TERM for the length of one call, and formed() fills in a capability's
 * parameters, so that the tests compare the very bytes a terminal would get. Most names rely on
 * the terminfo database of the machine; the padding test compiles two descriptions of its own and
 * uses a pseudo-terminal, as padding depends on the line speed.
 */
#include "terminal/terminal_caps.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <string>
#include <tuple>

namespace ev {
namespace {

// The description of one $TERM, loaded for `fd` (-1: no terminal at hand).
TerminalDescription load(const char* term, int fd = -1) {
  // Copied into a string because the pointer from getenv may no longer hold the old value once
  // setenv has run.
  std::optional<std::string> old;
  if (const char* t = getenv("TERM")) old = t;
  setenv("TERM", term, 1);
  TerminalDescription d = load_terminal_description(fd);
  if (old) {
    setenv("TERM", old->c_str(), 1);
  } else {
    // A variable that was not set is removed again, since an empty $TERM is not the same as none.
    unsetenv("TERM");
  }
  return d;
}

bool has_key(const TerminalDescription& d, const std::string& bytes, Key key) {
  return std::find(d.keys.begin(), d.keys.end(), std::pair{bytes, key}) != d.keys.end();
}

// The parameters go in the order the capability numbers them. For move_cursor that is row, then
// column, both counted from 0: 5 and 0 give "\x1b[6;1H", as the terminal counts from 1.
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
  // Colours 8 to 15 have codes of their own from 90 up, so 12 gives 90 + 4.
  EXPECT_EQ(formed(d.caps.foreground_colour, 12), "\x1b[94m");
  EXPECT_EQ(formed(d.caps.move_cursor, 5, 0), "\x1b[6;1H");
  EXPECT_EQ(formed(d.caps.erase_n, 12), "\x1b[12X");
  EXPECT_TRUE(d.caps.erase_keeps_background);
  EXPECT_FALSE(d.caps.last_cell_scrolls);
  EXPECT_TRUE(has_key(d, "\x1bOA", Key{0, 72})) << "the application-mode Up it lists";
  EXPECT_TRUE(has_key(d, "\x1b[1;5D", Key{0, 115})) << "Ctrl-Left from its extended keys";
}

// Where setaf takes a colour number as an RGB value, the colours it has no palette entry for
// are sent as the PC's RGB values; those it has (0-7 everywhere, 8-15 on -direct16) as palette
// colours.
TEST(TerminalCaps, DirectColourTerminalsGetThePcColoursAsRgb) {
  // The strings expected for PC colours 15 (white) and 8 (dark grey), the two that tell RGB values
  // from palette colours.
  struct Case {
    const char* term;
    std::string white, dark_grey;
  };
  for (const Case& c : {Case{"xterm-direct", "\x1b[38:2::255:255:255m", "\x1b[38:2::85:85:85m"},
                        Case{"xterm-direct2", "\x1b[38:2:255:255:255m", "\x1b[38:2:85:85:85m"},
                        Case{"xterm-direct16", "\x1b[97m", "\x1b[90m"},
                        Case{"konsole-direct", "\x1b[38;2;255;255;255m", "\x1b[38;2;85;85;85m"},
                        Case{"kitty-direct", "\x1b[38:2:255:255:255m", "\x1b[38:2:85:85:85m"}}) {
    const TerminalDescription d = load(c.term);
    // A direct-colour description has far more than 256 colours, so a smaller number shows that
    // the name was not found. The skip ends the whole test, not just this round.
    if (d.caps.colours <= 256) GTEST_SKIP() << c.term << " is not installed (ncurses-term)";
    EXPECT_EQ(formed(d.caps.foreground_colour, d.caps.colour_numbers[15]), c.white) << c.term;
    EXPECT_EQ(formed(d.caps.foreground_colour, d.caps.colour_numbers[8]), c.dark_grey) << c.term;
    EXPECT_EQ(formed(d.caps.foreground_colour, d.caps.colour_numbers[7]), "\x1b[37m") << c.term;
    // The PC counts blue as 1 and red as 4, the terminal the other way round. colour_numbers
    // translates, so PC colour 1 becomes 4 and the background code 44.
    EXPECT_EQ(formed(d.caps.background_colour, d.caps.colour_numbers[1]), "\x1b[44m") << c.term;
  }
  const TerminalDescription xterm = load("xterm-256color");
  EXPECT_EQ(formed(xterm.caps.foreground_colour, xterm.caps.colour_numbers[15]), "\x1b[97m");
}

TEST(TerminalCaps, EightColoursAndNoErasingInColourOnScreen) {
  const TerminalDescription d = load("screen");
  EXPECT_EQ(d.caps.colours, 8);
  EXPECT_FALSE(d.caps.bold_on.empty());
  EXPECT_FALSE(d.caps.erase_keeps_background);
  EXPECT_TRUE(has_key(d, "\x1b[1~", Key{0, 71}));
}

// A pseudo-terminal, for the line speed that tputs pads for.
struct Pty {
  // -1 marks an end that is not open. When a step of the constructor fails, terminal stays -1,
  // which the test checks, and the destructor closes only what was opened. Access must be granted
  // and unlocked before the terminal end can be opened; O_NOCTTY keeps it from becoming the
  // controlling terminal of the test run.
  int master = -1, terminal = -1;
  Pty() {
    master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return;
    terminal = open(ptsname(master), O_RDWR | O_NOCTTY);
  }
  ~Pty() {
    if (terminal >= 0) close(terminal);
    if (master >= 0) close(master);
  }
};

// Descriptions compiled with tic into a directory of their own: the VT100 without XON/XOFF,
// and one with XON/XOFF whose line erase must be padded.
struct CompiledTerminals {
  // The process number keeps test runs that go on at the same time out of each other's directory.
  std::string dir = testing::TempDir() + "/terminfo-" + std::to_string(getpid());
  bool made = false;
  CompiledTerminals() {
    const std::string source = dir + ".src";
    FILE* f = fopen(source.c_str(), "w");
    if (f == nullptr) return;
    // In terminfo source an entry's own capabilities win over those that use= brings in, so xon@
    // and el stand before it: xon@ takes the flag away, and the slash in $<3/> makes that padding
    // mandatory.
    fputs(
        "ev-vt100-noxon|VT100 without flow control,\n\txon@, use=vt100,\n"
        "ev-mandatory|VT100 whose line erase must be padded,\n\tel=\\E[K$<3/>, use=vt100,\n",
        f);
    // Closing writes out the buffered text, which tic could otherwise miss.
    fclose(f);
    const std::string tic = "tic -x -o " + dir + " " + source + " 2>/dev/null";
    made = std::system(tic.c_str()) == 0;
  }
};

// The VT100 description asks for padding after most strings; tputs would send it as NUL
// bytes on a pty (38400 baud), though the terminal declares XON/XOFF. Sent: the padding only
// where the terminal lacks XON/XOFF or it is mandatory, and never "$<5>" as text.
TEST(TerminalCaps, PaddingOnlyWithoutXonOrWhereMandatory) {
  Pty pty;
  ASSERT_GE(pty.terminal, 0);
  CompiledTerminals compiled;
  if (!compiled.made) GTEST_SKIP() << "tic cannot compile a description here";
  // The two compiled descriptions are found through this variable, so it must be set before
  // load(). The plain vt100 is not among them and comes from the usual places.
  setenv("TERMINFO", compiled.dir.c_str(), 1);
  struct Case {
    const char* term;
    bool padded_moves;  // cup, rev, clear
    bool padded_erase;  // el
  };
  // ev-mandatory takes XON/XOFF over from vt100, so its moves go unpadded and only its own line
  // erase is padded.
  for (const Case& c : {Case{"vt100", false, false}, Case{"ev-vt100-noxon", true, true},
                        Case{"ev-mandatory", false, true}}) {
    const TerminalDescription d = load(c.term, pty.terminal);
    EXPECT_FALSE(d.caps.has_colours()) << c.term;
    for (const auto& [cap, prefix, padded] :
         {std::tuple{formed(d.caps.move_cursor, 4, 9), std::string("\x1b[5;10H"), c.padded_moves},
          std::tuple{formed(d.caps.reverse_on), std::string("\x1b[7m"), c.padded_moves},
          std::tuple{formed(d.caps.erase_all), std::string("\x1b[H\x1b[J"), c.padded_moves},
          std::tuple{formed(d.caps.erase_line_end), std::string("\x1b[K"), c.padded_erase}}) {
      // rfind with position 0 asks whether cap starts with the prefix. substr(1) leaves ESC out of
      // the message, which would otherwise act on the terminal that shows it.
      ASSERT_EQ(cap.rfind(prefix, 0), 0u) << c.term << " " << prefix.substr(1);
      EXPECT_EQ(cap.find_first_not_of('\0', prefix.size()), std::string::npos)
          << c.term << ": only pad bytes after " << prefix.substr(1);
      // Only whether there is padding is checked, not how much, since the number of pad bytes
      // follows from the line speed.
      EXPECT_EQ(cap.size() > prefix.size(), padded) << c.term << " " << prefix.substr(1);
    }
  }
  unsetenv("TERMINFO");
}

// A delay may have a fraction and a star, as in $<2.5*>. One with a slash is mandatory and stays.
// Text that only resembles a delay, such as "$<>" or an unclosed "$<", stays as it is.
TEST(TerminalCaps, DropsOnlyTheOptionalPadding) {
  for (const auto& [in, out] : {std::pair{"\x1b[K$<3>", "\x1b[K"},
                                {"\x1b[H\x1b[J$<50>", "\x1b[H\x1b[J"},
                                {"a$<2.5*>b", "ab"},
                                {"\x1bg$<200/>", "\x1bg$<200/>"},
                                {"$<5*/>", "$<5*/>"},
                                {"$<>x", "$<>x"},
                                {"$<x>", "$<x>"},
                                {"5$<", "5$<"},
                                {"", ""}})
    EXPECT_EQ(drop_optional_padding(in), out) << in;
}

TEST(TerminalCaps, DumbHasNoCursorAddressing) {
  EXPECT_TRUE(load("dumb").caps.move_cursor.empty());
}

// With no description to read, the strings are those of ansi_caps() and no keys are listed. Row 24
// and column 79, the last cell of an 80 by 25 screen, give "\x1b[25;80H".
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
