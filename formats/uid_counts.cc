/*
 * Hashes a record's date and text and counts how often each hash came before. The table is probed
 * slot by slot and kept at most half full, so a search always meets the hash or an empty slot.
 * Counts depend on the order of calls.
 */
#include "formats/uid_counts.h"

#include <algorithm>
#include <utility>

namespace ev {

std::uint64_t event_hash(const EventRecord& r) {
  constexpr std::uint64_t kFnvBasis = 0xcbf29ce484222325ULL;
  constexpr std::uint64_t kFnvPrime = 0x100000001b3ULL;
  // Caps the length so that the loop below stays inside the text.
  const std::size_t n = std::min<std::size_t>(r.text_length, kTextCapacity);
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
  // The size must be a power of two for the mask in slot: 600 records need 1200 slots and get
  // 2048.
  std::size_t size = 1024;
  while (size < 2 * records) size *= 2;
  hashes_.resize(size);
  repeats_.resize(size);
}

std::size_t UidCounts::slot(std::uint64_t hash) const {
  // The high bits of a product: FNV's low bits alone cluster for texts that differ in a digit.
  const std::size_t mask = hashes_.size() - 1;
  auto i = static_cast<std::size_t>((hash * 0x9E3779B97F4A7C15ULL) >> 32) & mask;
  while (hashes_[i] != 0 && hashes_[i] != hash) i = (i + 1) & mask;
  return i;
}

std::uint32_t UidCounts::count(std::uint64_t hash) {
  // Zero marks an empty slot, so this hash is counted outside the table.
  if (hash == 0) return zeros_++;
  const std::size_t i = slot(hash);
  // The first call for a hash returns 0, the second 1. Repeats take no slot and never make the
  // table grow.
  if (hashes_[i] == hash) return ++repeats_[i];
  if (2 * (used_ + 1) > hashes_.size()) {
    // Twice the slots, every hash moved to its place among them.
    const std::vector<std::uint64_t> hashes = std::exchange(hashes_, {});
    const std::vector<std::uint32_t> repeats = std::exchange(repeats_, {});
    hashes_.resize(2 * hashes.size());
    repeats_.resize(2 * hashes.size());
    for (std::size_t k = 0; k < hashes.size(); ++k) {
      if (hashes[k] == 0) continue;
      const std::size_t j = slot(hashes[k]);
      hashes_[j] = hashes[k];
      repeats_[j] = repeats[k];
    }
    // The slot found above belonged to the old table, so the search starts again.
    return count(hash);
  }
  hashes_[i] = hash;
  ++used_;
  return 0;
}

}  // namespace ev
