// The upcoming walk's later hits as numbers in visiting order, and a bounded selection of the
// earliest of them: what the walk keeps of a file, whatever its size.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace ev {

// Month, day, then the record's 0-based index in the file.
using HitKey = std::uint64_t;

inline HitKey date_order_key(std::uint16_t month, std::uint16_t day, std::uint32_t index) {
  return (HitKey{month} << 48) | (HitKey{day} << 32) | index;
}

inline std::uint32_t index_of(HitKey key) {
  return static_cast<std::uint32_t>(key);
}

// The `capacity` smallest keys from `from` on among those offered, in a max-heap.
class EarliestHits {
 public:
  EarliestHits(std::size_t capacity, HitKey from) : capacity_(capacity), from_(from) {
    heap_.reserve(capacity);
  }

  void offer(HitKey key) {
    if (key < from_) return;
    if (heap_.size() < capacity_) {
      heap_.push_back(key);
      std::push_heap(heap_.begin(), heap_.end());
      return;
    }
    more_ = true;
    if (key >= heap_.front()) return;
    std::pop_heap(heap_.begin(), heap_.end());
    heap_.back() = key;
    std::push_heap(heap_.begin(), heap_.end());
  }
  // Whether some key offered did not fit: more follow the ones kept.
  bool more() const { return more_; }
  std::size_t capacity() const { return capacity_; }
  std::vector<HitKey> take_in_order() {
    std::sort_heap(heap_.begin(), heap_.end());
    return std::move(heap_);
  }

 private:
  std::size_t capacity_;
  HitKey from_;
  std::vector<HitKey> heap_;
  bool more_ = false;
};

}  // namespace ev
