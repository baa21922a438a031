// The terminal's side of both programs in a real terminal (tmux at 80x25): letters typed in a
// UTF-8 and an ISO-8859-2 locale, keys typed ahead during a pause and for the shell, the
// job-control keys and signals, and the ways the output can fail or the terminal be shared.
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <thread>

#include "tests/e2e/locale_fixture.h"
#include "tests/e2e/process.h"
#include "tests/e2e/pty_program.h"
#include "tests/e2e/tmux_session.h"
#include "tests/support/harness.h"

namespace ev::e2e {
namespace {

using std::chrono::milliseconds;
using test::Row;

const std::string kEvedit = EVEDIT_BIN;
const std::string kEvremind = EVREMIND_BIN;
constexpr Style kHighlight{0, 7, false};

class TerminalInput : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const std::string why = TmuxSession::missing(); !why.empty()) GTEST_SKIP() << why;
  }

  bool wait_for_menu() {
    return tmux.wait_until([&] {
      const ScreenGrid g = tmux.grid();
      return g.text(22, 2, 20) == "Go ahead, choose..." && g.styled(16, 28, 38, kHighlight);
    });
  }

  // evedit under the shell, its process id written to "pid".
  void start_evedit_in_shell() {
    ASSERT_TRUE(tmux.start_shell(dir.path()));
    tmux.type_line("clear; sh -c 'echo $$ > pid; exec " + shell_quote(kEvedit) +
                   "'; echo status=$?");
    ASSERT_TRUE(wait_for_menu()) << tmux.screen_text();
    std::ifstream(dir.path() / "pid") >> pid;
    ASSERT_GT(pid, 0);
  }

  void expect_sane_terminal() {
    ASSERT_TRUE(tmux.shell_sees_ordinary_modes()) << tmux.screen_text();
    EXPECT_TRUE(tmux.cursor().visible);
  }

  test::TempDir dir;
  TmuxSession tmux;
  int pid = 0;
};

// Letters typed in the entry screen's text field, in the terminal's character set: those of
// code page 437 as they are, the others of Central European languages as plain letters.
struct TypedCase {
  const char* name;
  bool latin2;
};

void PrintTo(const TypedCase& c, std::ostream* os) {
  *os << c.name;
}

class TypedLetters : public TerminalInput, public ::testing::WithParamInterface<TypedCase> {};

TEST_P(TypedLetters, AreStoredInCodePage437) {
  std::string command = shell_quote(kEvedit);
  std::vector<std::string> env;
  if (GetParam().latin2) {
    const GeneratedLocale locale = generated_locale("hr_HR", "ISO-8859-2");
    if (locale.locpath.empty()) GTEST_SKIP() << locale.why_not;
    command = shell_quote(CHARSET_RELAY_BIN) + " ISO-8859-2 " + command;
    env = {"LC_ALL=" + locale.name, "LOCPATH=" + locale.locpath};
  }
  tmux.start(command, dir.path(), env);
  ASSERT_TRUE(wait_for_menu()) << tmux.screen_text();
  tmux.send_keys({"Down", "Enter"});
  ASSERT_TRUE(tmux.wait_until([&] { return tmux.cursor().row == 11; })) << tmux.screen_text();
  tmux.send_text("Božić čćšđ äé Łő");
  tmux.send_keys({"Enter"});
  for (const char* line : {"12", "25"}) {
    tmux.send_text(line);
    tmux.send_keys({"Enter"});
  }
  ASSERT_TRUE(tmux.wait_for("ENTER to confirm")) << tmux.screen_text();
  tmux.send_keys({"Enter"});
  const std::vector<std::uint8_t> expected =
      test::bytes_of({{25, 12, "Bozic ccsdj \x84\x82 L\x94"}});
  EXPECT_TRUE(tmux.wait_until([&] { return dir.read_bytes() == expected; })) << tmux.screen_text();
}

