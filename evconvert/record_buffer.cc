#include "evconvert/record_buffer.h"

#include <sys/mman.h>

#include <new>

namespace ev {

namespace {

// Small at first, as most sources are; a mapping doubles from there.
constexpr std::size_t kFirstMapping = 64 * 1024;

}  // namespace

RecordBuffer::~RecordBuffer() {
  if (records_) ::munmap(records_, mapped_);
}

void RecordBuffer::grow() {
  const std::size_t bytes = mapped_ ? 2 * mapped_ : kFirstMapping;
  void* const p =
      mapped_ ? ::mremap(records_, mapped_, bytes, MREMAP_MAYMOVE)
              : ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  // Fewer faults for the same memory; where the system says no, plain pages serve.
  ::madvise(p, bytes, MADV_HUGEPAGE);
  records_ = static_cast<EventRecord*>(p);
  mapped_ = bytes;
  capacity_ = bytes / sizeof(EventRecord);
}

}  // namespace ev
