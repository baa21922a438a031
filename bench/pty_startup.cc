// Whole-process runs on a pseudo-terminal: each program with standard input, output and error
// on a terminal of its own (80x25), as a shell's start-up file runs it, timed from fork to
// its end (its output read as it comes). The programs take turns, round after round, so that
// both see the same load; the pseudo-terminal is opened outside the timed part.
//   pty_startup DIR ROUNDS PROGRAM BASELINE
// Prints the mean and the median of each and their ratios.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Microseconds of one run of `program` in `dir`.
double run_once(const char* program, const char* dir) {
  int master = -1, terminal = -1;
  winsize ws{25, 80, 0, 0};
  if (openpty(&master, &terminal, nullptr, nullptr, &ws) != 0) {
    std::perror("openpty");
    std::exit(2);
  }
  const auto t0 = Clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    close(master);
    setsid();
    ioctl(terminal, TIOCSCTTY, 0);
    for (int fd = 0; fd <= 2; ++fd) dup2(terminal, fd);
    if (terminal > 2) close(terminal);
    if (chdir(dir) != 0) _exit(126);
    execl(program, program, static_cast<char*>(nullptr));
    _exit(127);
  }
  close(terminal);
  char buf[4096];
  int status = 0;
  for (;;) {
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, 10000) <= 0) break;
    if (read(master, buf, sizeof buf) <= 0) break;  // EIO: the last holder has closed it
  }
  waitpid(pid, &status, 0);
  const auto t1 = Clock::now();
  close(master);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "%s ended with status %d\n", program, status);
    std::exit(2);
  }
  return std::chrono::duration<double, std::micro>(t1 - t0).count();
}

double mean(const std::vector<double>& v) {
  return std::accumulate(v.begin(), v.end(), 0.0) / static_cast<double>(v.size());
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s DIR ROUNDS PROGRAM BASELINE\n", argv[0]);
    return 2;
  }
  const char* dir = argv[1];
  const int rounds = std::max(1, std::atoi(argv[2]));
  std::vector<double> a, b;
  for (int i = 0; i < 5; ++i) {  // warm-up: the page cache, the dynamic loader's files
    run_once(argv[3], dir);
    run_once(argv[4], dir);
  }
  for (int i = 0; i < rounds; ++i) {
    a.push_back(run_once(argv[3], dir));
    b.push_back(run_once(argv[4], dir));
  }
  std::printf("%.1f %.1f %.1f %.1f %.3f %.3f\n", mean(a), mean(b), median(a), median(b),
              mean(a) / mean(b), median(a) / median(b));
  return 0;
}
