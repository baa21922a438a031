// Numbers and fixed texts written into the exported text, at a cursor with room for them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace ev {

// The decimal digits of `v` (at most 20); returns their end.
char* write_number(char* out, std::uint64_t v);
// The same, for a number that is most often below 100 (a day, a month); the room must have
// two bytes more than the digits.
inline char* write_small_number(char* out, std::uint64_t v) {
  if (v >= 100) return write_number(out, v);
  out[0] = static_cast<char>(v < 10 ? '0' + v : '0' + v / 10);
  out[1] = static_cast<char>('0' + v % 10);
  return out + (v < 10 ? 1 : 2);
}

// The digits of a number that grows by one from each call to the next (a record number),
// kept from one call to the next so that most calls only count up the last digit.
class CountingNumber {
 public:
  // Writes `v`; the room must have 20 bytes.
  char* write(char* out, std::uint64_t v);

 private:
  std::array<char, 20> digits_{};
  std::size_t size_ = 0;  // 0: none kept yet
  std::uint64_t value_ = 0;
};
// `v` (below 100) as two digits, with a leading zero.
inline char* write_two_digits(char* out, unsigned v) {
  out[0] = static_cast<char>('0' + v / 10 % 10);
  out[1] = static_cast<char>('0' + v % 10);
  return out + 2;
}
// A string literal without its terminating zero.
template <std::size_t N>
char* write_literal(char* out, const char (&text)[N]) {
  std::memcpy(out, text, N - 1);
  return out + N - 1;
}

}  // namespace ev
