/*
 * Drives a Console over a scripted terminal, then reads back what the terminal recorded: the plain
 * output stream, the cells with their attributes, the cursor or the log. Output is a stream until
 * the whole screen is cleared, so tests that look at cells call take_screen() first. Cells reach
 * the terminal only when presented, which row() brings about before it reads. Actions expected to
 * end the program run inside run_scripted(), which gives the exit code, or nullopt when the script
 * runs out of input.
 */
#include "console/console.h"

#include <gtest/gtest.h>

#include "console/failure.h"
#include "tests/support/harness.h"

namespace ev::test {
namespace {

class ConsoleTest : public ::testing::Test {
 protected:
  // Must stay declared before con, which is constructed from it; members are initialised in
  // declaration order.
  ScriptedTerminal term;
  Console con{term};

  // Takes the whole screen, as the programs do with their first clear.
  void take_screen() {
    con.set_background(0);
    con.clear_window();
  }
  // Takes a screen row counted from 1, while indexes into the returned string count from 0: column
  // 10 is substr(9).
  std::string row(int r) {
    con.pause_ms(0);  // presents the cells
    return term.row(r);
  }
};

TEST_F(ConsoleTest, StreamsUntilTheFirstFullClear) {
  con.put_text("Launching");
  con.new_line();
  EXPECT_FALSE(term.screen_mode());
  EXPECT_EQ(term.stream(), "Launching\n");
  con.set_window(1, 3, 80, 24);
  con.clear_window();
  EXPECT_FALSE(term.screen_mode()) << "only a clear of the whole screen takes it";
  con.set_window(1, 1, 80, 25);
  con.clear_window();
  EXPECT_TRUE(term.screen_mode());
}

}  // namespace
}  // namespace ev::test

