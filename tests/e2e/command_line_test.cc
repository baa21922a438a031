// The options of the real programs: help and version on standard output with exit code 0, a
// wrong option on standard error with 64, before anything else happens (no file made, nothing
// drawn, the terminal's modes untouched); any other argument is ignored.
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

TEST(CommandLine, OptionsAreAnsweredBeforeTheTerminalOrTheFileIsTouched) {
  if (const std::string why = TmuxSession::missing(); !why.empty()) GTEST_SKIP() << why;
  struct Case {
    std::string args;
    int status;
    std::string first_lines;  // NAME stands for the program's name
  };
  const std::string usage = "Usage: NAME [-h | --help | -V | --version]\n";
  const std::vector<Case> cases = {
      {"--help", 0, usage},
      {"extra -h", 0, usage},
      {"-V", 0, "NAME (Orvanhall events) " EV_PROJECT_VERSION "\nCopyright (C) "},
      {"--version", 0, "NAME (Orvanhall events) " EV_PROJECT_VERSION "\n"},
      {"-x --help", 64, "NAME: unknown option '-x'\n" + usage + "after"},
      {"--hlep", 64, "NAME: unknown option '--hlep'\n" + usage + "after"},
  };
  for (const Program& p : kPrograms) {
    for (const Case& c : cases) {
      SCOPED_TRACE(p.name + " " + c.args);
      test::TempDir dir;
      TmuxSession tmux;
      // The terminal's modes before and after; the program's answer between two marks.
      tmux.start("echo before; stty -g >modes.before; " + shell_quote(p.path) + " " + c.args +
                     "; s=$?; stty -g >modes.after; echo after; (exit $s)",
                 dir.path());
      ASSERT_TRUE(tmux.wait_for_exit()) << tmux.screen_text();
      EXPECT_EQ(tmux.exit_status(), c.status);
      const std::string screen = tmux.screen_text();
      std::string first_lines = c.first_lines;
      for (std::size_t at; (at = first_lines.find("NAME")) != std::string::npos;)
        first_lines.replace(at, 4, p.name);
      EXPECT_EQ(screen.rfind("before\n" + first_lines, 0), 0u) << screen;
      EXPECT_NE(screen.find("\nafter"), std::string::npos) << screen;
      EXPECT_EQ(read_file(dir.path() / "modes.before"), read_file(dir.path() / "modes.after"));
      EXPECT_FALSE(std::filesystem::exists(dir.events()));
    }
  }
}

TEST(CommandLine, AnswersGoToTheirStreamsAndOtherArgumentsAreIgnored) {
  test::TempDir dir;
  RunOptions in_dir;
  in_dir.cwd = dir.path();
  for (const Program& p : kPrograms) {
    SCOPED_TRACE(p.name);
    const RunResult version = run_command({p.path, "--version"}, in_dir);
    EXPECT_EQ(version.exit_code, 0);
    EXPECT_EQ(version.output.rfind(p.name + " (Orvanhall events) " EV_PROJECT_VERSION "\n", 0), 0u)
        << version.output;
    EXPECT_NE(version.output.find("\nLicense: MIT (Expat)"), std::string::npos) << version.output;
    const RunResult help = run_command({p.path, "-h"}, in_dir);
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_NE(help.output.find("man " + p.name + "\n"), std::string::npos) << help.output;
    // A wrong option says so on standard error only.
    const RunResult wrong = run_command({p.path, "-x"}, in_dir);
    EXPECT_EQ(wrong.exit_code, 64);
    EXPECT_EQ(wrong.output, "");
    // The version into a closed standard output is lost: a failure, as for a full disk.
    const RunResult closed =
        run_command({"sh", "-c", p.path + " --version 2>&1 >&-; echo \"ended with $?\""}, in_dir);
    EXPECT_EQ(closed.output, p.name +
                                 ": cannot write to standard output: Bad file descriptor\n"
                                 "ended with 101\n");
  }
  // Words, "-" and what follows "--" are arguments like any other: evremind runs as always.
  const RunResult run = run_command({EVREMIND_BIN, "verbose", "-", "--", "-h"}, in_dir);
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_EQ(run.output.rfind("Launching Orvanhall...\nRuntime error 002 at ", 0), 0u) << run.output;
  EXPECT_FALSE(std::filesystem::exists(dir.events()));
}

}  // namespace
}  // namespace ev::e2e
