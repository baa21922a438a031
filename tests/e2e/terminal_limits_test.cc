// The programs where the full screen cannot be drawn as it is: a terminal that cannot place
// the cursor (TERM=dumb, or a description without cursor addressing), one smaller than the
// screen, a VT100 that paces itself with XON/XOFF (no padding), the shell's line after a
// signal, and the reminder with no alert due, which needs no terminal setup. Each on a
// pseudo-terminal of its own: the bytes the program writes (PtyProgram) and what a terminal
// shows of them (tmux).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <thread>

#include "tests/e2e/process.h"
#include "tests/e2e/pty_program.h"
#include "tests/e2e/tmux_session.h"
#include "tests/support/harness.h"

namespace ev::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::TempDir;

const std::string kEvedit = EVEDIT_BIN;
const std::string kEvremind = EVREMIND_BIN;
constexpr Style kHighlight{0, 7, false};

// Descriptions compiled with tic into `dir`: a VT100 without cursor addressing and one without
// XON/XOFF (so that its padding is due). False where tic cannot make them.
bool compile_terminals(const fs::path& dir) {
  const fs::path source = dir / "ev-terminals.src";
  std::ofstream(source) << "ev-nocup|VT100 without cursor addressing,\n\tcup@, use=vt100,\n"
                        << "ev-vt100-noxon|VT100 without flow control,\n\txon@, use=vt100,\n";
  const std::string tic = "tic -x -o " + shell_quote((dir / "terminfo").string()) + " " +
                          shell_quote(source.string()) + " >/dev/null 2>&1";
  return std::system(tic.c_str()) == 0;
}

// Today by the clock the programs read; tomorrow as the alerts count it (day + 1).
struct Today {
  std::uint16_t day, month;
  std::uint16_t tomorrow() const { return static_cast<std::uint16_t>(day + 1); }
  std::uint16_t day_after_tomorrow() const { return static_cast<std::uint16_t>(day + 2); }
  std::uint16_t next_month() const { return static_cast<std::uint16_t>(month % 12 + 1); }
};
Today today() {
  const std::time_t now = std::time(nullptr);
  std::tm t{};
  localtime_r(&now, &t);
  return {static_cast<std::uint16_t>(t.tm_mday), static_cast<std::uint16_t>(t.tm_mon + 1)};
}

int exit_code(std::optional<int> status) {
  return status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
}

// ---- A terminal that cannot place the cursor ----

struct PlainTerminal {
  const char* name;
  const char* term;
};

void PrintTo(const PlainTerminal& t, std::ostream* os) {
  *os << t.name;
}

class PlainTerminalEditor : public ::testing::TestWithParam<PlainTerminal> {
 protected:
  std::vector<std::string> env() {
    std::vector<std::string> e{"TERM=" + std::string(GetParam().term), "LC_ALL=C.UTF-8"};
    if (std::string(GetParam().term) != "dumb") {
      if (!compile_terminals(dir.path())) return {};
      e.push_back("TERMINFO=" + (dir.path() / "terminfo").string());
    }
    return e;
  }
  TempDir dir;
};

