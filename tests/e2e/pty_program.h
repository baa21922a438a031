// A program on a pseudo-terminal of its own (80x25), driven byte by byte: for the tests that
// need to act at a precise moment (a signal while a change is under way), which tmux's round
// trips would blur. Its output is kept as the bytes it wrote (the renderer may split a text at
// its blanks: look for single words).
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ev::e2e {

// The cursor keys as xterm sends them.
inline constexpr std::string_view kUp = "\x1b[A";
inline constexpr std::string_view kDown = "\x1b[B";

class PtyProgram {
 public:
  // Starts argv[0] (a path) in cwd with "NAME=value" entries added to the environment.
  PtyProgram(const std::vector<std::string>& argv, const std::filesystem::path& cwd,
             const std::vector<std::string>& env = {});
  // Ends the program if it still runs.
  ~PtyProgram();
  PtyProgram(const PtyProgram&) = delete;
  PtyProgram& operator=(const PtyProgram&) = delete;

  void send(std::string_view bytes);
  // Until the output from byte `from` on contains text; false after the timeout.
  bool wait_for(std::string_view text, std::chrono::milliseconds timeout, std::size_t from = 0);
  // Until the program has written nothing for `quiet` (it waits for a key); false after the
  // timeout.
  bool wait_quiet(std::chrono::milliseconds quiet, std::chrono::milliseconds timeout);
  const std::string& output() const { return output_; }
  pid_t pid() const { return pid_; }
  void signal(int sig);
  // Resizes the terminal, as a user resizing the window does (the program gets SIGWINCH).
  void resize(int columns, int rows);
  // The status as waitpid gives it, once the program has ended; nothing after the timeout.
  std::optional<int> wait_exit(std::chrono::milliseconds timeout);
  // The terminal's modes as the program left them, and as they were when it started.
  termios modes() const;
  const termios& modes_at_start() const { return start_modes_; }

 private:
  void read_available(int timeout_ms);

  int master_ = -1;
  pid_t pid_ = -1;
  std::optional<int> status_;
  std::string output_;
  termios start_modes_{};
};

}  // namespace ev::e2e
