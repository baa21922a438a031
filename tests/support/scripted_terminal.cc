/*
 * Plays the user's part from a queue kept in time order, on a clock that moves when the program
 * sleeps or waits for a key. next_key hands out the entry that is due, or else jumps the clock to
 * the next one or to the deadline, so no real time passes. take_breaks turns due breaks into a
 * mark before keys are looked at, and sounds, pauses and untimed waits are logged with the time
 * they began.
 */
#include "tests/support/scripted_terminal.h"

#include <algorithm>

#include "console/failure.h"

namespace ev::test {

namespace {

// Days since 1970-01-01 of a civil date, and back (proleptic Gregorian).
std::int64_t days_from_civil(int y, int m, int d) {
  // Counting years from March puts the leap day last. For 1970-01-01, y is 1969, era 4, yoe 369,
  // doy 306 and doe 135080, so 584388 + 135080 - 719468 = 0.
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int yoe = static_cast<int>(y - era * 400);
  const int doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

Date civil_from_days(std::int64_t z) {
  Date out;
  // z % 7 lies in -6..6, so adding 11 keeps it positive before the second remainder: day 0 gives
  // 4, day -1 gives 3 (Sunday is 0).
  out.weekday = static_cast<int>(((z % 7) + 11) % 7);  // 1970-01-01 was a Thursday
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<int>(z - era * 146097);
  // The corrections take out leap days, the last one for the era's final day: doe 146096 gives
  // 145999 / 365 = 399, where it would otherwise be 400.
  const int yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int mp = (5 * doy + 2) / 153;
  out.day = doy - (153 * mp + 2) / 5 + 1;
  out.month = mp < 10 ? mp + 3 : mp - 9;
  out.year = static_cast<int>(yoe + era * 400 + (out.month <= 2));
  return out;
}

}  // namespace

ScriptedTerminal::ScriptedTerminal(DateTime start) : start_(start) {}

void ScriptedTerminal::push(Input in) {
  // Keep the script in time order; equal times keep the order they were given in.
  auto pos = std::upper_bound(input_.begin(), input_.end(), in.at_ms,
                              [](std::int64_t t, const Input& i) { return t < i.at_ms; });
  input_.insert(pos, in);
}

void ScriptedTerminal::key(std::uint8_t ch, std::int64_t at_ms) {
  push({Input::kKey, Key{ch, 0}, at_ms});
}

void ScriptedTerminal::text(std::string_view cp437, std::int64_t at_ms) {
  for (char c : cp437) key(static_cast<std::uint8_t>(c), at_ms);
}

void ScriptedTerminal::extended(std::uint8_t scan, std::int64_t at_ms) {
  push({Input::kKey, Key{0, scan}, at_ms});
}

void ScriptedTerminal::ctrl_break(std::int64_t at_ms) {
  push({Input::kBreak, Key{}, at_ms});
}

void ScriptedTerminal::input_ends(std::int64_t at_ms) {
  push({Input::kEnd, Key{}, at_ms});
}

std::string ScriptedTerminal::row(int r) const {
  return span(r, 1, kColumns);
}

std::string ScriptedTerminal::span(int r, int x1, int x2) const {
  std::string s;
  for (int x = x1; x <= x2; ++x)
    s.push_back(static_cast<char>(screen_[(r - 1) * kColumns + (x - 1)].ch));
  return s;
}

std::uint8_t ScriptedTerminal::attr(int x, int y) const {
  return screen_[(y - 1) * kColumns + (x - 1)].attr;
}

std::string ScriptedTerminal::stream() const {
  std::string s;
  for (char c : stream_)
    if (c != '\r') s.push_back(c);
  return s;
}

std::vector<int> ScriptedTerminal::pauses(std::size_t from) const {
  std::vector<int> out;
  for (std::size_t i = from; i < log_.size(); ++i)
    if (log_[i].kind == LogEntry::kPause) out.push_back(log_[i].value);
  return out;
}

std::int64_t ScriptedTerminal::pause_total(std::size_t from) const {
  std::int64_t total = 0;
  for (int p : pauses(from)) total += p;
  return total;
}

bool ScriptedTerminal::keys_left() const {
  return std::any_of(input_.begin(), input_.end(),
                     [](const Input& i) { return i.kind == Input::kKey; });
}

void ScriptedTerminal::stream_char(std::uint8_t ch) {
  stream_.push_back(static_cast<char>(ch));
}

void ScriptedTerminal::begin_screen() {
  screen_mode_ = true;
}

void ScriptedTerminal::present(const ScreenCells& cells, int cursor_column, int cursor_row) {
  screen_ = cells;
  cursor_x_ = cursor_column;
  cursor_y_ = cursor_row;
}

// Breaks that have happened by now become a pending mark while breaks are signals.
void ScriptedTerminal::take_breaks() {
  if (!break_as_signal_) return;
  // Keys ahead of a break stay queued and do not hold it up; the time order lets the scan stop at
  // the first later entry.
  for (auto it = input_.begin(); it != input_.end() && it->at_ms <= now_;) {
    if (it->kind == Input::kBreak) {
      break_pending_ = true;
      it = input_.erase(it);
    } else {
      ++it;
    }
  }
}

bool ScriptedTerminal::break_pending() {
  take_breaks();
  return break_pending_;
}

std::optional<Key> ScriptedTerminal::next_key(int timeout_ms) {
  if (timeout_ms < 0) {
    // An untimed wait is logged even if it ends at once.
    log_.push_back({LogEntry::kKeyWait, 0, now_});
    snapshots_.push_back({now_, screen_});
  }
  const std::int64_t deadline = timeout_ms < 0 ? -1 : now_ + timeout_ms;
  for (;;) {
    take_breaks();
    // A mark ends just an untimed wait; it stays set until clear_break.
    if (break_pending_ && timeout_ms < 0) return std::nullopt;
    if (!input_.empty() && input_.front().at_ms <= now_) {
      const Input in = input_.front();
      input_.pop_front();
      if (in.kind == Input::kEnd) throw ProgramExit{code::kBreak};
      if (in.kind == Input::kBreak) return Key{3, 0};  // breaks as characters
      return in.key;
    }
    if (input_.empty()) {
      if (timeout_ms < 0) throw ScriptEnded{};
      now_ = std::max(now_, deadline);
      return std::nullopt;
    }
    const std::int64_t next = input_.front().at_ms;
    // An entry due exactly at the deadline still counts: with 100 ms from time 0, one at 100 is
    // returned, one at 101 leaves the clock at 100.
    if (deadline >= 0 && next > deadline) {
      now_ = deadline;
      return std::nullopt;
    }
    // Goes round again instead of taking the entry here, so that a break due now is marked first.
    now_ = next;
  }
}

void ScriptedTerminal::flush_keys() {
  // Breaks, the end of input and keys typed later survive a flush.
  std::erase_if(input_, [&](const Input& i) { return i.kind == Input::kKey && i.at_ms <= now_; });
}

void ScriptedTerminal::bell() {
  log_.push_back({LogEntry::kBell, 0, now_});
}

void ScriptedTerminal::sleep_ms(int ms) {
  log_.push_back({LogEntry::kPause, ms, now_});
  now_ += ms;
  take_breaks();
}

void ScriptedTerminal::tone(int hz) {
  log_.push_back({LogEntry::kTone, hz, now_});
}

void ScriptedTerminal::tone_off() {
  log_.push_back({LogEntry::kToneOff, 0, now_});
}

Date ScriptedTerminal::today() {
  const std::int64_t start_s = start_.hour * 3600 + start_.minute * 60 + start_.second;
  // From the default 12:00, 43,200,000 ms give 43200 + 43200 = 86400 s, the next day; one ms less
  // is still the same date.
  const std::int64_t seconds = start_s + now_ / 1000;
  return civil_from_days(days_from_civil(start_.year, start_.month, start_.day) + seconds / 86400);
}

}  // namespace ev::test
