/*
 * Runs the edit screen on event files in temporary directories with keys scripted in advance, then
 * compares the screen, the pauses, the file's bytes and its position with what is expected.
 * Session ties the file, terminal, console and editor together, and its run method queues the
 * presses, opens the screen and reports how the program ended. Keys have to be queued before the
 * program starts, because it takes them from the terminal whenever it waits. A script that ends
 * without leaving the screen stops at a key wait with nullopt, and the checks then look at the
 * display and cursor of that moment.
 */
#include <gtest/gtest.h>

#include "editor/editor.h"
#include "tests/editor/screen_checks.h"

namespace ev::test {
namespace {

// Day comes first, then month: the first row is displayed as "Mjesec: 12" and "Dan: 24". Tests
// address these records by their number on screen, which starts at 1.
const std::vector<Row> kThree = {{24, 12, "Badnjak"}, {8, 3, "Dan zena"}, {1, 5, "Praznik rada"}};

using Press = std::function<void(ScriptedTerminal&)>;
// The string is captured by value because the press is applied later, when the caller's string may
// be gone. Control characters work as keys too: \r is Enter and \x1B is Escape.
Press keys(std::string s) {
  return [s](ScriptedTerminal& t) { t.text(s); };
}
// An extended key reaches the program as a 0 followed by its scan code, so a scan code equal to a
// command letter's character code acts as that command.
Press ext(std::uint8_t scan) {
  return [scan](ScriptedTerminal& t) { t.extended(scan); };
}
const Press kDown = ext(80);
const Press kEscape = keys("\x1B");

// One file, one terminal, the edit screen opened as the menu opens it.
struct Session {
  // The order of these members matters: the console is built on the terminal, and the editor on
  // the console and the directory's path.
  TempDir dir;
  ShotTerminal term;
  Console con{term};
  Editor ed{con, dir.path()};

