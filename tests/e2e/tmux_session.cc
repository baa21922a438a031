/*
 * Drives a private tmux server through its command line: each action runs a tmux client with
 * run_command, and a question to tmux is answered by what that client prints. start() has to come
 * first, because the later calls address the session it creates. tmux reports nothing of its own
 * accord, so waiting means polling the screen or the pane's variables through wait_until(). The
 * exit status takes another way: the shell in the pane writes it to status_file_, and
 * exit_status() reads it there.
 */
#include "tests/e2e/tmux_session.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "tests/e2e/process.h"

namespace ev::e2e {

namespace {

constexpr const char* kSession = "S";

// tmux itself must take the text as UTF-8, whatever the test's locale.
const std::vector<std::string> kTmuxEnv = {"LC_ALL=C.UTF-8", "TMUX"};

}  // namespace

std::string TmuxSession::missing() {
  return on_path("tmux") ? std::string() : "tmux is not installed";
}

TmuxSession::TmuxSession(int columns, int rows) : columns_(columns), rows_(rows) {
  static std::atomic<int> counter{0};
  // The process id keeps test processes running side by side apart, the counter the sessions
  // within one: process 412 gets "evtest-412-0", then "evtest-412-1". Socket, configuration and
  // status file all take their names from it.
  socket_ = "evtest-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
  config_ = std::filesystem::temp_directory_path() / (socket_ + ".conf");
  status_file_ = std::filesystem::temp_directory_path() / (socket_ + ".status");
  std::ofstream conf(config_);
  // With no escape time tmux passes a lone Escape on at once instead of waiting for the rest of a
  // sequence. remain-on-exit keeps the ended pane, without which neither its last screen nor
  // pane_dead could be read.
  conf << "set -s escape-time 0\n"
          "set -g remain-on-exit on\n"
          "set -g remain-on-exit-format ''\n"
          "set -g status off\n"
          "set -g history-limit 0\n";
}

TmuxSession::~TmuxSession() {
  if (started_) tmux({"kill-server"});
  std::error_code ec;
  std::filesystem::remove(config_, ec);
  std::filesystem::remove(status_file_, ec);
}

std::string TmuxSession::tmux(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"tmux", "-u", "-L", socket_, "-f", config_.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  RunOptions o;
  o.env = kTmuxEnv;
  o.time_limit = milliseconds(10000);
  return run_command(argv, o).output;
}

// The command runs inside a small script. Its trap has a do-nothing handler instead of ignoring
// SIGINT: a handler is reset to the default in child processes, so Ctrl-C still reaches the
// command while the shell survives to write $?.
void TmuxSession::start(const std::string& command, const std::filesystem::path& cwd,
                        const std::vector<std::string>& env) {
  std::vector<std::string> args = {
      "new-session",         "-d", "-s",        kSession, "-x", std::to_string(columns_), "-y",
      std::to_string(rows_), "-c", cwd.string()};
  std::vector<std::string> all_env = {"LC_ALL=C.UTF-8"};
  all_env.insert(all_env.end(), env.begin(), env.end());
  for (const std::string& kv : all_env) {
    args.push_back("-e");
    args.push_back(kv);
  }
  // tmux itself does not always learn the exit status (#{pane_dead_status} stays empty
  // now and then), so the shell around the command writes it down.
  args.push_back("trap : INT\n" + command + "\necho $? > " + shell_quote(status_file_.string()));
  tmux(args);
  // Set before the wait, so that the destructor also kills a server whose pane never answered in
  // time.
  started_ = true;
  if (!wait_until([&] { return !display("#{pane_pid}").empty(); }, milliseconds(5000)))
    throw std::runtime_error("tmux did not start: " + command);
}

void TmuxSession::resize(int columns, int rows) {
  columns_ = columns;
  rows_ = rows;
  tmux(
      {"resize-window", "-t", kSession, "-x", std::to_string(columns), "-y", std::to_string(rows)});
}

void TmuxSession::send_keys(const std::vector<std::string>& keys) {
  for (const std::string& k : keys) tmux({"send-keys", "-t", kSession, k});
}

void TmuxSession::send_text(const std::string& text) {
  tmux({"send-keys", "-t", kSession, "-l", text});
}

void TmuxSession::type_line(const std::string& line) {
  send_text(line);
  send_keys({"Enter"});
}

bool TmuxSession::start_shell(const std::filesystem::path& cwd) {
  start("sh -i", cwd, {"ENV"});
  return wait_until([&] { return row(1).find_first_not_of(' ') != std::string::npos; });
}

bool TmuxSession::shell_sees_ordinary_modes() {
  // stty puts "-" before a mode that is off, so with echo off the answer reads
  // "isig,icanon,-echo," and does not match. The typed command, itself on the screen, does not
  // contain the awaited text either.
  type_line("stty -a | tr ' ' '\\n' | grep -xE -- '-?(icanon|echo|isig)' | tr '\\n' ,; echo");
  return wait_for("isig,icanon,echo,");
}

void TmuxSession::send_bytes(const std::vector<unsigned char>& bytes) {
  std::vector<std::string> args = {"send-keys", "-t", kSession, "-H"};
  char hex[3];
  for (unsigned char b : bytes) {
    std::snprintf(hex, sizeof hex, "%02x", b);
    args.emplace_back(hex);
  }
  tmux(args);
}

std::string TmuxSession::screen_text() {
  return tmux({"capture-pane", "-p", "-N", "-t", kSession});
}

std::string TmuxSession::row(int r) {
  const std::string screen = screen_text();
  std::size_t start = 0;
  // Skips r - 1 line ends; a row below the captured text leaves start at npos and comes back as
  // blanks only.
  for (int i = 1; i < r && start != std::string::npos; ++i) {
    start = screen.find('\n', start);
    if (start != std::string::npos) ++start;
  }
  std::string text;
  if (start != std::string::npos && start < screen.size())
    text = screen.substr(start, screen.find('\n', start) - start);
  // Pad to the width in characters, not bytes: the row may hold UTF-8.
  int width = 0;
  // UTF-8 continuation bytes (10xxxxxx) are not counted: five characters in six bytes give width
  // 5, hence 75 blanks in an 80-column pane.
  for (unsigned char c : text) width += (c & 0xC0) != 0x80;
  if (width < columns_) text.append(static_cast<std::size_t>(columns_ - width), ' ');
  return text;
}

std::string TmuxSession::screen_with_colours() {
  return tmux({"capture-pane", "-p", "-e", "-N", "-t", kSession});
}

bool TmuxSession::wait_for(const std::string& text, milliseconds timeout) {
  return wait_until([&] { return screen_text().find(text) != std::string::npos; }, timeout);
}

bool TmuxSession::wait_until(const std::function<bool()>& pred, milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Tested before the clock, so pred runs at least once even with a zero timeout.
    if (pred()) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(milliseconds(20));
  }
}

