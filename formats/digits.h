// Numbers and fixed texts written into the exported text, at a cursor with room for them.
#pragma once

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace ev {

// The decimal digits of `v` (at most 20); returns their end.
inline char* write_number(char* out, std::uint64_t v) {
  return std::to_chars(out, out + 20, v).ptr;
}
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