// Every screen is written as text before its key is typed; typing is echoed alone; no byte
// of a control sequence.
TEST_P(PlainTerminalEditor, ShowsEachScreenBeforeItIsAnswered) {
  const std::vector<std::string> e = env();
  if (e.empty()) GTEST_SKIP() << "tic cannot compile a description here";
  PtyProgram p({kEvedit}, dir.path(), e);
  ASSERT_TRUE(p.wait_for("Go ahead, choose...", 5s)) << p.output();
  ASSERT_TRUE(p.wait_for("Orvanhall is a trademark", 5s)) << p.output();

  std::size_t from = p.output().size();
  p.send(kDown);
  p.send("\r");
  ASSERT_TRUE(p.wait_for("Dogadjaj:", 10s, from)) << "the entry screen\n" << p.output();
  ASSERT_TRUE(p.wait_for("Orvanhall is a trademark", 5s, from)) << p.output();
  ASSERT_TRUE(p.wait_quiet(300ms, 5s));

  from = p.output().size();
  p.send("ab");
  ASSERT_TRUE(p.wait_for("ab", 2s, from));
  p.send("\x7f");
  ASSERT_TRUE(p.wait_for("\b \b", 2s, from));
  ASSERT_TRUE(p.wait_quiet(200ms, 2s));
  EXPECT_EQ(p.output().substr(from), "ab\b \b") << "only the echo, on the line below";

  from = p.output().size();
  p.send("c\r");
  ASSERT_TRUE(p.wait_for("Dogadjaj:>ac\r\n", 5s, from)) << p.output().substr(from);
  ASSERT_TRUE(p.wait_for("Orvanhall is a trademark", 5s, from));
  ASSERT_TRUE(p.wait_quiet(300ms, 5s));
  p.send("3\r");
  ASSERT_TRUE(p.wait_for("Mjesec: >3", 5s, from));
  ASSERT_TRUE(p.wait_quiet(300ms, 5s));
  from = p.output().size();
  p.send("14\r");
  ASSERT_TRUE(p.wait_for("Dan:>14", 5s, from)) << "the confirmation, before it is given\n"
                                               << p.output().substr(from);
  ASSERT_TRUE(p.wait_quiet(300ms, 5s));
  from = p.output().size();
  p.send("\r");
  ASSERT_TRUE(p.wait_for("UPISANO!", 5s, from)) << "the two-second message";
  ASSERT_TRUE(p.wait_for("Go ahead, choose...", 5s, from)) << "then the menu";
  ASSERT_TRUE(p.wait_quiet(300ms, 5s));
  p.send(kUp);
  p.send("\r");
  EXPECT_EQ(exit_code(p.wait_exit(10s)), 0);
  EXPECT_EQ(p.output().find('\x1b'), std::string::npos) << "no control sequence";
  EXPECT_EQ(dir.read_bytes().size(), 45u) << "the record was added";
}

INSTANTIATE_TEST_SUITE_P(Terminals, PlainTerminalEditor,
                         ::testing::Values(PlainTerminal{"Dumb", "dumb"},
                                           PlainTerminal{"NoCursorAddressing", "ev-nocup"}),
                         [](const auto& info) { return std::string(info.param.name); });

// What a dumb terminal shows: the menu as lines while it waits for its key.
TEST(PlainTerminalScreen, MenuIsShownWhileItWaits) {
  if (const std::string why = TmuxSession::missing(); !why.empty()) GTEST_SKIP() << why;
  TempDir dir;
  TmuxSession tmux(80, 30);
  tmux.start("env TERM=dumb " + shell_quote(kEvedit), dir.path());
  ASSERT_TRUE(tmux.wait_for("Orvanhall is a trademark")) << tmux.screen_text();
  int title = 1;
  while (title <= 30 && tmux.row(title).find("Orvanhal event update") == std::string::npos) ++title;
  ASSERT_LE(title, 6) << tmux.screen_text();
  EXPECT_EQ(trimmed(tmux.row(title + 3)), "                              [GLAVNI IZBORNIK]");
  EXPECT_EQ(trimmed(tmux.row(title + 13)), "                           Trazenje podataka");
  EXPECT_EQ(trimmed(tmux.row(title + 15)), "                          >Prekid rada")
      << "the highlighted item";
  EXPECT_EQ(trimmed(tmux.row(title + 21)), " Go ahead, choose...");
  EXPECT_EQ(trimmed(tmux.row(title + 24)),
            "                 Orvanhall is a trademark of Orvanhall Software.");
  EXPECT_FALSE(tmux.is_dead());
  tmux.send_keys({"Enter"});
  ASSERT_TRUE(tmux.wait_for_exit()) << tmux.screen_text();
  EXPECT_EQ(tmux.exit_status(), 0);
}

