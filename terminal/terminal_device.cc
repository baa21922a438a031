#include "terminal/terminal_device.h"

#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "console/cp437.h"
#include "console/failure.h"
#include "sound/tone_output.h"
#include "terminal/frame_renderer.h"
#include "terminal/key_decoder.h"
#include "terminal/plain_output.h"
#include "terminal/terminal_caps.h"
#include "terminal/terminal_signals.h"

namespace ev {

namespace {

// How long a byte after ESC may take to count as part of a sequence. Terminals send a
// sequence in one write; a person does not type two keys within this time.
constexpr int kSequenceDelayMs = 40;
// Longest stretch of a pause before a resize is looked at.
constexpr int kPauseSliceMs = 100;

std::int64_t now_us() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<std::int64_t>(t.tv_sec) * 1000000 + t.tv_nsec / 1000;
}

// Milliseconds for poll() until a deadline in microseconds, rounded up so that a timeout is
// never cut short.
int poll_ms_until(std::int64_t deadline_us) {
  const std::int64_t left = deadline_us - now_us();
  return left <= 0 ? 0 : static_cast<int>((left + 999) / 1000);
}

void write_all(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && errno != EINTR) {
      return;  // a terminal that is gone takes no more output
    }
  }
}

bool locale_is_utf8() {
  std::setlocale(LC_CTYPE, "");
  return std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
}

// The same answer from the environment alone, without loading the locale: enough for plain
// text written to a file or a pipe, where no character widths are measured.
bool environment_is_utf8() {
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* value = std::getenv(name);
    if (!value || !*value) continue;
    std::string v(value);
    std::transform(v.begin(), v.end(), v.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return v.find("utf-8") != std::string::npos || v.find("utf8") != std::string::npos;
  }
  return false;
}

// Raw keys: no echo, no line editing, no flow control, CR kept as CR; ISIG only for
// Ctrl-C. Output processing stays on except for LF to CR LF, so a line feed only moves down.
termios raw_modes(termios t, bool break_as_signal) {
  t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL |
                                      IXON | IXOFF);
  t.c_oflag &= ~static_cast<tcflag_t>(ONLCR);
  t.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHONL | IEXTEN | ISIG);
  if (break_as_signal) t.c_lflag |= ISIG;
  t.c_cc[VINTR] = 3;
  t.c_cc[VQUIT] = _POSIX_VDISABLE;
  t.c_cc[VSUSP] = _POSIX_VDISABLE;
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  return t;
}

// A pipe that the signal handlers write a byte to, so that a poll() for keys wakes up.
struct WakePipe {
  int read_end = -1, write_end = -1;
  WakePipe() {
    int fds[2];
    if (pipe2(fds, O_NONBLOCK | O_CLOEXEC) == 0) {
      read_end = fds[0];
      write_end = fds[1];
    }
  }
  ~WakePipe() {
    if (read_end >= 0) close(read_end);
    if (write_end >= 0) close(write_end);
  }
  WakePipe(const WakePipe&) = delete;
  WakePipe& operator=(const WakePipe&) = delete;
  void drain() const {
    char buf[64];
    while (read(read_end, buf, sizeof buf) > 0) {
    }
  }
};

}  // namespace

struct TerminalDevice::Impl {
  Impl(int input_fd, int output_fd);
  ~Impl();

  void flush();
  void apply_modes();
  void take_resize();
  void resize_renderer();
  std::optional<std::uint8_t> read_byte(int timeout_ms);
  std::optional<Key> next_key(int timeout_ms);

  int in, out;
  bool in_tty, out_tty, utf8;
  WakePipe wake;
  TerminalSignals signals;
  GlyphTable glyphs;
  KeyDecoder decoder;
  std::optional<FrameRenderer> renderer;  // output to a terminal
  std::optional<PlainLines> plain;        // output to a file or pipe
  std::unique_ptr<ToneOutput> tone;
  std::optional<termios> saved_modes;  // the input terminal's modes before we changed them
  bool break_as_signal = true;
  bool screen = false;
  bool input_ended = false;
  std::string pending;  // output not yet written
  ScreenCells cells{};
  int cursor_column = 0, cursor_row = 0;
  bool presented = false;
};

