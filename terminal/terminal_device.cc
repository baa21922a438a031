#include "terminal/terminal_device.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "console/failure.h"
#include "sound/tone_output.h"
#include "terminal/frame_renderer.h"
#include "terminal/glyph_table.h"
#include "terminal/key_decoder.h"
#include "terminal/keyboard.h"
#include "terminal/line_output.h"
#include "terminal/locale_charset.h"
#include "terminal/terminal_caps.h"
#include "terminal/terminal_signals.h"

namespace ev {

namespace {

// The longest stretch of a pause before the keyboard and a resize are looked at: short
// enough to tell a key from the one typed after it.
constexpr int kLookSliceMs = 10;
// The same where the input tells nothing of when bytes came (no terminal, no pipe).
constexpr int kPauseSliceMs = 100;
// A pause long enough for a message to be read on an output that shows the screen as lines.
constexpr int kReadablePauseMs = 1000;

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

void say_on_stderr(const char* what, int err) {
  const std::string line =
      std::string(program_invocation_short_name) + ": " + what + ": " + std::strerror(err) + "\n";
  if (write(2, line.data(), line.size()) < 0) {
    // nowhere left to say it
  }
}

}  // namespace

// The output goes through one of three forms, each made when first needed:
// - line_stream: the stream part as lines of text, where the output cannot draw the stream
//   itself (no terminal, or TERM=dumb); elsewhere the stream goes to the terminal as it is;
// - cell_screen: the screen in cells, drawn with the terminal's capabilities, where someone
//   at a terminal can answer (keys and output both terminals) and it can place the cursor;
// - line_screen: the screen as lines otherwise (a dumb terminal, a pipe, keys from a pipe).
struct TerminalDevice::Impl {
  Impl(int input_fd, int output_fd);
  ~Impl() { hand_back(false); }
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  const LocaleCharset& charset();
  const GlyphTable& glyphs();
  const TerminalDescription& description();
  KeyDecoder& decoder();
  ToneOutput& tone();

  bool cells_possible();
  bool shows_notice() const { return cell_screen && cell_screen->too_small(); }
  bool output_modes() const { return shared_terminal && !line_stream && !line_screen; }
  void flush();
  void hand_back(bool below);
  void take_keyboard();
  void apply_modes();
  bool take_signals();
  void redraw_after_signals();
  void show_line_screen();
  void resize_cell_screen();
  void ring_for_unseen_keys();
  std::optional<Key> next_key(int timeout_ms);

  const int out;
  const bool out_terminal;
  Keyboard keyboard;
  const bool shared_terminal;  // the keyboard's terminal is the output
  TerminalSignals signals;
  std::optional<LocaleCharset> charset_;
  std::optional<GlyphTable> glyphs_;
  std::optional<TerminalDescription> description_;
  std::optional<KeyDecoder> decoder_;
  std::unique_ptr<ToneOutput> tone_;
  std::optional<LineStream> line_stream;
  std::optional<FrameRenderer> cell_screen;
  std::optional<LineScreen> line_screen;

  // The last frame the console presented.
  struct Frame {
    ScreenCells cells;
    int column, row;
  };
  std::optional<Frame> frame;

