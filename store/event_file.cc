#include "store/event_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

namespace ev {

namespace {

constexpr const char* kFileName = "events.dat";
// Read-ahead size: a whole small file, or a slice of a large one, per system call.
constexpr std::size_t kReadAhead = 64 * 1024;

bool is_write(Operation op) {
  return op == Operation::kWriteRecord || op == Operation::kTruncateHere ||
         op == Operation::kCreateEmpty;
}

bool same_name_ignoring_case(const std::string& a, const char* b) {
  const std::size_t n = std::strlen(b);
  if (a.size() != n) return false;
  for (std::size_t i = 0; i < n; ++i) {
    const auto x = static_cast<unsigned char>(a[i]);
    const auto y = static_cast<unsigned char>(b[i]);
    if (std::tolower(x) != std::tolower(y)) return false;
  }
  return true;
}

[[noreturn]] void fail(int err, Operation op, std::source_location where) {
  throw RuntimeFailure(error_code_for_errno(err, op), op, where);
}

}  // namespace

// Linux errors and the report codes of the original platform they stand for.
int error_code_for_errno(int err, Operation op) {
  switch (err) {
    case ENOENT:
      return code::kFileNotFound;  // 2
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return code::kPathNotFound;  // 3
    case EMFILE:
    case ENFILE:
      return code::kTooManyOpenFiles;  // 4
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case ETXTBSY:
    case EBUSY:
      return code::kAccessDenied;  // 5
    case EBADF:
      return code::kInvalidHandle;  // 6
    case ENOMEM:
      return code::kNotEnoughMemory;  // 8
    case ENOSPC:
    case EFBIG:
    case EDQUOT:
      return code::kDiskWriteError;  // 101: disk full
    case ENXIO:
    case ENODEV:
      return code::kDriveNotReady;  // 152
    default:
      // EIO and anything else: a read or a write error of the disk.
      return is_write(op) ? code::kDiskWriteError : code::kDiskReadError;
  }
}

EventFile::EventFile(EventRecord& buffer, std::filesystem::path directory)
    : buffer_(buffer), directory_(std::move(directory)) {}

EventFile::~EventFile() {
  close_handle();
}

std::filesystem::path EventFile::resolve_name() const {
  const std::filesystem::path exact = directory_ / kFileName;
  struct stat st {};
  if (::lstat(exact.c_str(), &st) == 0 || errno != ENOENT) return exact;
  std::error_code ec;
  std::filesystem::path match;
  int matches = 0;
  for (const auto& entry : std::filesystem::directory_iterator(directory_, ec)) {
    if (same_name_ignoring_case(entry.path().filename().string(), kFileName)) {
      match = entry.path();
      ++matches;
    }
  }
  return matches == 1 ? match : exact;
}

void EventFile::close_handle() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  read_data_.clear();
  read_start_ = 0;
}

void EventFile::require_open(Operation op, Where where) const {
  if (fd_ < 0) fail(EBADF, op, where);
}

bool EventFile::exists(Where /*where*/) {
  struct stat st {};
  const std::filesystem::path name = resolve_name();
  return ::stat(name.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

void EventFile::create_empty(Where where) {
  close_handle();
  const std::filesystem::path name = resolve_name();
  struct stat st {};
  // A file without any write permission is read-only for every user, root included.
  if (::stat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0222) == 0)
    fail(EACCES, Operation::kCreateEmpty, where);
  fd_ = ::open(name.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd_ < 0) fail(errno, Operation::kCreateEmpty, where);
  position_ = 0;
  length_ = 0;
}

void EventFile::reopen(Where where) {
  close_handle();
  open_existing(Operation::kReopen, where);
}

void EventFile::open_existing(Operation op, Where where) {
  const std::filesystem::path name = resolve_name();
  const int fd = ::open(name.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) fail(errno, op, where);
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    fail(err, op, where);
  }
  if ((st.st_mode & 0222) == 0) {
    ::close(fd);
    fail(EACCES, op, where);
  }
  fd_ = fd;
  position_ = 0;
  length_ = static_cast<std::uint64_t>(st.st_size);
}

bool EventFile::at_end(Where where) {
  require_open(Operation::kAtEnd, where);
  return std::uint64_t{position_} * kRecordSize >= length_;
}

