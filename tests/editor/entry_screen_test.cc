/*
 * Drives the entry screen with scripted keys and checks the cells shown, the pauses made and the
 * bytes left in the events file. The keys are queued on the terminal first, then the screen runs
 * inside run_scripted, which hands back the end code. What stood on the screen at a key wait comes
 * from the terminal's snapshots, what stood there during a pause from ShotTerminal. Rows and
 * columns in the checks count from 1 on the whole screen, although the fixture gives the entry
 * screen a window that starts at row 3.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "editor/editor.h"
#include "tests/editor/screen_checks.h"

namespace ev::test {
namespace {

class EntryScreenTest : public ::testing::Test {
 protected:
  // The order of these members matters: con is built on term, and ed on con and the directory's
  // path, so each must be declared after what it uses.
  TempDir dir;
  ShotTerminal term;
  Console con{term};
  Editor ed{con, dir.path()};

  // Opens the screen as the menu does: whole screen taken, working window, light grey on black.
  std::optional<int> run(const std::function<void()>& after = {}) {
    return run_scripted(con, [&] {
      con.set_background(0);
      con.clear_window();
      con.set_window(1, 3, 80, 24);
      EntryScreen(ed);
      if (after) after();
    });
  }
  // Takes month before day, the order in which the screen asks, while a Row lists day, month,
  // text. The confirming key is left out so that each test can choose it.
  void type_values(const std::string& text, const std::string& month, const std::string& day) {
    term.text(text + "\r" + month + "\r" + day + "\r");
  }
  // ENTER at the confirmation leads to no further key wait, so the last snapshot is the prompt
  // with all three values written back. Call it only after a run that waited for a key.
  const ScreenCells& prompt_screen() const { return term.snapshots().back().cells; }
};

TEST_F(EntryScreenTest, EmptyFileShowsCountsSweepsFieldsAndAppendsOnEnter) {
  dir.write_events({});
  type_values("Rodjendan", "3", "14");
  term.enter();
  EXPECT_EQ(run(), 0);

  const ScreenCells& s = prompt_screen();
  EXPECT_EQ(span_of(s, 3, 1, 80), padded(std::string(30, ' ') + "[UNOS PODATAKA]"));
  // attr_of takes the column first and then the row, the reverse of span_of: this is column 31 of
  // row 3, the title's bracket.
  EXPECT_EQ(attr_of(s, 31, 3), 0x0F);
  EXPECT_EQ(span_of(s, 4, 1, 80), padded(""));
  EXPECT_EQ(span_of(s, 5, 1, 80), padded("  Trenutno je upisano 0 dogadjaja."));
  EXPECT_EQ(span_of(s, 6, 1, 80), padded("  Upisite podatke za 1. dogadjaj:"));
  for (int r = 7; r <= 10; ++r) EXPECT_EQ(span_of(s, r, 1, 80), padded("")) << r;
  EXPECT_EQ(attr_of(s, 1, 5), 0x07);
  // Labels in light grey, the values written back into black-on-grey fields.
  EXPECT_EQ(span_of(s, 11, 1, 42), "Dogadjaj: Rodjendan" + std::string(23, ' '));
  EXPECT_EQ(span_of(s, 13, 1, 13), "Mjesec:  3   ");
  EXPECT_EQ(span_of(s, 15, 1, 8), "Dan:14  ");
  // Each tuple is first column, last column, row: fields of 31, 3 and 3 columns. The cells on
  // either side are checked too, so a sweep one column too long or too short fails.
  for (auto [x1, x2, y] : {std::tuple{11, 41, 11}, {10, 12, 13}, {5, 7, 15}}) {
    EXPECT_EQ(attr_of(s, x1 - 1, y), 0x07) << y;
    for (int x = x1; x <= x2; ++x) EXPECT_EQ(attr_of(s, x, y), 0x70) << x << "," << y;
    EXPECT_EQ(attr_of(s, x2 + 1, y), 0x07) << y;
  }
  EXPECT_EQ(attr_of(s, 1, 11), 0x07);
  EXPECT_EQ(span_of(s, 22, 21, 56), "ENTER to confirm or ESC to cancel...");
  // Only the key names are bright: ENTER starts at column 21 and ESC at 41, while column 26 is the
  // blank after ENTER.
  EXPECT_EQ(attr_of(s, 21, 22), 0x0F);
  EXPECT_EQ(attr_of(s, 26, 22), 0x07);
  EXPECT_EQ(attr_of(s, 41, 22), 0x0F);

  const ScreenCells* upisano = term.at_pause(2000);
  ASSERT_NE(upisano, nullptr);
  // 15 blanks, 8 letters and 15 blanks make 38 columns, one more on each side than the prompt at
  // 21 to 56, so nothing of the prompt may remain.
  EXPECT_EQ(span_of(*upisano, 22, 20, 57),
            std::string(15, ' ') + "UPISANO!" + std::string(15, ' '));
  EXPECT_EQ(attr_of(*upisano, 27, 22), 0x07);

  // One pause of 50 ms for each field column swept, 31 for the text and 3 + 3 for the numbers,
  // then the 2000 ms during which the message stands.
  std::vector<int> expected(31, 50);
  expected.insert(expected.end(), 6, 50);
  expected.push_back(2000);
  EXPECT_EQ(term.pauses(), expected);
  EXPECT_EQ(dir.read_bytes(), bytes_of({{14, 3, "Rodjendan"}}));
}

TEST_F(EntryScreenTest, ConfirmedRecordIsAppendedAfterTheOthers) {
  // Filling the unused text bytes with 0xEE shows whether the old records are left alone:
  // rewriting them with zeroed tails would change the file.
  const auto before = bytes_with_tail({{1, 1, "a"}, {2, 2, "b"}, {3, 3, "c"}}, 0xEE);
  dir.write_bytes(before);
  type_values("Nova", "12", "31");
  term.enter();
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(span_of(prompt_screen(), 5, 1, 36), "  Trenutno je upisano 3 dogadjaja.  ");
  EXPECT_EQ(span_of(prompt_screen(), 6, 1, 35), "  Upisite podatke za 4. dogadjaj:  ");
  auto expected = before;
  const auto added = bytes_of({{31, 12, "Nova"}});
  expected.insert(expected.end(), added.begin(), added.end());
  EXPECT_EQ(dir.read_bytes(), expected);
  // Three records were there and one was written, so the position stands just past the new fourth
  // one.
  EXPECT_EQ(ed.file.position(), 4u);
  EXPECT_EQ(ed.record, make_record({31, 12, "Nova"}));
}

TEST_F(EntryScreenTest, EveryKeyButEnterCancelsAndLeavesTheTypedValues) {
  struct Case {
    const char* name;
    std::function<void(ScriptedTerminal&)> press;
    int next_code;  // what the caller reads next; -1: nothing waits
  };
  const std::vector<Case> cases = {
      {"ESC", [](ScriptedTerminal& t) { t.esc(); }, -1},
      {"letter", [](ScriptedTerminal& t) { t.key('j'); }, -1},
      {"Up", [](ScriptedTerminal& t) { t.up(); }, 72},
      {"Down", [](ScriptedTerminal& t) { t.down(); }, 80},
  };
  const auto before = bytes_of({{5, 6, "stari"}, {7, 8, "zadnji"}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir d;
    d.write_bytes(before);
    ShotTerminal t;
    Console k{t};
    Editor e{k, d.path()};
    t.text("Otkazano\r9\r10\r");
    c.press(t);
    // Stays -1 if the script has run out, because read_key then never returns to assign it. An
    // arrow key sends two codes: the first cancels the prompt, and the second, 72 or 80, is still
    // waiting for the caller.
    int next = -1;
    run_scripted(k, [&] {
      k.set_background(0);
      k.clear_window();
      k.set_window(1, 3, 80, 24);
      EntryScreen(e);
      next = k.read_key();
    });
    EXPECT_EQ(next, c.next_code);
    EXPECT_EQ(d.read_bytes(), before);
    // Two records and nothing appended: the position is at the end of the file, while the record
    // buffer already holds the typed values.
    EXPECT_EQ(e.file.position(), 2u);
    EXPECT_EQ(e.record, make_record({10, 9, "Otkazano"}));
    EXPECT_EQ(t.pause_total(), 37 * 50) << "no UPISANO! pause";
    EXPECT_EQ(span_of(t.screen(), 22, 21, 56), "ENTER to confirm or ESC to cancel...");
  }
}

TEST_F(EntryScreenTest, TextFieldShowsWhatIsLeftAfterWrappingItsThirtyOneColumns) {
  const std::string typed = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRS";  // 45 characters
  struct Case {
    std::size_t length;
    std::string field;  // the field after the write-back, trailing blanks dropped
  };
  // The field blanks itself whenever its last column is filled, so 31 characters leave nothing and
  // 32 leave only the last, "F". Lengths 40 and 45 look alike because the write-back shows the
  // stored text, which is cut at 40: characters 32 to 40, "FGHIJKLMN".
  for (const Case& c : std::vector<Case>{{0, ""},
                                         {1, "a"},
                                         {30, typed.substr(0, 30)},
                                         {31, ""},
                                         {32, "F"},
                                         {40, "FGHIJKLMN"},
                                         {45, "FGHIJKLMN"}}) {
    SCOPED_TRACE(c.length);
    TempDir d;
    d.write_events({});
    ShotTerminal t;
    Console k{t};
    Editor e{k, d.path()};
    t.text(typed.substr(0, c.length) + "\r1\r2\r");
    t.enter();
    run_scripted(k, [&] {
      k.set_background(0);
      k.clear_window();
      k.set_window(1, 3, 80, 24);
      EntryScreen(e);
    });
    EXPECT_EQ(span_of(t.snapshots().back().cells, 11, 11, 41), padded(c.field, 31));
    const std::string stored = typed.substr(0, std::min<std::size_t>(c.length, 40));
    EXPECT_EQ(d.read_bytes(), bytes_of({{2, 1, stored}}));
    // Snapshot n, counted from 0, is taken at the wait for the next key after n characters, so 31
    // and 32 are the screens just after those characters were echoed.
    if (c.length >= 32) {
      // While typing: blank once the 31st character is echoed, the 32nd starts again.
      EXPECT_EQ(span_of(t.snapshots().at(31).cells, 11, 11, 41), std::string(31, ' '));
      EXPECT_EQ(span_of(t.snapshots().at(32).cells, 11, 11, 12), "F ");
    }
  }
}

TEST_F(EntryScreenTest, NumberFieldsStoreLowSixteenBitsAndShowTheStoredNumber) {
  struct Case {
    std::string typed;
    std::uint16_t stored;
    std::string field;  // three columns after the write-back
  };
  // The three-column field wraps like the text field: 12345 fills it with "123", is blanked and
  // goes on with "45", and -1 is stored as 65535, which leaves "35". A leading $ marks
  // hexadecimal, so $1F is 31.
  for (const Case& c : std::vector<Case>{{"7", 7, "7  "},
                                         {"12", 12, "12 "},
                                         {"123", 123, "   "},
                                         {"12345", 12345, "45 "},
                                         {"+007", 7, "7  "},
                                         {"65536", 0, "0  "},
                                         {"-1", 65535, "35 "},
                                         {"$1F", 31, "31 "},
                                         {"\r\r5", 5, "5  "},  // empty lines are skipped
                                         {"  9 and more", 9, "9  "}}) {
    SCOPED_TRACE(c.typed);
    TempDir d;
    d.write_events({});
    ShotTerminal t;
    Console k{t};
    Editor e{k, d.path()};
    // The same input goes to month and day, so one case checks both fields and both stored
    // numbers.
    t.text("x\r" + c.typed + "\r" + c.typed + "\r");
    t.enter();
    run_scripted(k, [&] {
      k.set_background(0);
      k.clear_window();
      k.set_window(1, 3, 80, 24);
      EntryScreen(e);
    });
    const ScreenCells& s = t.snapshots().back().cells;
    EXPECT_EQ(span_of(s, 13, 10, 12), c.field);
    EXPECT_EQ(span_of(s, 15, 5, 7), c.field);
    EXPECT_EQ(d.read_bytes(), bytes_of({{c.stored, c.stored, "x"}}));
  }
}

TEST_F(EntryScreenTest, NonNumberEndsWithError106AndLeavesTheFile) {
  // A bad month and a bad day are both tried. "1x" fails although "9 and more" is accepted in the
  // test above: a number may be followed by a blank, but not directly by a letter.
  for (auto [month, day] : {std::pair{"ozujak", "1"}, {"3", "1x"}, {"$", "1"}}) {
    SCOPED_TRACE(month + std::string(" / ") + day);
    TempDir d;
    const auto before = bytes_of({{1, 1, "postojeci"}});
    d.write_bytes(before);
    ScriptedTerminal t;
    Console k{t};
    Editor e{k, d.path()};
    t.text(std::string("tekst\r") + month + "\r" + day + "\r");
    t.enter();
    EXPECT_EQ(run_scripted(k, [&] { EntryScreen(e); }), 106);
    EXPECT_EQ(d.read_bytes(), before);
    EXPECT_TRUE(t.keys_left()) << "the confirm prompt was never reached";
  }
}

TEST_F(EntryScreenTest, CountsBeyond32767RecordsDoNotWrap) {
  std::vector<Row> rows(40000, Row{1, 1, "r"});
  const auto before = bytes_of(rows);
  dir.write_bytes(before);
  type_values("zadnji", "2", "3");
  term.enter();
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(span_of(prompt_screen(), 5, 1, 38), "  Trenutno je upisano 40000 dogadjaja.");
  EXPECT_EQ(span_of(prompt_screen(), 6, 1, 37), "  Upisite podatke za 40001. dogadjaj:");
  const auto after = dir.read_bytes();
  // Must be fatal: std::equal below is given no end for the second range and would read past a
  // shorter file.
  ASSERT_EQ(after.size(), 40001 * kRecordSize);
  EXPECT_TRUE(std::equal(before.begin(), before.end(), after.begin()));
  EXPECT_EQ(dir.read_events().back(), make_record({3, 2, "zadnji"}));
}

}  // namespace
}  // namespace ev::test