INSTANTIATE_TEST_SUITE_P(Locales, TypedLetters,
                         ::testing::Values(TypedCase{"Utf8", false}, TypedCase{"Iso8859_2", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// While the entry screen sweeps its field open: an ESC, a letter typed well after it, and the
// Down key's sequence. The ESC stays an ESC (it erases the empty line), the letter a letter,
// the sequence one key (which the field ignores).
TEST_F(TerminalInput, KeysTypedDuringAPauseKeepTheirIdentity) {
  tmux.start(shell_quote(kEvedit), dir.path());
  ASSERT_TRUE(wait_for_menu()) << tmux.screen_text();
  tmux.send_keys({"Down", "Enter"});
  ASSERT_TRUE(tmux.wait_for("Dogadjaj:")) << tmux.screen_text();
  tmux.send_keys({"Escape"});
  std::this_thread::sleep_for(milliseconds(300));
  tmux.send_text("a");
  tmux.send_keys({"Down"});
  ASSERT_FALSE(tmux.grid().styled(11, 41, 41, kHighlight)) << "typed while the field sweeps open";
  tmux.send_text("b");
  tmux.send_keys({"Enter"});
  for (const char* line : {"1", "2"}) {
    tmux.send_text(line);
    tmux.send_keys({"Enter"});
  }
  ASSERT_TRUE(tmux.wait_for("ENTER to confirm")) << tmux.screen_text();
  tmux.send_keys({"Enter"});
  const std::vector<std::uint8_t> expected = test::bytes_of({{2, 1, "ab"}});
  EXPECT_TRUE(tmux.wait_until([&] { return dir.read_bytes() == expected; })) << tmux.screen_text();
}

TEST_F(TerminalInput, KeysTypedAheadThatTheProgramNeverReadsReachTheShell) {
  ASSERT_NO_FATAL_FAILURE(start_evedit_in_shell());
  // Quit, and the next command typed at once, while the closing banner is drawn.
  tmux.send_keys({"Enter"});
  tmux.type_line("echo typed-ahead");
  ASSERT_TRUE(tmux.wait_for("status=0")) << tmux.screen_text();
  // The shell runs it (its line is not echoed: it came while the program read raw keys).
  EXPECT_TRUE(tmux.wait_until([&] {
    for (int r = 1; r <= 25; ++r) {
      const std::string row = trimmed(tmux.row(r));
      if (row.size() >= 11 && row.substr(row.size() - 11) == "typed-ahead" &&
          row.find("echo") == std::string::npos)
        return true;
    }
    return false;
  })) << tmux.screen_text();
}

// The PC had no job control: Ctrl-Z and Ctrl-\ are the characters 26 and 28, which the menu
// ignores; the program neither stops nor ends.
TEST_F(TerminalInput, CtrlZAndCtrlBackslashAreCharacters) {
  tmux.start(shell_quote(kEvedit), dir.path());
  ASSERT_TRUE(wait_for_menu()) << tmux.screen_text();
  tmux.send_keys({"C-z", "C-\\", "Down"});
  EXPECT_TRUE(tmux.wait_until([&] { return tmux.grid().styled(8, 28, 40, kHighlight); }))
      << tmux.screen_text();
  EXPECT_FALSE(tmux.is_dead());
}

// A stop sent by another program (kill -TSTP) hands the terminal back to the shell; `fg`
// continues the program with the terminal raw again and the screen drawn whole.
TEST_F(TerminalInput, AStoppedEditorLeavesTheTerminalSaneAndComesBackWhole) {
  ASSERT_NO_FATAL_FAILURE(start_evedit_in_shell());
  ASSERT_EQ(kill(pid, SIGTSTP), 0);
  ASSERT_TRUE(tmux.wait_until([&] {
    const std::string s = tmux.screen_text();
    return s.find("Stopped") != std::string::npos || s.find("stopped") != std::string::npos;
  })) << tmux.screen_text();
  ASSERT_NO_FATAL_FAILURE(expect_sane_terminal());
  tmux.type_line("clear; fg; echo status=$?");
  ASSERT_TRUE(wait_for_menu()) << tmux.screen_text();
  tmux.send_keys({"Down"});
  EXPECT_TRUE(tmux.wait_until([&] { return tmux.grid().styled(8, 28, 40, kHighlight); }))
      << "keys are read again\n"
      << tmux.screen_text();
  tmux.send_keys({"Up", "Enter"});
  EXPECT_TRUE(tmux.wait_for("status=0")) << tmux.screen_text();
}

// Signals whose default ends the program restore the terminal on the way out.
class EndingSignal : public TerminalInput, public ::testing::WithParamInterface<int> {};

TEST_P(EndingSignal, LeavesTheTerminalSane) {
  ASSERT_NO_FATAL_FAILURE(start_evedit_in_shell());
  ASSERT_EQ(kill(pid, GetParam()), 0);
  ASSERT_TRUE(tmux.wait_for("status=" + std::to_string(128 + GetParam()))) << tmux.screen_text();
  expect_sane_terminal();
}

INSTANTIATE_TEST_SUITE_P(Signals, EndingSignal, ::testing::Values(SIGUSR1, SIGALRM, SIGQUIT),
                         [](const auto& info) { return std::string(sigabbrev_np(info.param)); });

// `evremind | tee log`: the keyboard is the terminal, the output a pipe; the lines that reach
// the terminal through the pipe still start at its left edge.
TEST_F(TerminalInput, PipedReminderLinesKeepTheirLineEnds) {
  if (faketime_library().empty()) GTEST_SKIP() << "libfaketime is not installed";
  dir.write_events({{1, 1, "new year"}, {7, 3, "Dan zena"}});
  ASSERT_TRUE(tmux.start_shell(dir.path()));
  tmux.type_line("clear; " + with_faked_clock("@2026-03-01 10:00:00") + shell_quote(kEvremind) +
                 " | tee log; echo all' 'done");
  // Not "done" alone, which the typed line shows before it runs.
  ASSERT_TRUE(tmux.wait_for("all done")) << tmux.screen_text();
  int launch = 0;
  for (int r = 1; r <= 25 && launch == 0; ++r)
    if (tmux.row(r).rfind("Launching Orvanhall...", 0) == 0) launch = r;
  ASSERT_GT(launch, 0) << tmux.screen_text();
  for (int r = launch + 1; r <= launch + 3; ++r)
    EXPECT_NE(tmux.row(r)[0], ' ') << "row " << r << " drifts right:\n" << tmux.screen_text();
}

// The countdown of an alert ends at any typed character, one code page 437 lacks too.
TEST_F(TerminalInput, AnyTypedCharacterEndsTheCountdown) {
  if (faketime_library().empty()) GTEST_SKIP() << "libfaketime is not installed";
  dir.write_events({{7, 3, "danas"}});
  tmux.start(with_faked_clock("@2026-03-07 10:00:00 x10") + shell_quote(kEvremind), dir.path());
  ASSERT_TRUE(tmux.wait_for("Delay: 9", milliseconds(20000))) << tmux.screen_text();
  const auto typed = std::chrono::steady_clock::now();
  tmux.send_text("☃");
  ASSERT_TRUE(tmux.wait_for_exit(milliseconds(20000))) << tmux.screen_text();
  // Nine pauses of 0.9 s would be left without the key.
  EXPECT_LT(std::chrono::steady_clock::now() - typed, milliseconds(4000));
  EXPECT_EQ(tmux.exit_status(), 0);
}

// A program before left the kitty keyboard protocol on: ESC arrives as "ESC [ 27 u", Ctrl-C
// as "ESC [ 99 ; 5 u", the keypad's Down as "ESC [ 57420 u". They leave the browse and edit
// screens, move on, and break as the keys do.
TEST_F(TerminalInput, TheKittyKeyboardProtocolsKeysAct) {
  dir.write_events({{1, 1, "one"}, {2, 2, "two"}});
  ASSERT_TRUE(tmux.start_shell(dir.path()));
  tmux.type_line("clear; " + shell_quote(kEvedit) + "; echo status=$?");
  ASSERT_TRUE(wait_for_menu()) << tmux.screen_text();
  for (const int item : {2, 3}) {  // the browse and the edit screen
    const std::string screen = item == 2 ? "browse" : "edit";
    for (int i = 0; i < item; ++i) tmux.send_keys({"Down"});
    tmux.send_keys({"Enter"});
    ASSERT_TRUE(tmux.wait_for("Podaci pod rednim brojem: 1")) << tmux.screen_text();
    ASSERT_TRUE(tmux.wait_for("(ESC) Gotovo")) << tmux.screen_text();
    tmux.send_bytes({0x1b, '[', '5', '7', '4', '2', '0', 'u'});
    ASSERT_TRUE(tmux.wait_for("Podaci pod rednim brojem: 2")) << screen << "\n"
                                                              << tmux.screen_text();
    tmux.send_bytes({0x1b, '[', '2', '7', 'u'});
    ASSERT_TRUE(tmux.wait_for("[GLAVNI IZBORNIK]")) << screen << " left\n" << tmux.screen_text();
    for (int i = 0; i < item; ++i) tmux.send_keys({"Up"});
    ASSERT_TRUE(wait_for_menu()) << tmux.screen_text();
  }
  tmux.send_bytes({0x1b, '[', '9', '9', ';', '5', 'u'});
  ASSERT_TRUE(tmux.wait_for("status=255")) << tmux.screen_text();
}

// In the C locale no 8-bit byte is a character: one typed (a stray byte of another charset)
// rings the bell and types nothing, like a character that code page 437 lacks.
TEST(TypedBytes, AStrayEightBitByteRingsTheBellInTheCLocale) {
  using namespace std::chrono_literals;
  test::TempDir dir;
  PtyProgram p({kEvedit}, dir.path(), {"LC_ALL=C"});
  ASSERT_TRUE(p.wait_for("Go ahead", 5s));
  ASSERT_TRUE(p.wait_quiet(300ms, 5s));
  p.send(kDown);
  p.send("\r");
  ASSERT_TRUE(p.wait_for("Dogadjaj:", 5s));
  ASSERT_TRUE(p.wait_quiet(500ms, 5s));
  const std::size_t from = p.output().size();
  p.send("\xe9");
  ASSERT_TRUE(p.wait_for("\a", 2s, from)) << "the bell";
  ASSERT_TRUE(p.wait_quiet(300ms, 5s));
  EXPECT_EQ(p.output().substr(from), "\a") << "and nothing typed";
  p.send("x\r1\r2\r");
  ASSERT_TRUE(p.wait_for("confirm", 5s, from));
  ASSERT_TRUE(p.wait_quiet(300ms, 5s));
  p.send("\r");
  ASSERT_TRUE(p.wait_for("UPISANO!", 5s, from));
  EXPECT_EQ(dir.read_bytes(), test::bytes_of({{2, 1, "x"}}));
}

// Without a terminal: closed descriptors, a full disk behind the output.
TEST(NoTerminal, ClosedStandardInputEndsAtOnce) {
  test::TempDir dir;
  RunOptions o;
  o.cwd = dir.path();
  o.env = {"TERM=xterm-256color", "LC_ALL=C.UTF-8"};
  o.time_limit = milliseconds(10000);
  const RunResult r = run_command({"sh", "-c", "exec " + shell_quote(kEvedit) + " <&-"}, o);
  ASSERT_FALSE(r.timed_out) << "waits for keys from a descriptor that is not there";
  EXPECT_EQ(r.exit_code, 255);
  EXPECT_NE(r.output.find("[GLAVNI IZBORNIK]"), std::string::npos) << r.output;
  EXPECT_EQ(std::filesystem::file_size(dir.events()), 0u);
}

TEST(NoTerminal, AFullDiskOrAClosedOutputEndsNonZeroAndSaysSo) {
  struct Case {
    const char* what;
    std::string command;
    int code;
    std::string reason;
  };
  // The editor quits with Enter (code 0 but for the output); the reminder has no events.
  const std::vector<Case> cases = {
      {"evedit", "printf '\\r' | " + shell_quote(kEvedit) + " 2>&1 >/dev/full", 101,
       "No space left on device"},
      {"evremind", shell_quote(kEvremind) + " 2>&1 >/dev/full </dev/null", 101,
       "No space left on device"},
      {"evremind", shell_quote(kEvremind) + " 2>&1 >&- </dev/null", 101, "Bad file descriptor"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir dir;
    dir.write_events({});
    RunOptions o;
    o.cwd = dir.path();
    o.env = {"TERM=xterm-256color", "LC_ALL=C.UTF-8"};
    const RunResult r = run_command({"sh", "-c", c.command}, o);
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, c.code);
    EXPECT_EQ(r.output,
              std::string(c.what) + ": cannot write to standard output: " + c.reason + "\n");
  }
}

// Keys from the terminal while the output takes nothing (closed, or a full disk): nothing can
// be seen, so the editor ends at the first key it would wait for, saying why, and the keys
// typed for a new event change nothing.
TEST(NoTerminal, KeysFromATerminalDoNotActWhileTheOutputTakesNothing) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {" >&-", "Bad file descriptor"}, {" >/dev/full", "No space left on device"}};
  for (const auto& [redirect, reason] : cases) {
    SCOPED_TRACE(redirect);
    test::TempDir dir;
    dir.write_events({});
    PtyProgram p({"/bin/sh", "-c", "exec " + shell_quote(kEvedit) + redirect}, dir.path(),
                 {"TERM=xterm"});
    p.send(std::string(kDown) + "\r");  // the entry screen
    std::this_thread::sleep_for(milliseconds(500));
    p.send("blind\r3\r7\r\r");
    const std::optional<int> status = p.wait_exit(milliseconds(8000));
    if (!status) {
      ADD_FAILURE() << "still waits for keys that nobody sees answered";
      continue;
    }
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 101) << *status;
    EXPECT_NE(p.output().find("evedit: cannot write to standard output: " + reason),
              std::string::npos)
        << p.output();
    EXPECT_EQ(std::filesystem::file_size(dir.events()), 0u);
  }
}

}  // namespace
}  // namespace ev::e2e
