// Standard output for an export: entries are written straight into a buffer at a cursor with
// room for them, and the buffer goes out in large writes. A failed write throws
// OutputFailure with its errno value, so a full disk or a closed pipe never passes for a
// finished export.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace ev {

struct OutputFailure {
  int err;
};

class OutputSink {
 public:
  // The room there always is at the cursor.
  static constexpr std::size_t kMostRoom = 64 * 1024;

  explicit OutputSink(int fd);

  // The cursor, with room for kMostRoom bytes; a full buffer is written out first.
  char* room() {
    if (used_ >= kFlushAt) flush();
    return buffer_.data() + used_;
  }
  // What was written at the cursor ends at `end`.
  void commit(char* end) { used_ = static_cast<std::size_t>(end - buffer_.data()); }
  // Text of any length.
  void append(std::string_view text);
  // Writes out everything the buffer holds.
  void flush();

 private:
  static constexpr std::size_t kFlushAt = 256 * 1024;

  int fd_;
  std::vector<char> buffer_;
  std::size_t used_ = 0;
};

}  // namespace ev
