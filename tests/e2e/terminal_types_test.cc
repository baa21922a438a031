// evedit on each kind of terminal, in a UTF-8 and an ISO-8859-2 locale: all 80x25 cells of
// the menu, a record of accented letters, shades and lines, and the closing banner, against
// the cells the same keys give in-process, each in the terminal's character set (lines it
// lacks from the line-drawing set, the rest as ASCII stand-ins) and in the colours the
// terminal has (reverse video, bold and blink without colours; on a direct-colour terminal
// the PC's RGB values). A dumb terminal gets each screen as plain text.
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "console/cp437.h"
#include "editor/editor.h"
#include "tests/e2e/locale_fixture.h"
#include "tests/e2e/process.h"
#include "tests/e2e/tmux_session.h"
#include "tests/support/harness.h"

namespace ev::e2e {
namespace {

using std::chrono::milliseconds;

enum class Shows { kPlainText, kMonochrome, kColours };

struct Terminal {
  const char* term;
  Shows shows;
  // Erases in the current background (bce): a blank at a row's end may be erased, which
  // tmux's capture leaves out.
  bool erases_in_colour;
  bool arrows;         // its line-drawing set has arrows
  bool blinks = true;  // it has a blink attribute (kitty has none)
};

struct Locale {
  const char* label;
  bool latin2;  // ISO-8859-2 through charset_relay; else C.UTF-8
};

struct Case {
  Terminal terminal;
  Locale locale;
};

void PrintTo(const Case& c, std::ostream* os) {
  *os << c.terminal.term << " " << c.locale.label;
}

// "ÇüéâäàåçêëèïîìÄÅ ░▒▓│┤╣║╗╝" in code page 437.
const std::string kAccentsAndLines =
    "\x80\x81\x82\x83\x84\x85\x86\x87\x88\x89\x8A\x8B\x8C\x8D\x8E\x8F \xB0\xB1\xB2\xB3\xB4\xB9"
    "\xBA\xBB\xBC";

// Every character of ISO-8859-2 above ASCII.
const std::u32string kLatin2 =
    U"\u00A0Ą˘Ł¤ĽŚ§¨ŠŞŤŹ\u00ADŽŻ°ą˛ł´ľśˇ¸šşťź˝žżŔÁÂĂÄĹĆÇČÉĘËĚÍÎĎĐŃŇÓÔŐÖ×ŘŮÚŰÜÝŢßŕáâăäĺćçčéęëěíî"
    U"ďđńňóôőö÷řůúűüýţ˙";

// The characters tmux draws from the VT100 line-drawing set for the codes that have one
// there (double lines single), and for the arrows where the set has them.
std::string line_drawing(std::uint8_t code, bool arrows) {
  static const std::string kCodes =
      "\xC4\xCD\xB3\xBA\xDA\xC9\xBF\xBB\xC0\xC8\xD9\xBC\xB4\xB9\xB0\xB1\xB2";
  static const char* const kDrawn[] = {"─", "─", "│", "│", "┌", "┌", "┐", "┐", "└",
                                       "└", "┘", "┘", "┤", "┤", "▒", "▒", "▒"};
  static const std::string kArrows = "\x18\x19\x1A\x1B";
  static const char* const kArrowsDrawn[] = {"↑", "↓", "→", "←"};
  if (const auto i = kCodes.find(static_cast<char>(code)); i != std::string::npos) return kDrawn[i];
  if (const auto i = kArrows.find(static_cast<char>(code)); arrows && i != std::string::npos)
    return kArrowsDrawn[i];
  return "";
}

std::string glyph(std::uint8_t code, bool latin2, bool line_drawing_set, bool arrows) {
  if (code == 0) code = ' ';
  const char32_t u = cp437_to_unicode(code);
  std::string out;
  if (!latin2 || u < 0x80 || kLatin2.find(u) != std::u32string::npos) {
    append_utf8(out, u);
    return out;
  }
  if (line_drawing_set && !line_drawing(code, arrows).empty()) return line_drawing(code, arrows);
  return std::string(1, cp437_to_ascii(code));
}

bool blank(std::uint8_t code) {
  return code == 0 || code == ' ';
}

// What the cell should look like; empty when it does.
std::string mismatch(const Cell& want, const GridCell& got, const Terminal& t, bool latin2) {
  const Shows shows = t.shows;
  const std::string ch = glyph(want.ch, latin2, true, t.arrows);
  const int fg = want.attr & 0x0F, bg = (want.attr >> 4) & 0x07;
  const bool blink = (want.attr & 0x80) != 0 && t.blinks;
  bool ok = got.ch == ch;
  if (shows == Shows::kColours) {
    ok = ok && got.style.bg == bg && (blank(want.ch) || got.style == Style{fg, bg, blink});
  } else {
    const bool reverse = bg != 0;
    ok = ok && got.style.reverse == reverse &&
         (blank(want.ch) || got.style == Style{-1, -1, blink, reverse, fg >= 8});
  }
  if (ok) return "";
  return "want \"" + ch + "\" " + std::to_string(want.attr) + ", got \"" + got.ch + "\" fg " +
         std::to_string(got.style.fg) + " bg " + std::to_string(got.style.bg) +
         (got.style.reverse ? " reverse" : "") + (got.style.bold ? " bold" : "") +
         (got.style.blink ? " blink" : "");
}

std::string differences(const ScreenCells& want, const ScreenGrid& got, const Terminal& t,
                        bool latin2) {
  std::string out;
  int n = 0;
  for (int row = 1; row <= kRows; ++row) {
    for (int column = 1; column <= kColumns; ++column) {
      const Cell& cell = want[(row - 1) * kColumns + column - 1];
      // A blank erased at the row's end: plain without colours, else in the background that
      // the renderer's own tests check.
      const bool erasable = t.shows == Shows::kColours ? t.erases_in_colour : cell.attr == 0x07;
      if (!got.captured(column, row) && blank(cell.ch) && erasable) continue;
      const std::string m = mismatch(cell, got.at(column, row), t, latin2);
      if (m.empty()) continue;
      if (++n <= 8)
        out += "(" + std::to_string(column) + "," + std::to_string(row) + ") " + m + "\n";
    }
  }
  if (n > 8) out += "... " + std::to_string(n) + " cells in all\n";
  return out;
}

// The screen as plain text: rows down to the last with text, trailing blanks cut.
std::vector<std::string> as_text(const ScreenCells& cells, bool latin2) {
  std::vector<std::string> rows;
  std::size_t last = 0;
  for (int row = 0; row < kRows; ++row) {
    std::string text;
    int end = kColumns;
    while (end > 0 && (blank(cells[row * kColumns + end - 1].ch) ||
                       cells[row * kColumns + end - 1].ch == 0xFF))
      --end;
    for (int column = 0; column < end; ++column)
      text += glyph(cells[row * kColumns + column].ch, latin2, false, false);
    rows.push_back(text);
    if (!text.empty()) last = rows.size();
  }
  rows.resize(last);
  return rows;
}

class TerminalTypes : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    if (const std::string why = TmuxSession::missing(); !why.empty()) GTEST_SKIP() << why;
    const std::string infocmp =
        "infocmp " + std::string(GetParam().terminal.term) + " >/dev/null 2>&1";
    if (std::system(infocmp.c_str()) != 0)
      GTEST_SKIP() << "no description of " << GetParam().terminal.term << " (ncurses-term)";
    if (GetParam().locale.latin2) {
      locale = generated_locale("hr_HR", "ISO-8859-2");
      if (locale.locpath.empty()) GTEST_SKIP() << locale.why_not;
    }
    dir.write_events({{24, 12, kAccentsAndLines}});
    expected_dir.write_events({{24, 12, kAccentsAndLines}});
  }

