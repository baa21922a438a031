// evedit in a real terminal (tmux at 80x25): what the user sees of the start-up, the menu and
// the quit, and the terminal it leaves behind on every way out.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <fstream>
#include <regex>
#include <thread>

#include "tests/e2e/process.h"
#include "tests/e2e/tmux_session.h"
#include "tests/support/harness.h"

namespace ev::e2e {
namespace {

using std::chrono::milliseconds;

// Runs the built editor in a tmux pane and compares the characters, colours, cursor and exit code
// it leaves with fixed 80x25 positions, counted from 1. The terminal tests share a fixture that
// holds a temporary directory and a session; they start the program directly or through a shell,
// wait until the menu stands, and send keys or a signal. Screens arrive some time after a key, so
// checks poll for a state before they take a grid to compare. The last tests need no tmux: they
// run the program with its input and output away from a terminal and compare the whole output as
// text.
const std::string kEvedit = EVEDIT_BIN;
constexpr Style kNormal{7, 0, false};
// The same two colours as kNormal, swapped. highlighted() finds the selected item by this style
// alone.
constexpr Style kHighlight{0, 7, false};
constexpr Style kWhite{15, 0, false};

// Each label starts in column 28 and is plain ASCII, so its size in bytes is also its width in
// columns. "Unos podataka" has 13 characters and ends in column 28 + 13 - 1 = 40.
struct MenuItem {
  int row;
  std::string label;
};
// The order matters: highlighted() returns the position in this list counted from 1, so 5 is
// "Prekid rada".
const std::vector<MenuItem> kItems = {{8, "Unos podataka"},
                                      {10, "Ispis podataka"},
                                      {12, "Editiranje podataka"},
                                      {14, "Trazenje podataka"},
                                      {16, "Prekid rada"}};

class EveditTerminal : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp keeps the test body from running, so a machine without what the session
    // needs reports skipped tests, not failed ones.
    if (const std::string why = TmuxSession::missing(); !why.empty()) GTEST_SKIP() << why;
  }

  void start_evedit() {
    tmux.start(shell_quote(kEvedit), dir.path());
    ASSERT_TRUE(wait_for_menu()) << tmux.screen_text();
  }

  bool wait_for_menu() {
    // The program starts with its last item selected, so 5 means a fresh menu. After a key has
    // moved the highlight this would wait for the wrong item.
    return tmux.wait_until([&] { return highlighted() == 5; });
  }

  // The number of the menu item drawn highlighted, 0 when none is.
  int highlighted() {
    const ScreenGrid g = tmux.grid();
    // The prompt has to be in place before an item counts, so a screen without it, such as another
    // screen or one partly drawn, gives 0.
    if (g.text(22, 2, 20) != "Go ahead, choose...") return 0;
    for (std::size_t i = 0; i < kItems.size(); ++i) {
      const int last = 28 + static_cast<int>(kItems[i].label.size()) - 1;
      // The whole label must have the highlight's colours; one cell in another style makes the
      // item count as not highlighted.
      if (g.styled(kItems[i].row, 28, last, kHighlight)) return static_cast<int>(i) + 1;
    }
    return 0;
  }

  // The terminal in the pane is back in its ordinary modes: the shell's typed commands
  // echo, and stty reports line editing, echo and signals on.
  void expect_sane_terminal() {
    // This comes first because the next check looks for the text of the stty command on the
    // screen. It needs a session begun with start_shell, with the shell at its prompt again.
    ASSERT_TRUE(tmux.shell_sees_ordinary_modes()) << tmux.screen_text();
    EXPECT_NE(tmux.screen_text().find("stty -a | tr"), std::string::npos) << "typed text is echoed";
    EXPECT_TRUE(tmux.cursor().visible);
  }

  // Members are destroyed in reverse order, so the session goes before the directory its program
  // works in.
  test::TempDir dir;
  TmuxSession tmux;
};

