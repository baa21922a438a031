// Standard output for an export: the text is collected in a buffer and written in large
// writes. A failed write throws OutputFailure with its errno value, so a full disk or a
// closed pipe never passes for a finished export.
#pragma once

#include <string>

namespace ev {

struct OutputFailure {
  int err;
};

class OutputSink {
 public:
  explicit OutputSink(int fd) : fd_(fd) { buffer_.reserve(kFlushAt + 4096); }
  // The text to append to; written out by flush_if_full and flush.
  std::string& buffer() { return buffer_; }
  void flush_if_full() {
    if (buffer_.size() >= kFlushAt) flush();
  }
  void flush();

 private:
  static constexpr std::size_t kFlushAt = 1 << 20;
  int fd_;
  std::string buffer_;
};

}  // namespace ev
