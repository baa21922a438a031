/*
 * Hashes a byte range in one call, or bytes that arrive bit by bit. checksum64 mixes 32-byte
 * stripes in four lanes, then the tail in steps of 8, 4 and 1 bytes, and finally scrambles the
 * bits. RunningChecksum cuts its input into 4096-byte pieces, whatever the sizes of the calls, and
 * seeds each piece with the checksum of the one before, so its value is in general not checksum64
 * of the same bytes at once.
 */
#include "store/checksum.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace ev {

namespace {

constexpr std::uint64_t kPrime1 = 0x9E3779B185EBCA87ULL;
constexpr std::uint64_t kPrime2 = 0xC2B2AE3D27D4EB4FULL;
constexpr std::uint64_t kPrime3 = 0x165667B19E3779F9ULL;
constexpr std::uint64_t kPrime4 = 0x85EBCA77C2B2AE63ULL;
constexpr std::uint64_t kPrime5 = 0x27D4EB2F165667C5ULL;

// r must be 1 to 63: with 0 the right shift would be by 64, which is undefined.
std::uint64_t rotl(std::uint64_t x, int r) {
  return (x << r) | (x >> (64 - r));
}

// Little-endian loads, whatever the machine.
std::uint64_t load64(const std::uint8_t* p) {
  std::uint64_t v;
  // Copied because p may be unaligned for a 64-bit read.
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
  return v;
}

std::uint32_t load32(const std::uint8_t* p) {
  std::uint32_t v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap32(v);
  return v;
}

std::uint64_t round(std::uint64_t acc, std::uint64_t input) {
  acc += input * kPrime2;
  acc = rotl(acc, 31);
  return acc * kPrime1;
}

std::uint64_t merge_round(std::uint64_t acc, std::uint64_t value) {
  acc ^= round(0, value);
  return acc * kPrime1 + kPrime4;
}

}  // namespace

std::uint64_t checksum64(const void* data, std::size_t size, std::uint64_t seed) {
  const auto* p = static_cast<const std::uint8_t*>(data);
  const std::uint8_t* const end = p + size;
  std::uint64_t h;
  if (size >= 32) {
    std::uint64_t v1 = seed + kPrime1 + kPrime2;
    std::uint64_t v2 = seed + kPrime2;
    std::uint64_t v3 = seed;
    std::uint64_t v4 = seed - kPrime1;
    // For 45 bytes one stripe runs here and leaves 13: one 8-byte step, one 4-byte step and one
    // single byte.
    for (; end - p >= 32; p += 32) {
      v1 = round(v1, load64(p));
      v2 = round(v2, load64(p + 8));
      v3 = round(v3, load64(p + 16));
      v4 = round(v4, load64(p + 24));
    }
    h = rotl(v1, 1) + rotl(v2, 7) + rotl(v3, 12) + rotl(v4, 18);
    h = merge_round(h, v1);
    h = merge_round(h, v2);
    h = merge_round(h, v3);
    h = merge_round(h, v4);
  } else {
    h = seed + kPrime5;
  }
  h += static_cast<std::uint64_t>(size);
  for (; end - p >= 8; p += 8) {
    h ^= round(0, load64(p));
    h = rotl(h, 27) * kPrime1 + kPrime4;
  }
  if (end - p >= 4) {
    h ^= static_cast<std::uint64_t>(load32(p)) * kPrime1;
    h = rotl(h, 23) * kPrime2 + kPrime3;
    p += 4;
  }
  for (; p < end; ++p) {
    h ^= *p * kPrime5;
    h = rotl(h, 11) * kPrime1;
  }
  h ^= h >> 33;
  h *= kPrime2;
  h ^= h >> 29;
  h *= kPrime3;
  h ^= h >> 32;
  return h;
}

void RunningChecksum::add(const void* data, std::size_t size) {
  const auto* p = static_cast<const std::uint8_t*>(data);
  size_ += size;
  while (size > 0) {
    // Hashing straight from the input is right only while no partial piece waits, or bytes would
    // be chained out of order.
    if (filled_ == 0 && size >= kPiece) {
      chained_ = checksum64(p, kPiece, chained_);
      p += kPiece;
      size -= kPiece;
      continue;
    }
    const std::size_t n = std::min(size, kPiece - filled_);
    std::memcpy(piece_.data() + filled_, p, n);
    filled_ += n;
    p += n;
    size -= n;
    if (filled_ == kPiece) {
      chained_ = checksum64(piece_.data(), kPiece, chained_);
      filled_ = 0;
    }
  }
}

// Changes no state, so more bytes can be added afterwards. After exactly 4096 bytes filled_ is 0,
// and the result comes from the seed alone.
std::uint64_t RunningChecksum::value() const {
  return checksum64(piece_.data(), filled_, chained_ ^ size_);
}

}  // namespace ev
