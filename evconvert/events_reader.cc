#include "evconvert/events_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "store/event_file.h"

namespace ev {

namespace {

constexpr std::size_t kReadSize = 45 * 2048;  // whole records

}  // namespace

void fail_events(int err, Operation op, const std::string& what, std::source_location where) {
  throw EventsFailure{RuntimeFailure(error_code_for_errno(err, op), op, where),
                      what + ": " + std::strerror(err)};
}

EventsReader::EventsReader(const std::filesystem::path& path) {
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) fail_events(errno, Operation::kReopen, "cannot open it");
  struct stat st {};
  if (::fstat(fd_, &st) != 0) fail_events(errno, Operation::kReopen, "cannot open it");
  if (S_ISDIR(st.st_mode)) fail_events(EISDIR, Operation::kReopen, "cannot open it");
  const auto length = static_cast<std::uint64_t>(st.st_size);
  if (S_ISREG(st.st_mode) && length % kRecordSize != 0) {
    throw EventsFailure{RuntimeFailure(code::kDiskReadError, Operation::kReadRecord),
                        "damaged: its " + std::to_string(length) +
                            " bytes are no whole number of 45-byte " + "records (" +
                            std::to_string(length % kRecordSize) + " bytes too many)"};
  }
  count_ = length / kRecordSize;
  modified_ = st.st_mtim.tv_sec;
  device_ = st.st_dev;
  inode_ = st.st_ino;
}

EventsReader::~EventsReader() {
  if (fd_ >= 0) ::close(fd_);
}

std::size_t EventsReader::read_slice(std::uint64_t offset) {
  const std::uint64_t length = count_ * kRecordSize;
  if (offset >= length) return 0;
  const std::size_t want =
      static_cast<std::size_t>(std::min<std::uint64_t>(kReadSize, length - offset));
  buffer_.resize(kReadSize);
  std::size_t got = 0;
  while (got < want) {
    const ssize_t n =
        ::pread(fd_, buffer_.data() + got, want - got, static_cast<off_t>(offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fail_events(errno, Operation::kReadRecord, "cannot read it");
    if (n == 0)
      throw EventsFailure{RuntimeFailure(code::kDiskReadError, Operation::kReadRecord),
                          "it became shorter while it was read"};
    got += static_cast<std::size_t>(n);
  }
  return got;
}

}  // namespace ev
