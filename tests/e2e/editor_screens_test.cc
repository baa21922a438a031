// evedit's entry, browse and edit screens and the deletion in a real terminal (tmux at 80x25):
// what the user sees at each step and the bytes of events.dat after it.
#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "tests/e2e/process.h"
#include "tests/e2e/tmux_session.h"
#include "tests/support/harness.h"

namespace ev::e2e {
namespace {

using std::chrono::milliseconds;
using test::bytes_of;
using test::Row;

const std::string kEvedit = EVEDIT_BIN;
// The fields are foreground, background and blink. kHighlight, black on light grey, marks the
// chosen menu item as well as the input fields.
constexpr Style kNormal{7, 0, false};
constexpr Style kHighlight{0, 7, false};
constexpr Style kWhite{15, 0, false};
constexpr Style kBlinking{7, 0, true};

// Each test gets an empty directory and a tmux session of its own. evedit runs inside that
// directory, so the events.dat it makes is the one that dir reads and writes.
class EditorScreensTerminal : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping in SetUp keeps the test body from running; missing() returns the reason, or an
    // empty string when tmux can be used.
    if (const std::string why = TmuxSession::missing(); !why.empty()) GTEST_SKIP() << why;
  }

  void start_evedit() {
    tmux.start(shell_quote(kEvedit), dir.path());
    ASSERT_TRUE(wait_text(22, 2, "Go ahead, choose...")) << tmux.screen_text();
  }

  // Waits until `text` stands at (column, row).
  bool wait_text(int row, int column, const std::string& text,
                 milliseconds timeout = kDefaultWait) {
    // Polls, because the program draws at its own pace. Column ranges include both ends: "(ESC)
    // Gotovo" at column 33 has 12 columns and is read from 33 to 44.
    return tmux.wait_until(
        [&] { return tmux.grid().text(row, column, column + columns(text) - 1) == text; }, timeout);
  }

  // Screen columns taken by UTF-8 text (one per character).
  static int columns(const std::string& s) {
    int n = 0;
    // Counts the bytes that don't continue a character (10xxxxxx): "─┘" has six bytes but two
    // columns.
    for (unsigned char c : s) n += (c & 0xC0) != 0x80;
    return n;
  }

  bool wait_bytes(const std::vector<std::uint8_t>& expected) {
    // Polls as well, since the file is written by another process and may change later than the
    // screen.
    return tmux.wait_until([&] { return dir.read_bytes() == expected; });
  }

  void escape() {
    // Special keys also begin with the escape byte, so a key sent straight after this one could be
    // read together with it as a single key.
    tmux.send_keys({"Escape"});
    std::this_thread::sleep_for(milliseconds(300));  // longer than the sequence delay
  }

  // Adds one event from the menu, "Unos podataka" being highlighted.
  void add_event(const Row& row, int stored_before) {
    tmux.send_keys({"Enter"});
    ASSERT_TRUE(wait_text(3, 31, "[UNOS PODATAKA]")) << tmux.screen_text();
    tmux.type_line(row.text);
    tmux.type_line(std::to_string(row.month));
    tmux.type_line(std::to_string(row.day));
    // This prompt comes after all three entries, so the one snapshot taken below holds the
    // finished form.
    ASSERT_TRUE(wait_text(22, 21, "ENTER to confirm or ESC to cancel...")) << tmux.screen_text();
    const ScreenGrid g = tmux.grid();
    const std::string n = std::to_string(stored_before);
    // The sentence has 33 characters besides the number, so it ends in column 33 plus the count of
    // digits: 34 for "0".
    EXPECT_EQ(g.text(5, 1, 34 + static_cast<int>(n.size()) - 1),
              "  Trenutno je upisano " + n + " dogadjaja.");
    EXPECT_EQ(g.text(6, 1, 20), "  Upisite podatke za");
    EXPECT_EQ(g.text(11, 1, 10), "Dogadjaj: ");
    EXPECT_EQ(g.text(11, 11, 10 + static_cast<int>(row.text.size())), row.text);
    // The highlight covers the whole width of the field, 31 columns here, not just the typed text.
    EXPECT_TRUE(g.styled(11, 11, 41, kHighlight));
    EXPECT_TRUE(g.styled(13, 10, 12, kHighlight));
    EXPECT_TRUE(g.styled(15, 5, 7, kHighlight));
    // Fits one-digit months only: nine characters, the digit in column 10 and two blanks make the
    // 12 columns read.
    EXPECT_EQ(g.text(13, 1, 12), "Mjesec:  " + std::to_string(row.month) + "  ");
    EXPECT_TRUE(g.styled(22, 21, 25, kWhite));
    tmux.send_keys({"Enter"});
    // Returns while the message is still up, so the caller has to wait for the menu before it
    // sends the next key.
    ASSERT_TRUE(wait_text(22, 35, "UPISANO!")) << tmux.screen_text();
  }

