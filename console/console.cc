/*
 * Keeps the screen as an array of cells and turns text, key and number calls into changes to it.
 * Output from put_text, put_char and new_line passes check_break and then emit, which moves the
 * cursor, wraps and scrolls inside the window. Until the first clear of the whole screen, emit
 * also streams characters straight to the device; after that the cells reach it through present,
 * which runs before a wait for a key, before a pause and at the end. Keys held in pending_scan_
 * and peeked_ are delivered before the device is asked for new ones.
 */
#include "console/console.h"

#include <algorithm>
#include <limits>

#include "console/failure.h"

namespace ev {

namespace {

constexpr std::size_t kMaxTypedLine = 126;

bool is_blank(unsigned char c) {
  return c <= ' ';
}

int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// An optional sign, then decimal digits or "$" and hex digits; within 32 signed bits
// (hex may use all 32 bits, as two's complement).
std::optional<std::int32_t> parse_number(std::string_view w) {
  std::size_t i = 0;
  bool negative = false;
  if (i < w.size() && (w[i] == '+' || w[i] == '-')) negative = w[i++] == '-';
  std::int64_t value = 0;
  if (i < w.size() && w[i] == '$') {
    ++i;
    if (i == w.size()) return std::nullopt;
    for (; i < w.size(); ++i) {
      const int d = hex_value(static_cast<unsigned char>(w[i]));
      if (d < 0) return std::nullopt;
      value = value * 16 + d;
      if (value > 0xFFFFFFFFLL) return std::nullopt;
    }
    auto bits = static_cast<std::uint32_t>(value);
    // Unsigned negation wraps: "-$1" becomes 0xFFFFFFFF, which is returned as -1.
    if (negative) bits = 0U - bits;
    return static_cast<std::int32_t>(bits);
  }
  if (i == w.size()) return std::nullopt;
  for (; i < w.size(); ++i) {
    if (w[i] < '0' || w[i] > '9') return std::nullopt;
    value = value * 10 + (w[i] - '0');
    // 2147483648 passes here because a minus sign may still make it the lowest 32-bit value;
    // without one the check after the loop refuses it. Testing after each digit also keeps the
    // 64-bit value from overflowing on a long word.
    if (value > 0x80000000LL) return std::nullopt;
  }
  if (negative) value = -value;
  if (value > std::numeric_limits<std::int32_t>::max()) return std::nullopt;
  return static_cast<std::int32_t>(value);
}

}  // namespace

Console::Console(Device& device) : device_(device) {}

void Console::set_window(int x1, int y1, int x2, int y2) {
  if (x1 > x2 || y1 > y2 || x1 < 1 || y1 < 1 || x2 > kColumns || y2 > kRows) return;
  wx1_ = x1 - 1;
  wy1_ = y1 - 1;
  wx2_ = x2 - 1;
  wy2_ = y2 - 1;
  cx_ = wx1_;
  cy_ = wy1_;
}

void Console::clear_window() {
  for (int y = wy1_; y <= wy2_; ++y)
    for (int x = wx1_; x <= wx2_; ++x) cells_[y * kColumns + x] = Cell{' ', attr_};
  cx_ = wx1_;
  cy_ = wy1_;
  // Clearing a smaller window changes the cells but leaves the device in stream mode.
  if (streaming_ && wx1_ == 0 && wy1_ == 0 && wx2_ == kColumns - 1 && wy2_ == kRows - 1) {
    streaming_ = false;
    device_.begin_screen();
  }
}

void Console::go_to(int x, int y) {
  if (x < 1 || y < 1 || x > wx2_ - wx1_ + 1 || y > wy2_ - wy1_ + 1) return;
  cx_ = wx1_ + x - 1;
  cy_ = wy1_ + y - 1;
}

void Console::set_foreground(int c) {
  std::uint8_t fg = static_cast<std::uint8_t>(c & 0x0F);
  // For c = 20 the colour is 4 and the blink bit is added, so an attribute of 0x07 becomes 0x84.
  if (c > 15) fg |= 0x80;
  attr_ = static_cast<std::uint8_t>((attr_ & 0x70) | fg);
}

void Console::set_background(int c) {
  attr_ = static_cast<std::uint8_t>((attr_ & 0x8F) | ((c & 0x07) << 4));
}

void Console::put_text(std::string_view cp437) {
  check_break();
  for (char c : cp437) emit(static_cast<std::uint8_t>(c));
}

void Console::put_char(std::uint8_t ch) {
  check_break();
  emit(ch);
}

void Console::put_number(std::int64_t n) {
  put_text(std::to_string(n));
}

void Console::new_line() {
  check_break();
  emit(13);
  emit(10);
}

std::uint8_t Console::read_key() {
  check_break();
  // The second half of an extended key is returned without presenting or waiting.
  if (pending_scan_) {
    const std::uint8_t scan = *pending_scan_;
    pending_scan_.reset();
    return scan;
  }
  present();
  for (;;) {
    std::optional<Key> key = peeked_;
    peeked_.reset();
    if (!key) key = device_.next_key(-1);
    // next_key may come back empty because of a break, and then this check throws; any other empty
    // result goes round the loop again.
    check_break();
    if (!key) continue;
    if (*key == kCharacterWithoutCode) {
      device_.bell();  // no key the PC could deliver: the bell, and on to the next
      continue;
    }
    if (key->ch == 0) pending_scan_ = key->scan;
    return key->ch;
  }
}

bool Console::key_ready() {
  if (pending_scan_ || peeked_) return true;
  peeked_ = device_.next_key(0);
  // A character without a code is a key press all the same; it is used up by saying so.
  if (peeked_ == kCharacterWithoutCode) {
    peeked_.reset();
    return true;
  }
  return peeked_.has_value();
}

std::string Console::read_line(std::size_t max) {
  std::string line;
  auto rub_out = [&] {
    line.pop_back();
    put_char(8);
    put_char(' ');
    put_char(8);
  };
  for (;;) {
    const std::uint8_t c = read_key();
    if (c == 0) {
      read_key();  // an extended key's scan code is no character
    } else if (c == 13) {
      new_line();
      break;
    } else if (c == 8) {
      if (!line.empty()) rub_out();
    } else if (c == 27) {
      while (!line.empty()) rub_out();
    } else if (c >= 32 && line.size() < kMaxTypedLine) {
      line.push_back(static_cast<char>(c));
      put_char(c);
    }
  }
  // The cut comes after Enter: with max 3, typing "abcde" echoes five characters and returns
  // "abc".
  if (line.size() > max) line.resize(max);
  return line;
}

std::uint16_t Console::read_number(std::source_location where) {
  for (;;) {
    const std::string line = read_line(kMaxTypedLine);
    std::size_t i = 0;
    while (i < line.size() && is_blank(static_cast<unsigned char>(line[i]))) ++i;
    if (i == line.size()) continue;
    std::size_t j = i;
    while (j < line.size() && !is_blank(static_cast<unsigned char>(line[j]))) ++j;
    // Only the first word counts: "12 x" gives 12. A blank line has already been passed over and
    // another one read.
    const auto value = parse_number(std::string_view(line).substr(i, j - i));
    if (!value) throw RuntimeFailure(code::kInvalidNumber, Operation::kReadNumber, where);
    // -1 comes back as 65535, and 65541 as 5.
    return static_cast<std::uint16_t>(static_cast<std::uint32_t>(*value) & 0xFFFFU);
  }
}

void Console::pause_ms(int ms) {
  present();
  device_.sleep_ms(ms);
}

void Console::tone(int hz) {
  device_.tone(hz);
}

void Console::tone_off() {
  device_.tone_off();
}

void Console::set_break_check(bool on) {
  break_check_ = on;
  device_.set_break_as_signal(on);
}

void Console::write_error_report(int code, std::uint16_t segment, std::uint16_t offset) {
  // A line of the whole screen from the cursor on: inside a small input window it would
  // scroll out of sight.
  wx1_ = 0;
  wy1_ = 0;
  wx2_ = kColumns - 1;
  wy2_ = kRows - 1;
  // Goes through emit because put_text could throw ProgramExit on a pending break while the
  // failure is still being handled.
  for (const char c : report_text(code, segment, offset) + ".") emit(static_cast<std::uint8_t>(c));
  emit(13);
  emit(10);
}

void Console::finish() {
  present();
  device_.tone_off();
}

// A break marked while the check was on ends the program at the next output or key read,
// even if the check has been turned off since.
void Console::check_break() {
  if (!device_.break_pending()) return;
  // The mark is cleared before the throw, so that later output does not end the program a second
  // time for the same break. Keys typed ahead are dropped both in the device and in the two
  // members that hold them here.
  device_.clear_break();
  device_.flush_keys();
  pending_scan_.reset();
  peeked_.reset();
  for (std::uint8_t c : {'^', 'C', '\r', '\n'}) emit(c);
  throw ProgramExit{code::kBreak};
}

void Console::emit(std::uint8_t ch) {
  if (streaming_) device_.stream_char(ch);
  switch (ch) {
    case 7:
      // While streaming, stream_char has already been given code 7, so ringing here as well would
      // repeat the bell.
      if (!streaming_) device_.bell();
      return;
    case 8:
      if (cx_ > wx1_) --cx_;
      return;
    case 10:
      line_feed();
      return;
    case 13:
      cx_ = wx1_;
      return;
    default:
      cells_[cy_ * kColumns + cx_] = Cell{ch, attr_};
      // The wrap comes as soon as the last column is filled, so a character put in the window's
      // bottom right cell scrolls the window at once.
      if (++cx_ > wx2_) {
        cx_ = wx1_;
        line_feed();
      }
  }
}

void Console::line_feed() {
  if (cy_ < wy2_) {
    ++cy_;
  } else {
    scroll_up();
  }
}

void Console::scroll_up() {
  // Rows move from the top down, so that each one is copied up before its own cells are
  // overwritten.
  for (int y = wy1_; y < wy2_; ++y)
    std::copy_n(cells_.begin() + (y + 1) * kColumns + wx1_, wx2_ - wx1_ + 1,
                cells_.begin() + y * kColumns + wx1_);
  std::fill_n(cells_.begin() + wy2_ * kColumns + wx1_, wx2_ - wx1_ + 1, Cell{' ', attr_});
}

void Console::present() {
  // Nothing is sent while streaming, since the text has already gone out character by character.
  if (!streaming_) device_.present(cells_, cx_, cy_);
}

}  // namespace ev
