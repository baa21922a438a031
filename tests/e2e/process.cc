/*
 * Runs a child program with its standard input and output redirected, gathers what it prints until
 * the output ends or a deadline passes, then reaps it and reports how it ended. The child side
 * changes directory and environment between fork and exec, while the parent side owns the pipe
 * ends and the clock. The remaining helpers build shell text and find the preload library; asking
 * for that library also clears stale entries from /dev/shm.
 */
#include "tests/e2e/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <string_view>

namespace ev::e2e {

namespace {

// Removes /dev/shm/faketime_shm_PID and sem.faketime_sem_PID where PID runs no more. A
// process that has ended but is not reaped yet still holds its PID, so no new process can
// get it meanwhile.
void remove_faketime_memory_of_ended_processes() {
  DIR* dir = opendir("/dev/shm");
  if (dir == nullptr) return;
  while (const dirent* entry = readdir(dir)) {
    const std::string_view name = entry->d_name;
    for (const std::string_view prefix : {"faketime_shm_", "sem.faketime_sem_"}) {
      if (!name.starts_with(prefix)) continue;
      const std::string digits(name.substr(prefix.size()));
      // The rest of the name must be digits alone; the loop can stop here because no name starts
      // with both prefixes.
      if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) break;
      const long pid = std::strtol(digits.c_str(), nullptr, 10);
      // Signal 0 only tests for existence. ESRCH is required because EPERM means that the process
      // runs under another user, and its memory must stay.
      if (pid > 0 && kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)
        unlinkat(dirfd(dir), entry->d_name, 0);
      break;
    }
  }
  closedir(dir);
}

std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Runs in the forked child and ends in exec or _exit, so the parent's exit handlers and buffered
// output are not run a second time. Exit code 126 means the directory change failed, 127 that the
// program could not be started.
[[noreturn]] void exec_child(const std::vector<std::string>& argv, const RunOptions& o, int in_fd,
                             int out_fd) {
  // The copies made by dup2 lose the close-on-exec flag, so 0 and 1 survive exec while the
  // original pipe ends close.
  dup2(in_fd, 0);
  dup2(out_fd, 1);
  if (!o.cwd.empty() && chdir(o.cwd.c_str()) != 0) _exit(126);
  for (const std::string& kv : o.env) {
    if (kv.find('=') == std::string::npos) {
      unsetenv(kv.c_str());
    } else {
      // putenv keeps the pointer, not a copy; the strings live in the options until exec replaces
      // the process.
      putenv(const_cast<char*>(kv.c_str()));
    }
  }
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // The search uses PATH as the entries above left it.
  execvp(args[0], args.data());
  _exit(127);
}

}  // namespace

RunResult run_command(const std::vector<std::string>& argv, const RunOptions& options) {
  int out_pipe[2];
  int in_pipe[2] = {-1, -1};
  if (pipe2(out_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  int in_fd = -1;
  if (options.input) {
    if (pipe2(in_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    in_fd = in_pipe[0];
  } else {
    in_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  }
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) exec_child(argv, options, in_fd, out_pipe[1]);
  // The parent's copy of the write end must go, or read would never report the end of the output.
  close(out_pipe[1]);
  close(in_fd);
  if (options.input) {
    // Small inputs only: they fit in the pipe, so writing cannot wait for the child.
    const std::string& in = *options.input;
    if (!in.empty() && write(in_pipe[1], in.data(), in.size()) < 0) {
      // the child may have ended already; its result tells
    }
    if (!options.input_stays_open) close(in_pipe[1]);
  }

  RunResult result;
  const std::int64_t deadline = now_ms() + options.time_limit.count();
  for (;;) {
    pollfd p{out_pipe[0], POLLIN, 0};
    const auto left = deadline - now_ms();
    if (left <= 0) {
      result.timed_out = true;
      kill(pid, SIGKILL);
      break;
    }
    // A timeout or an interrupted poll goes round again, where the deadline is checked.
    if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    char buf[4096];
    const ssize_t n = read(out_pipe[0], buf, sizeof buf);
    if (n <= 0) break;
    result.output.append(buf, static_cast<std::size_t>(n));
  }
  close(out_pipe[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  // Closed only after the child is reaped, so it never sees its input end.
  if (options.input && options.input_stays_open) close(in_pipe[1]);
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  return result;
}

bool on_path(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= dirs.size()) {
    // With "/a:/b" the ends are 2 and 5, and start then becomes 6, past the size, which stops the
    // loop. Empty entries are passed over.
    const std::size_t end = std::min(dirs.find(':', start), dirs.size());
    const std::string dir = dirs.substr(start, end - start);
    if (!dir.empty() && access((dir + "/" + program).c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
}

std::string shell_quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') {
      // Closes the quotes, adds an escaped quote and opens them again: it's becomes 'it'\''s'.
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

std::string faketime_library() {
  remove_faketime_memory_of_ended_processes();
  for (const char* dir :
       {"/usr/lib/x86_64-linux-gnu/faketime", "/usr/lib/aarch64-linux-gnu/faketime",
        "/usr/lib64/faketime", "/usr/lib/faketime"}) {
    const std::string path = std::string(dir) + "/libfaketime.so.1";
    if (access(path.c_str(), R_OK) == 0) return path;
  }
  return "";
}

std::string with_faked_clock(const std::string& faked) {
  return "LD_PRELOAD=" + shell_quote(faketime_library()) + " FAKETIME=" + shell_quote(faked) + " ";
}

}  // namespace ev::e2e
