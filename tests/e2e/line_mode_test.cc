// evedit where the screen goes out as lines: a dumb terminal, output to a pipe, keys from a
// pipe. Nothing acts blind there: the menu marks its selection, a field that opens shows its
// row, every typed character is echoed, each screen is written before its key is read, and
// a pipe's line ends (LF, CR LF) are Enter.
#include <gtest/gtest.h>

#include <thread>

#include "tests/e2e/process.h"
#include "tests/e2e/pty_program.h"
#include "tests/e2e/tmux_session.h"
#include "tests/support/harness.h"

namespace ev::e2e {
namespace {

using namespace std::chrono_literals;

const std::string kEvedit = EVEDIT_BIN;
constexpr std::string_view kBanner = "Orvanhall event update utility v1.1";

// The edit screen's commands on a dumb terminal: the text and the month fields draw nothing
// of their own, so their row is written when they open; a text typed the same as the old
// one is echoed whole, blanks included; the changed record is then shown whole.
TEST(DumbTerminal, EditFieldsShowTheirRowAndEveryTypedCharacter) {
  test::TempDir dir;
  dir.write_events({{14, 3, "Rodjendan Ane"}});
  PtyProgram p({kEvedit}, dir.path(), {"TERM=dumb", "LC_ALL=C.UTF-8"});
  ASSERT_TRUE(p.wait_for("Go ahead, choose...", 5s)) << p.output();
  ASSERT_TRUE(p.wait_quiet(300ms, 5s));
  p.send(kUp);
  p.send(kUp);
  p.send("\r");
  ASSERT_TRUE(p.wait_for("(ESC) Gotovo", 10s)) << p.output();
  ASSERT_TRUE(p.wait_quiet(300ms, 5s));
  std::size_t from = p.output().size();
  p.send("o");
  ASSERT_TRUE(p.wait_quiet(300ms, 5s));
  EXPECT_EQ(p.output().substr(from), "Dogadjaj: ") << "the field's row, where typing goes on";
  from = p.output().size();
  for (const char c : std::string("Rodjendan Ane")) p.send(std::string(1, c));
  ASSERT_TRUE(p.wait_quiet(300ms, 5s));
  EXPECT_EQ(p.output().substr(from), "Rodjendan Ane") << "each character, the same ones too";
  from = p.output().size();
  p.send("\r");
  ASSERT_TRUE(p.wait_for("(ESC) Gotovo", 5s, from));
  ASSERT_TRUE(p.wait_quiet(300ms, 5s));
  from = p.output().size();
  p.send("m");
  ASSERT_TRUE(p.wait_quiet(300ms, 5s));
  EXPECT_EQ(p.output().substr(from), "Mjesec: ");
  p.send("4\r");
  ASSERT_TRUE(p.wait_for("Mjesec: 4\r\n", 5s, from)) << "the new month, at once\n"
                                                     << p.output().substr(from);
  ASSERT_TRUE(p.wait_for("(ESC) Gotovo", 5s, from));
  EXPECT_EQ(dir.read_bytes(), test::bytes_of({{14, 4, "Rodjendan Ane"}}));
  EXPECT_EQ(p.output().find('\x1b'), std::string::npos) << "no control sequence";
}

// Each Down in the menu writes the menu again with the mark on the new selection, in no more
// than half as many bytes again as the 462 the menu took before it had a mark.
TEST(DumbTerminal, TheMenuMarksItsSelectionAtEveryArrow) {
  test::TempDir dir;
  PtyProgram p({kEvedit}, dir.path(), {"TERM=dumb", "LC_ALL=C.UTF-8"});
  ASSERT_TRUE(p.wait_for("Go ahead, choose...", 5s)) << p.output();
  ASSERT_TRUE(p.wait_quiet(300ms, 5s));
  for (const char* selected : {"Unos podataka", "Ispis podataka", "Editiranje podataka"}) {
    const std::size_t from = p.output().size();
    p.send(kDown);
    ASSERT_TRUE(p.wait_for(std::string(26, ' ') + ">" + selected + "\r\n", 5s, from))
        << p.output().substr(from);
    ASSERT_TRUE(p.wait_quiet(300ms, 5s));
    const std::size_t bytes = p.output().size() - from;
    EXPECT_LE(bytes, 462u * 3 / 2) << selected;
    RecordProperty(std::string("bytes_per_down_") + selected[0], static_cast<int>(bytes));
    EXPECT_EQ(p.output().find(">Prekid rada", from), std::string::npos);
  }
}

// Keys and screen through pipes, as an editor's buffer without a terminal sends them: an
// event added with LF and with CR LF line ends, each screen written before its keys are read.
TEST(Pipes, AnEventIsAddedWithEachScreenShownFirst) {
  for (const std::string eol : {"\n", "\r\n"}) {
    SCOPED_TRACE(eol == "\n" ? "LF" : "CR LF");
    test::TempDir dir;
    RunOptions o;
    o.cwd = dir.path();
    o.env = {"TERM=xterm-256color", "LC_ALL=C.UTF-8"};
    o.input = "\x1b[B" + eol + "Badnjak" + eol + "12" + eol + "24" + eol + eol + "\x1b[A" + eol;
    const RunResult r = run_command({kEvedit}, o);
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_EQ(dir.read_bytes(), test::bytes_of({{24, 12, "Badnjak"}}));
    const std::string& out = r.output;
    std::size_t at = 0;
    for (const std::string& shown :
         {std::string(26, ' ') + ">Prekid rada\n", std::string(26, ' ') + ">Unos podataka\n",
          std::string("[UNOS PODATAKA]"), std::string("\nBadnjak\n"),
          std::string("Dogadjaj:>Badnjak\n"), std::string("12\n"), std::string("Mjesec: >12\n"),
          std::string("ENTER to confirm"), std::string("UPISANO!"),
          std::string(26, ' ') + ">Prekid rada\n", std::string(kBanner)}) {
      const std::size_t next = out.find(shown, at);
      ASSERT_NE(next, std::string::npos) << "\"" << shown << "\" in its turn\n" << out;
      at = next + shown.size();
    }
    EXPECT_EQ(out.find('\x1b'), std::string::npos);
    EXPECT_EQ(out.find('\a'), std::string::npos) << "no bell into a pipe";
  }
}

class PipeOnATerminal : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const std::string why = TmuxSession::missing(); !why.empty()) GTEST_SKIP() << why;
  }
  test::TempDir dir;
  TmuxSession tmux{80, 60};
};