  explicit Session(const std::vector<std::uint8_t>& bytes) { dir.write_bytes(bytes); }
  // Returns 0 when the edit screen is left normally, the error number when the program stops with
  // an error, and nullopt when the keys run out first. The hook runs after EditScreen returns, so
  // a test that uses it must script an Escape.
  std::optional<int> run(const std::vector<Press>& presses,
                         const std::function<void()>& after = {}) {
    for (const Press& p : presses) p(term);
    return run_scripted(con, [&] {
      con.set_background(0);
      con.clear_window();
      // The window starts at screen row 3, while the checks count screen rows: window row 3, with
      // the record number, is screen row 5.
      con.set_window(1, 3, 80, 24);
      EditScreen(ed);
      if (after) after();
    });
  }
  std::string number_row() const { return term.row(5); }
};

std::string number_row(int n) {
  return padded(std::string(24, ' ') + "Podaci pod rednim brojem: " + std::to_string(n));
}

TEST(EditScreenTest, EmptyFileShowsTheMessageFiveSecondsWithoutReadingAKey) {
  Session s({});
  // Opened from the menu: Up twice reaches "Editiranje podataka".
  s.term.up();
  // The highlight starts on item 5, so two steps up reach item 3.
  s.term.up();
  s.term.enter();
  EXPECT_EQ(run_scripted(s.con, [&] { EditorMain(s.ed); }), std::nullopt);
  // The screen as it stood during the five-second pause; by the end of the run the menu has
  // replaced it.
  const ScreenCells* message = s.term.at_pause(5000);
  ASSERT_NE(message, nullptr);
  for (int r = 3; r <= 24; ++r)
    EXPECT_EQ(span_of(*message, r, 1, 80),
              padded(r == 12 ? std::string(32, ' ') + "NEMA PODATAKA!" : ""))
        << r;
  // Column 46 holds the exclamation mark, the last of 14 characters after 32 blanks. The attribute
  // is light grey, 0x07, with the top bit 0x80 set.
  EXPECT_EQ(attr_of(*message, 46, 12), 0x87);
  EXPECT_EQ(s.term.pauses(), std::vector<int>{5000});
  // One snapshot for each of the three keys and one for the wait at which the script runs out. A
  // key wait during the message would make a fifth.
  ASSERT_EQ(s.term.snapshots().size(), 4u) << "no key wait between the menu's";
  EXPECT_EQ(s.term.span(4, 31, 47), "[GLAVNI IZBORNIK]");
  // Item 3 is still highlighted after the return: the menu's items stand on rows 6 + 2 * item,
  // here 12.
  EXPECT_EQ(s.term.attr(28, 12), 0x70);
}

TEST(EditScreenTest, FirstDisplayIsAnimatedAndLeavesTheLowerPartAsWindow) {
  Session s(bytes_of(kThree));
  EXPECT_EQ(s.run({kDown, kEscape},
                  [&] {
                    // Where the window in force starts: column 1 of screen row 13.
                    s.con.go_to(1, 1);
                    // The character goes to the window's own origin, so its place on the screen
                    // shows where the edit screen left the window.
                    s.con.put_char('Z');
                    s.con.pause_ms(0);
                  }),
            0);
  const auto& shots = s.term.snapshots();
  ASSERT_EQ(shots.size(), 2u);
  const ScreenCells& d = shots[0].cells;
  // The animation is over before the first key wait: 146 pauses of 20 ms make 2920 ms.
  EXPECT_EQ(shots[0].at_ms, 2920);
  EXPECT_EQ(span_of(d, 3, 1, 80), padded(std::string(28, ' ') + "[EDITIRANJE PODATAKA]"));
  EXPECT_EQ(attr_of(d, 29, 3), 0x0F);
  EXPECT_EQ(span_of(d, 5, 1, 80), number_row(1));
  EXPECT_EQ(span_of(d, 7, 1, 80), padded("Dogadjaj: Badnjak"));
  EXPECT_EQ(span_of(d, 9, 1, 80), padded("Mjesec: 12"));
  EXPECT_EQ(span_of(d, 11, 1, 80), padded("Dan: 24"));
  EXPECT_EQ(attr_of(d, 11, 7), 0x07);
  for (int r : {4, 6, 8, 10, 12, 13, 14, 22, 24}) EXPECT_EQ(span_of(d, r, 1, 80), padded("")) << r;

  // The frame uses the line-drawing characters of code page 437. It is 72 columns wide: two
  // corners around 23 + 22 + 25 = 70 characters.
  const std::string top = "\xDA" + std::string(23, '\xC4') + "Sto zelis promijeniti?" +
                          std::string(25, '\xC4') + "\xBF";
  EXPECT_EQ(span_of(d, 15, 1, 80), padded("  " + top));
  const std::string side = "  \xB3" + std::string(70, ' ') + "\xB3";
  // Overwrites the blanks right after the left border, so index 0 of the text is screen column 4
  // and the right border stays put while the text has at most 70 characters. Six blanks before
  // "D(o)gadjaj" therefore put the D in column 10 and the parenthesis in column 11, as the
  // attribute table below expects.
  const auto inside = [&](const std::string& text) {
    std::string line = side;
    line.replace(3, text.size(), text);
    return padded(line);
  };
  EXPECT_EQ(span_of(d, 16, 1, 80), inside("      D(o)gadjaj" + std::string(13, ' ') + "(M)jesec" +
                                          std::string(15, ' ') + "(D)an"));
  EXPECT_EQ(span_of(d, 17, 1, 80), padded(side));
  EXPECT_EQ(span_of(d, 18, 1, 80),
            inside(std::string(16, ' ') + "(@)Novi dogadjaj    (B)risi dogadjaj"));
  EXPECT_EQ(span_of(d, 19, 1, 80), padded(side));
  EXPECT_EQ(span_of(d, 20, 1, 80), inside("         \x19 - Slijedeci dogadjaj" +
                                          std::string(10, ' ') + "\x18 - Prethodni dogadjaj"));
  EXPECT_EQ(span_of(d, 21, 1, 80), padded("  \xC0" + std::string(70, '\xC4') + "\xD9"));
  EXPECT_EQ(span_of(d, 23, 1, 80), padded(std::string(32, ' ') + "(ESC) Gotovo"));
  // The parts in parentheses in white, the rest of each label in light grey.
  for (auto [x, y, a] : {std::tuple{10, 16, 0x07},
                         {11, 16, 0x0F},
                         {13, 16, 0x0F},
                         {14, 16, 0x07},
                         {33, 16, 0x0F},
                         {36, 16, 0x07},
                         {56, 16, 0x0F},
                         {59, 16, 0x07},
                         {20, 18, 0x0F},
                         {23, 18, 0x07},
                         {40, 18, 0x0F},
                         {43, 18, 0x07},
                         {13, 20, 0x0F},
                         {14, 20, 0x07},
                         {45, 20, 0x0F},
                         {46, 20, 0x07},
                         {33, 23, 0x0F},
                         {30, 15, 0x07},
                         {3, 15, 0x07}})
    EXPECT_EQ(attr_of(d, x, y), a) << x << "," << y;

  // Down redisplays at once; the frame's 146 pauses come only with the first display.
  EXPECT_EQ(shots[1].at_ms, 2920);
  EXPECT_EQ(span_of(shots[1].cells, 5, 1, 80), number_row(2));
  EXPECT_EQ(span_of(shots[1].cells, 7, 1, 80), padded("Dogadjaj: Dan zena"));
  std::vector<int> expected(146, 20);
  // The last entry is the zero pause made by the hook after the screen was left.
  expected.push_back(0);
  EXPECT_EQ(s.term.pauses(), expected);
  EXPECT_EQ(s.term.span(13, 1, 2), "Z ");
}

// Each command is tried by its letter and by extended keys whose scan codes equal the letter's
// code: End is 79, the code of 'O', and Alt-F8 is 111, the code of 'o'. Lower-case p and h do
// nothing, since only the codes 80 and 72 of 'P' and 'H' step.
TEST(EditScreenTest, CommandKeysActThroughTheirCodes) {
  enum class Acts { kText, kMonth, kDay, kDeletePrompt, kNewEvent, kNothing };
  struct Case {
    const char* name;
    std::vector<Press> presses;
    Acts acts;
  };
  const std::vector<Case> cases = {
      {"O", {keys("O")}, Acts::kText},
      {"o", {keys("o")}, Acts::kText},
      {"End", {ext(79)}, Acts::kText},
      {"Alt-F8", {ext(111)}, Acts::kText},
      {"M", {keys("M")}, Acts::kMonth},
      {"m", {keys("m")}, Acts::kMonth},
      {"Right", {ext(77)}, Acts::kMonth},
      {"Alt-F6", {ext(109)}, Acts::kMonth},
      {"D", {keys("D")}, Acts::kDay},
      {"d", {keys("d")}, Acts::kDay},
      {"F10", {ext(68)}, Acts::kDay},
      {"Ctrl-F7", {ext(100)}, Acts::kDay},
      {"B", {keys("B")}, Acts::kDeletePrompt},
      {"b", {keys("b")}, Acts::kDeletePrompt},
      {"F8", {ext(66)}, Acts::kDeletePrompt},
      {"Ctrl-F5", {ext(98)}, Acts::kDeletePrompt},
      {"@", {keys("@")}, Acts::kNewEvent},
      {"F6", {ext(64)}, Acts::kNewEvent},
      {"p h Enter x blank", {keys("ph\rx ")}, Acts::kNothing},
      {"F1 Left Home", {ext(59), ext(75), ext(71)}, Acts::kNothing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Session s(bytes_of(kThree));
    EXPECT_EQ(s.run(c.presses), std::nullopt);
    // The script stops inside the command, so the cursor tells which prompt is open. It stands
    // right behind the label: "Dogadjaj: " has 10 characters, giving column 11, and "Mjesec: " has
    // 8, giving column 9.
    const int cx = s.term.cursor_x(), cy = s.term.cursor_y();
    switch (c.acts) {
      case Acts::kText:
        EXPECT_EQ(std::pair(cx, cy), std::pair(11, 7));
        break;
      case Acts::kMonth:
        EXPECT_EQ(std::pair(cx, cy), std::pair(9, 9));
        break;
      case Acts::kDay:
        EXPECT_EQ(std::pair(cx, cy), std::pair(6, 11));
        break;
      case Acts::kDeletePrompt:
        EXPECT_EQ(s.term.span(13, 21, 56), "ENTER to confirm or ESC to cancel...");
        EXPECT_EQ(std::pair(cx, cy), std::pair(57, 13));
        break;
      case Acts::kNewEvent:
        EXPECT_EQ(s.term.span(3, 31, 45), "[UNOS PODATAKA]");
        break;
      case Acts::kNothing:
        EXPECT_EQ(std::pair(cx, cy), std::pair(35, 23));
        EXPECT_EQ(s.number_row(), number_row(1));
        break;
    }
    // Opening a prompt must not write anything; the file changes after the input is complete.
    EXPECT_EQ(s.dir.read_bytes(), bytes_of(kThree));
  }
}

// Steps stop at both ends instead of wrapping: four Downs in three records stay on 3, and Up on
// the first stays on 1. "PPH" goes 1, 2, 3, 2, because the letters share the arrows' codes.
TEST(EditScreenTest, StepsLikeTheBrowseScreen) {
  const Press up = ext(72);
  struct Case {
    std::vector<Press> presses;
    int shown;
  };
  for (const Case& c : std::vector<Case>{{{kDown}, 2},
                                         {{kDown, kDown, kDown, kDown}, 3},
                                         {{up}, 1},
                                         {{kDown, kDown, up}, 2},
                                         {{keys("PPH")}, 2}}) {
    Session s(bytes_of(kThree));
    EXPECT_EQ(s.run(c.presses), std::nullopt);
    EXPECT_EQ(s.number_row(), number_row(c.shown));
    EXPECT_EQ(s.term.row(7), padded("Dogadjaj: " + kThree[c.shown - 1].text));
    // Reading a record leaves the file positioned behind it, so the zero-based position equals the
    // one-based number displayed.
    EXPECT_EQ(s.ed.file.position(), static_cast<std::uint32_t>(c.shown));
  }
}

// Values are stored without a range check: month 13 stays 13, and day -1 keeps its low 16 bits,
// 65535. Text is cut to 40 characters, so the long one ends in "bcdef". Enter pressed before the
// number is skipped.
TEST(EditScreenTest, AChangeRewritesExactlyTheCurrentRecord) {
  const std::string long_text = std::string(35, 'a') + "bcdefghij";  // 44 characters
  struct Case {
    const char* name;
    std::string keys;
    Row stored;         // record 2 afterwards
    bool keeps_tail;    // the bytes after the text are left as they were
    std::string shown;  // the changed row of the display
    int row;
  };
  const std::vector<Case> cases = {
      {"text", "oNovi tekst\r", {8, 3, "Novi tekst"}, false, "Dogadjaj: Novi tekst", 7},
      {"empty text", "o\r", {8, 3, ""}, false, "Dogadjaj: ", 7},
      {"long text",
       "o" + long_text + "\r",
       {8, 3, long_text.substr(0, 40)},
       false,
       "Dogadjaj: " + long_text.substr(0, 40),
       7},
      {"month 13", "m13\r", {8, 13, "Dan zena"}, true, "Mjesec: 13", 9},
      {"month after Enter", "M\r\r7\r", {8, 7, "Dan zena"}, true, "Mjesec: 7", 9},
      {"day -1", "d-1\r", {65535, 3, "Dan zena"}, true, "Dan: 65535", 11},
      {"day 0", "D0\r", {0, 3, "Dan zena"}, true, "Dan: 0", 11},
  };
  // The 0xEE filling makes the bytes behind each text visible. A month or day change has to write
  // them back untouched, while a new text replaces the tail as well.
  const auto before = bytes_with_tail(kThree, 0xEE);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Session s(before);
    EXPECT_EQ(s.run({kDown, keys(c.keys)}), std::nullopt);
    auto expected = before;
    const auto rec = c.keeps_tail ? bytes_with_tail({c.stored}, 0xEE) : bytes_of({c.stored});
    // Record 2 starts one record size into the file; the comparison also covers its neighbours,
    // which must keep their bytes.
    std::copy(rec.begin(), rec.end(), expected.begin() + kRecordSize);
    EXPECT_EQ(s.dir.read_bytes(), expected);
    EXPECT_EQ(s.number_row(), number_row(2));
    EXPECT_EQ(s.term.row(c.row), padded(c.shown));
    EXPECT_EQ(s.ed.file.position(), 2u);
    EXPECT_EQ(s.term.pause_total(), 2920) << "the redisplay is not animated";
  }
}

// The number has to be valid up to its end: "12a" fails although it starts with digits. The
// unchanged file shows that the error comes before the write.
TEST(EditScreenTest, ANonNumberEndsWithError106BeforeTheRewrite) {
  for (const char* typed : {"mtri\r", "d12a\r"}) {
    SCOPED_TRACE(typed);
    Session s(bytes_of(kThree));
    EXPECT_EQ(s.run({kDown, keys(typed)}), 106);
    EXPECT_EQ(s.dir.read_bytes(), bytes_of(kThree));
  }
}

TEST(EditScreenTest, NewEventComesBackToTheRecordThatWasCurrent) {
  for (const bool confirm : {true, false}) {
    SCOPED_TRACE(confirm ? "confirmed" : "cancelled");
    Session s(bytes_of(kThree));
    s.term.down();
    // Text, month 5 and day 6 in the order the entry screen asks for them; the stored row lists
    // the day first, {6, 5}.
    s.term.text("@Novi\r5\r6\r");
    s.term.key(confirm ? 13 : 27);
    s.term.down();
    s.term.down();
    EXPECT_EQ(s.run({}), std::nullopt);
    auto expected = bytes_of(kThree);
    if (confirm) {
      const auto added = bytes_of({{6, 5, "Novi"}});
      expected.insert(expected.end(), added.begin(), added.end());
    }
    EXPECT_EQ(s.dir.read_bytes(), expected);
    // The display after the entry screen shows record 2 again, then Down reaches the new one.
    const auto& shots = s.term.snapshots();
    // The last three key waits are the one after the entry screen and those after the two Downs,
    // so the third from the end shows what was redisplayed on return.
    const ScreenCells& back = shots[shots.size() - 3].cells;
    EXPECT_EQ(span_of(back, 5, 1, 80), number_row(2));
    EXPECT_EQ(span_of(back, 7, 1, 80), padded("Dogadjaj: Dan zena"));
    // From record 2, two Downs reach the appended record 4 if the entry was confirmed; otherwise
    // they stop at 3.
    EXPECT_EQ(s.number_row(), number_row(confirm ? 4 : 3));
    EXPECT_EQ(s.term.row(7), padded(confirm ? "Dogadjaj: Novi" : "Dogadjaj: Praznik rada"));
    // The edit screen's own animation counts once, so coming back is not animated. The entry
    // screen adds 37 pauses of 50 ms, and a confirmed entry another 2000 ms.
    EXPECT_EQ(s.term.pause_total(), 2920 + 37 * 50 + (confirm ? 2000 : 0));
  }
}

// Delivers `downs` Down keys before the script, without logging each key wait.
class ManyDownsTerminal : public ScriptedTerminal {
 public:
  int downs = 0;
  std::optional<Key> next_key(int timeout_ms) override {
    // A negative timeout means waiting until a key comes. Calls with a timeout go to the base
    // class and use up none of the Downs.
    if (timeout_ms < 0 && downs > 0) {
      --downs;
      return Key{0, 80};
    }
    return ScriptedTerminal::next_key(timeout_ms);
  }
};

// Record numbers must survive the return from the entry screen beyond the signed 16-bit range,
// where 32769 would turn into -32767.
TEST(EditScreenTest, NewEventComesBackToARecordBeyond32767) {
  constexpr std::uint32_t kCount = 32770;
  std::vector<Row> rows;
  for (std::uint32_t i = 1; i <= kCount; ++i)
    rows.push_back({static_cast<std::uint16_t>(i), 1, "zapis " + std::to_string(i)});
  TempDir dir;
  dir.write_events(rows);
  ManyDownsTerminal term;
  Console con{term};
  Editor ed{con, dir.path()};
  term.downs = 32768;  // to record 32769
  // The last Enter confirms the entry, so the file grows by one record while 32769 stays current.
  term.text("@nakon\r1\r2\r\r");
  EXPECT_EQ(run_scripted(con,
                         [&] {
                           con.set_background(0);
                           con.clear_window();
                           con.set_window(1, 3, 80, 24);
                           EditScreen(ed);
                         }),
            std::nullopt);
  EXPECT_EQ(term.row(5), number_row(32769));
  EXPECT_EQ(term.row(7), padded("Dogadjaj: zapis 32769"));
  EXPECT_EQ(ed.file.position(), 32769u);
  const auto events = dir.read_events();
  ASSERT_EQ(events.size(), kCount + 1);
  EXPECT_EQ(events.back(), make_record({2, 1, "nakon"}));
}

}  // namespace
}  // namespace ev::test