// evremind on a dumb terminal writes every alert as lines, at once, and ends with code 0.
TEST(PlainTerminalReminder, EveryAlertAsLinesWithoutPauseOrCountdown) {
  TempDir dir;
  const Today t = today();
  dir.write_events({{t.day, t.month, "danas"},
                    {t.tomorrow(), t.month, "sutra"},
                    {t.day, t.next_month(), "later"}});
  const auto start = std::chrono::steady_clock::now();
  PtyProgram p({kEvremind}, dir.path(), {"TERM=dumb", "LC_ALL=C.UTF-8"});
  const std::optional<int> status = p.wait_exit(5s);
  ASSERT_TRUE(status) << "no sweep or countdown waits\n" << p.output();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
  EXPECT_EQ(exit_code(status), 0);
  p.wait_for("No (more) events!", 1s);
  const std::string& out = p.output();
  const auto today_at = out.find("Orvanhal event today!");
  const auto tomorrow_at = out.find("Orvanhal event tommorow!");
  ASSERT_NE(today_at, std::string::npos) << out;
  ASSERT_NE(tomorrow_at, std::string::npos) << out;
  EXPECT_LT(today_at, tomorrow_at) << "in file order";
  EXPECT_NE(out.find("danas", today_at), std::string::npos);
  EXPECT_NE(out.find("sutra", tomorrow_at), std::string::npos);
  EXPECT_NE(out.find("No (more) events!", tomorrow_at), std::string::npos);
  EXPECT_EQ(out.find("(Any key"), std::string::npos);
  EXPECT_EQ(out.find('\x1b'), std::string::npos);
}

// ---- A terminal smaller than the screen ----

struct SmallSize {
  int columns, rows;
  const char* notice;
};

void PrintTo(const SmallSize& s, std::ostream* os) {
  *os << s.columns << "x" << s.rows;
}

class SmallTerminal : public ::testing::TestWithParam<SmallSize> {
 protected:
  void SetUp() override {
    if (const std::string why = TmuxSession::missing(); !why.empty()) GTEST_SKIP() << why;
  }
  TempDir dir;
};

// The notice fits; keys typed while it is up do nothing (the Down and the Enter that would
// quit); at 80x25 the menu is back as it was and takes keys again.
TEST_P(SmallTerminal, KeysWaitForTheScreenAndTheNoticeFits) {
  const SmallSize s = GetParam();
  TmuxSession tmux(s.columns, s.rows);
  tmux.start(shell_quote(kEvedit), dir.path());
  ASSERT_TRUE(tmux.wait_until([&] { return trimmed(tmux.row(s.rows)) == s.notice; }))
      << "[" << tmux.row(s.rows) << "]\n"
      << tmux.screen_text();
  tmux.send_keys({"Down", "Enter"});
  std::this_thread::sleep_for(500ms);
  EXPECT_FALSE(tmux.is_dead()) << "the Enter was not taken";
  tmux.resize(80, 25);
  ASSERT_TRUE(tmux.wait_until([&] { return tmux.grid().styled(16, 28, 38, kHighlight); }))
      << "Prekid rada still highlighted\n"
      << tmux.screen_text();
  EXPECT_EQ(tmux.screen_text().find("needed"), std::string::npos);
  tmux.send_keys({"Down"});
  EXPECT_TRUE(tmux.wait_until([&] { return tmux.grid().styled(8, 28, 40, kHighlight); }))
      << tmux.screen_text();
  tmux.send_keys({"Up", "Enter"});
  ASSERT_TRUE(tmux.wait_for_exit()) << tmux.screen_text();
  EXPECT_EQ(tmux.exit_status(), 0);
}

INSTANTIATE_TEST_SUITE_P(Sizes, SmallTerminal,
                         ::testing::Values(SmallSize{80, 24,
                                                     "Terminal 80x24 is too small: 80x25 needed"},
                                           SmallSize{40, 25, "80x25 needed (40x25)"},
                                           SmallSize{20, 24, "80x25 needed (20x24)"},
                                           SmallSize{20, 1, "80x25 needed (20x1)"}),
                         [](const auto& info) {
                           return std::to_string(info.param.columns) + "x" +
                                  std::to_string(info.param.rows);
                         });