std::string TmuxSession::display(const std::string& format) {
  std::string out = tmux({"display-message", "-p", "-t", kSession, format});
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

bool TmuxSession::is_dead() {
  return display("#{pane_dead}") == "1";
}

// The pane may end a moment before tmux has shown the command's last output, so the screen
// must also have stopped changing.
bool TmuxSession::wait_for_exit(milliseconds timeout) {
  // The status is written just before the shell ends, so both signs are needed. The settling below
  // gets the timeout afresh, so the whole call may take about twice as long.
  if (!wait_until([&] { return exit_status().has_value() && is_dead(); }, timeout)) return false;
  std::string last = screen_with_colours();
  return wait_until(
      [&] {
        std::this_thread::sleep_for(milliseconds(50));
        std::string now = screen_with_colours();
        const bool settled = now == last;
        last = std::move(now);
        return settled;
      },
      timeout);
}

std::optional<int> TmuxSession::exit_status() {
  // A file that is missing, or created but still empty, leaves the -1 in place, which means "not
  // ended yet".
  int status = -1;
  std::ifstream(status_file_) >> status;
  if (status < 0) return std::nullopt;
  return status;
}

TmuxSession::Cursor TmuxSession::cursor() {
  const std::string s = display("#{cursor_x} #{cursor_y} #{cursor_flag}");
  Cursor c{0, 0, false};
  int visible = 0;
  // tmux counts from 0: "4 21 1" becomes column 5, row 22, visible. An unreadable answer leaves
  // 0,0, which is no valid position.
  if (std::sscanf(s.c_str(), "%d %d %d", &c.column, &c.row, &visible) == 3) {
    ++c.column;
    ++c.row;
    c.visible = visible == 1;
  }
  return c;
}

std::string TmuxSession::state() {
  return display(
             "pid=#{pane_pid} dead=#{pane_dead} cursor=#{cursor_x},#{cursor_y},#{cursor_flag}") +
         " status=" + std::to_string(exit_status().value_or(-1));
}

int TmuxSession::pane_pid() {
  // std::stoi throws when tmux gives no number, as with an empty answer.
  return std::stoi(display("#{pane_pid}"));
}

}  // namespace ev::e2e
