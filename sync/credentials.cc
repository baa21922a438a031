#include "sync/credentials.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "sync/caldav_client.h"

extern char** environ;

namespace ev {

namespace {

using Clock = std::chrono::steady_clock;

// The netrc, when there is one, must be its owner's alone: libcurl does not check.
void check_netrc(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return;
  if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0)
    throw SyncFailure{sync_exit::kCredentials, path.string() +
                                                   " may be read by others: make it yours alone "
                                                   "(chmod 600 " +
                                                   path.string() + ")"};
}

class PasswordCommand {
 public:
  PasswordCommand(const std::string& command, std::chrono::seconds timeout)
      : deadline_(Clock::now() + timeout), seconds_(timeout.count()) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) fail("cannot be started");
    out_ = fds[0];
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    ::posix_spawnattr_init(&attributes);
    // A process group of its own, so that a command that hangs is stopped with all it
    // started; no signal blocked.
    sigset_t none;
    sigemptyset(&none);
    ::posix_spawnattr_setsigmask(&attributes, &none);
    ::posix_spawnattr_setpgroup(&attributes, 0);
    ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK);
    const char* argv[] = {"sh", "-c", command.c_str(), nullptr};
    const int rc = ::posix_spawn(&pid_, "/bin/sh", &actions, &attributes,
                                 const_cast<char* const*>(argv), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    ::posix_spawnattr_destroy(&attributes);
    ::close(fds[1]);
    if (rc != 0) {
      pid_ = -1;
      fail("cannot be started");
    }
  }

  ~PasswordCommand() {
    if (out_ >= 0) ::close(out_);
    if (pid_ > 0) {
      ::kill(-pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  // The first line written; the rest is read and dropped, so that the command does not die
  // of a closed pipe.
  std::string first_line() {
    std::string line;
    bool ended = false;
    char buffer[4096];
    while (true) {
      pollfd p{out_, POLLIN, 0};
      const int ready = ::poll(&p, 1, remaining_ms());
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) timed_out();
      const ssize_t n = ::read(out_, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      for (ssize_t i = 0; i < n && !ended; ++i) {
        if (buffer[i] == '\n') {
          ended = true;
        } else if (line.size() < kLongestLine) {
          line += buffer[i];
        }
      }
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
  }

  // The command's exit status, waited for until the deadline.
  int status() {
    for (;;) {
      int status = 0;
      const pid_t done = ::waitpid(pid_, &status, WNOHANG);
      if (done == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      if (done < 0 && errno != EINTR) fail("cannot be waited for");
      if (remaining_ms() == 0) timed_out();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

 private:
  static constexpr std::size_t kLongestLine = 4096;

  int remaining_ms() const {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
  }
  [[noreturn]] void timed_out() {
    fail("gave no password within " + std::to_string(seconds_) +
         " seconds (--timeout) and was stopped");
  }
  [[noreturn]] static void fail(const std::string& what) {
    throw SyncFailure{sync_exit::kCredentials, "the password command " + what};
  }

  Clock::time_point deadline_;
  long long seconds_;
  int out_ = -1;
  pid_t pid_ = -1;
};

}  // namespace

Credentials find_credentials(const std::string& url_user,
                             const std::optional<std::string>& password_command,
                             const std::filesystem::path& netrc, std::chrono::seconds timeout) {
  Credentials c;
  c.user = url_user;
  check_netrc(netrc);
  if (!password_command) {
    // libcurl reads the password for the user of the URL from the netrc, or a login and its
    // password.
    c.netrc = netrc;
    return c;
  }
  // libcurl takes nothing from the netrc once a password is given, not even the login.
  if (c.user.empty())
    throw SyncFailure{sync_exit::kCredentials,
                      "no user name for the password command: give it in the URL "
                      "(https://NAME@host/...)"};
  PasswordCommand command(*password_command, timeout);
  c.password = command.first_line();
  const int status = command.status();
  if (status != 0)
    throw SyncFailure{sync_exit::kCredentials,
                      "the password command failed (exit status " + std::to_string(status) + ")"};
  return c;
}

}  // namespace ev
