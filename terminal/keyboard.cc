#include "terminal/keyboard.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <utility>

#include "console/failure.h"

namespace ev {

namespace {

// How long after a byte the next may come to belong to the same key. Terminals send a
// sequence in one write; a person does not type two keys within this time.
constexpr std::int64_t kSequenceDelayUs = 40'000;

// Raw keys: no echo, no line editing, no flow control; ISIG only for Ctrl-C, so that Ctrl-Z
// and Ctrl-\ are characters 26 and 28 as on the PC. CR arrives as LF, which the decoder
// takes for Enter too: an Enter typed ahead and left unread is then a line end for the shell
// that reads it. Where the output goes to this terminal as cells, output processing stays on
// except for LF to CR LF, so a line feed only moves down; the output modes of a terminal that
// only types, or shows lines, are left alone.
termios raw_modes(termios t, bool break_as_signal, bool output_modes) {
  t.c_iflag &=
      ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | IXON | IXOFF);
  t.c_iflag |= ICRNL;
  if (output_modes) t.c_oflag &= ~static_cast<tcflag_t>(ONLCR);
  t.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHONL | IEXTEN | ISIG);
  if (break_as_signal) t.c_lflag |= ISIG;
  t.c_cc[VINTR] = 3;
  t.c_cc[VQUIT] = _POSIX_VDISABLE;
  t.c_cc[VSUSP] = _POSIX_VDISABLE;
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  return t;
}

}  // namespace

std::int64_t monotonic_us() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<std::int64_t>(t.tv_sec) * 1000000 + t.tv_nsec / 1000;
}

int ms_until(std::int64_t deadline_us) {
  const std::int64_t left = deadline_us - monotonic_us();
  return left <= 0 ? 0 : static_cast<int>((left + 999) / 1000);
}

Keyboard::Keyboard(int fd) : fd_(fd), terminal_(isatty(fd) == 1) {}

Keyboard::~Keyboard() {
  if (wake_read_ >= 0) close(wake_read_);
  if (wake_write_ >= 0) close(wake_write_);
}

void Keyboard::take(TerminalSignals& signals, bool break_as_signal, bool output_modes) {
  if (taken_) return;
  taken_ = true;
  int fds[2];
  if (pipe2(fds, O_NONBLOCK | O_CLOEXEC) == 0) {
    wake_read_ = fds[0];
    wake_write_ = fds[1];
  }
  signals.wake_through(wake_write_);
  signals.install_all();
  if (terminal_) {
    termios t{};
    if (tcgetattr(fd_, &t) == 0) {
      saved_ = t;
      signals.keep_modes(fd_, t);
      apply_modes(break_as_signal, output_modes);
    }
  }
  signals.keyboard_taken();
  look();  // what was typed ahead
}

void Keyboard::apply_modes(bool break_as_signal, bool output_modes) {
  if (!saved_) return;
  const termios t = raw_modes(*saved_, break_as_signal, output_modes);
  tcsetattr(fd_, TCSANOW, &t);
}

int Keyboard::restore() {
  if (!saved_) return 0;
  while (tcsetattr(fd_, TCSANOW, &*saved_) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

void Keyboard::look() {
  if (!counts_known_ || ended_) return;
  int waiting = 0;
  if (ioctl(fd_, FIONREAD, &waiting) != 0 || waiting < 0) {
    counts_known_ = false;
    return;
  }
  const std::int64_t t = monotonic_us();
  const std::uint64_t total = consumed_ + static_cast<std::uint64_t>(waiting);
  arrivals_.seen(total, last_look_us_, t);
  last_look_us_ = t;
  if (unseen_ && total > std::max(unseen_end_, consumed_)) {
    unseen_end_ = total;
    unseen_arrival_ = true;
  }
}

bool Keyboard::take_unseen_arrival() {
  return std::exchange(unseen_arrival_, false);
}

bool Keyboard::drop_unseen() {
  bool dropped = false;
  while (consumed_ < unseen_end_ && !ended_) {
    char buf[256];
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(unseen_end_ - consumed_, sizeof buf));
    const ssize_t n = read(fd_, buf, want);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ended_ = n == 0 || errno != EAGAIN;
      break;
    }
    consumed_ += static_cast<std::uint64_t>(n);
    dropped = true;
  }
  arrivals_.forget_before(consumed_);
  return dropped;
}

Keyboard::Ready Keyboard::wait(int timeout_ms) {
  for (;;) {
    // No key can come any more: the program ends with the code of a break.
    if (ended_) throw ProgramExit{code::kBreak};
    pollfd p[2] = {{fd_, POLLIN, 0}, {wake_read_, POLLIN, 0}};
    const int r = poll(p, 2, timeout_ms);
    if (r < 0) {
      if (errno == EINTR) continue;
      throw ProgramExit{code::kBreak};  // no way left to read keys
    }
    if (p[1].revents & POLLIN) {
      char buf[64];
      while (read(wake_read_, buf, sizeof buf) > 0) {
      }
      return Ready::kWake;
    }
    return r == 0 ? Ready::kTimeout : Ready::kInput;
  }
}

std::optional<std::uint8_t> Keyboard::read_one(std::int64_t& latest) {
  for (;;) {
    std::uint8_t b = 0;
    const ssize_t n = read(fd_, &b, 1);
    if (n == 1) {
      const std::uint64_t index = consumed_++;
      if (!arrivals_.has(index)) look();
      latest = arrivals_.has(index) ? arrivals_.arrival(index).latest : monotonic_us();
      arrivals_.forget_before(consumed_);
      return b;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return std::nullopt;
    ended_ = true;  // end of file, or EIO from a terminal that has gone
    return std::nullopt;
  }
}

std::optional<std::uint8_t> Keyboard::byte_of_same_key(std::int64_t& latest) {
  const std::int64_t limit = latest + kSequenceDelayUs;
  for (;;) {
    if (counts_known_) {
      look();
      if (arrivals_.total() > consumed_) {
        if (unseen(consumed_)) return std::nullopt;
        if (arrivals_.arrival(consumed_).earliest > limit) return std::nullopt;  // typed later
        return read_one(latest);
      }
    }
    const int left = ms_until(limit);
    if (left <= 0) return std::nullopt;
    pollfd p{fd_, POLLIN, 0};
    const int r = poll(&p, 1, left);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return std::nullopt;
    if (!counts_known_) return read_one(latest);
  }
}

void Keyboard::flush() {
  if (terminal_) {
    tcflush(fd_, TCIFLUSH);
  } else {
    // A pipe: what has arrived so far is dropped; at most a bounded amount, in case the
    // writer never pauses.
    char buf[512];
    for (int i = 0; i < 2048; ++i) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 0) <= 0) break;
      const ssize_t n = read(fd_, buf, sizeof buf);
      if (n <= 0) {
        if (n < 0 && errno == EINTR) continue;
        ended_ = true;
        break;
      }
      consumed_ += static_cast<std::uint64_t>(n);
    }
  }
  arrivals_.cut_to(consumed_);
  unseen_end_ = std::min(unseen_end_, consumed_);
}

}  // namespace ev
