// Runs whole processes side by side, interleaved round by round (so that the load of a shared
// machine falls on all of them alike), with their standard streams on a fresh pseudo-terminal
// of 80x25 (as at a shell's start) or on /dev/null, and prints per command the median, the
// quartiles and the peak resident memory of its runs:
//
//   side_by_side [--runs N] [--warmup N] [--stdio pty|null] [--cwd DIR] [--env NAME=VALUE]...
//                COMMAND...
//
// Each COMMAND is one argument, split at blanks into the program and its arguments (no
// quoting). Output, one line per command, tab-separated:
//   median_ms  p25_ms  p75_ms  peak_rss_kib  command
// The time runs from just before fork() until the process has ended (a pidfd becomes
// readable); output to the pseudo-terminal is read as it comes, as a terminal would.
// Exits 1 when a command fails to start or ends with a code other than 0.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

struct Options {
  int runs = 100;
  int warmup = 5;
  bool pty = true;
  std::string cwd;
  std::vector<std::string> env;
  std::vector<std::vector<std::string>> commands;
};

struct Sample {
  double ms;
  long rss_kib;
};

double now_ms() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

[[noreturn]] void die(const char* what) {
  std::fprintf(stderr, "side_by_side: %s: %s\n", what, std::strerror(errno));
  std::exit(2);
}

std::vector<std::string> split(const std::string& command) {
  std::vector<std::string> words;
  std::istringstream in(command);
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

// One run; returns its wall time and peak RSS, or exits on a failure of the command.
Sample run_once(const Options& o, const std::vector<std::string>& argv) {
  int master = -1, slave = -1;
  if (o.pty) {
    winsize ws{};
    ws.ws_row = 25;
    ws.ws_col = 80;
    if (openpty(&master, &slave, nullptr, nullptr, &ws) != 0) die("openpty");
  } else {
    slave = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (slave < 0) die("/dev/null");
  }
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  const double start = now_ms();
  const pid_t pid = fork();
  if (pid < 0) die("fork");
  if (pid == 0) {
    if (o.pty) {
      setsid();
      ioctl(slave, TIOCSCTTY, 0);
    }
    for (int fd = 0; fd < 3; ++fd) dup2(slave, fd);
    if (!o.cwd.empty() && chdir(o.cwd.c_str()) != 0) _exit(126);
    for (const std::string& e : o.env) putenv(const_cast<char*>(e.c_str()));
    execvp(args[0], args.data());
    _exit(127);
  }
  close(slave);
  const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (pidfd < 0) die("pidfd_open");
  char buffer[65536];
  for (;;) {
    pollfd p[2] = {{pidfd, POLLIN, 0}, {master, POLLIN, 0}};
    const int r = poll(p, o.pty ? 2 : 1, -1);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) die("poll");
    if (p[0].revents) break;
    if (p[1].revents && read(master, buffer, sizeof buffer) <= 0) p[1].fd = -1;
  }
  const double end = now_ms();
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid) die("wait4");
  close(pidfd);
  if (master >= 0) close(master);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "side_by_side: %s ended with status %d\n", argv[0].c_str(), status);
    std::exit(1);
  }
  return {end - start, usage.ru_maxrss};
}

double quantile(std::vector<double> v, double q) {
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(q * static_cast<double>(v.size() - 1) + 0.5)];
}

Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "side_by_side: %s needs a value\n", a.c_str());
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--runs") {
      o.runs = std::max(1, std::atoi(value().c_str()));
    } else if (a == "--warmup") {
      o.warmup = std::max(0, std::atoi(value().c_str()));
    } else if (a == "--stdio") {
      o.pty = value() == "pty";
    } else if (a == "--cwd") {
      o.cwd = value();
    } else if (a == "--env") {
      o.env.push_back(value());
    } else {
      o.commands.push_back(split(a));
    }
  }
  if (o.commands.empty()) {
    std::fprintf(stderr,
                 "usage: side_by_side [--runs N] [--warmup N] [--stdio pty|null] [--cwd DIR] "
                 "[--env NAME=VALUE]... COMMAND...\n");
    std::exit(2);
  }
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  const Options o = parse(argc, argv);
  const std::size_t n = o.commands.size();
  for (int w = 0; w < o.warmup; ++w)
    for (const auto& c : o.commands) run_once(o, c);
  std::vector<std::vector<double>> times(n);
  std::vector<long> rss(n, 0);
  for (int r = 0; r < o.runs; ++r) {
    // The order turns each round, so that no command always follows the same one.
    for (std::size_t k = 0; k < n; ++k) {
      const std::size_t i = (k + static_cast<std::size_t>(r)) % n;
      const Sample s = run_once(o, o.commands[i]);
      times[i].push_back(s.ms);
      rss[i] = std::max(rss[i], s.rss_kib);
    }
  }
  for (std::size_t i = 0; i < n; ++i) {
    std::string name;
    for (const std::string& w : o.commands[i]) name += (name.empty() ? "" : " ") + w;
    std::printf("%.3f\t%.3f\t%.3f\t%ld\t%s\n", quantile(times[i], 0.5), quantile(times[i], 0.25),
                quantile(times[i], 0.75), rss[i], name.c_str());
  }
  return 0;
}