// The bytes: a key while the notice is up is the bell and nothing else; Ctrl-C still ends the
// program with "^C" and code 255.
TEST(SmallTerminalBytes, KeysRingTheBellAndCtrlCStillBreaks) {
  TempDir dir;
  PtyProgram p({kEvedit}, dir.path());
  ASSERT_TRUE(p.wait_for("Go ahead", 5s));
  ASSERT_TRUE(p.wait_quiet(300ms, 5s));
  p.resize(40, 20);
  ASSERT_TRUE(p.wait_for("80x25 needed (40x20)", 5s)) << p.output();
  ASSERT_TRUE(p.wait_quiet(300ms, 5s));
  std::size_t from = p.output().size();
  p.send("\r");
  ASSERT_TRUE(p.wait_for("\a", 2s, from));
  ASSERT_TRUE(p.wait_quiet(300ms, 5s));
  EXPECT_EQ(p.output().substr(from), "\a");
  from = p.output().size();
  p.send(kDown);
  ASSERT_TRUE(p.wait_for("\a", 2s, from));
  ASSERT_TRUE(p.wait_quiet(300ms, 5s));
  EXPECT_EQ(p.output().substr(from), "\a");
  EXPECT_FALSE(p.wait_exit(0ms));
  p.send("\x03");
  EXPECT_EQ(exit_code(p.wait_exit(5s)), 255);
}

// ---- Padding ----

// The VT100 declares XON/XOFF: a whole session without a NUL byte. The same description without
// XON/XOFF still gets its padding.
TEST(Vt100Padding, NoPadBytesWhereTheTerminalDeclaresXon) {
  TempDir dir;
  dir.write_events({{24, 12, "Badnjak"}});
  if (!compile_terminals(dir.path())) GTEST_SKIP() << "tic cannot compile a description here";
  const std::string terminfo = "TERMINFO=" + (dir.path() / "terminfo").string();
  for (const std::string term : {"vt100", "ev-vt100-noxon"}) {
    PtyProgram p({kEvedit}, dir.path(), {"TERM=" + term, terminfo, "LC_ALL=C.UTF-8"});
    ASSERT_TRUE(p.wait_for("Go ahead", 5s)) << term;
    ASSERT_TRUE(p.wait_quiet(300ms, 5s));
    p.send(kDown);
    p.send(kDown);
    p.send("\r");
    ASSERT_TRUE(p.wait_for("Badnjak", 5s)) << term;
    ASSERT_TRUE(p.wait_quiet(300ms, 5s));  // an ESC of its own, not the start of a sequence
    p.send("\x1b");
    ASSERT_TRUE(p.wait_quiet(300ms, 5s));
    p.send(kUp);
    p.send(kUp);
    p.send("\r");
    ASSERT_EQ(exit_code(p.wait_exit(10s)), 0) << term;
    const auto nul = std::count(p.output().begin(), p.output().end(), '\0');
    if (term == "vt100") {
      EXPECT_EQ(nul, 0) << p.output().size() << " bytes";
    } else {
      EXPECT_GT(nul, 0) << "padding is due without XON/XOFF";
    }
  }
}

// ---- The shell's line after a signal ----

struct SignalCase {
  const char* name;
  bool reminder;
  int sig;
};

void PrintTo(const SignalCase& c, std::ostream* os) {
  *os << c.name;
}

class ShellLine : public ::testing::TestWithParam<SignalCase> {
 protected:
  void SetUp() override {
    if (const std::string why = TmuxSession::missing(); !why.empty()) GTEST_SKIP() << why;
  }
  TempDir dir;
  TmuxSession tmux;
};