// `evedit | cat`: the keyboard is the terminal, the screen goes through the pipe as lines.
TEST_F(PipeOnATerminal, OutputThroughAPipeShowsTheMenuAndItsSelection) {
  tmux.start(shell_quote(kEvedit) + " | cat", dir.path());
  ASSERT_TRUE(tmux.wait_for(">Prekid rada")) << tmux.screen_text();
  tmux.send_keys({"Down"});
  ASSERT_TRUE(tmux.wait_for(">Unos podataka")) << tmux.screen_text();
  tmux.send_keys({"Up"});
  ASSERT_TRUE(tmux.wait_until([&] {
    const std::string s = tmux.screen_text();
    return s.rfind(">Prekid rada") > s.rfind(">Unos podataka");
  })) << tmux.screen_text();
  tmux.send_keys({"Enter"});
  ASSERT_TRUE(tmux.wait_for_exit()) << tmux.screen_text();
  EXPECT_EQ(tmux.exit_status(), 0);
  EXPECT_NE(tmux.screen_text().find(kBanner), std::string::npos) << tmux.screen_text();
}

// `printf ... | evedit`: keys from a pipe, the screen on the terminal as lines, each one
// written before the keys that answer it are read; the end of the keys is code 255.
TEST_F(PipeOnATerminal, KeysFromAPipeShowEachScreenOnTheTerminal) {
  tmux.start("printf '\\033[B\\r' | " + shell_quote(kEvedit), dir.path());
  ASSERT_TRUE(tmux.wait_for_exit()) << tmux.screen_text();
  EXPECT_EQ(tmux.exit_status(), 255);
  const std::string s = tmux.screen_text();
  const std::size_t menu = s.find(">Unos podataka");
  ASSERT_NE(menu, std::string::npos) << s;
  EXPECT_NE(s.find("[UNOS PODATAKA]", menu), std::string::npos) << s;
  EXPECT_EQ(std::filesystem::file_size(dir.events()), 0u);
}

}  // namespace
}  // namespace ev::e2e
