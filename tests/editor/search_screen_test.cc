#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>

#include "editor/editor.h"
#include "tests/support/harness.h"

namespace ev::test {
namespace {

std::string cells_span(const ScreenCells& cells, int r, int x1, int x2) {
  std::string s;
  for (int x = x1; x <= x2; ++x)
    s.push_back(static_cast<char>(cells[(r - 1) * kColumns + x - 1].ch));
  return s;
}

std::string trimmed(std::string s) {
  s.erase(s.find_last_not_of(' ') + 1);
  return s;
}

// Keeps the screen as it was during every pause of a second or more: the messages that the
// search shows for a while without waiting for a key.
class MessageWatchingTerminal : public ScriptedTerminal {
 public:
  using ScriptedTerminal::ScriptedTerminal;
  std::vector<ScreenCells> long_pauses;
  void sleep_ms(int ms) override {
    if (ms >= 1000) long_pauses.push_back(screen());
    ScriptedTerminal::sleep_ms(ms);
  }
};

// The editor on a scripted terminal with a given date, the menu already moved to
// "Trazenje podataka" and opened.
struct Session {
  MessageWatchingTerminal term;
  Console con{term};
  Editor ed;

  Session(const TempDir& dir, DateTime today) : term(today), ed(con, dir.path()) {
    term.up();
    term.enter();
  }
  void query(std::string_view q) {
    term.text(q);
    term.enter();
  }
  std::optional<int> run() {
    return run_scripted(con, [&] { EditorMain(ed); });
  }
  // The frame's contents at every key wait on a hit of the "@" walk: the record number,
  // text, month and day rows, right-trimmed.
  std::vector<std::vector<std::string>> walk_hits() const {
    std::vector<std::vector<std::string>> hits;
    for (const auto& snap : term.snapshots())
      if (cells_span(snap.cells, 21, 15, 40) == "Stisni bilo koju tipku za ")
        hits.push_back({trimmed(cells_span(snap.cells, 12, 30, 76)),
                        trimmed(cells_span(snap.cells, 14, 10, 76)),
                        trimmed(cells_span(snap.cells, 16, 10, 76)),
                        trimmed(cells_span(snap.cells, 18, 10, 76))});
    return hits;
  }
  // Frames drawn: each one makes 141 pauses of 10 ms.
  int frames() const {
    int n = 0;
    for (int p : term.pauses()) n += p == 10;
    return n / 141;
  }
  bool shows_prompt() const {
    return term.span(3, 30, 48) == "[TRAZENJE PODATAKA]" && term.cursor_y() == 7;
  }
  bool shows_menu() const { return term.span(4, 31, 47) == "[GLAVNI IZBORNIK]"; }
};

const DateTime k15March{2026, 3, 15};

TEST(SearchScreenTest, PromptWithItsFieldSweep) {
  TempDir dir;
  Session s(dir, k15March);
  s.term.text("ab");
  EXPECT_EQ(s.run(), std::nullopt);
  EXPECT_EQ(s.term.row(3), std::string(29, ' ') + "[TRAZENJE PODATAKA]" + std::string(32, ' '));
  EXPECT_EQ(s.term.attr(30, 3), 0x0F);
  EXPECT_EQ(s.term.span(5, 1, 55), std::string(22, ' ') + "Za koji dogadjaj trazite podatke?");
  EXPECT_EQ(s.term.attr(23, 5), 0x07);
  EXPECT_EQ(s.term.span(10, 15, 62), "Upisite \"@\" ako zelite traziti najblizi dogadjaj");
  EXPECT_EQ(s.term.span(12, 16, 60), "(Ostavite prazno ako ne zelite vise traziti!)");
  EXPECT_EQ(s.term.span(7, 1, 80), "  ab" + std::string(76, ' '));
  EXPECT_EQ(s.term.attr(2, 7), 0x07);
  for (int x = 3; x <= 77; ++x) EXPECT_EQ(s.term.attr(x, 7), 0x70) << x;
  EXPECT_EQ(s.term.attr(78, 7), 0x07);
  EXPECT_EQ(s.term.cursor_x(), 5);
  EXPECT_EQ(s.term.pauses(), std::vector<int>(75, 20));
}

TEST(SearchScreenTest, EmptyQueryGoesBackToTheMenuWithoutOpeningTheFile) {
  TempDir dir;
  dir.write_events({{1, 1, "x"}});
  // A read-only file fails the first open; the empty query must not get that far.
  std::filesystem::permissions(dir.events(), std::filesystem::perms::owner_read);
  Session s(dir, k15March);
  s.term.enter();
  EXPECT_EQ(s.run(), std::nullopt);
  EXPECT_TRUE(s.shows_menu());
  EXPECT_EQ(s.term.attr(28, 14), 0x70) << "the search item is still highlighted";
  EXPECT_EQ(s.term.pauses(), std::vector<int>(75, 20)) << "only the sweep";
}

TEST(SearchScreenTest, EmptyFileShowsNemaPodatakaForThreeSeconds) {
  for (const char* q : {"@", "x"}) {
    TempDir dir;
    dir.write_events({});
    Session s(dir, k15March);
    s.query(q);
    s.term.text("again");
    EXPECT_EQ(s.run(), std::nullopt) << q;
    ASSERT_EQ(s.term.long_pauses.size(), 1u) << q;
    const ScreenCells& at = s.term.long_pauses[0];
    EXPECT_EQ(cells_span(at, 12, 16, 60),
              std::string(17, ' ') + "NEMA PODATAKA!" + std::string(14, ' '))
        << q << ": the hint below the field is blanked, the message over TRAZIM...";
    EXPECT_EQ(at[11 * kColumns + 32].attr, 0x87) << q << ": blinking light grey";
    EXPECT_EQ(cells_span(at, 7, 3, 5), std::string(q) + std::string(3 - std::strlen(q), ' '));
    EXPECT_EQ(at[6 * kColumns + 2].attr, 0x70) << q << ": the field stays highlighted";
    const auto p = s.term.pauses();
    EXPECT_EQ(std::count(p.begin(), p.end(), 3000), 1) << q;
    EXPECT_TRUE(s.shows_prompt()) << q;
    EXPECT_EQ(s.term.span(7, 3, 7), "again") << q;
  }
}

TEST(SearchScreenTest, TextSearchIsExactAndFindsTheFirstMatch) {
  const std::string forty(40, 'z');
  const std::vector<Row> rows = {
      {3, 11, "dan D"}, {24, 12, "Rodjendan"}, {9, 2, "rodjendan"}, {1, 1, "Rodjendan"},
      {5, 5, "@"},      {6, 6, forty},         {7, 7, "abc"},       {8, 8, std::string(40, 'y')}};
  // The text is its length byte's worth of characters, at most 40: record 7 has "def" after
  // its three, record 8 a length byte of 200.
  std::vector<std::uint8_t> file = bytes_of(rows);
  std::copy_n("defq", 4, file.begin() + 6 * kRecordSize + 8);
  file[7 * kRecordSize + 4] = 200;
  struct Case {
    std::string query;
    int found;  // record number, 0 for not found
  };
  for (const Case& c : std::vector<Case>{{"Rodjendan", 2},
                                         {"rodjendan", 3},
                                         {"RODJENDAN", 0},
                                         {"Rodjendan ", 0},
                                         {" Rodjendan", 0},
                                         {"Rodjen", 0},
                                         {forty, 6},
                                         {forty + "z", 0},
                                         {"abc", 7},
                                         {"abcdef", 0},
                                         {"abcd", 0},
                                         {std::string(40, 'y'), 8}}) {
    TempDir dir;
    dir.write_bytes(file);
    Session s(dir, k15March);
    s.query(c.query);
    EXPECT_EQ(s.run(), std::nullopt) << c.query;
    if (c.found) {
      const Row& r = rows[c.found - 1];
      EXPECT_EQ(trimmed(s.term.span(12, 30, 76)),
                "Podaci pod rednim brojem:" + std::to_string(c.found))
          << c.query;
      EXPECT_EQ(trimmed(s.term.span(14, 10, 76)), "Dogadjaj: " + r.text) << c.query;
      EXPECT_EQ(trimmed(s.term.span(16, 10, 76)), "Mjesec: " + std::to_string(r.month));
      EXPECT_EQ(trimmed(s.term.span(18, 10, 76)), "Dan: " + std::to_string(r.day));
      EXPECT_TRUE(s.term.long_pauses.empty()) << c.query;
    } else {
      ASSERT_EQ(s.term.long_pauses.size(), 1u) << c.query;
      // Nine blanks over "TRAZIM..." at column 35, then the message at column 33.
      EXPECT_EQ(cells_span(s.term.long_pauses[0], 12, 30, 46), "   NOT FOUND!    ") << c.query;
      EXPECT_EQ(s.term.long_pauses[0][11 * kColumns + 32].attr, 0x0F) << c.query;
      const auto p = s.term.pauses();
      EXPECT_EQ(std::count(p.begin(), p.end(), 1000), 1) << c.query;
      EXPECT_TRUE(s.shows_prompt()) << c.query;
    }
  }
}

TEST(SearchScreenTest, TextMatchDisplayAndItsKeys) {
  TempDir dir;
  dir.write_events({{7, 8, "first"}, {24, 12, "Badnjak"}, {1, 1, "Badnjak"}});
  Session s(dir, k15March);
  s.query("Badnjak");
  s.term.key('x');  // any key but ESC: a new prompt, and the next query starts from record 1
  s.query("Badnjak");
  EXPECT_EQ(s.run(), std::nullopt);
  const auto& snaps = s.term.snapshots();
  int matches = 0;
  for (const auto& snap : snaps) {
    if (cells_span(snap.cells, 21, 31, 55) != "Stisni bilo koju tipku...") continue;
    ++matches;
    EXPECT_EQ(cells_span(snap.cells, 12, 30, 57), "Podaci pod rednim brojem:2  ");
    EXPECT_EQ(snap.cells[20 * kColumns + 30].attr, 0x0F);
    EXPECT_EQ(cells_span(snap.cells, 10, 15, 62), std::string(48, ' ')) << "hint cleared";
    // The frame: rows 11-19, columns 9-77, edge-first with the last side row 18.
    EXPECT_EQ(cells_span(snap.cells, 11, 9, 77),
              std::string("\xDA") + std::string(67, '\xC4') + "\xBF");
    EXPECT_EQ(cells_span(snap.cells, 19, 9, 77),
              std::string("\xC0") + std::string(67, '\xC4') + "\xD9");
    for (int r = 12; r <= 18; ++r)
      EXPECT_EQ(cells_span(snap.cells, r, 9, 9) + cells_span(snap.cells, r, 77, 77), "\xB3\xB3");
  }
  EXPECT_EQ(matches, 2);
  EXPECT_EQ(s.term.cursor_x(), 31);
  EXPECT_EQ(s.term.cursor_y(), 21);
  EXPECT_EQ(s.frames(), 2);

  // ESC at a match leaves the screen for the menu. (In a directory of its own: the editor
  // above still holds its file, and one editor at a time may.)
  TempDir other;
  other.write_events({{7, 8, "first"}});
  Session esc(other, k15March);
  esc.query("first");
  esc.term.esc();
  EXPECT_EQ(esc.run(), std::nullopt);
  EXPECT_TRUE(esc.shows_menu());
}

TEST(SearchScreenTest, UpcomingWalkShowsEachHitInDateOrder) {
  TempDir dir;
  dir.write_events({{10, 3, "deseti"},
                    {20, 3, "dvadeseti"},
                    {5, 1, "peti"},
                    {20, 3, "opet dvadeseti, duzi tekst"},
                    {1, 4, "prvi travnja"}});
  Session s(dir, k15March);
  s.query("@");
  for (int i = 0; i < 3; ++i) s.term.key(' ');
  s.term.text("next");
  EXPECT_EQ(s.run(), std::nullopt);
  using Hit = std::vector<std::string>;
  EXPECT_EQ(s.walk_hits(),
            (std::vector<Hit>{
                {"Podaci pod rednim brojem:2", "Dogadjaj: dvadeseti", "Mjesec: 3", "Dan: 20"},
                {"Podaci pod rednim brojem:4", "Dogadjaj: opet dvadeseti, duzi tekst", "Mjesec: 3",
                 "Dan: 20"},
                {"Podaci pod rednim brojem:5", "Dogadjaj: prvi travnja", "Mjesec: 4", "Dan: 1"},
            }));
  const ScreenCells* last_hit = nullptr;
  for (const auto& snap : s.term.snapshots())
    if (cells_span(snap.cells, 21, 15, 20) == "Stisni") last_hit = &snap.cells;
  ASSERT_NE(last_hit, nullptr);
  EXPECT_EQ(cells_span(*last_hit, 21, 15, 70),
            "Stisni bilo koju tipku za slijedeci ili ESC za prekid...");
  EXPECT_EQ((*last_hit)[20 * kColumns + 14].attr, 0x0F);
  EXPECT_EQ(s.frames(), 3);
  EXPECT_TRUE(s.term.long_pauses.empty()) << "the walk ends with no message";
  EXPECT_TRUE(s.shows_prompt());
  EXPECT_EQ(s.term.span(7, 3, 6), "next");
}

TEST(SearchScreenTest, UpcomingWalkKeys) {
  TempDir dir;
  dir.write_events(
      {{31, 12, "Silvestrovo"}, {1, 1, "Nova godina"}, {31, 12, "ponoc"}, {30, 12, "dan prije"}});
  {
    // 31 December: only that day's records; ESC at the first hit stops the walk and asks
    // again instead of going back to the menu.
    Session s(dir, {2026, 12, 31});
    s.query("@");
    s.term.esc();
    EXPECT_EQ(s.run(), std::nullopt);
    ASSERT_EQ(s.walk_hits().size(), 1u);
    EXPECT_EQ(s.walk_hits()[0][1], "Dogadjaj: Silvestrovo");
    EXPECT_TRUE(s.shows_prompt());
  }
  {
    // Nothing from today on: the prompt comes back with no message.
    Session s(dir, {2026, 12, 31});
    dir.write_events({{1, 1, "Nova godina"}, {30, 12, "dan prije"}});
    s.query("@");
    EXPECT_EQ(s.run(), std::nullopt);
    EXPECT_TRUE(s.walk_hits().empty());
    EXPECT_EQ(s.term.pauses(), std::vector<int>(150, 20)) << "two sweeps and nothing between";
    EXPECT_TRUE(s.shows_prompt());
    dir.write_events(
        {{31, 12, "Silvestrovo"}, {1, 1, "Nova godina"}, {31, 12, "ponoc"}, {30, 12, "dan prije"}});
  }
  {
    // An arrow key is two codes: the second one answers the next hit, which is drawn but
    // not waited on.
    Session s(dir, {2026, 12, 30});
    s.query("@");
    s.term.down();
    EXPECT_EQ(s.run(), std::nullopt);
    const auto hits = s.walk_hits();
    ASSERT_EQ(hits.size(), 2u);
    EXPECT_EQ(hits[0][1], "Dogadjaj: dan prije");
    EXPECT_EQ(hits[1][1], "Dogadjaj: ponoc");
    EXPECT_EQ(s.frames(), 3) << "Silvestrovo was drawn in between";
  }
}

TEST(SearchScreenTest, AShorterRecordNumberLeavesNoDigitsOfThePreviousHit) {
  TempDir dir;
  std::vector<Row> rows(120, Row{1, 1, "old"});
  rows[119] = {15, 3, "today, record 120"};
  rows[4] = {16, 3, "tomorrow, record 5"};
  rows[6] = {11, 10, "a longer month"};
  dir.write_events(rows);
  Session s(dir, k15March);
  s.query("@");
  s.term.key(' ');
  s.term.key(' ');
  EXPECT_EQ(s.run(), std::nullopt);
  const auto hits = s.walk_hits();
  ASSERT_EQ(hits.size(), 3u);
  EXPECT_EQ(hits[0][0], "Podaci pod rednim brojem:120");
  EXPECT_EQ(hits[1][0], "Podaci pod rednim brojem:5");
  EXPECT_EQ(hits[1][1], "Dogadjaj: tomorrow, record 5");
  EXPECT_EQ(hits[2][2], "Mjesec: 10");
  EXPECT_EQ(hits[2][3], "Dan: 11");
  EXPECT_EQ(s.term.cursor_x(), 56) << "waiting on the last hit";
  EXPECT_EQ(s.term.cursor_y(), 21);
}

TEST(SearchScreenTest, DamagedFileEndsWithTheReport) {
  TempDir dir;
  auto bytes = bytes_of({{15, 3, "today"}, {1, 4, "later"}});
  bytes.insert(bytes.end(), 20, 'x');
  dir.write_bytes(bytes);
  {
    Session s(dir, k15March);
    s.query("nowhere");
    EXPECT_EQ(s.run(), 100);
  }
  {
    Session s(dir, k15March);
    s.query("@");
    s.term.key(' ');
    EXPECT_EQ(s.run(), 100);
    EXPECT_EQ(s.walk_hits().size(), 1u) << "today's hit comes before the fragment is read";
  }
}

}  // namespace
}  // namespace ev::test