  bool break_as_signal = true;
  bool handed_back = false;
  std::string pending;                   // output not yet written
  std::int64_t decoder_byte_us = 0;      // arrival of the byte the decoder keeps back
  std::uint64_t decoder_byte_index = 0;  // and its index in the input
  int output_error = 0;   // errno of the first failed write; nothing is written after it
  int restore_error = 0;  // errno of a failed restore of the terminal's modes
};

TerminalDevice::Impl::Impl(int input_fd, int output_fd)
    : out(output_fd),
      out_terminal(isatty(output_fd) == 1),
      keyboard(input_fd),
      shared_terminal(keyboard.is_terminal() && out_terminal && same_terminal(input_fd, output_fd)),
      signals() {
  if (!out_terminal || term_is_dumb()) line_stream.emplace(glyphs());
}

// The speaker belongs to the terminal the user sits at: the output, or else the keyboard's.
ToneOutput& TerminalDevice::Impl::tone() {
  if (!tone_)
    tone_ = make_tone_output(out_terminal || !keyboard.is_terminal() ? out : keyboard.fd());
  return *tone_;
}

void TerminalDevice::Impl::take_keyboard() {
  keyboard.take(signals, break_as_signal, output_modes());
}

// Plain text has "\n" line ends: the terminal's own output processing makes them CR LF.
void TerminalDevice::Impl::apply_modes() {
  keyboard.apply_modes(break_as_signal, output_modes());
}

bool TerminalDevice::Impl::cells_possible() {
  return keyboard.is_terminal() && out_terminal && !term_is_dumb() &&
         !description().caps.move_cursor.empty();
}

const LocaleCharset& TerminalDevice::Impl::charset() {
  if (!charset_)
    charset_ =
        keyboard.is_terminal() || out_terminal ? load_locale_charset() : environment_charset();
  return *charset_;
}

// Widths are measured where a terminal draws the glyphs.
const GlyphTable& TerminalDevice::Impl::glyphs() {
  if (!glyphs_) glyphs_ = make_glyph_table(charset(), out_terminal);
  return *glyphs_;
}

const TerminalDescription& TerminalDevice::Impl::description() {
  if (!description_) description_ = load_terminal_description(out_terminal ? out : keyboard.fd());
  return *description_;
}

KeyDecoder& TerminalDevice::Impl::decoder() {
  if (decoder_) return *decoder_;
  if (charset().kind == LocaleCharset::Kind::kSingleByte) {
    decoder_.emplace(decode_high_bytes(charset()));
  } else {
    decoder_.emplace();  // UTF-8; in an ASCII locale too, where no 8-bit byte means more
  }
  if (keyboard.is_terminal() || out_terminal)
    for (const auto& [bytes, key] : description().keys) decoder_->add_sequence(bytes, key);
  return *decoder_;
}

void TerminalDevice::Impl::flush() {
  if (line_stream) pending += line_stream->take_lines();
  if (pending.empty()) return;
  if (output_error == 0) output_error = write_all(out, pending);
  pending.clear();
}

// `below`: the cursor goes to a fresh line below what the terminal shows (after a break),
// not where the program had it.
void TerminalDevice::Impl::hand_back(bool below) {
  if (handed_back) return;
  handed_back = true;
  if (tone_) tone_->off();
  if (cell_screen) {
    if (frame) {
      pending +=
          below ? cell_screen->restore_below() : cell_screen->restore(frame->column, frame->row);
    }
  } else if (line_screen) {
    show_line_screen();
  } else if (line_stream) {
    pending += line_stream->take_rest();
  }
  flush();
  restore_error = keyboard.restore();
}

void TerminalDevice::Impl::resize_cell_screen() {
  winsize ws{};
  if (ioctl(out, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0) {
    cell_screen->set_size(ws.ws_col, ws.ws_row);
  } else {
    cell_screen->set_size(kColumns, kRows);
  }
  // Keys that arrive while the notice of a small terminal stands instead of the screen are
  // dropped, however the window changes before they are read.
  keyboard.set_unseen(cell_screen->too_small());
}

// A resize, or a stop and continue (after which the shell may have changed the modes and the
// screen): the modes are set again and the next frame is drawn whole. True when it is due.
bool TerminalDevice::Impl::take_signals() {
  bool redraw = false;
  if (signals.take_continued()) {
    apply_modes();
    if (cell_screen) cell_screen->invalidate();
    if (line_screen) line_screen->forget();
    redraw = true;
  }
  if (signals.take_resize() && cell_screen) {
    keyboard.look();  // the keys that came before, at the old size
    resize_cell_screen();
    redraw = true;
  }
  return redraw && (cell_screen || line_screen);
}

// The screen as lines whenever the program waits for a key (or pauses long enough to be
// read) and the screen has changed: each menu, prompt and message is seen before it is
// answered.
void TerminalDevice::Impl::show_line_screen() {
  if (!line_screen || !frame) return;
  pending += line_screen->update(frame->cells, frame->column, frame->row);
  signals.keep_restore_bytes(out, line_screen->mid_line() ? "\r\n" : "");
  flush();
}

void TerminalDevice::Impl::redraw_after_signals() {
  if (!take_signals() || !frame) return;
  if (line_screen) return show_line_screen();
  pending += cell_screen->render(frame->cells, frame->column, frame->row);
  signals.keep_restore_bytes(out, cell_screen->restore_below());
  flush();
}

// The bell for the keys that arrived while the notice stood, once for each arrival.
void TerminalDevice::Impl::ring_for_unseen_keys() {
  if (!keyboard.take_unseen_arrival() || !cell_screen) return;
  put_cap(pending, description().caps.beep);
  flush();
}

std::optional<Key> TerminalDevice::Impl::next_key(int timeout_ms) {
  const std::int64_t deadline = monotonic_us() + std::int64_t{std::max(timeout_ms, 0)} * 1000;
  take_keyboard();
  KeyDecoder& keys = decoder();
  if (signals.take_interrupt_key()) return Key{3, 0};
  for (;;) {
    flush();
    redraw_after_signals();
    // An output that takes nothing (closed, a full disk) while the keys come from elsewhere:
    // no key is read that would act unseen; the program ends with its write failure. Where
    // the output is the keyboard's terminal, a failed write means the terminal has gone, and
    // the keys end too.
    if (output_error != 0 && !shared_terminal) throw ProgramExit{code::kDiskWriteError};
    if (break_as_signal && signals.break_pending()) return std::nullopt;
    if (keys.has_queued()) return keys.take_queued();
    keyboard.look();
    ring_for_unseen_keys();
    if (keyboard.drop_unseen() && keys.has_pending() && keyboard.unseen(decoder_byte_index))
      keys.drop_pending();
    std::uint8_t first = 0;
    std::int64_t latest = 0;
    if (keys.has_pending()) {
      first = keys.take_pending();
      latest = decoder_byte_us;
    } else {
      const Keyboard::Ready ready = keyboard.wait(timeout_ms < 0 ? -1 : ms_until(deadline));
      if (ready == Keyboard::Ready::kWake) continue;  // a break, a resize or a continue
      if (ready == Keyboard::Ready::kTimeout) return std::nullopt;
      keyboard.look();
      if (keyboard.unseen(keyboard.consumed())) continue;  // dropped above, with the bell
      const auto b = keyboard.read_one(latest);
      if (!b) continue;
      first = *b;
    }
    const KeyDecoder::NextByte same_key = [&] {
      auto b = keyboard.byte_of_same_key(latest);
      decoder_byte_us = latest;
      decoder_byte_index = keyboard.consumed() - 1;
      return b;
    };
    if (auto key = keys.decode(first, same_key)) {
      // Ctrl-C as a character (the kitty keyboard protocol's form, a pipe) while it is the
      // break: a break, as the signal would have made it.
      if (*key == Key{3, 0} && break_as_signal) {
        signals.mark_break();
        continue;
      }
      return key;
    }
    if (timeout_ms >= 0 && monotonic_us() >= deadline && !keys.has_pending() && !keys.has_queued())
      return std::nullopt;
  }
}

TerminalDevice::TerminalDevice(int input_fd, int output_fd)
    : impl_(std::make_unique<Impl>(input_fd, output_fd)) {}

TerminalDevice::~TerminalDevice() = default;

// After a break ("^C" written at the cursor) the cursor goes to a fresh line below the
// screen for the shell's prompt, as after a signal that ends the program.
int TerminalDevice::end(int exit_code) {
  Impl& d = *impl_;
  d.hand_back(exit_code == code::kBreak);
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
  if (d.line_stream) {
    d.line_stream->put(ch);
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

void TerminalDevice::begin_screen() {
  Impl& d = *impl_;
  if (d.line_stream) d.pending += d.line_stream->take_rest();
  d.flush();
  d.take_keyboard();
  if (!d.cell_screen && !d.line_screen) {
    if (d.cells_possible()) {
      d.cell_screen.emplace(d.description().caps, d.glyphs());
      d.resize_cell_screen();
    } else {
      d.line_screen.emplace(d.glyphs());
      d.apply_modes();
    }
  }
  if (d.cell_screen) d.cell_screen->invalidate();
}

void TerminalDevice::present(const ScreenCells& cells, int cursor_column, int cursor_row) {
  Impl& d = *impl_;
  d.frame = Impl::Frame{cells, cursor_column, cursor_row};
  if (!d.cell_screen) return;
  d.take_signals();  // this frame is then drawn whole
  d.pending += d.cell_screen->render(cells, cursor_column, cursor_row);
  d.signals.keep_restore_bytes(d.out, d.cell_screen->restore_below());
  d.flush();
}

// While a small terminal shows its notice instead of the screen, no key acts unseen: each
// that arrives meanwhile is dropped with the bell, also when the terminal has grown again
// before it is read; keys typed ahead before it stay. (Ctrl-C as a break is a signal, not a
// key, and keeps its meaning.) Where the input cannot tell when its bytes came, a key read
// while the notice stands is dropped.
std::optional<Key> TerminalDevice::next_key(int timeout_ms) {
  Impl& d = *impl_;
  if (timeout_ms != 0) d.show_line_screen();
  const std::int64_t deadline = monotonic_us() + std::int64_t{std::max(timeout_ms, 0)} * 1000;
  for (;;) {
    const auto key = d.next_key(timeout_ms < 0 ? -1 : ms_until(deadline));
    d.redraw_after_signals();
    if (!key || !d.shows_notice() || d.keyboard.counts_known()) return key;
    bell();
    d.flush();
  }
}

void TerminalDevice::flush_keys() {
  Impl& d = *impl_;
  d.decoder().drop_pending();
  d.keyboard.flush();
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
  if (d.cell_screen) put_cap(d.pending, d.description().caps.beep);
  if (d.line_screen && d.out_terminal) d.pending += '\a';
}

// The pause is cut into short slices, between which the keys that arrive are counted (so
// that their arrival times are known, and those that come while the notice of a small
// terminal stands are marked to be dropped) and a resize is looked at. The slices add up to
// the pause: a tone output feeds sound for each one.
void TerminalDevice::sleep_ms(int ms) {
  Impl& d = *impl_;
  d.take_keyboard();  // keys typed during the pause count, with their arrival times
  if (ms >= kReadablePauseMs) d.show_line_screen();
  d.flush();
  const int slice = d.keyboard.counts_known() ? kLookSliceMs : kPauseSliceMs;
  while (ms > 0) {
    const int part = std::min(ms, slice);
    d.tone().pause(part);
    ms -= part;
    d.redraw_after_signals();
    d.keyboard.look();
    d.ring_for_unseen_keys();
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
  return impl_->cells_possible();
}

}  // namespace ev
