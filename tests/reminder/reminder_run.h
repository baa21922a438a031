// A reminder run against a scripted terminal that can also fake the clock's readings, mark a
// Ctrl-C while the walk runs, and keep the screen of every countdown pause.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "reminder/reminder.h"
#include "tests/support/harness.h"

namespace ev::test {

inline constexpr int kCountPauseMs = 9000;

class ReminderTerminal : public ScriptedTerminal {
 public:
  using ScriptedTerminal::ScriptedTerminal;

  // When set, the clock's readings in turn (the last one repeats) instead of the virtual date.
  std::vector<Date> readings;
  // Ctrl-C pressed right after the first reading of the clock, that is during the walk.
  bool break_during_walk = false;
  // The screen at each countdown pause, as it was shown.
  std::vector<ScreenCells> count_screens;

  Date today() override {
    const std::size_t n = reads_++;
    if (n == 0 && break_during_walk) ctrl_break(now_ms());
    if (readings.empty()) return ScriptedTerminal::today();
    return readings[std::min(n, readings.size() - 1)];
  }
  void sleep_ms(int ms) override {
    if (ms == kCountPauseMs) count_screens.push_back(screen());
    ScriptedTerminal::sleep_ms(ms);
  }

 private:
  std::size_t reads_ = 0;
};

struct ReminderRun {
  explicit ReminderRun(const TempDir& dir, DateTime start = {})
      : term(start), rem(con, dir.path()) {}

  ReminderTerminal term;
  Console con{term};
  Reminder rem;

  std::optional<int> run() {
    return run_scripted(con, [&] { ReminderMain(rem); });
  }
};

// Row r (1-based) of a kept screen.
inline std::string row_of(const ScreenCells& cells, int r) {
  std::string s;
  for (int x = 0; x < kColumns; ++x)
    s.push_back(static_cast<char>(cells[(r - 1) * kColumns + x].ch));
  return s;
}

// text at column x (1-based) of an otherwise blank 80-column row.
inline std::string at_column(int x, const std::string& text) {
  std::string s(static_cast<std::size_t>(x - 1), ' ');
  s += text;
  s.resize(kColumns, ' ');
  return s;
}

}  // namespace ev::test
