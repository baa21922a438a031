// One run of each program under valgrind's memcheck: no invalid access, no use of an
// uninitialised value, no leak (valgrind's exit code 99 says there was one).
#include <gtest/gtest.h>
#include <sys/wait.h>

#include "tests/e2e/process.h"
#include "tests/e2e/pty_program.h"
#include "tests/support/harness.h"

namespace ev::e2e {
namespace {

using namespace std::chrono_literals;
using test::TempDir;

const std::vector<std::string> kMemcheck = {"/usr/bin/valgrind",
                                            "--quiet",
                                            "--error-exitcode=99",
                                            "--leak-check=full",
                                            "--errors-for-leak-kinds=definite,indirect",
                                            "--track-fds=no"};

class ValgrindTest : public ::testing::Test {
 protected:
  void SetUp() override {
#ifdef EV_SANITIZED
    GTEST_SKIP() << "valgrind cannot run programs built with the sanitizers";
#endif
    if (!on_path("valgrind")) GTEST_SKIP() << "valgrind is not installed";
  }
  TempDir dir;
};

TEST_F(ValgrindTest, TheReminderRunsClean) {
  // Month 0 is never today or tomorrow: no alert, so no countdown to wait for.
  dir.write_events({{5, 0, "no month"}, {6, 0, "nor this"}});
  std::vector<std::string> argv = kMemcheck;
  argv.push_back(EVREMIND_BIN);
  RunOptions options;
  options.cwd = dir.path();
  options.time_limit = 60s;
  const RunResult r = run_command(argv, options);
  EXPECT_EQ(r.exit_code, 0) << "99: memcheck found an error";
  EXPECT_EQ(r.output, "Launching Orvanhall...\nNo (more) events!\n");
}

TEST_F(ValgrindTest, TheEditorRunsCleanThroughAnAppendAndADeletion) {
  dir.write_events({{24, 12, "Badnjak"}, {1, 5, "Praznik rada"}});
  std::vector<std::string> argv = kMemcheck;
  argv.push_back(EVEDIT_BIN);
  PtyProgram p(argv, dir.path());
  ASSERT_TRUE(p.wait_for("choose...", 60s));
  p.send("\x1b[B\rNovi\r3\r14\r\r");  // an event added
  ASSERT_TRUE(p.wait_for("UPISANO!", 60s));
  ASSERT_TRUE(p.wait_quiet(500ms, 60s));
  p.send("\x1b[B\x1b[B\rbx");  // the first record deleted
  ASSERT_TRUE(p.wait_for("OBRISANO!", 60s));
  ASSERT_TRUE(p.wait_quiet(500ms, 60s));
  p.send("\x1b");
  ASSERT_TRUE(p.wait_quiet(500ms, 60s));
  p.send("\x1b[B\x1b[B\r");  // quit
  const auto status = p.wait_exit(60s);
  ASSERT_TRUE(status);
  EXPECT_EQ(WEXITSTATUS(*status), 0) << "99: memcheck found an error\n" << p.output();
  EXPECT_EQ(dir.read_events().size(), 2u);
}

}  // namespace
}  // namespace ev::e2e