  test::TempDir dir;
  TmuxSession tmux;
};

TEST_F(EditorScreensTerminal, AddPageChangeAndDeleteEvents) {
  const Row first{14, 3, "Rodjendan"};
  const Row second{1, 1, "Nova godina"};
  start_evedit();

  // Two events from the menu.
  tmux.send_keys({"Down"});
  add_event(first, 0);
  EXPECT_TRUE(wait_bytes(bytes_of({first})));
  ASSERT_TRUE(tmux.wait_until([&] { return tmux.grid().styled(8, 28, 40, kHighlight); }))
      << "back in the menu on Unos podataka";
  add_event(second, 1);
  EXPECT_TRUE(wait_bytes(bytes_of({first, second})));

  // Page through them.
  ASSERT_TRUE(tmux.wait_until([&] { return tmux.grid().styled(8, 28, 40, kHighlight); }));
  tmux.send_keys({"Down", "Enter"});
  // "(ESC) Gotovo" comes after the frame's animation.
  ASSERT_TRUE(wait_text(22, 33, "(ESC) Gotovo")) << tmux.screen_text();
  {
    const ScreenGrid g = tmux.grid();
    EXPECT_EQ(g.text(3, 32, 47), "[ISPIS PODATAKA]");
    EXPECT_TRUE(g.styled(3, 32, 47, kWhite));
    EXPECT_EQ(g.text(5, 1, 30), "   Podaci pod rednim brojem: 1");
    EXPECT_EQ(g.text(7, 1, 22), "   Dogadjaj: Rodjendan");
    EXPECT_EQ(g.text(9, 1, 12), "   Mjesec: 3");
    EXPECT_EQ(g.text(11, 1, 10), "   Dan: 14");
    EXPECT_EQ(g.text(15, 10, 10), "┌");
    EXPECT_EQ(g.text(17, 69, 70), "─┘");
    EXPECT_EQ(g.text(16, 13, 34), "↓ - Slijedeci dogadjaj");
    EXPECT_EQ(g.text(16, 45, 66), "↑ - Prethodni dogadjaj");
    EXPECT_EQ(g.text(22, 33, 44), "(ESC) Gotovo");
    EXPECT_TRUE(g.styled(22, 33, 44, kWhite));
    EXPECT_EQ(tmux.cursor().column, 35);
    EXPECT_EQ(tmux.cursor().row, 22);
  }
  tmux.send_keys({"Down"});
  ASSERT_TRUE(wait_text(7, 1, "   Dogadjaj: Nova godina")) << tmux.screen_text();
  EXPECT_EQ(tmux.grid().text(5, 1, 30), "   Podaci pod rednim brojem: 2");
  tmux.send_keys({"Down"});  // stays on the last
  tmux.send_keys({"Up"});
  ASSERT_TRUE(wait_text(7, 1, "   Dogadjaj: Rodjendan")) << tmux.screen_text();
  escape();
  // The menu comes back on the item that was chosen, so the next Down leads to "Editiranje
  // podataka".
  ASSERT_TRUE(tmux.wait_until([&] { return tmux.grid().styled(10, 28, 41, kHighlight); }))
      << tmux.screen_text();

  // Change the second event's month.
  tmux.send_keys({"Down", "Enter"});
  ASSERT_TRUE(wait_text(23, 33, "(ESC) Gotovo")) << tmux.screen_text();
  {
    const ScreenGrid g = tmux.grid();
    EXPECT_EQ(g.text(3, 29, 49), "[EDITIRANJE PODATAKA]");
    EXPECT_EQ(g.text(5, 25, 51), "Podaci pod rednim brojem: 1");
    EXPECT_EQ(g.text(7, 1, 19), "Dogadjaj: Rodjendan");
    EXPECT_EQ(g.text(15, 27, 48), "Sto zelis promijeniti?");
    EXPECT_EQ(g.text(21, 73, 74), "─┘");
    EXPECT_EQ(g.text(16, 10, 19), "D(o)gadjaj");
    EXPECT_TRUE(g.styled(16, 11, 13, kWhite));
    EXPECT_TRUE(g.styled(16, 14, 19, kNormal));
    EXPECT_EQ(g.text(18, 20, 55), "(@)Novi dogadjaj    (B)risi dogadjaj");
    EXPECT_EQ(g.text(23, 33, 44), "(ESC) Gotovo");
    EXPECT_EQ(tmux.cursor().column, 35);
    EXPECT_EQ(tmux.cursor().row, 23);
  }
  tmux.send_keys({"Down"});
  ASSERT_TRUE(wait_text(7, 1, "Dogadjaj: Nova godina")) << tmux.screen_text();
  tmux.send_keys({"m"});
  tmux.type_line("7");
  // The blank after the 7 shows that no further digit follows.
  ASSERT_TRUE(wait_text(9, 1, "Mjesec: 7 ")) << tmux.screen_text();
  const Row changed{1, 7, "Nova godina"};
  // Only the month of the second record differs; the first record and the order are as before.
  EXPECT_TRUE(wait_bytes(bytes_of({first, changed})));
  EXPECT_EQ(tmux.grid().text(5, 25, 51), "Podaci pod rednim brojem: 2");

  // Delete the first.
  tmux.send_keys({"Up"});
  ASSERT_TRUE(wait_text(7, 1, "Dogadjaj: Rodjendan")) << tmux.screen_text();
  tmux.send_keys({"b"});
  ASSERT_TRUE(wait_text(13, 21, "ENTER to confirm or ESC to cancel...")) << tmux.screen_text();
  // The prompt names ENTER, but another key that is not ESC confirms too.
  tmux.send_keys({"x"});
  ASSERT_TRUE(wait_text(22, 35, "OBRISANO!")) << tmux.screen_text();
  EXPECT_TRUE(tmux.grid().styled(22, 35, 43, kNormal));
  EXPECT_TRUE(wait_bytes(bytes_of({changed})));
  ASSERT_TRUE(wait_text(7, 1, "Dogadjaj: Nova godina")) << tmux.screen_text();
  // The remaining event has moved up from number 2 to number 1.
  EXPECT_EQ(tmux.grid().text(5, 25, 51), "Podaci pod rednim brojem: 1");
  // The 36 columns are exactly the prompt's length, so it has been wiped completely.
  EXPECT_EQ(tmux.grid().text(13, 21, 56), std::string(36, ' '));

  // Back to the menu and out.
  escape();
  ASSERT_TRUE(tmux.wait_until([&] { return tmux.grid().styled(12, 28, 46, kHighlight); }))
      << tmux.screen_text();
  // The highlight is on the third item; two steps down reach "Prekid rada", the fifth.
  tmux.send_keys({"Down", "Down", "Enter"});
  ASSERT_TRUE(tmux.wait_for_exit()) << tmux.state() << "\n" << tmux.screen_text();
  EXPECT_EQ(tmux.exit_status(), 0);
  EXPECT_EQ(dir.read_bytes(), bytes_of({changed}));
}

