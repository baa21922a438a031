// The PC text console: an 80x25 screen of code-page-437 cells with a window, a text
// attribute, a cursor, wrapping and scrolling, the Ctrl-Break check, key, line and number
// input. It is deterministic; everything outside goes through a Device.
#pragma once

#include <cstdint>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>

#include "console/device.h"

namespace ev {

class Console {
 public:
  explicit Console(Device& device);

  // Window in absolute 1-based screen coordinates, inclusive. Ignored when empty or off
  // screen; otherwise the cursor goes to its top-left.
  void set_window(int x1, int y1, int x2, int y2);
  // Blanks the window in TextAttr; cursor to its top-left.
  void clear_window();
  // Cursor to (x, y) relative to the window; ignored outside it.
  void go_to(int x, int y);
  // c > 15 is (c mod 16) blinking.
  void set_foreground(int c);
  // c mod 8; foreground and blink are kept.
  void set_background(int c);

  // Output at the cursor in TextAttr. Codes 7, 8, 10, 13 are bell, back, down, column 1.
  void put_text(std::string_view cp437);
  void put_char(std::uint8_t ch);
  void put_number(std::int64_t n);
  void new_line();

  // One key code; an extended key gives 0 and then its scan code.
  std::uint8_t read_key();
  // Whether a key (or the second code of an extended key) is waiting; takes nothing, except
  // a typed character without a code, which counts once. read_key rings the bell for such
  // a character and waits on.
  bool key_ready();
  // An echoed line of at most 126 typed characters, cut to max.
  std::string read_line(std::size_t max);
  // A number word from the input, as its low 16 bits; a non-number is run-time error 106.
  std::uint16_t read_number(std::source_location where = std::source_location::current());

  void pause_ms(int ms);
  void tone(int hz);
  void tone_off();
  void set_break_check(bool on);

  // Writes the run-time error report line at the cursor, without the break check.
  void write_error_report(int code, std::uint16_t segment, std::uint16_t offset);
  // Shows the final state; called once when the program ends, however it ends.
  void finish();

  Date today() { return device_.today(); }
  bool interactive() { return device_.interactive(); }

 private:
  void check_break();
  void emit(std::uint8_t ch);
  void line_feed();
  void scroll_up();
  void present();

  Device& device_;
  ScreenCells cells_{};
  // Window and cursor, 0-based absolute.
  int wx1_ = 0, wy1_ = 0, wx2_ = kColumns - 1, wy2_ = kRows - 1;
  int cx_ = 0, cy_ = 0;
  std::uint8_t attr_ = 0x07;
  bool break_check_ = true;
  bool streaming_ = true;
  std::optional<std::uint8_t> pending_scan_;
  // A key that key_ready took from the device and read_key has not delivered yet.
  std::optional<Key> peeked_;
};

}  // namespace ev