// The shell's message and prompt start at column 1 of the line right below the program's last
// text: below the trademark line of the editor, below the alert's date line.
TEST_P(ShellLine, StartsOnAFreshLineBelowTheScreen) {
  const SignalCase& c = GetParam();
  const Today t = today();
  dir.write_events({{t.day, t.month, "danas"}});
  ASSERT_TRUE(tmux.start_shell(dir.path()));
  const std::string& program = c.reminder ? kEvremind : kEvedit;
  tmux.type_line("clear; sh -c 'echo $$ > pid; exec " + shell_quote(program) + "'; echo status=$?");
  const std::string last_text =
      c.reminder ? "(Datum: " + std::to_string(t.day) + "." + std::to_string(t.month) + ".)"
                 : "Orvanhall is a trademark of Orvanhall Software.";
  ASSERT_TRUE(tmux.wait_for(last_text)) << tmux.screen_text();
  if (!c.reminder) {
    ASSERT_TRUE(tmux.wait_for("Go ahead, choose..."));
  }
  std::this_thread::sleep_for(300ms);
  int pid = 0;
  std::ifstream(dir.path() / "pid") >> pid;
  ASSERT_GT(pid, 0);
  ASSERT_EQ(kill(pid, c.sig), 0);
  ASSERT_TRUE(tmux.wait_until([&] {
    const std::string s = tmux.screen_text();
    return s.find("status=") != std::string::npos || s.find("topped") != std::string::npos;
  })) << tmux.screen_text();
  std::this_thread::sleep_for(300ms);
  int row = 1;
  while (row <= 25 && tmux.row(row).find(last_text) == std::string::npos) ++row;
  ASSERT_LT(row, 25) << "the program's last text stays, with a line below it\n"
                     << tmux.screen_text();
  const std::string below = tmux.row(row + 1);
  EXPECT_NE(below[0], ' ') << "the shell's line starts at column 1\n" << tmux.screen_text();
  EXPECT_TRUE(below.find("status=") != std::string::npos ||
              below.find("erminated") != std::string::npos ||
              below.find("angup") != std::string::npos || below.find("topped") != std::string::npos)
      << tmux.screen_text();
  if (c.sig == SIGTSTP) {
    kill(pid, SIGCONT);
    kill(pid, SIGTERM);
  }
}

INSTANTIATE_TEST_SUITE_P(Signals, ShellLine,
                         ::testing::Values(SignalCase{"EditorTerm", false, SIGTERM},
                                           SignalCase{"EditorHup", false, SIGHUP},
                                           SignalCase{"EditorTstp", false, SIGTSTP},
                                           SignalCase{"ReminderAlertTerm", true, SIGTERM}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- The reminder with no alert due ----

// On a terminal it writes its lines and ends without changing the terminal's modes or
// reading a terminal description.
TEST(ReminderWithoutAlerts, TouchesNeitherTheModesNorTerminfo) {
#ifdef EV_SANITIZED
  GTEST_SKIP() << "the leak checker cannot run under strace";
#endif
  if (std::system("command -v strace >/dev/null 2>&1") != 0) GTEST_SKIP() << "no strace";
  TempDir dir;
  const Today t = today();
  dir.write_events({{t.day, t.next_month(), "later"}, {t.day_after_tomorrow(), t.month, "soon"}});
  const fs::path log = dir.path() / "strace.log";
  PtyProgram p({"/usr/bin/env", "strace", "-f", "-qq", "-o", log.string(), "-e",
                "trace=ioctl,openat,open,access,stat,newfstatat", kEvremind},
               dir.path());
  EXPECT_EQ(exit_code(p.wait_exit(10s)), 0) << p.output();
  p.wait_for("No (more) events!", 1s);
  EXPECT_NE(p.output().find("Launching Orvanhall..."), std::string::npos) << p.output();
  EXPECT_NE(p.output().find("No (more) events!"), std::string::npos) << p.output();
  EXPECT_EQ(p.output().find('\x1b'), std::string::npos);
  std::ifstream in(log);
  std::string line;
  int lines = 0;
  while (std::getline(in, line)) {
    ++lines;
    EXPECT_EQ(line.find("TCSETS"), std::string::npos) << line;
    EXPECT_EQ(line.find("terminfo"), std::string::npos) << line;
  }
  EXPECT_GT(lines, 0) << "strace logged the calls";
}

}  // namespace
}  // namespace ev::e2e
