// A program running in a tmux pane of its own server, seen as a user sees it: keys sent,
// the screen read back as text or with colours, its exit status once it has ended.
//
//   TmuxSession tmux;                      // 80x25
//   tmux.start(shell_quote(EVEDIT_BIN), dir.path());
//   ASSERT_TRUE(tmux.wait_for("[GLAVNI IZBORNIK]"));
//   tmux.send_keys({"Down", "Enter"});
//   EXPECT_EQ(tmux.grid().text(8, 28, 40), "Unos podataka");
//
// A faked clock: start(with_faked_clock("@2026-04-30 10:00:00 x10") + shell_quote(EVREMIND_BIN),
// ...) (process.h; skip when faketime_library() is empty).
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tests/e2e/process.h"
#include "tests/e2e/screen_grid.h"

namespace ev::e2e {

// A captured row without the blanks that end it.
inline std::string trimmed(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

using std::chrono::milliseconds;
inline constexpr milliseconds kDefaultWait{10000};

class TmuxSession {
 public:
  // Why the tests cannot run here ("tmux is not installed"), or empty.
  static std::string missing();

  explicit TmuxSession(int columns = 80, int rows = 25);
  // Ends the server and everything running in it.
  ~TmuxSession();
  TmuxSession(const TmuxSession&) = delete;
  TmuxSession& operator=(const TmuxSession&) = delete;

  // Runs the sh command line in the pane, in cwd, with "NAME=value" entries added to the
  // environment (the locale is C.UTF-8 unless env sets another). A shell around it records
  // its exit status (so do not `exec` the last command) and ignores Ctrl-C itself. The pane
  // stays after the command ends, showing its last screen.
  void start(const std::string& command, const std::filesystem::path& cwd,
             const std::vector<std::string>& env = {});

  // Resizes the pane's window, as when the user resizes the terminal (SIGWINCH).
  void resize(int columns, int rows);

  // tmux key names, one after the other: "Up", "Enter", "Escape", "F6", "C-F5", "C-c".
  void send_keys(const std::vector<std::string>& keys);
  // Text typed as it is (send-keys -l).
  void send_text(const std::string& text);
  // Raw bytes, e.g. {0x1b, 0x5b, 0x41}.
  void send_bytes(const std::vector<unsigned char>& bytes);
  // A line typed, then Enter.
  void type_line(const std::string& line);

  // An interactive sh in the pane, in cwd (with job control, $ENV unset), as a user would
  // start the programs; false when its prompt does not show.
  bool start_shell(const std::filesystem::path& cwd);
  // Asks stty in the shell of the pane whether the terminal is in its ordinary modes (line
  // editing, echo and signals on); true once it answers so.
  bool shell_sees_ordinary_modes();

  // The screen as rows of text joined by "\n" (blanks at a row's end may be cut).
  std::string screen_text();
  // Row r (1-based), padded to the pane width.
  std::string row(int r);
  // The capture with SGR colour sequences (blink as SGR 5).
  std::string screen_with_colours();
  ScreenGrid grid() { return ScreenGrid::parse(screen_with_colours()); }

  // Polls until the screen contains text / pred holds; false after the timeout.
  bool wait_for(const std::string& text, milliseconds timeout = kDefaultWait);
  bool wait_until(const std::function<bool()>& pred, milliseconds timeout = kDefaultWait);

  bool is_dead();
  // Until the command has ended and its last output is on the screen.
  bool wait_for_exit(milliseconds timeout = kDefaultWait);
  // The exit status of the command once it has ended, as sh gives it ($?: 128 + N after
  // signal N).
  std::optional<int> exit_status();

  struct Cursor {
    int column, row;  // 1-based
    bool visible;
  };
  Cursor cursor();
  // What tmux knows of the pane, for failure messages.
  std::string state();
  // The process id of the shell around the command.
  int pane_pid();

 private:
  std::string tmux(const std::vector<std::string>& args);
  std::string display(const std::string& format);

  std::string socket_;
  std::filesystem::path config_, status_file_;
  int columns_, rows_;
  bool started_ = false;
};

}  // namespace ev::e2e
