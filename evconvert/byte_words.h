// Eight bytes of text at a time: the tests that let the common case (plain ASCII, nothing to
// escape) copy a word where a byte-by-byte loop would take eight steps.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace ev {

inline constexpr std::uint64_t kEveryByte = 0x0101010101010101ULL;
inline constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;

// The eight bytes at `p`, the first in the lowest byte.
inline std::uint64_t load_word(const void* p) {
  std::uint64_t w;
  std::memcpy(&w, p, sizeof w);
  if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap64(w);
  return w;
}

// The high bit of each byte of `w` that equals `c` (exact as to whether there is one).
inline std::uint64_t bytes_equal(std::uint64_t w, std::uint8_t c) {
  const std::uint64_t x = w ^ (kEveryByte * c);
  return (x - kEveryByte) & ~x & kHighBits;
}

// The high bit of each byte of `w` that is not printable ASCII (below 0x20, 0x7F, or above).
inline std::uint64_t bytes_not_printable(std::uint64_t w) {
  // Without the high bit, adding 0x60 reaches it from 0x20 on and adding 0x01 from 0x7F on;
  // a carry out of a byte that has the high bit already does not matter.
  return (w | (w + kEveryByte) | ~(w + 0x60 * kEveryByte)) & kHighBits;
}

// The high bits of the first `k` bytes of a word (k from 1 to 8).
inline std::uint64_t first_bytes(std::size_t k) {
  return k >= 8 ? kHighBits : kHighBits & ((1ULL << (8 * k)) - 1);
}

// The index of the first byte whose high bit is set in `flags` (which is not 0).
inline std::size_t first_flagged(std::uint64_t flags) {
  return static_cast<std::size_t>(std::countr_zero(flags)) / 8;
}

// Where the first of the `wanted` bytes at or after `from` is in `s`, or s.size(): sixteen
// bytes at a time where SSE2 is, for lines and fields of a few dozen bytes, where memchr's
// setup costs more than its search.
template <typename... Bytes>
std::size_t find_any(std::string_view s, std::size_t from, Bytes... wanted) {
  std::size_t i = from;
#if defined(__SSE2__)
  for (; i + 16 <= s.size(); i += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + i));
    const __m128i found = (... | _mm_cmpeq_epi8(bytes, _mm_set1_epi8(wanted)));
    const auto hits = static_cast<unsigned>(_mm_movemask_epi8(found));
    if (hits != 0) return i + static_cast<std::size_t>(std::countr_zero(hits));
  }
#endif
  while (i < s.size() && !(... || (s[i] == wanted))) ++i;
  return i;
}

// Whether `s` holds a CR or an LF.
inline bool has_line_break(std::string_view s) {
  return find_any(s, 0, '\r', '\n') != s.size();
}

// Copies `text` to `out`, a word at a time up to the first byte of the word that special()
// flags; that byte goes through escape(out, index), which writes what it becomes and
// returns the new end. The room must have 8 bytes more than the text becomes. Returns the
// end. (The flags of a word must be exact as to its first flagged byte, as those of
// bytes_equal and bytes_not_printable are.)
template <typename Special, typename Escape>
char* copy_escaping(char* out, std::string_view text, Special special, Escape escape) {
  std::size_t i = 0;
  while (i + 8 <= text.size()) {
    const std::uint64_t flags = special(load_word(text.data() + i));
    std::memcpy(out, text.data() + i, 8);
    if (flags == 0) {
      out += 8;
      i += 8;
      continue;
    }
    const std::size_t plain = first_flagged(flags);
    out = escape(out + plain, i + plain);
    i += plain + 1;
  }
  for (; i < text.size(); ++i) out = escape(out, i);
  return out;
}

}  // namespace ev
