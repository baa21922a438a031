// What makes an exported event's UID: a hash of the record's day, month and text, and how many
// records before it had the same hash. The same file always gives the same UIDs, and a record
// keeps its UID when others are added or removed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "store/event_record.h"

namespace ev {

// FNV-1a over the day, the month, the length and the significant text (at most 40 codes).
std::uint64_t event_hash(const EventRecord& record);

// A hash table with open addressing: eight bytes a slot and no node to allocate for each
// hash, as a file of a million records has a million hashes, almost all of them once.
class UidCounts {
 public:
  // Room for `records` hashes without growing.
  explicit UidCounts(std::size_t records);
  // How many hashes counted before were `hash`; counts this one.
  std::uint32_t count(std::uint64_t hash);

 private:
  // Where `hash` is in hashes_, or the empty slot where it goes.
  std::size_t slot(std::uint64_t hash) const;

  std::vector<std::uint64_t> hashes_;   // a power of two of slots, 0 for an empty one
  std::vector<std::uint32_t> repeats_;  // beside each hash: how many more had it
  std::size_t used_ = 0;
  std::uint32_t zeros_ = 0;  // how many had hash 0, which marks an empty slot
};

}  // namespace ev