TEST_F(EveditTerminal, StartsWithTheHeaderAndTheMenuInItsColours) {
  start_evedit();
  const ScreenGrid g = tmux.grid();
  // The leading blanks in the expected text show that only the end of the row is trimmed, so this
  // also checks the column where the header starts.
  EXPECT_EQ(trimmed(tmux.row(1)),
            "                Orvanhal event update utility v1.1 by Orvanhall Software");
  EXPECT_EQ(g.text(4, 31, 47), "[GLAVNI IZBORNIK]");
  EXPECT_TRUE(g.styled(4, 31, 47, kWhite));
  for (std::size_t i = 0; i < kItems.size(); ++i) {
    const MenuItem& item = kItems[i];
    const int last = 28 + static_cast<int>(item.label.size()) - 1;
    EXPECT_EQ(g.text(item.row, 28, last), item.label);
    // Column 27 is where the plain text output puts ">" before the selected item. On a terminal it
    // stays blank and colour alone shows the selection.
    EXPECT_EQ(g.text(item.row, 1, 27), std::string(27, ' '));
    EXPECT_TRUE(g.styled(item.row, 28, last, i == 4 ? kHighlight : kNormal)) << item.label;
  }
  EXPECT_EQ(g.text(22, 1, 20), " Go ahead, choose...");
  EXPECT_TRUE(g.styled(22, 2, 20, kWhite));
  const std::string trademark = "Orvanhall is a trademark of Orvanhall Software.";
  EXPECT_EQ(g.text(25, 5, 17), std::string(13, ' '));
  EXPECT_EQ(g.text(25, 18, 17 + static_cast<int>(trademark.size())), trademark);
  // Every cell has colours of its own, none is left to the terminal's defaults.
  for (int row = 1; row <= 25; ++row)
    for (int column = 1; column <= 80; ++column)
      ASSERT_TRUE(g.at(column, row).style.fg >= 0 && g.at(column, row).style.bg >= 0)
          << "column " << column << " row " << row;
  // Column 20 holds the last dot of the prompt (2 + 19 - 1), so the cursor stands on that dot and
  // not after it.
  EXPECT_EQ(tmux.cursor().column, 20);
  EXPECT_EQ(tmux.cursor().row, 22);
  // The test made no event file: the program itself creates it, empty, by the time the menu is
  // shown.
  EXPECT_TRUE(std::filesystem::is_regular_file(dir.events()));
  EXPECT_EQ(std::filesystem::file_size(dir.events()), 0u);
}

TEST_F(EveditTerminal, ASmallerTerminalShowsWhatFitsAndAResizeDrawsItAllAgain) {
  start_evedit();
  const std::string trademark = "Orvanhall is a trademark of Orvanhall Software.";
  tmux.resize(60, 20);
  // The old screen also contains the menu title, so without this wait the next check could pass on
  // what was drawn before the resize.
  ASSERT_TRUE(tmux.wait_until([&] { return tmux.grid().rows() == 20; }));
  EXPECT_TRUE(tmux.wait_for("[GLAVNI IZBORNIK]"));
  EXPECT_EQ(tmux.screen_text().find("trademark"), std::string::npos);
  EXPECT_TRUE(tmux.wait_until([&] {
    return trimmed(tmux.row(20)) == "Terminal 60x20 is too small: 80x25 needed";
  })) << "the bottom row says what it needs\n"
      << tmux.screen_text();
  tmux.resize(100, 30);
  ASSERT_TRUE(tmux.wait_for(trademark)) << "row 25 drawn again\n" << tmux.screen_text();
  // No key has been sent yet, so the selection must still be the fifth item after both resizes.
  EXPECT_TRUE(wait_for_menu());
  const ScreenGrid g = tmux.grid();
  EXPECT_EQ(g.text(25, 18, 17 + static_cast<int>(trademark.size())), trademark);
  EXPECT_EQ(trimmed(g.text(26, 1, 100)), "") << "nothing below the 80x25 screen";
  EXPECT_EQ(trimmed(g.text(1, 81, 100)), "") << "nothing right of it";
  // The program goes on as before.
  tmux.send_keys({"Down"});
  EXPECT_TRUE(tmux.wait_until([&] { return highlighted() == 1; }));
}

