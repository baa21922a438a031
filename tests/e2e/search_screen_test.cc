// The search screen of evedit in a real terminal (tmux at 80x25), with the date faked to
// 15 March 2026.
#include <gtest/gtest.h>

#include "tests/e2e/process.h"
#include "tests/e2e/tmux_session.h"
#include "tests/support/harness.h"

namespace ev::e2e {
namespace {

// The fields are foreground, background and blink: black on light grey here. Styles are compared
// whole, so reverse and bold must be off as well.
constexpr Style kHighlight{0, 7, false};
constexpr Style kWhite{15, 0, false};
constexpr Style kBlinking{7, 0, true};

class SearchScreenTerminal : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp keeps the test body from running at all.
    if (const std::string why = TmuxSession::missing(); !why.empty()) GTEST_SKIP() << why;
    if (faketime_library().empty()) GTEST_SKIP() << "libfaketime is not installed";
  }

  // evedit on 15 March, opened on the search screen with its field swept open. A fast clock
  // runs ten times as fast (pauses a tenth as long); messages that are only shown for a
  // while are watched at the normal pace, so that polling the screen cannot miss them.
  void open_search(const std::vector<test::Row>& rows, bool fast_clock = true) {
    // The events must be in place before the program starts in this directory.
    dir.write_events(rows);
    const std::string clock = fast_clock ? "@2026-03-15 10:00:00 x10" : "@2026-03-15 10:00:00";
    tmux.start(with_faked_clock(clock) + shell_quote(EVEDIT_BIN), dir.path());
    ASSERT_TRUE(tmux.wait_for("[GLAVNI IZBORNIK]")) << tmux.screen_text();
    // Up moves from the item the menu opens on to the search item in row 14, where Escape leads
    // back later.
    tmux.send_keys({"Up", "Enter"});
    ASSERT_TRUE(wait_for_prompt()) << tmux.screen_text();
  }

  bool wait_for_prompt() {
    // All conditions are tested on one snapshot, so they describe the same screen. The field must
    // be highlighted over its full width and blank: after a hit it still holds the query, and that
    // screen must not pass for a new prompt.
    return tmux.wait_until([&] {
      const ScreenGrid g = tmux.grid();
      return g.text(3, 30, 48) == "[TRAZENJE PODATAKA]" && g.styled(7, 3, 77, kHighlight) &&
             trimmed(g.text(7, 3, 77)).empty() &&
             g.text(12, 16, 60) == "(Ostavite prazno ako ne zelite vise traziti!)";
    });
  }

  void query(const std::string& q) {
    tmux.send_text(q);
    tmux.send_keys({"Enter"});
  }

  // The record number, text, month and day rows inside the frame.
  std::vector<std::string> shown_event() {
    const ScreenGrid g = tmux.grid();
    // Columns 10 to 76 lie just inside the frame's sides at 9 and 77; trimming removes the padding
    // around the values.
    return {trimmed(g.text(12, 30, 76)), trimmed(g.text(14, 10, 76)), trimmed(g.text(16, 10, 76)),
            trimmed(g.text(18, 10, 76))};
  }

  // Members are destroyed in reverse order, so the session goes before the directory its program
  // runs in.
  test::TempDir dir;
  TmuxSession tmux;
};

TEST_F(SearchScreenTerminal, TextSearchShowsTheFirstExactMatchAndEscLeadsToTheMenu) {
  // Rows are day, month and text, and records are numbered from 1 in file order. Records 2 and 3
  // share their text, so the hit must be number 2, dated 1 April.
  open_search({{20, 3, "Rodjendan"}, {1, 4, "Ispit iz fizike"}, {2, 5, "Ispit iz fizike"}});
  query("Ispit iz fizike");
  ASSERT_TRUE(tmux.wait_for("Stisni bilo koju tipku...")) << tmux.screen_text();
  EXPECT_EQ(shown_event(),
            (std::vector<std::string>{"Podaci pod rednim brojem:2", "Dogadjaj: Ispit iz fizike",
                                      "Mjesec: 4", "Dan: 1"}));
  const ScreenGrid g = tmux.grid();
  EXPECT_EQ(g.at(9, 11).ch, "┌");
  EXPECT_EQ(g.at(77, 19).ch, "┘");
  EXPECT_EQ(g.text(7, 3, 17), "Ispit iz fizike");
  EXPECT_TRUE(g.styled(21, 31, 55, kWhite));
  // The cursor waits on the first character of the message, which fills columns 31 to 55.
  EXPECT_EQ(tmux.cursor().column, 31);
  EXPECT_EQ(tmux.cursor().row, 21);

  tmux.send_keys({"Escape"});
  ASSERT_TRUE(tmux.wait_until([&] { return tmux.grid().styled(14, 28, 44, kHighlight); }))
      << "back in the menu on its search item\n"
      << tmux.screen_text();
  // The item below search ends the program.
  tmux.send_keys({"Down", "Enter"});
  ASSERT_TRUE(tmux.wait_for_exit()) << tmux.screen_text();
  EXPECT_EQ(tmux.exit_status(), 0);
}

