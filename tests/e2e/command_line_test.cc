// --help and --version of the real programs: the answer on standard output and exit code 0
// before anything else happens (no file made, nothing drawn, the terminal's modes untouched);
// any other argument is ignored.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/e2e/process.h"
#include "tests/e2e/tmux_session.h"
#include "tests/support/harness.h"

namespace ev::e2e {
namespace {

std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

struct Program {
  std::string name, path;
};
const std::vector<Program> kPrograms = {{"evedit", EVEDIT_BIN}, {"evremind", EVREMIND_BIN}};

TEST(CommandLine, HelpAndVersionAnswerBeforeTheTerminalOrTheFileIsTouched) {
  if (const std::string why = TmuxSession::missing(); !why.empty()) GTEST_SKIP() << why;
  for (const Program& p : kPrograms) {
    for (const std::string args : {"--help", "--version", "extra --help"}) {
      SCOPED_TRACE(p.name + " " + args);
      test::TempDir dir;
      TmuxSession tmux;
      // The terminal's modes before and after; the program's answer between two marks.
      tmux.start("echo before; stty -g >modes.before; " + shell_quote(p.path) + " " + args +
                     "; s=$?; stty -g >modes.after; echo after; (exit $s)",
                 dir.path());
      ASSERT_TRUE(tmux.wait_for_exit()) << tmux.screen_text();
      EXPECT_EQ(tmux.exit_status(), 0);
      const std::string screen = tmux.screen_text();
      const std::string first_line = args == "--version"
                                         ? p.name + " (Orvanhall events) " EV_PROJECT_VERSION
                                         : "Usage: " + p.name + " [--help | --version]";
      EXPECT_EQ(screen.rfind("before\n" + first_line + "\n", 0), 0u) << screen;
      EXPECT_NE(screen.find("\nafter"), std::string::npos) << screen;
      EXPECT_EQ(read_file(dir.path() / "modes.before"), read_file(dir.path() / "modes.after"));
      EXPECT_FALSE(std::filesystem::exists(dir.events()));
    }
  }
}

TEST(CommandLine, AnswersGoToStandardOutputAndOtherArgumentsAreIgnored) {
  test::TempDir dir;
  RunOptions in_dir;
  in_dir.cwd = dir.path();
  for (const Program& p : kPrograms) {
    SCOPED_TRACE(p.name);
    const RunResult version = run_command({p.path, "--version"}, in_dir);
    EXPECT_EQ(version.exit_code, 0);
    EXPECT_EQ(version.output, p.name + " (Orvanhall events) " EV_PROJECT_VERSION "\n");
    const RunResult help = run_command({p.path, "--help"}, in_dir);
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_NE(help.output.find("man " + p.name + "\n"), std::string::npos) << help.output;
  }
  // An unknown option is an argument like any other: evremind runs as always.
  const RunResult run = run_command({EVREMIND_BIN, "--verbose", "-h"}, in_dir);
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_EQ(run.output.rfind("Launching Orvanhall...\nRuntime error 002 at ", 0), 0u) << run.output;
  EXPECT_FALSE(std::filesystem::exists(dir.events()));
}

}  // namespace
}  // namespace ev::e2e
