// Running a program for an end-to-end test: arguments, working directory, extra environment,
// standard input from bytes or /dev/null, standard output captured, a time limit.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace ev::e2e {

struct RunOptions {
  std::filesystem::path cwd;         // empty: the test's own
  std::vector<std::string> env;      // "NAME=value" added, "NAME" removed
  std::optional<std::string> input;  // a pipe with these bytes; nothing: /dev/null
  bool input_stays_open = false;     // the pipe does not end until the program has ended
  std::chrono::milliseconds time_limit{30000};
};

struct RunResult {
  int exit_code = -1;  // -1 when a signal ended it
  int signal = 0;
  bool timed_out = false;
  std::string output;  // standard output
};

// argv[0] is looked up on PATH. Standard error goes where the test's goes.
RunResult run_command(const std::vector<std::string>& argv, const RunOptions& options = {});

// Whether a program of that name is on PATH.
bool on_path(const std::string& program);

// s quoted for sh.
std::string shell_quote(const std::string& s);

// libfaketime's preload library, or "" when it is not installed. The library keeps shared
// memory and a semaphore named after the PID of each process it is loaded into, and a process
// that is killed leaves them behind; a later process that gets the same PID then starts with
// the clock of another. So each call first removes those of processes that no longer run
// (every test that starts a faked program asks for the library first).
std::string faketime_library();
// A shell command prefix that runs the next program with its clock faked by libfaketime;
// `faked` as for `faketime -f` (e.g. "@2026-03-07 10:00:00 x10"). The library is preloaded
// directly, not through the faketime wrapper: the wrapper keeps shared memory named after
// its PID, which is left behind when a test ends it, and a later wrapper that gets the same
// PID then fails without running the program.
std::string with_faked_clock(const std::string& faked);

}  // namespace ev::e2e
