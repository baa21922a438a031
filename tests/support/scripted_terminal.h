// A terminal for in-process tests: a virtual clock that pauses advance at once, a script of
// keys each available from a virtual time, and a log of pauses, tones and screens.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "console/device.h"

namespace ev::test {

// Thrown when the program waits for a key and the script has none left.
struct ScriptEnded {};

struct DateTime {
  int year = 2026, month = 1, day = 1;
  int hour = 12, minute = 0, second = 0;
};

struct LogEntry {
  enum Kind { kPause, kTone, kToneOff, kKeyWait, kBell };
  Kind kind;
  int value;  // ms of a pause, Hz of a tone
  std::int64_t at_ms;
};

class ScriptedTerminal : public Device {
 public:
  explicit ScriptedTerminal(DateTime start = {});

  // Script. `at_ms` is the virtual time from which the key is there (0: typed ahead).
  void key(std::uint8_t ch, std::int64_t at_ms = 0);
  void text(std::string_view cp437, std::int64_t at_ms = 0);
  void extended(std::uint8_t scan, std::int64_t at_ms = 0);
  void enter(std::int64_t at_ms = 0) { key(13, at_ms); }
  void esc(std::int64_t at_ms = 0) { key(27, at_ms); }
  void up(std::int64_t at_ms = 0) { extended(72, at_ms); }
  void down(std::int64_t at_ms = 0) { extended(80, at_ms); }
  // Ctrl-C pressed at that time: a break while breaks are signals, else character 3.
  void ctrl_break(std::int64_t at_ms);
  // The keyboard input ends (closed terminal) once the keys before it are taken.
  void input_ends(std::int64_t at_ms = 0);

  // What the program showed.
  std::int64_t now_ms() const { return now_; }
  const std::vector<LogEntry>& log() const { return log_; }
  const ScreenCells& screen() const { return screen_; }
  bool screen_mode() const { return screen_mode_; }
  // Row r (1-based) of the screen as 80 code-page-437 characters.
  std::string row(int r) const;
  // Columns x1..x2 (1-based, inclusive) of row r.
  std::string span(int r, int x1, int x2) const;
  std::uint8_t attr(int x, int y) const;
  int cursor_x() const { return cursor_x_ + 1; }
  int cursor_y() const { return cursor_y_ + 1; }
  // The stream output before the screen was taken, line ends as "\n".
  std::string stream() const;
  // The screen as it was at each key wait, with its time.
  struct Snapshot {
    std::int64_t at_ms;
    ScreenCells cells;
  };
  const std::vector<Snapshot>& snapshots() const { return snapshots_; }
  // Pauses logged from log index `from` on, and their total.
  std::vector<int> pauses(std::size_t from = 0) const;
  std::int64_t pause_total(std::size_t from = 0) const;
  bool keys_left() const;
  bool break_as_signal() const { return break_as_signal_; }
  // From now on no one can answer: as with standard input or output no terminal.
  void no_one_answers() { interactive_ = false; }

  // Device
  void stream_char(std::uint8_t ch) override;
  void begin_screen() override;
  void present(const ScreenCells& cells, int cursor_column, int cursor_row) override;
  std::optional<Key> next_key(int timeout_ms) override;
  void flush_keys() override;
  // A Ctrl-C that came while breaks were signals is marked before the switch, as the real
  // terminal's signal handler would have marked it when it came.
  void set_break_as_signal(bool on) override {
    take_breaks();
    break_as_signal_ = on;
  }
  bool break_pending() override;
  void clear_break() override { break_pending_ = false; }
  void bell() override;
  void sleep_ms(int ms) override;
  void tone(int hz) override;
  void tone_off() override;
  Date today() override;
  bool interactive() override { return interactive_; }

 private:
  struct Input {
    enum Kind { kKey, kBreak, kEnd };
    Kind kind;
    Key key;
    std::int64_t at_ms;
  };
  void push(Input in);
  void take_breaks();

  DateTime start_;
  std::int64_t now_ = 0;
  std::deque<Input> input_;
  std::vector<LogEntry> log_;
  std::vector<Snapshot> snapshots_;
  ScreenCells screen_{};
  int cursor_x_ = 0, cursor_y_ = 0;
  bool screen_mode_ = false;
  std::string stream_;
  bool break_as_signal_ = true;
  bool break_pending_ = false;
  bool interactive_ = true;
};

}  // namespace ev::test
