#include "evconvert/output_sink.h"

#include <unistd.h>

#include <cerrno>

namespace ev {

void OutputSink::flush() {
  std::size_t done = 0;
  while (done < buffer_.size()) {
    const ssize_t n = ::write(fd_, buffer_.data() + done, buffer_.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw OutputFailure{n < 0 ? errno : EIO};
    done += static_cast<std::size_t>(n);
  }
  buffer_.clear();
}

}  // namespace ev
