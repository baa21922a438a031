// Small aids for the editor's screen tests: reading saved screens, a terminal that keeps the
// screen shown at each pause (where messages stand), and files whose records carry bytes
// after their text.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/harness.h"

namespace ev::test {

// Columns x1..x2 (1-based, inclusive) of row r of saved cells.
inline std::string span_of(const ScreenCells& cells, int r, int x1, int x2) {
  std::string s;
  for (int x = x1; x <= x2; ++x)
    s.push_back(static_cast<char>(cells[(r - 1) * kColumns + x - 1].ch));
  return s;
}

inline std::uint8_t attr_of(const ScreenCells& cells, int x, int y) {
  return cells[(y - 1) * kColumns + x - 1].attr;
}

// `text` padded with blanks to `width`.
inline std::string padded(const std::string& text, std::size_t width = kColumns) {
  return text + std::string(width - text.size(), ' ');
}

// Keeps the screen as it stood at each pause.
class ShotTerminal : public ScriptedTerminal {
 public:
  struct Shot {
    int ms;
    ScreenCells cells;
  };
  std::vector<Shot> shots;

  void sleep_ms(int ms) override {
    shots.push_back({ms, screen()});
    ScriptedTerminal::sleep_ms(ms);
  }
  // The screen at the first pause of `ms` milliseconds.
  const ScreenCells* at_pause(int ms) const {
    for (const Shot& s : shots)
      if (s.ms == ms) return &s.cells;
    return nullptr;
  }
};

// Runs an action when the program waits for its n-th key (from 1), as another program
// acting while the user looks at the screen.
class MeddlingTerminal : public ShotTerminal {
 public:
  std::map<int, std::function<void()>> at_key_wait;
  std::optional<Key> next_key(int timeout_ms) override {
    if (timeout_ms != 0) {
      const auto it = at_key_wait.find(++waits_);
      if (it != at_key_wait.end()) it->second();
    }
    return ShotTerminal::next_key(timeout_ms);
  }

 private:
  int waits_ = 0;
};

// The bytes of rows whose text bytes after the length are `tail` instead of zeros, as files
// written by earlier edits hold them.
inline std::vector<std::uint8_t> bytes_with_tail(const std::vector<Row>& rows, std::uint8_t tail) {
  std::vector<std::uint8_t> out;
  for (const Row& row : rows) {
    EventRecord r = make_record(row);
    for (std::size_t i = r.text_length; i < kTextCapacity; ++i) r.text_bytes[i] = tail;
    const auto b = r.to_bytes();
    out.insert(out.end(), b.begin(), b.end());
  }
  return out;
}

}  // namespace ev::test