void EventFile::fill_read_buffer(std::uint64_t offset, Where where) {
  read_data_.resize(kReadAhead);
  std::size_t got = 0;
  while (got < kReadAhead) {
    const ssize_t n =
        ::pread(fd_, read_data_.data() + got, kReadAhead - got, static_cast<off_t>(offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      read_data_.clear();
      fail(err, Operation::kReadRecord, where);
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  read_data_.resize(got);
  read_start_ = offset;
}

void EventFile::read_record(Where where) {
  require_open(Operation::kReadRecord, where);
  const std::uint64_t offset = std::uint64_t{position_} * kRecordSize;
  const bool cached =
      offset >= read_start_ && offset + kRecordSize <= read_start_ + read_data_.size();
  if (!cached) fill_read_buffer(offset, where);
  if (offset + kRecordSize > read_start_ + read_data_.size())
    throw RuntimeFailure(code::kDiskReadError, Operation::kReadRecord, where);
  buffer_ = EventRecord::from_bytes(read_data_.data() + (offset - read_start_));
  ++position_;
}

void EventFile::write_record(Where where) {
  require_open(Operation::kWriteRecord, where);
  const std::uint64_t offset = std::uint64_t{position_} * kRecordSize;
  const auto bytes = buffer_.to_bytes();
  std::size_t done = 0;
  int err = 0;
  while (done < kRecordSize) {
    const ssize_t n =
        ::pwrite(fd_, bytes.data() + done, kRecordSize - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      err = n < 0 ? errno : ENOSPC;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  if (done < kRecordSize) {
    // Never leave a partial record: cut back to the length before this write.
    if (offset + done > length_) {
      while (::ftruncate(fd_, static_cast<off_t>(length_)) != 0 && errno == EINTR) {
      }
    }
    fail(err, Operation::kWriteRecord, where);
  }
  length_ = std::max(length_, offset + kRecordSize);
  // Keep the read-ahead coherent with what was just written.
  const std::uint64_t cache_end = read_start_ + read_data_.size();
  const std::uint64_t from = std::max(offset, read_start_);
  const std::uint64_t to = std::min(offset + kRecordSize, cache_end);
  if (from < to)
    std::copy(bytes.begin() + static_cast<std::ptrdiff_t>(from - offset),
              bytes.begin() + static_cast<std::ptrdiff_t>(to - offset),
              read_data_.begin() + static_cast<std::ptrdiff_t>(from - read_start_));
  ++position_;
}

void EventFile::seek(std::uint32_t n, Where where) {
  require_open(Operation::kSeek, where);
  position_ = n;
}

void EventFile::truncate_here(Where where) {
  require_open(Operation::kTruncateHere, where);
  const std::uint64_t length = std::uint64_t{position_} * kRecordSize;
  int rc;
  while ((rc = ::ftruncate(fd_, static_cast<off_t>(length))) != 0 && errno == EINTR) {
  }
  if (rc != 0) fail(errno, Operation::kTruncateHere, where);
  length_ = length;
  if (read_start_ >= length) {
    read_data_.clear();
    read_start_ = 0;
  } else if (read_start_ + read_data_.size() > length) {
    read_data_.resize(length - read_start_);
  }
}

std::uint32_t EventFile::count_records(Where where) {
  reopen(where);
  read_until([](const std::uint8_t*, std::uint32_t) { return false; }, where);
  return position_;
}

void EventFile::append_record(Where where) {
  write_record(where);
}

void EventFile::rewrite_current(Where where) {
  seek(position_ - 1, where);
  write_record(where);
}

void EventFile::step_next(Where where) {
  if (at_end(where)) seek(position_ - 1, where);
  read_record(where);
}

void EventFile::step_previous(Where where) {
  if (position_ == 1) seek(position_ + 1, where);
  seek(position_ - 2, where);
  read_record(where);
}

void EventFile::close_gap(std::uint32_t d, std::uint32_t n, Where where) {
  seek(d + 1, where);
  do {
    read_record(where);
    seek(position_ - 2, where);
    write_record(where);
    seek(position_ + 1, where);
  } while (!at_end(where));
  seek(n - 1, where);
  truncate_here(where);
}

}  // namespace ev
