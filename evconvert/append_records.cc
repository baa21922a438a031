#include "evconvert/append_records.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace ev {

namespace {

constexpr std::size_t kRecordsPerWrite = 16384;  // about 720 KiB

// An open file descriptor, closed at the end of the scope.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

int retry_eintr(const auto& call) {
  int rc;
  while ((rc = call()) != 0 && errno == EINTR) {
  }
  return rc;
}

// Writes every byte at `offset`; returns 0, or the errno value of the write that failed.
int write_at(int fd, const std::uint8_t* data, std::size_t size, std::uint64_t offset) {
  while (size > 0) {
    const ssize_t n = ::pwrite(fd, data, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n < 0 ? errno : ENOSPC;
    data += n, size -= static_cast<std::size_t>(n), offset += static_cast<std::uint64_t>(n);
  }
  return 0;
}

void sync_directory(const std::filesystem::path& file) {
  const std::filesystem::path dir = file.has_parent_path() ? file.parent_path() : ".";
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

void append_records(const std::filesystem::path& file, std::span<const EventRecord> records) {
  bool created = false;
  int raw = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
  if (raw < 0 && errno == ENOENT) {
    raw = ::open(file.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    created = raw >= 0;
  }
  if (raw < 0) fail_events(errno, Operation::kReopen, "cannot open it for writing");
  const Descriptor fd(raw);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) fail_events(errno, Operation::kReopen, "cannot open it");
  // As in evedit: a file without any write permission is read-only for root too.
  if ((st.st_mode & 0222) == 0) fail_events(EACCES, Operation::kReopen, "it is read-only");
  const auto old_length = static_cast<std::uint64_t>(st.st_size);
  if (old_length % kRecordSize != 0) {
    throw EventsFailure{RuntimeFailure(code::kDiskReadError, Operation::kReadRecord),
                        "damaged: its " + std::to_string(old_length) +
                            " bytes are no whole number of 45-byte records; nothing appended"};
  }
  if (old_length / kRecordSize + records.size() > std::numeric_limits<std::uint32_t>::max()) {
    throw EventsFailure{RuntimeFailure(code::kDiskWriteError, Operation::kWriteRecord),
                        "it would hold more than 4294967295 records; nothing appended"};
  }

  // From here on, any failure puts the file back as it was.
  const auto undo = [&](int err, Operation op, const char* what) {
    retry_eintr([&] { return ::ftruncate(fd.get(), static_cast<off_t>(old_length)); });
    ::fsync(fd.get());
    if (created) {
      ::unlink(file.c_str());
      sync_directory(file);
    }
    fail_events(err, op, std::string(what) + "; nothing appended");
  };
  std::vector<std::uint8_t> chunk;
  chunk.reserve(std::min(records.size(), kRecordsPerWrite) * kRecordSize);
  std::uint64_t offset = old_length;
  for (std::size_t first = 0; first < records.size(); first += kRecordsPerWrite) {
    chunk.clear();
    const std::size_t last = std::min(records.size(), first + kRecordsPerWrite);
    for (std::size_t i = first; i < last; ++i) {
      const auto bytes = records[i].to_bytes();
      chunk.insert(chunk.end(), bytes.begin(), bytes.end());
    }
    if (const int err = write_at(fd.get(), chunk.data(), chunk.size(), offset))
      undo(err, Operation::kWriteRecord, "cannot write to it");
    offset += chunk.size();
  }
  if (retry_eintr([&] { return ::fsync(fd.get()); }) != 0)
    undo(errno, Operation::kWriteRecord, "cannot write it to the disk");
  if (created) sync_directory(file);
}

}  // namespace ev
