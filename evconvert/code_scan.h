// The codes of a record's text that need more than a copy, found sixteen at a time: a
// bitmap with bit i set for code i. Vectors of the compiler's (SSE2 on x86-64, NEON on
// ARM) compare sixteen codes at once; their lanes' high bits are gathered into the bitmap.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "store/event_record.h"

namespace ev {

// The codes of a text with room behind them: 48 bytes, so that sixteen may be read from
// any of the 40.
inline constexpr std::size_t kPaddedCodes = kTextCapacity + 8;

namespace code_scan {

using Lanes = std::uint8_t __attribute__((vector_size(16)));

inline Lanes splat(std::uint8_t c) {
  return Lanes{} + c;
}

// Bit i of the result for the high bit of lane i, gathered with multiplications: eight
// high bits of a word go into its top byte in order.
inline std::uint32_t high_bits_of_words(const void* lanes) {
  std::uint64_t half[2];
  std::memcpy(half, lanes, sizeof half);
  if constexpr (std::endian::native == std::endian::big) {
    half[0] = __builtin_bswap64(half[0]);
    half[1] = __builtin_bswap64(half[1]);
  }
  const auto gather = [](std::uint64_t w) {
    return static_cast<std::uint32_t>(((w & 0x8080808080808080ULL) * 0x0002040810204081ULL) >> 56);
  };
  return gather(half[0]) | gather(half[1]) << 8;
}

// The same, with the instruction x86-64 has for it.
template <typename Vector>
std::uint32_t high_bits(const Vector& lanes) {
  static_assert(sizeof(Vector) == 16);
#if defined(__SSE2__)
  __m128i v;
  std::memcpy(&v, &lanes, sizeof v);
  return static_cast<std::uint32_t>(_mm_movemask_epi8(v));
#else
  return high_bits_of_words(&lanes);
#endif
}

}  // namespace code_scan

// Bit i set for each of the first `n` (at most 40) codes at `codes` (kPaddedCodes bytes
// readable) that is not printable ASCII or is one of `specials` (printable ASCII).
inline std::uint64_t codes_to_escape(const std::uint8_t* codes, std::size_t n,
                                     std::string_view specials) {
  using code_scan::Lanes;
  std::uint64_t bits = 0;
  for (std::size_t at = 0; at < kPaddedCodes; at += 16) {
    Lanes v;
    std::memcpy(&v, codes + at, 16);
    auto flagged = (v < code_scan::splat(0x20)) | (v > code_scan::splat(0x7E));
    for (const char c : specials) flagged |= v == code_scan::splat(static_cast<std::uint8_t>(c));
    bits |= std::uint64_t{code_scan::high_bits(flagged)} << at;
  }
  return bits & ((std::uint64_t{1} << n) - 1);
}

// How many of the first `n` codes at `codes` (kPaddedCodes bytes readable) are 0.
inline std::size_t count_zero_codes(const std::uint8_t* codes, std::size_t n) {
  using code_scan::Lanes;
  std::uint64_t bits = 0;
  for (std::size_t at = 0; at < kPaddedCodes; at += 16) {
    Lanes v;
    std::memcpy(&v, codes + at, 16);
    bits |= std::uint64_t{code_scan::high_bits(v == code_scan::splat(0))} << at;
  }
  bits &= (std::uint64_t{1} << n) - 1;
  return bits == 0 ? 0 : static_cast<std::size_t>(std::popcount(bits));
}

}  // namespace ev