  // The screens in-process: the menu, the record in the browse screen, the closing banner.
  void run_in_process() {
    test::ScriptedTerminal term;
    Console con(term);
    Editor ed(con, expected_dir.path());
    term.down();
    term.down();
    term.enter();
    term.esc();
    term.up();
    term.up();
    term.enter();
    ASSERT_EQ(test::run_scripted(con, [&] { EditorMain(ed); }), 0);
    ASSERT_GE(term.snapshots().size(), 4u);
    menu = term.snapshots()[0].cells;
    browse = term.snapshots()[3].cells;
    banner = term.screen();
  }

  void start() {
    const Case& c = GetParam();
    std::string command = "env TERM=" + std::string(c.terminal.term) + " ";
    std::vector<std::string> env;
    if (c.locale.latin2) {
      command += shell_quote(CHARSET_RELAY_BIN) + " ISO-8859-2 ";
      env = {"LC_ALL=" + locale.name, "LOCPATH=" + locale.locpath};
    }
    // Ten times the clock: the animations run through quickly.
    if (!faketime_library().empty()) command = with_faked_clock("+0 x10") + command;
    tmux.start(command + shell_quote(EVEDIT_BIN), dir.path(), env);
  }

  // Waits until the terminal shows `cells`; the differences if it does not.
  std::string wait_for(const ScreenCells& cells) {
    const Case& c = GetParam();
    std::string diff;
    tmux.wait_until([&] {
      diff = differences(cells, tmux.grid(), c.terminal, c.locale.latin2);
      return diff.empty();
    });
    return diff;
  }

