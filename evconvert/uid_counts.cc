#include "evconvert/uid_counts.h"

#include <algorithm>
#include <utility>

namespace ev {

std::uint64_t event_hash(const EventRecord& r) {
  constexpr std::uint64_t kFnvBasis = 0xcbf29ce484222325ULL;
  constexpr std::uint64_t kFnvPrime = 0x100000001b3ULL;
  const std::size_t n = std::min<std::size_t>(r.text_length, kTextCapacity);
  // Low byte first by shifts, so the hash does not depend on the machine's byte order.
  const std::uint8_t head[] = {
      static_cast<std::uint8_t>(r.day), static_cast<std::uint8_t>(r.day >> 8),
      static_cast<std::uint8_t>(r.month), static_cast<std::uint8_t>(r.month >> 8),
      static_cast<std::uint8_t>(n)};
  std::uint64_t h = kFnvBasis;
  for (const std::uint8_t b : head) h = (h ^ b) * kFnvPrime;
  for (std::size_t i = 0; i < n; ++i) h = (h ^ r.text_bytes[i]) * kFnvPrime;
  return h;
}

UidCounts::UidCounts(std::size_t records) {
  std::size_t size = 1024;
  while (size < 2 * records) size *= 2;
  slots_.resize(size);
}

UidCounts::Slot& UidCounts::slot(std::uint64_t hash) {
  // The high bits of a product: FNV's low bits alone cluster for texts that differ in a digit.
  const std::size_t mask = slots_.size() - 1;
  std::size_t i = static_cast<std::size_t>((hash * 0x9E3779B97F4A7C15ULL) >> 32) & mask;
  while (slots_[i].seen != 0 && slots_[i].hash != hash) i = (i + 1) & mask;
  return slots_[i];
}

std::uint32_t UidCounts::count(std::uint64_t hash) {
  Slot& s = slot(hash);
  if (s.seen != 0) return s.seen++;
  if (2 * (used_ + 1) > slots_.size()) {
    // Twice the slots, every hash moved to its place among them.
    std::vector<Slot> old(2 * slots_.size());
    std::swap(old, slots_);
    for (const Slot& moved : old)
      if (moved.seen != 0) slot(moved.hash) = moved;
    return count(hash);
  }
  ++used_;
  s = {hash, 1};
  return 0;
}

}  // namespace ev
