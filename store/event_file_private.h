// What the sources of EventFile share and no one else needs.
#pragma once

#include <fcntl.h>
#include <sys/resource.h>

#include <cstddef>
#include <cstdint>

#include "console/failure.h"

namespace ev::event_file {

inline constexpr const char* kFileName = "events.dat";
// Read-ahead size: a whole small file, or a slice of a large one, per system call. A reader
// takes a larger slice: each one is read under the lock.
inline constexpr std::size_t kReadAhead = 64 * 1024;
inline constexpr std::size_t kReaderReadAhead = 256 * 1024;
// The moves of a deletion and the records of an append go in blocks of about this size.
inline constexpr std::size_t kBlock = 1 << 20;
// Opened without blocking on a FIFO and without taking a terminal as the controlling one.
inline constexpr int kOpenFlags = O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;

// True when the file size limit (ulimit -f) stops writes before `end`: a change that reaches
// there, or its undoing, could not be finished.
inline bool beyond_size_limit(std::uint64_t end) {
  struct rlimit limit {};
  return getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
         end > limit.rlim_cur;
}

inline bool is_write(Operation op) {
  return op == Operation::kWriteRecord || op == Operation::kTruncateHere ||
         op == Operation::kCreateEmpty;
}

}  // namespace ev::event_file