TEST_F(EveditTerminal, UpAndDownMoveTheHighlightAndWrap) {
  start_evedit();
  // Each key is sent only after the previous move is seen. The selection goes 5, 1, 5, 4, 5, which
  // covers the wrap in both directions and a plain step each way.
  tmux.send_keys({"Down"});
  EXPECT_TRUE(tmux.wait_until([&] { return highlighted() == 1; })) << "Down from the last";
  tmux.send_keys({"Up"});
  EXPECT_TRUE(tmux.wait_until([&] { return highlighted() == 5; })) << "Up from the first";
  tmux.send_keys({"Up"});
  EXPECT_TRUE(tmux.wait_until([&] { return highlighted() == 4; }));
  tmux.send_bytes({0x1b, 0x5b, 0x42});  // Down as the bytes a terminal sends
  EXPECT_TRUE(tmux.wait_until([&] { return highlighted() == 5; }));
}

TEST_F(EveditTerminal, LoneEscapeIsOneKeyAndTheNextKeyStillWorks) {
  start_evedit();
  tmux.send_keys({"Escape"});
  // Escape changes nothing on the screen that could be waited for, hence a fixed pause. Without it
  // the bytes of Down, which start with an escape too, could be read together with the lone one.
  std::this_thread::sleep_for(milliseconds(300));  // longer than the sequence delay
  tmux.send_keys({"Down"});
  EXPECT_TRUE(tmux.wait_until([&] { return highlighted() == 1; }));
  // A function key is one key that the menu ignores: no part of it reaches the menu.
  tmux.send_keys({"F6", "C-F5", "Up"});
  EXPECT_TRUE(tmux.wait_until([&] { return highlighted() == 5; }));
}

TEST_F(EveditTerminal, QuitShowsTheBannerAndEndsWithTheCursorOnRowSix) {
  start_evedit();
  tmux.send_keys({"Enter"});
  ASSERT_TRUE(tmux.wait_for_exit()) << tmux.state() << "\n" << tmux.screen_text();
  EXPECT_EQ(tmux.exit_status(), 0);
  const ScreenGrid g = tmux.grid();
  EXPECT_EQ(g.at(1, 1).ch, "┌");
  EXPECT_EQ(g.at(80, 1).ch, "┐");
  EXPECT_EQ(g.at(1, 5).ch, "└");
  EXPECT_EQ(g.at(80, 5).ch, "┘");
  // Columns 2 to 79 are 78 cells, but each line character takes 3 bytes in UTF-8, so the string is
  // built by appending and not with a repeated char.
  EXPECT_EQ(g.text(1, 2, 79), [] {
    std::string s;
    for (int i = 0; i < 78; ++i) s += "─";
    return s;
  }());
  EXPECT_EQ(g.text(2, 14, 48), "Orvanhall event update utility v1.1");
  const std::string row3 = trimmed(tmux.row(3));
  const std::size_t visit = row3.find("VISIT:");
  ASSERT_NE(visit, std::string::npos) << row3;
  // Row 3 starts with the frame's "│", 3 bytes in UTF-8 for one column.
  const int visit_column = static_cast<int>(visit) - 2 + 1;
  EXPECT_TRUE(g.styled(3, visit_column, visit_column + 5, Style{7, 0, true}));
  // The cells up to the word must lack the third style value, so it has to begin exactly at
  // "VISIT:".
  EXPECT_TRUE(g.styled(3, 2, visit_column - 1, kNormal));
  EXPECT_EQ(trimmed(g.text(4, 17, 79)), "Orvanhall is a trademark of Orvanhall Software.");
  EXPECT_EQ(tmux.cursor().column, 1);
  EXPECT_EQ(tmux.cursor().row, 6);
}

TEST_F(EveditTerminal, TheShellContinuesBelowTheBannerInASaneTerminal) {
  ASSERT_TRUE(tmux.start_shell(dir.path()));
  // The screen is cleared first so that row numbers count from the top. The typed line shows
  // "status=$?", so a later wait for "status=0" can match only what echo printed.
  tmux.type_line("clear; " + shell_quote(kEvedit) + "; echo status=$?");
  ASSERT_TRUE(wait_for_menu()) << tmux.screen_text();
  tmux.send_keys({"Enter"});
  ASSERT_TRUE(tmux.wait_for("status=0")) << tmux.screen_text();
  EXPECT_EQ(trimmed(tmux.row(6)), "status=0") << "the shell goes on at the program's cursor";
  expect_sane_terminal();
}

