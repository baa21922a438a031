#include "terminal/terminal_device.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "console/failure.h"
#include "sound/tone_output.h"
#include "terminal/arrival_log.h"
#include "terminal/frame_renderer.h"
#include "terminal/glyph_table.h"
#include "terminal/key_decoder.h"
#include "terminal/locale_charset.h"
#include "terminal/plain_output.h"
#include "terminal/terminal_caps.h"
#include "terminal/terminal_signals.h"

namespace ev {

namespace {

// How long after a byte the next may come to belong to the same key. Terminals send a
// sequence in one write; a person does not type two keys within this time.
constexpr std::int64_t kSequenceDelayUs = 40'000;
// The longest stretch of a pause before the keyboard and a resize are looked at: short
// enough to tell a key from the one typed after it.
constexpr int kLookSliceMs = 10;
// The same where the input tells nothing of when bytes came (no terminal, no pipe).
constexpr int kPauseSliceMs = 100;
// A pause long enough for a message to be read on a terminal that shows the screen as lines.
constexpr int kReadablePauseMs = 1000;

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

// Writes all of `bytes`; the errno of a failure, or 0.
int write_all(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && errno == EAGAIN) {
      pollfd p{fd, POLLOUT, 0};  // a descriptor someone made non-blocking
      poll(&p, 1, -1);
    } else {
      return n < 0 ? errno : EIO;
    }
  }
  return 0;
}

bool same_terminal(int a, int b) {
  struct stat sa {
  }, sb{};
  return fstat(a, &sa) == 0 && fstat(b, &sb) == 0 && S_ISCHR(sa.st_mode) &&
         sa.st_rdev == sb.st_rdev;
}

bool term_is_dumb() {
  const char* term = std::getenv("TERM");
  return term != nullptr && std::strcmp(term, "dumb") == 0;
}

