// The real programs where the file is in use, not what it seems, or left half-changed: the
// report on the screen, the line on standard error, and events.dat untouched.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <filesystem>
#include <thread>

#include "store/event_file.h"
#include "store/journal.h"
#include "tests/e2e/process.h"
#include "tests/e2e/pty_program.h"
#include "tests/support/failing_calls.h"
#include "tests/support/harness.h"

namespace ev::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::Row;
using test::TempDir;

const std::string kEvedit = EVEDIT_BIN;
const std::string kEvremind = EVREMIND_BIN;
const std::vector<Row> kTwo = {{24, 12, "Badnjak"}, {1, 5, "Praznik rada"}};

// The editor's pauses ten times shorter, where libfaketime is there.
std::vector<std::string> quick() {
  if (faketime_library().empty()) return {};
  return {"LD_PRELOAD=" + faketime_library(), "FAKETIME=+0 x10"};
}

std::string read_text(const fs::path& path) {
  const auto bytes = test::read_file(path);
  return {bytes.begin(), bytes.end()};
}

// Runs the program in dir with standard output and standard error to files of their own (or
// both to one), standard input from /dev/null; its exit code.
int run_to_files(const std::string& program, const TempDir& dir, bool one_file = false) {
  const std::string redirect = one_file ? " >out 2>&1" : " >out 2>err";
  RunOptions options;
  options.cwd = dir.path();
  return run_command({"sh", "-c", shell_quote(program) + redirect}, options).exit_code;
}

TEST(ReliabilityTest, ASecondEditorEndsAtOnceBeforeDrawing) {
  TempDir dir;
  dir.write_events(kTwo);
  PtyProgram first({kEvedit}, dir.path(), quick());
  ASSERT_TRUE(first.wait_for("choose...", 10s));
  PtyProgram second({kEvedit}, dir.path());
  const auto status = second.wait_exit(10s);
  ASSERT_TRUE(status) << "the second editor waits";
  EXPECT_EQ(WEXITSTATUS(*status), 5);
  EXPECT_NE(second.output().find("Runtime error 005 at "), std::string::npos);
  EXPECT_NE(second.output().find("evedit: events.dat: open in another editor"), std::string::npos)
      << "said on standard error, also when that is the terminal";
  EXPECT_EQ(second.output().find("GLAVNI"), std::string::npos) << "nothing drawn";

  // The reminder reads while the editor runs.
  EXPECT_EQ(run_to_files(kEvremind, dir), 0);
  EXPECT_NE(read_text(dir.path() / "out").find("Launching Orvanhall..."), std::string::npos);
  EXPECT_EQ(read_text(dir.path() / "err"), "");

  first.send("\r");  // quit: the next editor may start
  EXPECT_TRUE(first.wait_exit(10s));
  PtyProgram third({kEvedit}, dir.path());
  EXPECT_TRUE(third.wait_for("choose...", 10s));
  EXPECT_EQ(test::read_file(dir.events()), test::bytes_of(kTwo));
}

TEST(ReliabilityTest, AFailureNamesTheFileOnStandardErrorWhenTheScreenIsElsewhere) {
  TempDir dir;
  EXPECT_EQ(run_to_files(kEvremind, dir), 2);
  EXPECT_EQ(read_text(dir.path() / "out"),
            "Launching Orvanhall...\nRuntime error 002 at 0310:0009.\n");
  const std::string err = read_text(dir.path() / "err");
  EXPECT_EQ(err.rfind("evremind: events.dat: No such file or directory (Runtime error 002 at ", 0),
            0u)
      << err;
  // Where standard error is standard output, the report is there already: said once.
  EXPECT_EQ(run_to_files(kEvremind, dir, /*one_file=*/true), 2);
  EXPECT_EQ(read_text(dir.path() / "out"),
            "Launching Orvanhall...\nRuntime error 002 at 0310:0009.\n");
}

