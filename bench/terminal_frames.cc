// The terminal rows of the speed table, measured on a pseudo-terminal of 80x25, side by side
// with a minimal ncurses program that draws the same menu (ncurses_menu), in rounds taken in
// turn so that both see the same load:
//   - exec to the menu drawn: from fork to the last text of the menu on the terminal;
//   - bytes of a whole frame: the start-up frame, and the frame after a resize to 100x30;
//   - bytes to echo one typed character in the entry screen's text field (evedit only).
//   terminal_frames EVEDIT NCURSES_MENU [ROUNDS] [TERM]
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

const std::string kLastText = "trademark of Orvanhall Software.";

struct Child {
  pid_t pid = -1;
  int master = -1;
};

// The program on a new pseudo-terminal of 80x25, in `dir`.
Child start(const std::string& program, const std::string& dir, const std::string& term) {
  winsize ws{25, 80, 0, 0};
  Child c;
  c.pid = forkpty(&c.master, nullptr, nullptr, &ws);
  if (c.pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(126);
    setenv("TERM", term.c_str(), 1);
    setenv("LC_ALL", "C.UTF-8", 1);
    execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  return c;
}

void stop(Child& c) {
  kill(c.pid, SIGTERM);
  waitpid(c.pid, nullptr, 0);
  close(c.master);
}

// Reads until `text` has come (or, with an empty text, until `quiet_ms` pass without output).
std::string read_until(int fd, const std::string& text, int quiet_ms = 300) {
  std::string out;
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, text.empty() ? quiet_ms : 5000) <= 0) return out;
    char buf[8192];
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) return out;
    out.append(buf, static_cast<std::size_t>(n));
    if (!text.empty() && out.find(text) != std::string::npos) return out;
  }
}

void type(int fd, const std::string& keys) {
  if (write(fd, keys.data(), keys.size()) < 0) std::perror("write");
}

struct Frames {
  std::size_t start_up = 0, resize = 0;
};

// Time to the menu, in microseconds, and the bytes of its frames.
double menu_time_us(const std::string& program, const std::string& dir, const std::string& term,
                    Frames* frames) {
  const auto t0 = Clock::now();
  Child c = start(program, dir, term);
  std::string out = read_until(c.master, kLastText);
  const auto t1 = Clock::now();
  if (out.find(kLastText) == std::string::npos) {
    std::fprintf(stderr, "%s drew no menu\n", program.c_str());
    std::exit(2);
  }
  if (frames != nullptr) {
    out += read_until(c.master, "");
    frames->start_up = out.size();
    winsize ws{30, 100, 0, 0};
    ioctl(c.master, TIOCSWINSZ, &ws);  // the kernel sends SIGWINCH to the program
    frames->resize = read_until(c.master, "").size();
  }
  stop(c);
  return std::chrono::duration<double, std::micro>(t1 - t0).count();
}

// Bytes of echoing one character, and another, in the entry screen's text field.
std::vector<std::size_t> echo_bytes(const std::string& evedit, const std::string& dir,
                                    const std::string& term) {
  Child c = start(evedit, dir, term);
  read_until(c.master, kLastText);
  read_until(c.master, "");
  type(c.master, "\x1b[B\r");      // Down, Enter: "Unos podataka"
  read_until(c.master, "", 2000);  // until the field has swept open
  std::vector<std::size_t> sizes;
  for (const char* key : {"a", "b", "\x7f"}) {
    type(c.master, key);
    sizes.push_back(read_until(c.master, "", 300).size());
  }
  stop(c);
  return sizes;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s EVEDIT NCURSES_MENU [ROUNDS] [TERM]\n", argv[0]);
    return 2;
  }
  // The programs run in a directory of their own.
  const std::string evedit = std::filesystem::absolute(argv[1]);
  const std::string ncurses = std::filesystem::absolute(argv[2]);
  const int rounds = argc > 3 ? std::atoi(argv[3]) : 200;
  const std::string term = argc > 4 ? argv[4] : "xterm-256color";
  char tmpl[] = "/tmp/terminal_frames.XXXXXX";
  const std::string dir = mkdtemp(tmpl);

  Frames ours, theirs;
  menu_time_us(evedit, dir, term, &ours);  // also makes the empty events.dat
  menu_time_us(ncurses, dir, term, &theirs);
  std::vector<double> t_ours, t_theirs;
  for (int i = 0; i < rounds; ++i) {
    t_ours.push_back(menu_time_us(evedit, dir, term, nullptr));
    t_theirs.push_back(menu_time_us(ncurses, dir, term, nullptr));
  }
  const std::vector<std::size_t> echo = echo_bytes(evedit, dir, term);
  std::filesystem::remove_all(dir);

  const double a = median(t_ours), b = median(t_theirs);
  std::printf("TERM=%s, %d rounds, medians\n", term.c_str(), rounds);
  std::printf("%-44s %9s %9s %7s %s\n", "case", "evedit", "ncurses", "ratio", "target");
  std::printf("%-44s %7.0f us %7.0f us %7.2f <= 1.2\n", "exec to the menu drawn", a, b, a / b);
  std::printf("%-44s %9zu %9zu %7.2f <= 1.5\n", "bytes of the start-up frame", ours.start_up,
              theirs.start_up, double(ours.start_up) / double(theirs.start_up));
  std::printf("%-44s %9zu %9zu %7.2f <= 1.5\n", "bytes of the frame after a resize to 100x30",
              ours.resize, theirs.resize, double(ours.resize) / double(theirs.resize));
  std::printf("%-44s %9zu %9s %7s <= 8\n", "bytes to echo a typed character", echo[0], "", "");
  std::printf("%-44s %9zu %9s %7s <= 8\n", "bytes to echo the next one", echo[1], "", "");
  std::printf("%-44s %9zu\n", "bytes to rub one out (Backspace)", echo[2]);
  const bool met = a / b <= 1.2 && ours.start_up <= theirs.start_up * 3 / 2 &&
                   ours.resize <= theirs.resize * 3 / 2 && echo[0] <= 8 && echo[1] <= 8;
  std::printf("%s\n", met ? "all targets met" : "a target MISSED");
  return met ? 0 : 1;
}
