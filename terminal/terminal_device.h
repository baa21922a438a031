// The console's device on a real Linux terminal: keys from standard input (a terminal or a
// pipe), cells to standard output through terminfo (plain text when it is no terminal),
// Ctrl-C as a break, the terminal restored on every way out, signals included. It installs
// process-wide signal handlers, so only one exists at a time.
#pragma once

#include <memory>

#include "console/device.h"

namespace ev {

class TerminalDevice : public Device {
 public:
  TerminalDevice(int input_fd = 0, int output_fd = 1);
  ~TerminalDevice() override;
  TerminalDevice(const TerminalDevice&) = delete;
  TerminalDevice& operator=(const TerminalDevice&) = delete;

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
