/*
 * Starts a program on a new pseudo-terminal and plays the user from the master side: it writes
 * keys, collects output and changes the window size. Output is collected only while one of the
 * waiting methods runs, since each of them polls through the same short read and appends to one
 * growing buffer. The exit status is stored once the program is reaped, and from then on its PID
 * is no longer signalled.
 */
#include "tests/e2e/pty_program.h"

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>

namespace ev::e2e {

using Clock = std::chrono::steady_clock;

// The child gets the terminal as its standard input, output and error. argv[0] is not searched on
// PATH, and a failed directory change or exec shows as exit code 126 or 127.
PtyProgram::PtyProgram(const std::vector<std::string>& argv, const std::filesystem::path& cwd,
                       const std::vector<std::string>& env) {
  winsize size{};
  size.ws_col = 80;
  size.ws_row = 25;
  pid_ = forkpty(&master_, nullptr, nullptr, &size);
  if (pid_ < 0) throw std::runtime_error("forkpty failed");
  if (pid_ == 0) {
    if (chdir(cwd.c_str()) != 0) _exit(126);
    // A program ended by SIGQUIT leaves no core file behind in the test's directory.
    const rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    setenv("TERM", "xterm-256color", 1);
    for (const std::string& e : env) {
      const auto eq = e.find('=');
      if (eq == std::string::npos)
        unsetenv(e.c_str());
      else
        setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
    }
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  tcgetattr(master_, &start_modes_);
}

// A program not yet reaped is killed and then waited for, so that no zombie stays behind; the
// master closes last because the wait still reads from it.
PtyProgram::~PtyProgram() {
  if (!status_) {
    kill(pid_, SIGKILL);
    wait_exit(std::chrono::milliseconds(5000));
  }
  close(master_);
}

// The terminal may take only part of the bytes, so the rest is sent in further rounds. An
// interrupted write is repeated; another failure drops what is left.
void PtyProgram::send(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = write(master_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Does at most one read, and returns as soon as bytes arrive. A failed read, as when the program's
// side has closed, adds nothing.
void PtyProgram::read_available(int timeout_ms) {
  pollfd p{master_, POLLIN, 0};
  if (poll(&p, 1, timeout_ms) <= 0) return;
  char buf[65536];
  const ssize_t n = read(master_, buf, sizeof buf);
  if (n > 0) output_.append(buf, static_cast<std::size_t>(n));
}

bool PtyProgram::wait_for(std::string_view text, std::chrono::milliseconds timeout,
                          std::size_t from) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    // Searches the gathered output each time, so a text split over two reads is found, and one
    // already there succeeds even with a zero timeout.
    if (output_.find(text, std::min(from, output_.size())) != std::string::npos) return true;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    read_available(static_cast<int>(std::min<long>(left.count(), 50)));
  }
}

bool PtyProgram::wait_quiet(std::chrono::milliseconds quiet, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  // The quiet time counts from the call at the earliest, so a timeout shorter than `quiet` gives
  // false.
  auto last_output = Clock::now();
  std::size_t size = output_.size();
  while (Clock::now() < deadline) {
    read_available(10);
    if (output_.size() != size) {
      size = output_.size();
      last_output = Clock::now();
    } else if (Clock::now() - last_output >= quiet) {
      return true;
    }
  }
  return false;
}

void PtyProgram::signal(int sig) {
  // Once reaped, the PID may belong to another process.
  if (!status_) kill(pid_, sig);
}

void PtyProgram::resize(int columns, int rows) {
  winsize size{};
  size.ws_col = static_cast<unsigned short>(columns);
  size.ws_row = static_cast<unsigned short>(rows);
  ioctl(master_, TIOCSWINSZ, &size);
}

std::optional<int> PtyProgram::wait_exit(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (!status_) {
    int status = 0;
    const pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      status_ = status;
      break;
    }
    // Checked after waitpid, so a zero timeout still notices a program that has ended.
    if (Clock::now() >= deadline) return std::nullopt;
    read_available(10);  // keeps the program from blocking on a full terminal
  }
  // Picks up output written between the last read and the end.
  read_available(0);
  return status_;
}

termios PtyProgram::modes() const {
  termios t{};
  tcgetattr(master_, &t);
  return t;
}

}  // namespace ev::e2e
