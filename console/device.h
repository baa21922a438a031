// The outside world of the console: a screen to show cells on, a keyboard, time, a speaker
// and the calendar. The real terminal and the tests' scripted terminal implement it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

namespace ev {

inline constexpr int kColumns = 80;
inline constexpr int kRows = 25;

// A PC text attribute byte: bits 0-3 foreground, 4-6 background, 7 blink.
struct Cell {
  std::uint8_t ch = ' ';
  std::uint8_t attr = 0x07;
  bool operator==(const Cell&) const = default;
};

// Cells row by row, row 0 first; index = row * kColumns + column (both 0-based).
using ScreenCells = std::array<Cell, kColumns * kRows>;

// One key as the PC keyboard delivers it: a character code, or ch == 0 and a scan code.
struct Key {
  std::uint8_t ch = 0;
  std::uint8_t scan = 0;
  bool operator==(const Key&) const = default;
};

// A character typed on the terminal that code page 437 has no code or stand-in for: no key
// the PC could deliver, yet a key press (it ends the reminder's countdown).
inline constexpr Key kCharacterWithoutCode{0, 0};

struct Date {
  int year = 0;
  int month = 0;    // 1-12
  int day = 0;      // 1-31
  int weekday = 0;  // 0 = Sunday
};

class Device {
 public:
  virtual ~Device() = default;

  // Text before the program first takes the whole screen: a plain stream at the terminal's
  // own cursor. `ch` is a code-page-437 code; 13 and 10 are carriage return and line feed,
  // 8 backspace, 7 the bell.
  virtual void stream_char(std::uint8_t ch) = 0;
  // From here on the device shows the cell screen (called once, at the first full clear).
  virtual void begin_screen() = 0;
  // Shows the cells and the cursor (0-based column and row); only meaningful after
  // begin_screen. The device may show only what changed since the last call.
  virtual void present(const ScreenCells& cells, int cursor_column, int cursor_row) = 0;

  // The next key, waiting at most timeout_ms (negative: wait for ever, 0: only look), or
  // kCharacterWithoutCode. Returns nothing on a timeout, or early when a break has been
  // marked while breaks are signals. Throws ProgramExit{255} when the keyboard input has
  // ended for good.
  virtual std::optional<Key> next_key(int timeout_ms) = 0;
  // Drops every key that is waiting (the break rule empties the keyboard buffer).
  virtual void flush_keys() = 0;

  // Ctrl-C: as a break (marked, seen by break_pending) or as the character 3.
  virtual void set_break_as_signal(bool on) = 0;
  virtual bool break_pending() = 0;
  virtual void clear_break() = 0;

  virtual void bell() {}
  virtual void sleep_ms(int ms) = 0;
  virtual void tone(int hz) = 0;
  virtual void tone_off() = 0;

  // The local calendar date.
  virtual Date today() = 0;

  // Whether someone can answer: keys come from a terminal and the screen is shown on one.
  virtual bool interactive() { return true; }
};

}  // namespace ev