// Ctrl-C in the menu and in the entry screen's text field: "^C" and its line end at the
// cursor (in the one-row field the line end scrolls it blank), code 255, and the shell's line
// on a fresh line below the screen, not inside it.
TEST_F(EveditTerminal, CtrlCEndsWithCaretCCode255AndTheShellBelowTheScreen) {
  for (const bool in_field : {false, true}) {
    SCOPED_TRACE(in_field ? "in the text field" : "in the menu");
    // A session for each round, so the second starts with a new shell and screen. The fixture's
    // helpers look at its own tmux member, so the waits here are written out.
    TmuxSession shell;
    ASSERT_TRUE(shell.start_shell(dir.path()));
    shell.type_line("clear; " + shell_quote(kEvedit) + "; echo status=$?");
    ASSERT_TRUE(shell.wait_for("Go ahead, choose...")) << shell.screen_text();
    if (in_field) {
      // Down wraps from the last item to the first, and Enter opens the entry screen; the cursor
      // on row 11 shows that its field is ready.
      shell.send_keys({"Down", "Enter"});
      ASSERT_TRUE(shell.wait_until([&] { return shell.cursor().row == 11; }))
          << shell.screen_text();
      shell.send_text("ab");
      // Both letters must have been taken before Ctrl-C is sent, or the key could arrive while the
      // field is still empty.
      ASSERT_TRUE(shell.wait_until([&] { return shell.cursor().column == 13; }));
    }
    shell.send_keys({"C-c"});
    ASSERT_TRUE(shell.wait_for("status=255")) << shell.screen_text();
    // A match at position 0 only, so the text counts just where it starts in column 1. If no row
    // matches, the loop ends at 26 and the next check fails.
    int status_row = 1;
    while (status_row <= 25 && shell.row(status_row).rfind("status=255", 0) != 0) ++status_row;
    ASSERT_LE(status_row, 25) << "at column 1\n" << shell.screen_text();
    ASSERT_GT(status_row, 1);
    EXPECT_EQ(trimmed(shell.row(status_row - 1)),
              "                 Orvanhall is a trademark of Orvanhall Software.")
        << "right below the screen's last row\n"
        << shell.screen_text();
    // The screen scrolled up by the line end below its bottom row.
    const int shift = 25 - (status_row - 1);
    if (in_field) {
      EXPECT_EQ(trimmed(shell.row(13 - shift)), "Mjesec:") << shell.screen_text();
    } else {
      // The caret replaces the last dot, since the cursor stands on it in column 20.
      EXPECT_EQ(trimmed(shell.row(22 - shift)), " Go ahead, choose..^C") << "written at the cursor";
    }
    ASSERT_TRUE(shell.shell_sees_ordinary_modes()) << shell.screen_text();
  }
}

TEST_F(EveditTerminal, SigtermRestoresTheTerminal) {
  ASSERT_TRUE(tmux.start_shell(dir.path()));
  // The inner sh writes its own process number and then becomes the editor through exec, so the
  // number in the file is the editor's. It is written before the menu can appear.
  tmux.type_line("clear; sh -c 'echo $$ > pid; exec " + shell_quote(kEvedit) + "'; echo status=$?");
  ASSERT_TRUE(wait_for_menu()) << tmux.screen_text();
  int pid = 0;
  std::ifstream(dir.path() / "pid") >> pid;
  // Stays 0 when the file cannot be read, and kill with 0 would signal the test's own process
  // group.
  ASSERT_GT(pid, 0);
  ASSERT_EQ(kill(pid, SIGTERM), 0);
  // 143 is 128 + 15, the status a shell gives for a program ended by SIGTERM.
  ASSERT_TRUE(tmux.wait_for("status=143")) << tmux.screen_text();
  EXPECT_NE(tmux.screen_text().find("[GLAVNI IZBORNIK]"), std::string::npos)
      << "the last screen stays";
  expect_sane_terminal();
  // Colours are back to the terminal's own: the shell's output has no colour of ours.
  tmux.type_line("echo plain-text");
  ASSERT_TRUE(tmux.wait_until([&] {
    const ScreenGrid g = tmux.grid();
    for (int row = 1; row <= g.rows(); ++row)
      if (g.text(row, 1, 10) == "plain-text") return g.styled(row, 1, 10, Style{});
    return false;
  })) << tmux.screen_with_colours();
}

