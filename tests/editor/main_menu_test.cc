/*
 * Runs the whole program from its start-up through the main menu with scripted keys, and checks
 * the drawn screen, the highlighted item, the exit banner and the start-up failures. A run whose
 * keys are used up while the menu waits returns nullopt and leaves the menu on the terminal, where
 * the checks read it. A run that ends by itself returns its code, 0 after the banner. The five
 * items stand on rows 8 to 16, two apart, from column 28, and each new run begins on the last one.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "editor/editor.h"
#include "tests/support/harness.h"

namespace ev::test {
namespace {

class MainMenuTest : public ::testing::Test {
 protected:
  TempDir dir;
  ScriptedTerminal term;
  Console con{term};
  Editor ed{con, dir.path()};

  std::optional<int> run() {
    return run_scripted(con, [&] { EditorMain(ed); });
  }
  // The highlighted item's row, from the colours of column 28 at the last key wait.
  int highlighted_row() const {
    // Column 28 is the first letter of every label, so one cell per row is enough; 0 means that no
    // item is highlighted.
    for (int r : {8, 10, 12, 14, 16})
      if (term.attr(28, r) == 0x70) return r;
    return 0;
  }
};

TEST_F(MainMenuTest, StartsWithHeaderMenuAndPrekidRadaHighlighted) {
  // No keys are queued, so the run stops at the menu's first key wait, with the events file
  // already created and empty.
  EXPECT_EQ(run(), std::nullopt);
  EXPECT_TRUE(std::filesystem::exists(dir.events()));
  EXPECT_EQ(std::filesystem::file_size(dir.events()), 0u);
  EXPECT_EQ(term.row(1),
            "                Orvanhal event update utility v1.1 by Orvanhall Software"
            "        ");
  EXPECT_EQ(term.row(2), std::string(80, ' '));
  EXPECT_EQ(term.row(25), std::string(17, ' ') + std::string(kTrademark) +
                              std::string(63 - kTrademark.size(), ' '));
  EXPECT_EQ(term.span(4, 31, 47), "[GLAVNI IZBORNIK]");
  EXPECT_EQ(term.attr(31, 4), 0x0F);
  EXPECT_EQ(term.attr(1, 1), 0x07);
  const char* labels[] = {"Unos podataka", "Ispis podataka", "Editiranje podataka",
                          "Trazenje podataka", "Prekid rada"};
  for (int i = 0; i < 5; ++i) {
    const int r = 8 + 2 * i;
    EXPECT_EQ(term.row(r),
              std::string(27, ' ') + labels[i] + std::string(53 - std::strlen(labels[i]), ' '));
  }
  EXPECT_EQ(term.span(22, 1, 21), " Go ahead, choose... ");
  EXPECT_EQ(term.attr(2, 22), 0x0F);
  EXPECT_EQ(highlighted_row(), 16);
  // "Prekid rada" has 11 letters and so covers columns 28 to 38; column 39 must be back in the
  // normal colour.
  EXPECT_EQ(term.attr(38, 16), 0x70);
  EXPECT_EQ(term.attr(39, 16), 0x07) << "only the label is highlighted";
  EXPECT_EQ(term.cursor_x(), 20);
  EXPECT_EQ(term.cursor_y(), 22);
}

TEST_F(MainMenuTest, UpAndDownMoveAndWrap) {
  struct Case {
    std::vector<std::uint8_t> scans;
    int row;
  };
  // Scan code 80 is Down and 72 is Up. From row 16, two Ups pass 14 and reach 12, and three Downs
  // wrap to 8, then pass 10 and reach 12.
  for (const Case& c : std::vector<Case>{{{80}, 8},       // Down on Prekid rada wraps
                                         {{80, 72}, 16},  // Up on Unos podataka wraps
                                         {{72, 72}, 12},
                                         {{80, 80, 80}, 12},
                                         {{59, 71}, 16}}) {  // other extended keys: nothing
    // A new terminal and editor for each case, so that every one starts from row 16 again.
    ScriptedTerminal t;
    Console c2{t};
    Editor e2{c2, dir.path()};
    for (auto s : c.scans) t.extended(s);
    EXPECT_EQ(run_scripted(c2, [&] { EditorMain(e2); }), std::nullopt);
    int row = 0;
    for (int r : {8, 10, 12, 14, 16})
      if (t.attr(28, r) == 0x70) row = r;
    EXPECT_EQ(row, c.row) << "after " << c.scans.size() << " keys";
  }
}

TEST_F(MainMenuTest, PlainKeysWithArrowCodesAndEscDoNothing) {
  // As characters, H and P have the codes 72 and 80, the same as the scan codes of Up and Down;
  // only the extended form may move the highlight.
  term.text("HP");
  term.esc();
  term.key(0x1B);
  EXPECT_EQ(run(), std::nullopt);
  EXPECT_EQ(highlighted_row(), 16);
  // Four keys give five waits: one before each key and the last one, where the script has run out.
  EXPECT_EQ(term.snapshots().size(), 5u) << "each key redraws only the labels";
}

TEST_F(MainMenuTest, AScreenReturnsToTheMenuKeepingTheSelection) {
  // One Down wraps from the last item to the first, so ENTER opens the entry screen and row 8 must
  // still be highlighted afterwards.
  term.extended(80);
  term.enter();  // Unos podataka, then cancelled
  term.text("x\r1\r2\r");
  term.esc();
  EXPECT_EQ(run(), std::nullopt);
  EXPECT_EQ(term.span(4, 31, 47), "[GLAVNI IZBORNIK]");
  EXPECT_EQ(highlighted_row(), 8);
}

TEST_F(MainMenuTest, EnterOnPrekidRadaShowsTheBannerAndEndsWithZero) {
  term.enter();
  EXPECT_EQ(run(), 0);
  const std::string top = "\xDA" + std::string(78, '\xC4') + "\xBF";
  const std::string bottom = "\xC0" + std::string(78, '\xC4') + "\xD9";
  EXPECT_EQ(term.row(1), top);
  EXPECT_EQ(term.row(5), bottom);
  for (int r = 2; r <= 4; ++r) {
    EXPECT_EQ(term.span(r, 1, 1), "\xB3");
    EXPECT_EQ(term.span(r, 80, 80), "\xB3");
  }
  const std::string title = "Orvanhall event update utility v1.1 " + std::string(kAuthorCredit);
  EXPECT_EQ(term.span(2, 14, 13 + static_cast<int>(title.size())), title);
  const std::string mail = "e-mail: " + std::string(kAuthorEmail) + "   ";
  // The first column after the mail text, which starts at column 11; the blinking word and the
  // address are located from here, so the check follows the text's length.
  const int visit = 11 + static_cast<int>(mail.size());
  EXPECT_EQ(term.span(3, 11, visit - 1), mail);
  EXPECT_EQ(term.span(3, visit, visit + 5), "VISIT:");
  // 0x87 is the normal 0x07 with the blink bit 0x80 added.
  EXPECT_EQ(term.attr(visit, 3), 0x87) << "VISIT: blinks";
  EXPECT_EQ(term.attr(visit + 6, 3), 0x07);
  // Both ends are inclusive, so this span is one longer than the address and takes in the blank
  // before it.
  EXPECT_EQ(term.span(3, visit + 6, visit + 6 + static_cast<int>(kWebAddress.size())),
            " " + std::string(kWebAddress));
  EXPECT_EQ(term.span(4, 17, 16 + static_cast<int>(kTrademark.size())), kTrademark);
  for (int r = 6; r <= 25; ++r) EXPECT_EQ(term.row(r), std::string(80, ' ')) << r;
  // Every text ends inside the frame's right edge.
  for (int r = 2; r <= 4; ++r) EXPECT_EQ(term.span(r, 79, 79), " ");
  EXPECT_EQ(term.cursor_x(), 1);
  EXPECT_EQ(term.cursor_y(), 6);
  EXPECT_EQ(term.pauses(), std::vector<int>(159, 20));
  // The single ENTER was enough: the banner ends the program without waiting for another key.
  EXPECT_FALSE(term.keys_left());
}

TEST_F(MainMenuTest, UnwritableStartUpEndsWithTheReportBeforeDrawing) {
  // A directory under the events file's name makes the open fail. The report must then go to the
  // plain stream, as the screen has not been taken yet.
  std::filesystem::create_directory(dir.events());
  term.enter();
  EXPECT_EQ(run(), 5);
  EXPECT_FALSE(term.screen_mode());
  EXPECT_EQ(term.stream().substr(0, 22), "Runtime error 005 at 0");
}

TEST_F(MainMenuTest, ReadOnlyFileStillShowsTheMenu) {
  dir.write_events({{1, 1, "x"}});
  std::filesystem::permissions(dir.events(), std::filesystem::perms::owner_read);
  term.enter();
  EXPECT_EQ(run(), 0);
  // Row 4, column 31, where the menu title begins. The first snapshot is used because the banner
  // has cleared the menu by the end of the run.
  EXPECT_EQ(term.snapshots().at(0).cells[3 * kColumns + 30].ch, '[');
}

}  // namespace
}  // namespace ev::test
