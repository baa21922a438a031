// A terminal of another character set for the end-to-end tests, whose tmux speaks only UTF-8:
// runs a program on a pseudo-terminal of its own and relays between it and this terminal,
// the program's output from CHARSET to UTF-8 and the typed UTF-8 to CHARSET, escape
// sequences untouched. Passes the window size on and ends with the program's status.
//   charset_relay CHARSET PROGRAM [ARG...]
#include <iconv.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

namespace {

volatile sig_atomic_t g_resized = 0;

void on_resize(int) {
  g_resized = 1;
}

bool write_all(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Converts what can be converted of `pending` and keeps an incomplete character at its end
// for the next read; a character the target lacks becomes "?".
std::string convert(iconv_t cd, std::string& pending) {
  std::string out;
  char buf[4096];
  char* in = pending.data();
  std::size_t in_left = pending.size();
  while (in_left > 0) {
    char* dst = buf;
    std::size_t out_left = sizeof buf;
    const std::size_t r = iconv(cd, &in, &in_left, &dst, &out_left);
    out.append(buf, static_cast<std::size_t>(dst - buf));
    if (r != static_cast<std::size_t>(-1)) continue;
    if (errno == EINVAL) break;  // an incomplete character: wait for the rest
    if (errno == EILSEQ) {
      out += '?';
      ++in;
      --in_left;
      // The rest of a broken UTF-8 character goes with it.
      while (in_left > 0 && (static_cast<unsigned char>(*in) & 0xC0) == 0x80) {
        ++in;
        --in_left;
      }
    }
  }
  pending.erase(0, pending.size() - in_left);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s CHARSET PROGRAM [ARG...]\n", argv[0]);
    return 2;
  }
  iconv_t to_utf8 = iconv_open("UTF-8", argv[1]);
  iconv_t from_utf8 = iconv_open(argv[1], "UTF-8");
  if (to_utf8 == reinterpret_cast<iconv_t>(-1) || from_utf8 == reinterpret_cast<iconv_t>(-1)) {
    std::perror("iconv_open");
    return 2;
  }
  winsize ws{25, 80, 0, 0};
  ioctl(0, TIOCGWINSZ, &ws);
  termios outer{};
  const bool outer_tty = tcgetattr(0, &outer) == 0;
  int master = -1;
  const pid_t child = forkpty(&master, nullptr, outer_tty ? &outer : nullptr, &ws);
  if (child < 0) {
    std::perror("forkpty");
    return 2;
  }
  if (child == 0) {
    execvp(argv[2], argv + 2);
    std::perror(argv[2]);
    _exit(127);
  }
  if (outer_tty) {
    termios raw = outer;
    cfmakeraw(&raw);
    tcsetattr(0, TCSANOW, &raw);
  }
  struct sigaction sa {};
  sa.sa_handler = on_resize;
  sigaction(SIGWINCH, &sa, nullptr);

  std::string typed, shown;
  for (;;) {
    if (g_resized) {
      g_resized = 0;
      if (ioctl(0, TIOCGWINSZ, &ws) == 0) ioctl(master, TIOCSWINSZ, &ws);
    }
    pollfd p[2] = {{0, POLLIN, 0}, {master, POLLIN, 0}};
    if (poll(p, 2, -1) < 0) continue;
    char buf[4096];
    if (p[1].revents & (POLLIN | POLLHUP | POLLERR)) {
      const ssize_t n = read(master, buf, sizeof buf);
      if (n <= 0) break;  // the program has ended
      shown.append(buf, static_cast<std::size_t>(n));
      if (!write_all(1, convert(to_utf8, shown))) break;
    }
    if (p[0].revents & POLLIN) {
      const ssize_t n = read(0, buf, sizeof buf);
      if (n > 0) {
        typed.append(buf, static_cast<std::size_t>(n));
        write_all(master, convert(from_utf8, typed));
      }
    }
  }
  if (outer_tty) tcsetattr(0, TCSANOW, &outer);
  iconv_close(to_utf8);
  iconv_close(from_utf8);
  int status = 0;
  waitpid(child, &status, 0);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