TEST_F(EveditTerminal, DirectoryNamedLikeTheFileIsAccessDeniedBeforeAnythingIsDrawn) {
  std::filesystem::create_directory(dir.events());
  // Started directly, because start_evedit() would wait for a menu that never comes here.
  tmux.start(shell_quote(kEvedit), dir.path());
  ASSERT_TRUE(tmux.wait_for_exit()) << tmux.state() << "\n" << tmux.screen_text();
  EXPECT_EQ(tmux.exit_status(), 5);
  // The two hexadecimal numbers are checked for their form only; the rest of the row must match
  // exactly.
  EXPECT_TRUE(std::regex_match(trimmed(tmux.row(1)),
                               std::regex(R"(Runtime error 005 at [0-9A-F]{4}:[0-9A-F]{4}\.)")))
      << tmux.screen_text();
  EXPECT_EQ(trimmed(tmux.row(2)), "");
}

TEST_F(EveditTerminal, ReadOnlyEventFileStillShowsTheMenu) {
  dir.write_bytes({});
  // The mode is changed after the file is written, as the write needs a file that still permits
  // it.
  std::filesystem::permissions(dir.events(), std::filesystem::perms(0444));
  start_evedit();
  EXPECT_NE(tmux.screen_text().find("[GLAVNI IZBORNIK]"), std::string::npos);
}

// Without a terminal: keys from a pipe or /dev/null, output to a pipe.
struct NoTerminalCase {
  const char* name;
  std::optional<std::string> input;
};

// GoogleTest finds this by argument type and prints the name in its messages instead of the
// object's bytes.
void PrintTo(const NoTerminalCase& c, std::ostream* os) {
  *os << c.name;
}

class EveditWithoutTerminal : public ::testing::TestWithParam<NoTerminalCase> {};

TEST_P(EveditWithoutTerminal, EndsWith255AndWritesTheScreenAsPlainText) {
  test::TempDir dir;
  RunOptions o;
  o.cwd = dir.path();
  o.input = GetParam().input;
  // A terminal type with colours is set on purpose: the absence of escape sequences below must
  // then come from the output not being a terminal.
  o.env = {"TERM=xterm-256color", "LC_ALL=C.UTF-8"};
  const RunResult r = run_command({kEvedit}, o);
  ASSERT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, 255);
  EXPECT_EQ(r.output.find('\x1b'), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find('\r'), std::string::npos);
  // The lines fall on the same 25 rows as on the terminal, with ">" in column 27 marking the
  // selected item in place of colour.
  const std::string expected =
      "                Orvanhal event update utility v1.1 by Orvanhall Software\n"
      "\n"
      "\n"
      "                              [GLAVNI IZBORNIK]\n"
      "\n\n\n"
      "                           Unos podataka\n"
      "\n"
      "                           Ispis podataka\n"
      "\n"
      "                           Editiranje podataka\n"
      "\n"
      "                           Trazenje podataka\n"
      "\n"
      "                          >Prekid rada\n"
      "\n\n\n\n\n"
      " Go ahead, choose...\n"
      "\n\n"
      "                 Orvanhall is a trademark of Orvanhall Software.\n";
  EXPECT_EQ(r.output, expected);
  EXPECT_TRUE(std::filesystem::is_regular_file(dir.events()));
}

// An empty string is still a value, so it gives a pipe that ends at once, while nullopt gives no
// input text at all. The names become part of the test names and must be unique, made of letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(Input, EveditWithoutTerminal,
                         ::testing::Values(NoTerminalCase{"DevNull", std::nullopt},
                                           NoTerminalCase{"EmptyPipe", std::string()}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ev::e2e
