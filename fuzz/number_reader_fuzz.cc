// Random keys typed into the console's number input, against a plain reference: the line
// editing (Backspace, ESC, at most 126 characters, extended keys ignored) and the number
// grammar (blanks skipped, empty lines asked again, an optional sign and decimal digits or "$"
// and hex digits within 32 signed bits, the rest of the line dropped, the low 16 bits kept).
// Both must agree on the value, on code 106, and on needing more input.
//
// Input: bytes as keys; 0xE0 makes the next byte an extended key's scan code.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "console/console.h"
#include "console/failure.h"

namespace {

struct InputEnded {};

// Keys from the fuzz input; nothing else happens on this device.
class KeyDevice : public ev::Device {
 public:
  explicit KeyDevice(std::vector<ev::Key> keys) : keys_(std::move(keys)) {}
  void stream_char(std::uint8_t) override {}
  void begin_screen() override {}
  void present(const ev::ScreenCells&, int, int) override {}
  std::optional<ev::Key> next_key(int timeout_ms) override {
    if (next_ < keys_.size()) return keys_[next_++];
    if (timeout_ms == 0) return std::nullopt;
    throw InputEnded{};
  }
  void flush_keys() override {}
  void set_break_as_signal(bool) override {}
  bool break_pending() override { return false; }
  void clear_break() override {}
  void sleep_ms(int) override {}
  void tone(int) override {}
  void tone_off() override {}
  ev::Date today() override { return {2026, 3, 15, 0}; }

 private:
  std::vector<ev::Key> keys_;
  std::size_t next_ = 0;
};

struct Outcome {
  enum Kind { kValue, kNotANumber, kMoreInput } kind;
  std::uint16_t value = 0;
  bool operator==(const Outcome& o) const {
    return kind == o.kind && (kind != kValue || value == o.value);
  }
};

// The next typed line, as the line editor builds it; nothing when the keys run out first.
std::optional<std::string> reference_line(const std::vector<ev::Key>& keys, std::size_t& at) {
  std::string line;
  while (at < keys.size()) {
    const ev::Key k = keys[at++];
    if (k.ch == 0) continue;  // an extended key types nothing
    if (k.ch == 13) return line;
    if (k.ch == 8) {
      if (!line.empty()) line.pop_back();
    } else if (k.ch == 27) {
      line.clear();
    } else if (k.ch >= 32 && line.size() < 126) {
      line.push_back(static_cast<char>(k.ch));
    }
  }
  return std::nullopt;
}

// The number word, parsed with wide arithmetic and explicit bounds.
std::optional<std::int64_t> reference_value(const std::string& word) {
  std::size_t i = 0;
  int sign = 1;
  if (i < word.size() && (word[i] == '+' || word[i] == '-')) sign = word[i++] == '-' ? -1 : 1;
  const bool hex = i < word.size() && word[i] == '$';
  if (hex) ++i;
  if (i == word.size()) return std::nullopt;
  __int128 v = 0;
  for (; i < word.size(); ++i) {
    const char c = word[i];
    int d;
    if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if (hex && c >= 'a' && c <= 'f') {
      d = c - 'a' + 10;
    } else if (hex && c >= 'A' && c <= 'F') {
      d = c - 'A' + 10;
    } else {
      return std::nullopt;
    }
    v = v * (hex ? 16 : 10) + d;
    if (v > (__int128{1} << 40)) return std::nullopt;  // far past any limit
  }
  if (hex) {
    if (v > 0xFFFFFFFFLL) return std::nullopt;
    return sign * static_cast<std::int64_t>(v);  // two's complement below
  }
  const __int128 value = sign * v;
  if (value < -(__int128{1} << 31) || value > (__int128{1} << 31) - 1) return std::nullopt;
  return static_cast<std::int64_t>(value);
}

Outcome reference(const std::vector<ev::Key>& keys) {
  std::size_t at = 0;
  for (;;) {
    const auto line = reference_line(keys, at);
    if (!line) return {Outcome::kMoreInput};
    std::size_t i = 0;
    while (i < line->size() && static_cast<unsigned char>((*line)[i]) <= ' ') ++i;
    if (i == line->size()) continue;
    std::size_t j = i;
    while (j < line->size() && static_cast<unsigned char>((*line)[j]) > ' ') ++j;
    const auto v = reference_value(line->substr(i, j - i));
    if (!v) return {Outcome::kNotANumber};
    return {Outcome::kValue, static_cast<std::uint16_t>(static_cast<std::uint64_t>(*v) & 0xFFFF)};
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<ev::Key> keys;
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0xE0 && i + 1 < size) {
      keys.push_back(ev::Key{0, static_cast<std::uint8_t>(data[++i] | 1)});
    } else if (data[i] != 0) {
      keys.push_back(ev::Key{data[i], 0});
    }
  }
  KeyDevice device(keys);
  ev::Console con(device);
  Outcome real{Outcome::kMoreInput};
  try {
    real = {Outcome::kValue, con.read_number()};
  } catch (const ev::RuntimeFailure& f) {
    if (f.code != ev::code::kInvalidNumber) std::abort();
    real = {Outcome::kNotANumber};
  } catch (const InputEnded&) {
  }
  if (!(real == reference(keys))) std::abort();
  return 0;
}