namespace ev::test {
namespace {

TEST_F(ConsoleTest, WindowsClipPositionsAndIgnoreBadRectangles) {
  take_screen();
  // Columns 10 to 20 and rows 5 to 6, with positions inside counted from its corner: go_to(3, 2)
  // is screen column 12, row 6. The ignored calls leave the cursor alone, so B, C and D follow A
  // in columns 13 to 15.
  con.set_window(10, 5, 20, 6);
  con.go_to(3, 2);
  con.put_char('A');
  con.go_to(12, 1);  // outside the 11-column window: ignored
  con.put_char('B');
  con.set_window(30, 5, 20, 6);  // x1 > x2: ignored, window and cursor stay
  con.put_char('C');
  con.set_window(1, 1, 81, 25);  // off screen: ignored
  con.put_char('D');
  EXPECT_EQ(row(6).substr(9, 11), "  ABCD     ");
}

TEST_F(ConsoleTest, WritingPastTheRightEdgeWrapsAndTheBottomScrolls) {
  take_screen();
  con.set_window(1, 3, 5, 4);
  // "abcde" fills row 3 and "fghij" row 4. Writing the j wraps at once, not at the next character,
  // so the window scrolls: row 3 takes "fghij", row 4 goes blank and the cursor waits at its first
  // column.
  con.put_text("abcdefghij");  // fills both rows; the last column wraps and scrolls
  EXPECT_EQ(row(3).substr(0, 5), "fghij");
  EXPECT_EQ(row(4).substr(0, 5), "     ");
  EXPECT_EQ(term.cursor_x(), 1);
  EXPECT_EQ(term.cursor_y(), 4);
  EXPECT_EQ(row(5).substr(0, 5), "     ") << "nothing outside the window moves";

  // A one-row field blanks as soon as its last column is written.
  con.set_window(11, 11, 13, 11);
  con.put_text("123");
  EXPECT_EQ(row(11).substr(10, 3), "   ");
  // The scroll left the cursor in column 11, so the 4 starts the emptied field.
  con.put_text("4");
  EXPECT_EQ(row(11).substr(10, 3), "4  ");
}

TEST_F(ConsoleTest, ControlCodesMoveTheCursorAndNewRowsTakeTheTextAttribute) {
  take_screen();
  con.set_window(1, 1, 10, 2);
  // Neither code erases: after \b the X replaces the b, after \r the Y replaces the a, leaving
  // "YX".
  con.put_text("ab\bX\rY");
  EXPECT_EQ(row(1).substr(0, 3), "YX ");
  con.set_background(4);
  con.put_text("\n\n");  // second line feed scrolls the window
  // Called for its pause alone: without it attr() would read cells that are not presented yet.
  row(1);
  // Background 4 in the high digit, the unchanged foreground 7 in the low one.
  EXPECT_EQ(term.attr(1, 2), 0x47);
  EXPECT_EQ(term.attr(11, 2), 0x07) << "outside the window";
  con.put_char(7);
  EXPECT_EQ(term.log().back().kind, LogEntry::kBell);
}

TEST_F(ConsoleTest, ColoursFollowThePcRules) {
  take_screen();
  // The attribute of a character written at the top left.
  const auto written_attr = [&] {
    // Each write moves the cursor on, so it goes back to the same cell every time.
    con.go_to(1, 1);
    con.put_char('x');
    row(1);
    return term.attr(1, 1);
  };
  struct Case {
    int fg, bg;
    std::uint8_t attr;
  };
  // The attribute is the foreground mod 16, plus the background mod 8 times 16, plus 0x80 for a
  // foreground above 15. So 23 is 16 + 7 and gives 0x87, and 32 on 7 gives 0x80 + 0x70 + 0 = 0xF0.
  for (const Case& c : std::vector<Case>{{7, 0, 0x07},
                                         {15, 0, 0x0F},
                                         {23, 0, 0x87},  // blinking light grey
                                         {32, 7, 0xF0},  // blinking black on light grey
                                         {0, 15, 0x70},  // background mod 8
                                         {1, 4, 0x41}}) {
    con.set_foreground(c.fg);
    con.set_background(c.bg);
    EXPECT_EQ(written_attr(), c.attr) << c.fg << " on " << c.bg;
  }
  con.set_foreground(23);
  con.set_background(2);
  EXPECT_EQ(written_attr(), 0xA7) << "background keeps foreground and blink";
  con.set_foreground(3);
  EXPECT_EQ(written_attr(), 0x23) << "a foreground of 15 or less clears blink";
}

TEST_F(ConsoleTest, BreakDuringAPauseEndsAtTheNextOutput) {
  take_screen();
  term.key('a', 0);
  term.ctrl_break(500);
  // Runs past the break at 500 ms, yet returns normally and leaves the key in the buffer; the
  // break is only marked, for the next output to act on.
  con.pause_ms(1000);
  EXPECT_TRUE(term.keys_left()) << "a pause notices nothing";
  const auto code = run_scripted(con, [&] { con.put_text("x"); });
  EXPECT_EQ(code, 255);
  EXPECT_FALSE(term.keys_left()) << "the keyboard buffer is emptied";
  // The ^C stands where the x would have gone: the output that notices the break is not written.
  EXPECT_EQ(row(1).substr(0, 3), "^C ");
  EXPECT_EQ(term.cursor_y(), 2);
}

TEST_F(ConsoleTest, BreakWhileWaitingForAKeyEndsAtOnce) {
  term.ctrl_break(2000);
  term.key('a', 5000);
  EXPECT_EQ(run_scripted(con, [&] { con.read_key(); }), 255);
  // The clock stops at the break and never reaches the key at 5000 ms. The screen was not taken
  // here, so the ^C goes to the stream.
  EXPECT_EQ(term.now_ms(), 2000);
  EXPECT_EQ(term.stream(), "^C\n");
}

TEST_F(ConsoleTest, BreakCheckOffDeliversCharacter3ButKeepsAnEarlierMark) {
  con.set_break_check(false);
  term.ctrl_break(100);
  EXPECT_EQ(con.read_key(), 3);

  // A fresh pair, because con has its check switched off already and this part needs the break to
  // come while the check is on.
  ScriptedTerminal t2;
  Console c2{t2};
  t2.ctrl_break(100);
  c2.pause_ms(200);  // marked while the check is on
  c2.set_break_check(false);
  EXPECT_EQ(run_scripted(c2, [&] { c2.put_text("No events!"); }), 255);
}

TEST_F(ConsoleTest, EndOfInputEndsWith255AndScriptEndIsReported) {
  term.input_ends();
  EXPECT_EQ(run_scripted(con, [&] { con.read_key(); }), 255);
  ScriptedTerminal t2;
  Console c2{t2};
  // With nothing scripted the result is nullopt, not 255, so a script that is too short can't pass
  // for a program that ended by itself.
  EXPECT_EQ(run_scripted(c2, [&] { c2.read_key(); }), std::nullopt);
}

TEST_F(ConsoleTest, ErrorReportFormat) {
  con.put_text("Launching");
  con.new_line();
  // The report carries the line of the throw in hexadecimal, so the throw must stay on the line
  // directly below this one.
  const unsigned line = __LINE__ + 1;
  const auto code = run_scripted(con, [] { throw RuntimeFailure(2, Operation::kReopen); });
  EXPECT_EQ(code, 2);
  char expected[64];
  std::snprintf(expected, sizeof expected, "Launching\nRuntime error 002 at 0313:%04X.\n", line);
  EXPECT_EQ(term.stream(), expected);
}

TEST_F(ConsoleTest, ErrorReportRunsFromTheCursorAcrossTheWholeScreen) {
  take_screen();
  con.set_window(10, 13, 12, 13);  // a three-column input field
  // Leaves the cursor in column 12, the field's last. The report starts there and runs on past the
  // window's edge: 9 blanks, "ab" and 31 characters make the 42 columns compared below.
  con.put_text("ab");
  const unsigned line = __LINE__ + 1;
  EXPECT_EQ(run_scripted(con, [] { throw RuntimeFailure(106, Operation::kReadNumber); }), 106);
  char expected[64];
  std::snprintf(expected, sizeof expected, "Runtime error 106 at 0913:%04X.", line);
  EXPECT_EQ(term.span(13, 1, 42), "         ab" + std::string(expected));
  EXPECT_EQ(term.cursor_x(), 1);
  EXPECT_EQ(term.cursor_y(), 14);
}

}  // namespace
}  // namespace ev::test
