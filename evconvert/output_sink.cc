/*
 * Passes export text through one buffer of 320 KiB: room() flushes once 256 KiB are used, which
 * leaves the 64 KiB that append copies at most in one turn.
 */
#include "evconvert/output_sink.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace ev {

OutputSink::OutputSink(int fd) : fd_(fd), buffer_(kFlushAt + kMostRoom) {}

void OutputSink::append(std::string_view text) {
  while (!text.empty()) {
    char* const at = room();
    const std::size_t n = std::min(text.size(), kMostRoom);
    std::memcpy(at, text.data(), n);
    commit(at + n);
    text.remove_prefix(n);
  }
}

void OutputSink::flush() {
  const char* data = buffer_.data();
  std::size_t size = used_;
  // Reset before writing, so that a later flush does not resend the bytes of a failed one.
  used_ = 0;
  while (size > 0) {
    const ssize_t n = ::write(fd_, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw OutputFailure{n < 0 ? errno : EIO};
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

}  // namespace ev
