// evremind where no one can answer, as the real binary: standard input or output no terminal
// (cron, `ssh host cmd`, </dev/null, a pipe). The alerts come as plain lines at once.
#include <gtest/gtest.h>

#include <chrono>
#include <regex>

#include "tests/e2e/process.h"
#include "tests/e2e/tmux_session.h"
#include "tests/support/harness.h"

namespace ev::e2e {
namespace {

using std::chrono::milliseconds;

const std::string kEvremind = EVREMIND_BIN;

// Far below one alert's sweep and countdown (97.7 s), far above a run on a loaded machine.
constexpr milliseconds kNoWaiting{20000};

const std::string kAlertLines =
    "Launching Orvanhall...\n"
    "Slijedeci dogadjaj: danas\n"
    "Datum: 15.3.\n"
    "Orvanhal event today!\n"
    "danas\n"
    "(Datum: 15.3.)\n"
    "Orvanhal event tommorow!\n"
    "sutra\n"
    "(Datum: 16.3.)\n"
    "[Danas je: 15.3.]\n"
    "No (more) events!\n";

class ReminderWithoutTerminal : public ::testing::Test {
 protected:
  void SetUp() override {
    if (faketime_library().empty()) GTEST_SKIP() << "libfaketime is not installed";
    dir.write_events({{1, 1, "past"}, {15, 3, "danas"}, {16, 3, "sutra"}});
  }
  RunOptions options() const {
    RunOptions o;
    o.cwd = dir.path();
    o.env = {"LD_PRELOAD=" + faketime_library(), "FAKETIME=@2026-03-15 10:00:00"};
    o.time_limit = kNoWaiting;
    return o;
  }
  test::TempDir dir;
};

TEST_F(ReminderWithoutTerminal, AlertsAsLinesToAPipeWhateverTheInput) {
  struct Case {
    const char* name;
    std::optional<std::string> input;
    bool stays_open;
  };
  const std::vector<Case> cases = {
      {"input /dev/null", std::nullopt, false},
      {"input a pipe at its end", std::string(), false},
      {"input a pipe that stays open", std::string(), true},
      {"keys in the input are not read", std::string("x\n"), true},
  };
  const auto before = dir.read_bytes();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunOptions o = options();
    o.input = c.input;
    o.input_stays_open = c.stays_open;
    const RunResult r = run_command({kEvremind}, o);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.output, kAlertLines);
  }
  EXPECT_EQ(dir.read_bytes(), before);
}

TEST_F(ReminderWithoutTerminal, FailuresReportOnTheLinesWithTheirCodes) {
  auto bytes = test::bytes_of({{15, 3, "danas"}});
  bytes.resize(bytes.size() + 7, 0);
  dir.write_bytes(bytes);
  RunResult r = run_command({kEvremind}, options());
  EXPECT_EQ(r.exit_code, 100);
  EXPECT_TRUE(std::regex_match(
      r.output, std::regex("Launching Orvanhall\\.\\.\\.\nSlijedeci dogadjaj: danas\nDatum: "
                           "15\\.3\\.\nOrvanhal event today!\ndanas\n\\(Datum: 15\\.3\\.\\)\n"
                           "Runtime error 100 at 050D:[0-9A-F]{4}\\.\n")))
      << r.output;

  std::filesystem::remove(dir.events());
  r = run_command({kEvremind}, options());
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_TRUE(std::regex_match(
      r.output,
      std::regex("Launching Orvanhall\\.\\.\\.\nRuntime error 002 at 0310:[0-9A-F]{4}\\.\n")))
      << r.output;
}

// Only one side a terminal: the lines go to the terminal, or through a pipe to it, and the
// shell gets the prompt back at once.
TEST_F(ReminderWithoutTerminal, OneSideATerminalIsNotEnough) {
  if (const std::string why = TmuxSession::missing(); !why.empty()) GTEST_SKIP() << why;
  struct Case {
    const char* name;
    std::string redirect;
  };
  const std::vector<Case> cases = {
      {"input from /dev/null, output to the terminal", " </dev/null"},
      {"input from the terminal, output through a pipe", " | cat"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TmuxSession tmux;
    tmux.start(with_faked_clock("@2026-03-15 10:00:00") + shell_quote(kEvremind) + c.redirect +
                   "; printf '|%s' $?",
               dir.path());
    ASSERT_TRUE(tmux.wait_for_exit(kNoWaiting)) << tmux.screen_text();
    std::string lines = kAlertLines + "|0";
    for (int row = 1; !lines.empty(); ++row) {
      const std::size_t end = std::min(lines.find('\n'), lines.size());
      const std::string line = lines.substr(0, end);
      EXPECT_EQ(tmux.row(row), line + std::string(80 - line.size(), ' '));
      lines.erase(0, end + 1);
    }
  }
}

}  // namespace
}  // namespace ev::e2e