TerminalDevice::Impl::Impl(int input_fd, int output_fd)
    : in(input_fd),
      out(output_fd),
      in_tty(isatty(input_fd) == 1),
      out_tty(isatty(output_fd) == 1),
      utf8(out_tty || in_tty ? locale_is_utf8() : environment_is_utf8()),
      signals(wake.write_end),
      glyphs(make_glyph_table(utf8, out_tty)),
      decoder(utf8) {
  if (out_tty || in_tty) {
    TerminalDescription d = load_terminal_description(out_tty ? out : in);
    for (const auto& [bytes, key] : d.keys) decoder.add_sequence(bytes, key);
    if (out_tty) renderer.emplace(std::move(d.caps), glyphs);
  }
  if (!out_tty) plain.emplace(glyphs);
  if (renderer) resize_renderer();
  // The speaker belongs to the terminal the user sits at: the output, or else the keyboard's.
  tone = make_tone_output(out_tty || !in_tty ? out : in);
  if (in_tty) {
    termios t{};
    if (tcgetattr(in, &t) == 0) {
      saved_modes = t;
      signals.keep_modes(in, t);  // before the modes change, so no signal leaves them raw
      apply_modes();
    }
  }
}

TerminalDevice::Impl::~Impl() {
  tone->off();
  if (renderer) {
    if (screen && presented) pending += renderer->restore(cursor_column, cursor_row);
  } else {
    pending += plain->take_rest();
    if (screen && presented) pending += screen_as_text(cells, glyphs);
  }
  flush();
  if (saved_modes) tcsetattr(in, TCSANOW, &*saved_modes);
}

void TerminalDevice::Impl::flush() {
  if (plain) pending += plain->take_lines();
  if (pending.empty()) return;
  write_all(out, pending);
  pending.clear();
}

void TerminalDevice::Impl::apply_modes() {
  if (saved_modes) {
    const termios t = raw_modes(*saved_modes, break_as_signal);
    tcsetattr(in, TCSANOW, &t);
  }
}