  void escape() {
    tmux.send_keys({"Escape"});
    std::this_thread::sleep_for(milliseconds(200));  // longer than the sequence delay
  }

  GeneratedLocale locale;
  test::TempDir dir, expected_dir;
  ScreenCells menu{}, browse{}, banner{};
  TmuxSession tmux;
};

TEST_P(TerminalTypes, ShowsTheScreensCellForCell) {
  ASSERT_NO_FATAL_FAILURE(run_in_process());
  const Case& c = GetParam();
  start();
  if (c.terminal.shows == Shows::kPlainText) {
    // Each screen as text when the program waits for a key: the menu before it is answered,
    // then the closing banner as the last lines.
    ASSERT_TRUE(tmux.wait_for("[GLAVNI IZBORNIK]")) << tmux.screen_text();
    ASSERT_TRUE(tmux.wait_for("Go ahead, choose...")) << tmux.screen_text();
    tmux.send_keys({"Enter"});
    ASSERT_TRUE(tmux.wait_for_exit()) << tmux.screen_text();
    EXPECT_EQ(tmux.exit_status(), 0);
    const std::vector<std::string> want = as_text(banner, c.locale.latin2);
    int last = kRows;
    while (last > 1 && trimmed(tmux.row(last)).empty()) --last;
    ASSERT_GE(last, static_cast<int>(want.size())) << tmux.screen_text();
    const int first = last - static_cast<int>(want.size()) + 1;
    for (std::size_t i = 0; i < want.size(); ++i)
      EXPECT_EQ(trimmed(tmux.row(first + static_cast<int>(i))), want[i]) << "row " << i + 1;
    EXPECT_EQ(tmux.screen_with_colours().find('\x1b'), std::string::npos) << "no colours";
    return;
  }
  EXPECT_EQ(wait_for(menu), "") << tmux.screen_text();
  tmux.send_keys({"Down", "Down", "Enter"});
  EXPECT_EQ(wait_for(browse), "") << tmux.screen_text();
  escape();
  tmux.send_keys({"Up", "Up", "Enter"});
  ASSERT_TRUE(tmux.wait_for_exit()) << tmux.screen_text();
  EXPECT_EQ(tmux.exit_status(), 0);
  EXPECT_EQ(wait_for(banner), "") << tmux.screen_text();
}

const Terminal kTerminals[] = {
    {"vt100", Shows::kMonochrome, false, false},
    {"vt220", Shows::kMonochrome, false, false},
    {"dumb", Shows::kPlainText, false, false},
    {"linux", Shows::kColours, true, true},
    {"screen-256color", Shows::kColours, false, true},
    {"xterm-256color", Shows::kColours, true, false},
    {"tmux-256color", Shows::kColours, false, true},
    // Direct colour: a colour number is an RGB value, in the forms 38:2::R:G:B, 38:2:R:G:B
    // and 38;2;R;G;B; -direct16 has the bright colours in its palette.
    {"xterm-direct", Shows::kColours, true, false},
    {"xterm-direct2", Shows::kColours, true, false},
    {"xterm-direct16", Shows::kColours, true, false},
    {"konsole-direct", Shows::kColours, true, false},
    {"kitty-direct", Shows::kColours, false, true, false},
};

std::vector<Case> all_cases() {
  std::vector<Case> cases;
  for (const Locale& l : {Locale{"Utf8", false}, Locale{"Iso8859_2", true}})
    for (const Terminal& t : kTerminals) cases.push_back(Case{t, l});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Matrix, TerminalTypes, ::testing::ValuesIn(all_cases()),
                         [](const auto& info) {
                           std::string name = info.param.terminal.term;
                           for (char& c : name)
                             if (c == '-') c = '_';
                           return name + "_" + info.param.locale.label;
                         });

}  // namespace
}  // namespace ev::e2e
