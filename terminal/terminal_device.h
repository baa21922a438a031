// The console's device on a real Linux terminal: keys from standard input (a terminal or a
// pipe), cells to standard output through terminfo (plain text when it is no terminal, or a
// terminal without cursor addressing), Ctrl-C as a break, the terminal restored on every way
// out, signals included. What only a screen or a key needs (terminfo, the locale) is loaded
// when first needed. It installs process-wide signal handlers, so only one exists at a time.
#pragma once

#include <memory>

#include "console/device.h"

namespace ev {

class TerminalDevice : public Device {
 public:
  TerminalDevice(int input_fd = 0, int output_fd = 1);
  // Hands the terminal back, if end() has not.
  ~TerminalDevice() override;
  TerminalDevice(const TerminalDevice&) = delete;
  TerminalDevice& operator=(const TerminalDevice&) = delete;

  // Hands the terminal back and gives the program's exit code: exit_code, unless writing the
  // output or restoring the terminal failed, which is then said on standard error and gives
  // code 101 where exit_code is 0.
  int end(int exit_code);

  void stream_char(std::uint8_t ch) override;
  void begin_screen() override;
  void present(const ScreenCells& cells, int cursor_column, int cursor_row) override;
  std::optional<Key> next_key(int timeout_ms) override;
  void flush_keys() override;
  void set_break_as_signal(bool on) override;
  bool break_pending() override;
  void clear_break() override;
  void bell() override;
  void sleep_ms(int ms) override;
  void tone(int hz) override;
  void tone_off() override;
  Date today() override;
  bool interactive() override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace ev
