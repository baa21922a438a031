// The records an import has read, in one block of memory that grows without copying: an
// anonymous mapping that mremap() enlarges (the kernel moves its pages, not their bytes),
// with transparent huge pages asked for where the system grants them. Every record is
// written once, where it stays until the append.
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <type_traits>

#include "store/event_record.h"

namespace ev {

// mremap moves the records as bytes, and the buffer never runs their destructors.
static_assert(std::is_trivially_copyable_v<EventRecord> &&
              std::is_trivially_destructible_v<EventRecord>);

class RecordBuffer {
 public:
  RecordBuffer() = default;
  ~RecordBuffer();
  RecordBuffer(const RecordBuffer&) = delete;
  RecordBuffer& operator=(const RecordBuffer&) = delete;

  // Throws std::bad_alloc when the memory cannot grow.
  void push_back(const EventRecord& record) {
    if (size_ == capacity_) grow();
    std::construct_at(records_ + size_, record);
    ++size_;
  }
  std::size_t size() const { return size_; }
  std::span<const EventRecord> records() const { return {records_, size_}; }

 private:
  void grow();

  EventRecord* records_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
  std::size_t mapped_ = 0;  // bytes
};

}  // namespace ev