void TerminalDevice::Impl::resize_renderer() {
  winsize ws{};
  if (ioctl(out, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0) {
    renderer->set_size(ws.ws_col, ws.ws_row);
  } else {
    renderer->set_size(kColumns, kRows);
  }
}

// After a resize the terminal may show anything: the whole frame is drawn again.
void TerminalDevice::Impl::take_resize() {
  if (!signals.take_resize() || !renderer) return;
  resize_renderer();
  if (screen && presented) {
    pending += renderer->render(cells, cursor_column, cursor_row);
    flush();
  }
}

std::optional<std::uint8_t> TerminalDevice::Impl::read_byte(int timeout_ms) {
  const std::int64_t deadline = now_us() + std::int64_t{timeout_ms} * 1000;
  for (;;) {
    pollfd p{in, POLLIN, 0};
    const int left = poll_ms_until(deadline);
    const int r = poll(&p, 1, left);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return std::nullopt;
    std::uint8_t b = 0;
    const ssize_t n = read(in, &b, 1);
    if (n == 1) return b;
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    input_ended = true;  // end of file, or EIO from a terminal that has gone
    return std::nullopt;
  }
}

std::optional<Key> TerminalDevice::Impl::next_key(int timeout_ms) {
  const std::int64_t deadline = now_us() + std::int64_t{std::max(timeout_ms, 0)} * 1000;
  const KeyDecoder::NextByte within_delay = [this] { return read_byte(kSequenceDelayMs); };
  for (;;) {
    flush();
    take_resize();
    if (break_as_signal && signals.break_pending()) return std::nullopt;
    std::uint8_t first = 0;
    if (decoder.has_pending()) {
      first = decoder.take_pending();
    } else {
      // No key can come any more: the program ends with the code of a break.
      if (input_ended) throw ProgramExit{code::kBreak};
      pollfd p[2] = {{in, POLLIN, 0}, {wake.read_end, POLLIN, 0}};
      const int left = timeout_ms < 0 ? -1 : poll_ms_until(deadline);
      const int r = poll(p, 2, left);
      if (r < 0) {
        if (errno == EINTR) continue;
        throw ProgramExit{code::kBreak};  // no way left to read keys
      }
      if (p[1].revents & POLLIN) {
        wake.drain();
        continue;  // a break or a resize: looked at above
      }
      if (r == 0) return std::nullopt;
      const auto b = read_byte(0);
      if (!b) continue;
      first = *b;
    }
    if (auto key = decoder.decode(first, within_delay)) return key;
    if (timeout_ms >= 0 && now_us() >= deadline && !decoder.has_pending()) return std::nullopt;
  }
}

TerminalDevice::TerminalDevice(int input_fd, int output_fd)
    : impl_(std::make_unique<Impl>(input_fd, output_fd)) {}

TerminalDevice::~TerminalDevice() = default;

// A terminal draws the stream itself, with 13, 10, 8 and 7 as its own controls; every
// other code is a glyph, so no byte of a text can become an escape sequence.
void TerminalDevice::stream_char(std::uint8_t ch) {
  Impl& d = *impl_;
  if (d.plain) {
    d.plain->put(ch);
    return;
  }
  switch (ch) {
    case 7:
      d.pending += '\a';
      break;
    case 8:
      d.pending += '\b';
      break;
    case 10:
      d.pending += '\n';
      break;
    case 13:
      d.pending += '\r';
      break;
    default:
      d.pending += d.glyphs[ch];
  }
}

void TerminalDevice::begin_screen() {
  Impl& d = *impl_;
  if (d.plain) d.pending += d.plain->take_rest();
  d.flush();
  d.screen = true;
  if (d.renderer) d.renderer->invalidate();
}

void TerminalDevice::present(const ScreenCells& cells, int cursor_column, int cursor_row) {
  Impl& d = *impl_;
  d.cells = cells;
  d.cursor_column = cursor_column;
  d.cursor_row = cursor_row;
  d.presented = true;
  if (!d.renderer) return;
  if (d.signals.take_resize()) d.resize_renderer();  // this frame is then drawn whole
  d.pending += d.renderer->render(cells, cursor_column, cursor_row);
  d.signals.keep_restore_bytes(d.out, d.renderer->restore(cursor_column, cursor_row));
  d.flush();
}

std::optional<Key> TerminalDevice::next_key(int timeout_ms) {
  return impl_->next_key(timeout_ms);
}

void TerminalDevice::flush_keys() {
  Impl& d = *impl_;
  d.decoder.drop_pending();
  if (d.in_tty) {
    tcflush(d.in, TCIFLUSH);
    return;
  }
  // A pipe: what has arrived so far is dropped; at most a bounded amount, in case the
  // writer never pauses.
  char buf[512];
  for (int i = 0; i < 2048; ++i) {
    pollfd p{d.in, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0) return;
    const ssize_t n = read(d.in, buf, sizeof buf);
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      d.input_ended = true;
      return;
    }
  }
}

void TerminalDevice::set_break_as_signal(bool on) {
  Impl& d = *impl_;
  d.break_as_signal = on;
  d.signals.set_break_as_signal(on);
  d.apply_modes();
}

bool TerminalDevice::break_pending() {
  return impl_->signals.break_pending();
}

void TerminalDevice::clear_break() {
  impl_->signals.clear_break();
}

void TerminalDevice::bell() {
  if (impl_->renderer && impl_->screen) impl_->pending += '\a';
}

void TerminalDevice::sleep_ms(int ms) {
  Impl& d = *impl_;
  d.flush();
  while (ms > 0) {
    const int slice = std::min(ms, kPauseSliceMs);
    d.tone->pause(slice);
    ms -= slice;
    d.take_resize();
  }
}

void TerminalDevice::tone(int hz) {
  impl_->tone->on(hz);
}

void TerminalDevice::tone_off() {
  impl_->tone->off();
}

Date TerminalDevice::today() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return Date{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_wday};
}

bool TerminalDevice::interactive() {
  return impl_->in_tty && impl_->out_tty;
}

}  // namespace ev