TEST(ReliabilityTest, WhatIsNoFileOrNoSingleFileIsRefusedBeforeDrawing) {
  struct Case {
    const char* name;
    std::function<void(const TempDir&)> make;
    int code;
    std::string said;
  };
  const std::vector<Case> cases = {
      {"link to /dev/zero", [](const TempDir& d) { fs::create_symlink("/dev/zero", d.events()); },
       5, "evedit: events.dat: not a regular file"},
      {"FIFO", [](const TempDir& d) { mkfifo(d.events().c_str(), 0644); }, 5,
       "evedit: events.dat: not a regular file"},
      {"two names in other cases",
       [](const TempDir& d) {
         d.write_bytes(test::bytes_of(kTwo), "EVENTS.DAT");
         d.write_bytes({}, "Events.Dat");
       },
       2,
       "evedit: events.dat: not found, but EVENTS.DAT and Events.Dat are: rename the one to use "
       "to events.dat"},
      {"link to a missing file",
       [](const TempDir& d) { fs::create_symlink("elsewhere/events.dat", d.events()); }, 2,
       "evedit: events.dat: a symbolic link to a missing file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    c.make(dir);
    PtyProgram editor({kEvedit}, dir.path());
    const auto status = editor.wait_exit(10s);
    ASSERT_TRUE(status) << "it waits";
    EXPECT_EQ(WEXITSTATUS(*status), c.code);
    EXPECT_NE(editor.output().find(c.said), std::string::npos) << editor.output();
    EXPECT_EQ(editor.output().find("GLAVNI"), std::string::npos) << "nothing drawn";
    EXPECT_FALSE(fs::exists(dir.path() / "elsewhere"));
  }
  TempDir dir;
  mkfifo(dir.events().c_str(), 0644);
  EXPECT_EQ(run_to_files(kEvremind, dir), 5) << "a FIFO never blocks the reminder";
}

// A change killed half-way: the reminder shows the events as they were and leaves the
// journal; the next editor puts the file back and says so when it ends.
TEST(ReliabilityTest, AJournalLeftByAKillIsReadAsBeforeThenUndone) {
  TempDir dir;
  const std::vector<Row> rows = {{15, 3, "Rodjendan"}, {20, 3, "Godisnjica"}};
  // The deletion of the first record, killed at the latest call at which the moves have
  // begun and the journal is still there.
  auto delete_first_killed_at = [&](int k) {
    dir.write_events(rows);
    const pid_t child = fork();
    if (child == 0) {
      test::FailingCalls calls;
      calls.crash_at(k);
      EventRecord buffer;
      EventFile file(buffer, dir.path(), EventFile::Access::kEdit, calls);
      file.count_records();
      file.close_gap(0, 2);
      _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WEXITSTATUS(status) == test::kCrashExit;
  };
  int k = 1;
  while (delete_first_killed_at(k)) ++k;  // k: the first call the deletion never reaches
  do {
    ASSERT_GT(--k, 0);
    delete_first_killed_at(k);
  } while (!fs::exists(journal_path_for(dir.events())) ||
           test::read_file(dir.events()) == test::bytes_of(rows));

  RunOptions options;
  options.cwd = dir.path();
  const RunResult reminder = run_command(
      {"sh", "-c", with_faked_clock("@2026-03-10 10:00:00") + shell_quote(kEvremind)}, options);
  EXPECT_EQ(reminder.exit_code, 0);
  EXPECT_NE(reminder.output.find("Slijedeci dogadjaj: Rodjendan\nDatum: 15.3."), std::string::npos)
      << reminder.output;
  EXPECT_TRUE(fs::exists(journal_path_for(dir.events()))) << "the reminder never writes";

  PtyProgram editor({kEvedit}, dir.path(), quick());
  ASSERT_TRUE(editor.wait_for("choose...", 10s));
  editor.send("\r");
  ASSERT_TRUE(editor.wait_exit(10s));
  EXPECT_NE(editor.output().find("evedit: events.dat: a change that did not finish was undone"),
            std::string::npos);
  EXPECT_EQ(test::read_file(dir.events()), test::bytes_of(rows));
  EXPECT_FALSE(fs::exists(journal_path_for(dir.events())));
}

}  // namespace
}  // namespace ev::e2e