TEST_F(SearchScreenTerminal, TextThatIsNotStoredShowsNotFoundAndAsksAgain) {
  open_search({{20, 3, "Rodjendan"}}, false);
  // Differs from the stored text only in its first letter's case, which must be enough to miss.
  query("rodjendan");
  ASSERT_TRUE(tmux.wait_for("NOT FOUND!")) << tmux.screen_text();
  const ScreenGrid g = tmux.grid();
  // The message is padded to 17 columns; its ten visible characters start at 30 + 3 = 33, the span
  // whose style is checked next.
  EXPECT_EQ(g.text(12, 30, 46), "   NOT FOUND!    ");
  EXPECT_TRUE(g.styled(12, 33, 42, kWhite));
  ASSERT_TRUE(wait_for_prompt()) << tmux.screen_text();
  tmux.send_keys({"Enter"});
  EXPECT_TRUE(tmux.wait_for("[GLAVNI IZBORNIK]")) << "an empty query leaves the screen";
}

TEST_F(SearchScreenTerminal, AtWalksTheComingEventsInDateOrder) {
  // Seen from 15 March, records 4, 2 and 1 are still to come, in that order by date; records 3 and
  // 5 have passed and must be left out. File order differs from date order, so a walk in file
  // order would fail.
  open_search({{1, 4, "Prvi travnja"},
               {20, 3, "Proljece"},
               {5, 1, "Davno prosao"},
               {16, 3, "Sutra"},
               {14, 3, "Jucer"}});
  query("@");
  const std::vector<std::vector<std::string>> expected = {
      {"Podaci pod rednim brojem:4", "Dogadjaj: Sutra", "Mjesec: 3", "Dan: 16"},
      {"Podaci pod rednim brojem:2", "Dogadjaj: Proljece", "Mjesec: 3", "Dan: 20"},
      {"Podaci pod rednim brojem:1", "Dogadjaj: Prvi travnja", "Mjesec: 4", "Dan: 1"},
  };
  for (const auto& hit : expected) {
    // Waiting for this very hit keeps the previous one, still on screen just after Space, from
    // being checked again. The cursor is part of the condition because the record could be seen
    // before the line below it is finished.
    ASSERT_TRUE(tmux.wait_until([&] {
      return shown_event() == hit && tmux.cursor().column == 56 && tmux.cursor().row == 21;
    })) << hit[1]
        << "\n"
        << tmux.screen_text();
    const ScreenGrid g = tmux.grid();
    EXPECT_EQ(g.text(21, 15, 70), "Stisni bilo koju tipku za slijedeci ili ESC za prekid...");
    EXPECT_TRUE(g.styled(21, 15, 70, kWhite));
    EXPECT_EQ(g.at(9, 11).ch, "┌");
    EXPECT_EQ(g.at(77, 19).ch, "┘");
    // Space asks for the next event; after the third hit it brings the prompt back.
    tmux.send_keys({"Space"});
  }
  EXPECT_TRUE(wait_for_prompt()) << "after the last event the prompt returns\n"
                                 << tmux.screen_text();
  EXPECT_EQ(tmux.screen_text().find("Davno"), std::string::npos);
  EXPECT_EQ(tmux.screen_text().find("Jucer"), std::string::npos);
}

TEST_F(SearchScreenTerminal, EmptyFileShowsNemaPodatakaBlinking) {
  open_search({}, false);
  query("@");
  ASSERT_TRUE(tmux.wait_for("NEMA PODATAKA!")) << tmux.screen_text();
  // The 14 characters of the message fill columns 33 to 46.
  EXPECT_TRUE(tmux.grid().styled(12, 33, 46, kBlinking));
  // No key is sent: the message must give way to the prompt by itself.
  EXPECT_TRUE(wait_for_prompt()) << tmux.screen_text();
}

}  // namespace
}  // namespace ev::e2e