TEST_F(EditorScreensTerminal, DeletingTheOnlyEventEmptiesTheFile) {
  dir.write_events({{5, 5, "jedini"}});
  start_evedit();
  // From the last item two steps up to "Editiranje podataka".
  tmux.send_keys({"Up", "Up", "Enter"});
  ASSERT_TRUE(wait_text(23, 33, "(ESC) Gotovo")) << tmux.screen_text();
  // On a PC F8 arrives as a zero followed by scan code 66, which is the letter B, the key of
  // "(B)risi dogadjaj".
  tmux.send_keys({"F8"});  // the delete command through its scan code
  ASSERT_TRUE(wait_text(13, 21, "ENTER to confirm or ESC to cancel...")) << tmux.screen_text();
  tmux.send_keys({"Enter"});
  ASSERT_TRUE(wait_text(22, 33, "NEMA PODATAKA!")) << tmux.screen_text();
  EXPECT_TRUE(tmux.grid().styled(22, 33, 46, kBlinking));
  // The file is emptied, not removed: file_size() would throw if it were gone.
  EXPECT_EQ(std::filesystem::file_size(dir.events()), 0u);
  // The menu returns with no key pressed once the message has had its time, hence a time limit of
  // its own.
  ASSERT_TRUE(wait_text(4, 31, "[GLAVNI IZBORNIK]", milliseconds(8000))) << tmux.screen_text();
}

TEST_F(EditorScreensTerminal, NonNumberMonthEndsWithError106AndLeavesTheFile) {
  const auto before = bytes_of({{2, 2, "postojeci"}});
  dir.write_bytes(before);
  start_evedit();
  tmux.send_keys({"Down", "Enter"});
  ASSERT_TRUE(wait_text(3, 31, "[UNOS PODATAKA]")) << tmux.screen_text();
  tmux.type_line("tekst");
  // The entry fails as soon as the month is read, before the day is asked for, so no record is
  // added.
  tmux.type_line("ozujak");
  ASSERT_TRUE(tmux.wait_for_exit()) << tmux.state() << "\n" << tmux.screen_text();
  EXPECT_EQ(tmux.exit_status(), 106);
  // The report starts at the month field's first column.
  const std::string report = tmux.grid().text(13, 10, 80);
  // The two hexadecimal numbers can change with the program's code, so only their form is checked;
  // the trailing blanks are the rest of the row up to column 80.
  EXPECT_TRUE(
      std::regex_match(report, std::regex(R"(Runtime error 106 at [0-9A-F]{4}:[0-9A-F]{4}\. *)")))
      << tmux.screen_text();
  EXPECT_EQ(dir.read_bytes(), before);
}

}  // namespace
}  // namespace ev::e2e