// Raw keys: no echo, no line editing, no flow control; ISIG only for Ctrl-C, so that Ctrl-Z
// and Ctrl-\ are characters 26 and 28 as on the PC. CR arrives as LF, which the decoder
// takes for Enter too: an Enter typed ahead and left unread is then a line end for the shell
// that reads it. Where the output goes to this terminal, output processing stays on except
// for LF to CR LF, so a line feed only moves down; the output modes of a terminal that only
// types are left alone.
termios raw_modes(termios t, bool break_as_signal, bool output_too) {
  t.c_iflag &=
      ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | IXON | IXOFF);
  t.c_iflag |= ICRNL;
  if (output_too) t.c_oflag &= ~static_cast<tcflag_t>(ONLCR);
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
  WakePipe() = default;
  // Made when the keyboard is first read: a run that reads no key needs none.
  void open() {
    int fds[2];
    if (read_end < 0 && pipe2(fds, O_NONBLOCK | O_CLOEXEC) == 0) {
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

void say_on_stderr(const char* what, int err) {
  const std::string line =
      std::string(program_invocation_short_name) + ": " + what + ": " + std::strerror(err) + "\n";
  if (write(2, line.data(), line.size()) < 0) {
    // nowhere left to say it
  }
}

}  // namespace

struct TerminalDevice::Impl {
  Impl(int input_fd, int output_fd);
  ~Impl() { hand_back(); }
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  const LocaleCharset& charset();
  const GlyphTable& glyphs();
  const TerminalDescription& description();
  KeyDecoder& decoder();
  ToneOutput& tone();

  void flush();
  void hand_back();
  void take_keyboard();
  void apply_modes();
  bool plain_terminal();
  bool take_signals();
  void redraw_after_signals();
  void show_plain_screen();
  void resize_renderer();
  void look();
  std::optional<std::uint8_t> read_one(std::int64_t& latest);
  std::optional<std::uint8_t> byte_of_same_key(std::int64_t& latest);
  std::optional<Key> next_key(int timeout_ms);

  int in, out;
  bool in_tty, out_tty;
  bool own_output;  // the output is the keyboard's terminal: its output modes are ours too
  WakePipe wake;
  TerminalSignals signals;
  std::optional<LocaleCharset> charset_;
  std::optional<GlyphTable> glyphs_;
  std::optional<TerminalDescription> description_;
  std::optional<KeyDecoder> decoder_;
  std::optional<FrameRenderer> renderer;    // a terminal with cursor addressing
  std::optional<PlainLines> plain;          // a file, a pipe, a terminal without it
  std::optional<PlainScreen> plain_screen;  // the screen on such a terminal
  std::unique_ptr<ToneOutput> tone_;
  std::optional<termios> saved_modes;  // the input terminal's modes before we changed them
  bool keyboard_taken = false;         // take_keyboard has run
  bool break_as_signal = true;
  bool screen = false;
  bool presented = false;
  bool input_ended = false;
  bool handed_back = false;
  std::string pending;  // output not yet written
  ScreenCells cells{};
  int cursor_column = 0, cursor_row = 0;

  // The keyboard's bytes: how many have been read, and when those waiting arrived.
  ArrivalLog arrivals;
  std::uint64_t consumed = 0;
  std::int64_t last_look_us = 0;
  std::int64_t pending_latest_us = 0;  // arrival of the byte the decoder keeps back
  bool counts_known = true;            // the input tells how many bytes wait (FIONREAD)

  int output_error = 0;   // errno of the first failed write; nothing is written after it
  int restore_error = 0;  // errno of a failed restore of the terminal's modes
};

TerminalDevice::Impl::Impl(int input_fd, int output_fd)
    : in(input_fd),
      out(output_fd),
      in_tty(isatty(input_fd) == 1),
      out_tty(isatty(output_fd) == 1),
      own_output(in_tty && out_tty && same_terminal(input_fd, output_fd)),
      signals() {
  if (!out_tty || term_is_dumb()) plain.emplace(glyphs());
}

// The speaker belongs to the terminal the user sits at: the output, or else the keyboard's.
ToneOutput& TerminalDevice::Impl::tone() {
  if (!tone_) tone_ = make_tone_output(out_tty || !in_tty ? out : in);
  return *tone_;
}

// The keyboard's terminal in raw modes, at the first key or screen: a run that only writes
// lines (the reminder with no alert due) leaves the modes alone.
void TerminalDevice::Impl::take_keyboard() {
  if (keyboard_taken) return;
  keyboard_taken = true;
  wake.open();
  signals.wake_through(wake.write_end);
  signals.install_all();
  if (in_tty) {
    termios t{};
    if (tcgetattr(in, &t) == 0) {
      saved_modes = t;
      signals.keep_modes(in, t);  // before the modes change, so no signal leaves them raw
      apply_modes();
    }
  }
  signals.keyboard_taken();
  look();  // what was typed ahead
}

// TERM=dumb, or a description without cursor addressing: the screen can only be written as
// lines of text.
bool TerminalDevice::Impl::plain_terminal() {
  return term_is_dumb() || description().caps.move_cursor.empty();
}

const LocaleCharset& TerminalDevice::Impl::charset() {
  if (!charset_) charset_ = in_tty || out_tty ? load_locale_charset() : environment_charset();
  return *charset_;
}

// Widths are measured where a terminal draws the glyphs.
const GlyphTable& TerminalDevice::Impl::glyphs() {
  if (!glyphs_) glyphs_ = make_glyph_table(charset(), out_tty);
  return *glyphs_;
}

const TerminalDescription& TerminalDevice::Impl::description() {
  if (!description_) description_ = load_terminal_description(out_tty ? out : in);
  return *description_;
}

KeyDecoder& TerminalDevice::Impl::decoder() {
  if (decoder_) return *decoder_;
  if (charset().kind == LocaleCharset::Kind::kSingleByte) {
    decoder_.emplace(decode_high_bytes(charset()));
  } else {
    decoder_.emplace();  // UTF-8; in an ASCII locale too, where no 8-bit byte means more
  }
  if (in_tty || out_tty)
    for (const auto& [bytes, key] : description().keys) decoder_->add_sequence(bytes, key);
  return *decoder_;
}

void TerminalDevice::Impl::flush() {
  if (plain) pending += plain->take_lines();
  if (pending.empty()) return;
  if (output_error == 0) output_error = write_all(out, pending);
  pending.clear();
}

void TerminalDevice::Impl::hand_back() {
  if (handed_back) return;
  handed_back = true;
  if (tone_) tone_->off();
  if (renderer) {
    if (screen && presented) pending += renderer->restore(cursor_column, cursor_row);
  } else if (plain_screen) {
    show_plain_screen();
  } else if (plain) {
    pending += plain->take_rest();
    if (screen && presented) pending += screen_as_text(cells, glyphs());
  }
  flush();
  if (saved_modes) {
    while (tcsetattr(in, TCSANOW, &*saved_modes) != 0) {
      if (errno == EINTR) continue;
      restore_error = errno;
      break;
    }
  }
}

// Plain text has "\n" line ends: the terminal's own output processing makes them CR LF.
void TerminalDevice::Impl::apply_modes() {
  if (saved_modes) {
    const termios t = raw_modes(*saved_modes, break_as_signal, own_output && !plain);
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

// A resize, or a stop and continue (after which the shell may have changed the modes and the
// screen): the modes are set again and the next frame is drawn whole. True when it is due.
bool TerminalDevice::Impl::take_signals() {
  bool redraw = false;
  if (signals.take_continued()) {
    apply_modes();
    if (renderer) renderer->invalidate();
    if (plain_screen) plain_screen->forget();
    redraw = true;
  }
  if (signals.take_resize() && renderer) {
    resize_renderer();
    redraw = true;
  }
  return redraw && (renderer || plain_screen);
}

// A terminal without cursor addressing gets the screen as lines whenever the program waits for
// a key (or pauses long enough to be read) and the screen has changed: each menu, prompt and
// message is seen before it is answered.
void TerminalDevice::Impl::show_plain_screen() {
  if (!plain_screen || !screen || !presented) return;
  pending += plain_screen->update(cells, cursor_column, cursor_row);
  signals.keep_restore_bytes(out, plain_screen->mid_line() ? "\r\n" : "");
  flush();
}

void TerminalDevice::Impl::redraw_after_signals() {
  if (!take_signals() || !screen || !presented) return;
  if (plain_screen) return show_plain_screen();
  pending += renderer->render(cells, cursor_column, cursor_row);
  flush();
}

// Counts the bytes waiting in the input: those new since the last look arrived after it.
void TerminalDevice::Impl::look() {
  if (!counts_known || input_ended) return;
  int waiting = 0;
  if (ioctl(in, FIONREAD, &waiting) != 0 || waiting < 0) {
    counts_known = false;
    return;
  }
  const std::int64_t t = now_us();
  arrivals.seen(consumed + static_cast<std::uint64_t>(waiting), last_look_us, t);
  last_look_us = t;
}

// One byte, with the latest time it can have arrived.
std::optional<std::uint8_t> TerminalDevice::Impl::read_one(std::int64_t& latest) {
  for (;;) {
    std::uint8_t b = 0;
    const ssize_t n = read(in, &b, 1);
    if (n == 1) {
      const std::uint64_t index = consumed++;
      if (!arrivals.has(index)) look();
      latest = arrivals.has(index) ? arrivals.arrival(index).latest : now_us();
      arrivals.forget_before(consumed);
      return b;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return std::nullopt;
    input_ended = true;  // end of file, or EIO from a terminal that has gone
    return std::nullopt;
  }
}

// The next byte if it came within the sequence delay of the one before it (which arrived by
// `latest`), judged by when it arrived, not by when it is read: keys typed ahead during a
// pause keep apart.
std::optional<std::uint8_t> TerminalDevice::Impl::byte_of_same_key(std::int64_t& latest) {
  const std::int64_t limit = latest + kSequenceDelayUs;
  for (;;) {
    if (counts_known) {
      look();
      if (arrivals.total() > consumed) {
        if (arrivals.arrival(consumed).earliest > limit) return std::nullopt;  // typed later
        return read_one(latest);
      }
    }
    const int left = poll_ms_until(limit);
    if (left <= 0) return std::nullopt;
    pollfd p{in, POLLIN, 0};
    const int r = poll(&p, 1, left);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return std::nullopt;
    if (!counts_known) return read_one(latest);
  }
}

std::optional<Key> TerminalDevice::Impl::next_key(int timeout_ms) {
  const std::int64_t deadline = now_us() + std::int64_t{std::max(timeout_ms, 0)} * 1000;
  take_keyboard();
  KeyDecoder& keys = decoder();
  if (signals.take_interrupt_key()) return Key{3, 0};
  for (;;) {
    flush();
    redraw_after_signals();
    if (break_as_signal && signals.break_pending()) return std::nullopt;
    if (keys.has_queued()) return keys.take_queued();
    std::uint8_t first = 0;
    std::int64_t latest = 0;
    if (keys.has_pending()) {
      first = keys.take_pending();
      latest = pending_latest_us;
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
        continue;  // a break, a resize or a continue: looked at above
      }
      if (r == 0) return std::nullopt;
      const auto b = read_one(latest);
      if (!b) continue;
      first = *b;
    }
    const KeyDecoder::NextByte same_key = [&] {
      auto b = byte_of_same_key(latest);
      pending_latest_us = latest;
      return b;
    };
    if (auto key = keys.decode(first, same_key)) return key;
    if (timeout_ms >= 0 && now_us() >= deadline && !keys.has_pending() && !keys.has_queued())
      return std::nullopt;
  }
}

TerminalDevice::TerminalDevice(int input_fd, int output_fd)
    : impl_(std::make_unique<Impl>(input_fd, output_fd)) {}

TerminalDevice::~TerminalDevice() = default;

int TerminalDevice::end(int exit_code) {
  Impl& d = *impl_;
  d.hand_back();
  int code = exit_code;
  if (d.output_error != 0) {
    say_on_stderr("cannot write to standard output", d.output_error);
    if (code == 0) code = code::kDiskWriteError;
  }
  if (d.restore_error != 0) {
    say_on_stderr("cannot restore the terminal's modes", d.restore_error);
    if (code == 0) code = code::kDiskWriteError;
  }
  return code;
}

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
      if (ch >= 0x20 && ch < 0x7F) {
        d.pending += static_cast<char>(ch);  // ASCII needs neither the locale nor the table
      } else {
        d.pending += d.glyphs()[ch];
      }
  }
}

// A terminal without cursor addressing gets the plain text a file gets.
void TerminalDevice::begin_screen() {
  Impl& d = *impl_;
  if (d.plain) d.pending += d.plain->take_rest();
  d.flush();
  d.screen = true;
  d.take_keyboard();
  if (d.out_tty && !d.plain_screen && !d.renderer) {
    const TerminalDescription& description = d.description();
    if (d.plain || description.caps.move_cursor.empty()) {
      if (!d.plain) d.plain.emplace(d.glyphs());
      d.plain_screen.emplace(d.glyphs());
      d.apply_modes();
    } else {
      d.renderer.emplace(description.caps, d.glyphs());
      d.resize_renderer();
    }
  }
  if (d.renderer) d.renderer->invalidate();
}

void TerminalDevice::present(const ScreenCells& cells, int cursor_column, int cursor_row) {
  Impl& d = *impl_;
  d.cells = cells;
  d.cursor_column = cursor_column;
  d.cursor_row = cursor_row;
  d.presented = true;
  if (!d.renderer) return;
  d.take_signals();  // this frame is then drawn whole
  d.pending += d.renderer->render(cells, cursor_column, cursor_row);
  d.signals.keep_restore_bytes(d.out, d.renderer->restore_below());
  d.flush();
}

// While a small terminal shows its notice instead of the screen, no key acts unseen: each is
// dropped with the bell. (Ctrl-C as a break is a signal, not a key, and keeps its meaning.)
std::optional<Key> TerminalDevice::next_key(int timeout_ms) {
  Impl& d = *impl_;
  if (timeout_ms != 0) d.show_plain_screen();
  const std::int64_t deadline = now_us() + std::int64_t{std::max(timeout_ms, 0)} * 1000;
  for (;;) {
    const auto key = d.next_key(timeout_ms < 0 ? -1 : poll_ms_until(deadline));
    d.redraw_after_signals();
    if (!key || !d.renderer || !d.screen || !d.renderer->too_small()) return key;
    bell();
    d.flush();
  }
}

void TerminalDevice::flush_keys() {
  Impl& d = *impl_;
  d.decoder().drop_pending();
  if (d.in_tty) {
    tcflush(d.in, TCIFLUSH);
    d.arrivals.cut_to(d.consumed);
    return;
  }
  // A pipe: what has arrived so far is dropped; at most a bounded amount, in case the
  // writer never pauses.
  char buf[512];
  for (int i = 0; i < 2048; ++i) {
    pollfd p{d.in, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0) break;
    const ssize_t n = read(d.in, buf, sizeof buf);
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      d.input_ended = true;
      break;
    }
    d.consumed += static_cast<std::uint64_t>(n);
  }
  d.arrivals.cut_to(d.consumed);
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
  Impl& d = *impl_;
  if (d.renderer && d.screen) put_cap(d.pending, d.description().caps.beep);
  if (d.plain_screen && d.screen) d.pending += '\a';
}

// The pause is cut into short slices, between which the keys that arrive are counted (so
// that their arrival times are known) and a resize is looked at. The slices add up to the
// pause: a tone output feeds sound for each one.
void TerminalDevice::sleep_ms(int ms) {
  Impl& d = *impl_;
  d.take_keyboard();  // keys typed during the pause count, with their arrival times
  if (ms >= kReadablePauseMs) d.show_plain_screen();
  d.flush();
  const int slice = d.counts_known ? kLookSliceMs : kPauseSliceMs;
  while (ms > 0) {
    const int part = std::min(ms, slice);
    d.tone().pause(part);
    ms -= part;
    d.look();
    d.redraw_after_signals();
  }
}

void TerminalDevice::tone(int hz) {
  impl_->tone().on(hz);
}

void TerminalDevice::tone_off() {
  if (impl_->tone_) impl_->tone_->off();  // no tone was ever on
}

Date TerminalDevice::today() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return Date{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_wday};
}

bool TerminalDevice::interactive() {
  return impl_->in_tty && impl_->out_tty && !impl_->plain_terminal();
}

}  // namespace ev
