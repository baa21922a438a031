/*
 * Runs the browse screen on scripted terminals and compares characters, attributes, pauses and
 * times with exact values. Each test fills a temporary directory with records, queues its keys and
 * only then runs the screen, which takes them from the queue. The checks afterwards read either
 * the snapshots taken at key waits and pauses or the terminal's final state. Time is the
 * terminal's own count, so the expected milliseconds are exact sums of the pauses.
 */
#include <gtest/gtest.h>

#include "editor/editor.h"
#include "tests/editor/screen_checks.h"

namespace ev::test {
namespace {

// The second record has a day that would show as -1 if read as a signed 16-bit number, and a month
// outside 1 to 12.
const std::vector<Row> kThree = {{24, 12, "Badnjak"}, {65535, 13, "Cudni datum"}, {1, 1, "Nova"}};

// Opens the browse screen `visits` times as the menu does.
std::optional<int> browse(Editor& ed, int visits = 1) {
  // All visits share one Editor, so a file position left by one visit would show in the next if
  // the screen did not start again at record 1.
  return run_scripted(ed.con, [&] {
    ed.con.set_background(0);
    ed.con.clear_window();
    ed.con.set_window(1, 3, 80, 24);
    for (int i = 0; i < visits; ++i) BrowseScreen(ed);
  });
}

TEST(BrowseScreenTest, EmptyFileShowsTheMessageFiveSecondsAndReturnsToTheMenu) {
  TempDir dir;
  dir.write_events({});
  ShotTerminal term;
  Console con{term};
  Editor ed{con, dir.path()};
  term.down();
  term.down();
  term.enter();  // Ispis podataka
  EXPECT_EQ(run_scripted(con, [&] { EditorMain(ed); }), std::nullopt);

  const ScreenCells* message = term.at_pause(5000);
  ASSERT_NE(message, nullptr);
  // The 32 blanks put the message at column 33, where the attribute is checked below; the other
  // rows of the window must be blank.
  for (int r = 3; r <= 24; ++r)
    EXPECT_EQ(span_of(*message, r, 1, 80),
              padded(r == 12 ? std::string(32, ' ') + "NEMA PODATAKA!" : ""))
        << r;
  EXPECT_EQ(attr_of(*message, 33, 12), 0x87) << "blinking light grey";
  EXPECT_EQ(term.pauses(), std::vector<int>{5000});
  // Three menu key waits, the menu again after the message, no key wait in between.
  ASSERT_EQ(term.snapshots().size(), 4u);
  EXPECT_EQ(term.snapshots()[3].at_ms, 5000);
  EXPECT_EQ(term.span(4, 31, 47), "[GLAVNI IZBORNIK]");
  EXPECT_EQ(term.attr(28, 10), 0x70) << "Ispis podataka stays highlighted";
}

TEST(BrowseScreenTest, FirstDisplayIsAnimatedOncePerVisit) {
  TempDir dir;
  dir.write_events(kThree);
  ScriptedTerminal term;
  Console con{term};
  Editor ed{con, dir.path()};
  term.down(1000);  // pressed during the animation: handled after it
  term.esc(1000);
  EXPECT_EQ(browse(ed, 2), std::nullopt);

  const auto& shots = term.snapshots();
  // One snapshot for each key wait: after the first animation, after Down, and after the animation
  // of the second visit, which Esc on the first one leads to.
  ASSERT_EQ(shots.size(), 3u);
  const ScreenCells& s = shots[0].cells;
  EXPECT_EQ(shots[0].at_ms, 3600);
  EXPECT_EQ(span_of(s, 3, 1, 80), padded(std::string(31, ' ') + "[ISPIS PODATAKA]"));
  EXPECT_EQ(attr_of(s, 32, 3), 0x0F);
  EXPECT_EQ(span_of(s, 4, 1, 80), padded(""));
  EXPECT_EQ(span_of(s, 5, 1, 80), padded("   Podaci pod rednim brojem: 1"));
  EXPECT_EQ(span_of(s, 7, 1, 80), padded("   Dogadjaj: Badnjak"));
  EXPECT_EQ(span_of(s, 9, 1, 80), padded("   Mjesec: 12"));
  EXPECT_EQ(span_of(s, 11, 1, 80), padded("   Dan: 24"));
  EXPECT_EQ(attr_of(s, 4, 5), 0x07);
  for (int r : {6, 8, 10, 12, 13, 14, 18, 19, 20, 21, 23, 24})
    EXPECT_EQ(span_of(s, r, 1, 80), padded("")) << r;
  EXPECT_EQ(span_of(s, 15, 10, 70), "\xDA" + std::string(59, '\xC4') + "\xBF");
  EXPECT_EQ(span_of(s, 16, 10, 70), "\xB3  \x19 - Slijedeci dogadjaj" + std::string(10, ' ') +
                                        "\x18 - Prethodni dogadjaj   \xB3");
  EXPECT_EQ(span_of(s, 17, 10, 70), "\xC0" + std::string(59, '\xC4') + "\xD9");
  EXPECT_EQ(span_of(s, 15, 1, 9) + span_of(s, 15, 71, 80), std::string(19, ' '));
  EXPECT_EQ(attr_of(s, 10, 15), 0x07);
  // Counted from column 10, the arrows are at offsets 3 and 35 of the row's text, hence columns 13
  // and 45. Only they are bright; the column after each is light grey again.
  EXPECT_EQ(attr_of(s, 13, 16), 0x0F);
  EXPECT_EQ(attr_of(s, 14, 16), 0x07);
  EXPECT_EQ(attr_of(s, 45, 16), 0x0F);
  EXPECT_EQ(attr_of(s, 46, 16), 0x07);
  EXPECT_EQ(span_of(s, 22, 1, 80), padded(std::string(32, ' ') + "(ESC) Gotovo"));
  EXPECT_EQ(attr_of(s, 33, 22), 0x0F);

  // Down redisplays at once, without animation; values are shown unsigned and unchecked.
  EXPECT_EQ(shots[1].at_ms, 3600);
  EXPECT_EQ(span_of(shots[1].cells, 5, 1, 80), padded("   Podaci pod rednim brojem: 2"));
  EXPECT_EQ(span_of(shots[1].cells, 9, 1, 80), padded("   Mjesec: 13"));
  EXPECT_EQ(span_of(shots[1].cells, 11, 1, 80), padded("   Dan: 65535"));
  // The second visit starts at record 1 and is animated again.
  EXPECT_EQ(shots[2].at_ms, 7200);
  EXPECT_EQ(span_of(shots[2].cells, 5, 1, 80), padded("   Podaci pod rednim brojem: 1"));
  // Two animations of 120 pauses of 30 ms each make 3600 ms per visit, which gives the 3600 and
  // 7200 above. A pause added by Down would break this list.
  EXPECT_EQ(term.pauses(), std::vector<int>(240, 30));
  EXPECT_EQ(term.cursor_x(), 35);
  EXPECT_EQ(term.cursor_y(), 22);
}

// The Down and Up keys arrive as extended keys whose scan codes, 80 and 72, are also the
// characters P and H. The screen acts on the code alone, so typed capitals move as well: "PPH"
// goes 1, 2, 3, 2. Lower case does nothing.
TEST(BrowseScreenTest, KeyCodesActOnTheirOwn) {
  const auto down = [](ScriptedTerminal& t) { t.down(); };
  const auto up = [](ScriptedTerminal& t) { t.up(); };
  const auto keys = [](std::string s) { return [s](ScriptedTerminal& t) { t.text(s); }; };
  const auto ext = [](std::uint8_t scan) {
    return [scan](ScriptedTerminal& t) { t.extended(scan); };
  };
  using Press = std::function<void(ScriptedTerminal&)>;
  struct Case {
    const char* name;
    std::vector<Row> file;
    std::vector<Press> presses;
    int shown;  // record number shown at the end
  };
  const std::vector<Row> one = {{3, 4, "jedini"}};
  const std::vector<Case> cases = {
      {"Down", kThree, {down}, 2},
      {"Down on the last stays", kThree, {down, down, down, down}, 3},
      {"Up on the first stays", kThree, {up}, 1},
      {"Down then Up", kThree, {down, down, up}, 2},
      {"typed P and H", kThree, {keys("PPH")}, 2},
      {"lower case, Enter, blank", kThree, {keys("ph\r x")}, 1},
      {"other extended keys", kThree, {ext(59), ext(77), ext(75)}, 1},
      {"one record, Down", one, {down}, 1},
      {"one record, Up", one, {up}, 1},
      {"one record, Down Up Up", one, {down, up, up}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    // Kept as raw bytes, so that the last check compares the whole file and not just the fields
    // that can be displayed.
    const auto before = bytes_with_tail(c.file, 0xA5);
    dir.write_bytes(before);
    ScriptedTerminal term;
    Console con{term};
    Editor ed{con, dir.path()};
    for (const Press& p : c.presses) p(term);
    EXPECT_EQ(browse(ed), std::nullopt);
    // Record numbers start at 1, the vector at 0.
    const Row& row = c.file[c.shown - 1];
    EXPECT_EQ(term.row(5), padded("   Podaci pod rednim brojem: " + std::to_string(c.shown)));
    EXPECT_EQ(term.row(7), padded("   Dogadjaj: " + row.text));
    // The position is that of the next record to read, so with record 2 on the screen it is 2, not
    // the index 1.
    EXPECT_EQ(ed.file.position(), static_cast<std::uint32_t>(c.shown));
    // One animation in total, however many keys were pressed: moving between records must not
    // pause.
    EXPECT_EQ(term.pause_total(), 3600);
    EXPECT_EQ(dir.read_bytes(), before) << "the browse screen never writes";
  }
}

}  // namespace
}  // namespace ev::test
