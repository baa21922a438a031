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

// A hash table with open addressing: one slot of 16 bytes a hash, no node to allocate for each.
class UidCounts {
 public:
  // Room for `records` hashes without growing.
  explicit UidCounts(std::size_t records);
  // How many hashes counted before were `hash`; counts this one.
  std::uint32_t count(std::uint64_t hash);

 private:
  struct Slot {
    std::uint64_t hash = 0;
    std::uint32_t seen = 0;  // 0: an empty slot
  };
  // Where `hash` is, or the empty slot where it goes.
  Slot& slot(std::uint64_t hash);

  std::vector<Slot> slots_;  // a power of two, at most half of them used
  std::size_t used_ = 0;
};

}  // namespace ev
