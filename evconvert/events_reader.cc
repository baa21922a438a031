/*
 * Reads an events file in slices of records that are handed to a visitor. The constructor checks
 * the file, chooses one of two ways to read it for the object's whole life, and counts the
 * records: through the store, or straight from a descriptor when the file is a regular one that
 * cannot be written. read_all follows the same choice, and both ways collect records in records_.
 * The store is read afresh for each visit, so the number visited can differ from count() if the
 * file has changed since.
 */
#include "evconvert/events_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "store/file_lock.h"
#include "store/journal.h"

namespace ev {

namespace {

constexpr std::size_t kSlice = 2048;  // records handed out at a time

}  // namespace

void fail_events(int err, Operation op, const std::string& what, std::source_location where) {
  throw EventsFailure{RuntimeFailure(error_code_for_errno(err, op), op, where),
                      what + ": " + std::strerror(err)};
}

EventsReader::EventsReader(const std::filesystem::path& path)
    : path_(path), file_(buffer_, ".", EventFile::Access::kRead) {
  file_.bind_name(path);
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) fail_events(errno, Operation::kReopen, "cannot open it");
  // stat succeeds on a directory, so the error for it is supplied by hand.
  if (S_ISDIR(st.st_mode)) fail_events(EISDIR, Operation::kReopen, "cannot open it");
  modified_ = st.st_mtim.tv_sec;
  device_ = st.st_dev;
  inode_ = st.st_ino;
  // The store opens its files for writing too, and refuses a file that nobody may write.
  direct_ = S_ISREG(st.st_mode) &&
            ((st.st_mode & 0222) == 0 || (::access(path.c_str(), W_OK) != 0 &&
                                          (errno == EACCES || errno == EPERM || errno == EROFS)));
  if (direct_) {
    open_read_only(path);
  } else {
    count_through_store();
  }
  records_.reserve(kSlice);
}

EventsReader::~EventsReader() {
  if (fd_ >= 0) ::close(fd_);
}

void EventsReader::count_through_store() {
  file_.reopen();
  count_ = 0;
  file_.read_until([&](const std::uint8_t*, std::uint32_t) {
    ++count_;
    return false;
  });
}

void EventsReader::open_read_only(const std::filesystem::path& path) {
  // O_NONBLOCK keeps the open from hanging if the path has come to name a pipe since the stat; it
  // changes nothing for a regular file.
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd_ < 0) fail_events(errno, Operation::kReopen, "cannot open it");
  std::error_code ec;
  // A symbolic link is resolved first, so that the journal's name comes from the file it points
  // to; if that fails, the path is used as given.
  const std::filesystem::path real = std::filesystem::canonical(path, ec);
  if (::access(journal_path_for(ec ? path : real).c_str(), F_OK) == 0)
    throw EventsFailure{RuntimeFailure(code::kAccessDenied, Operation::kReopen),
                        "a change of it did not finish, and the file cannot be written to put "
                        "it back: open it in evedit where it can be written"};
  struct stat st {};
  // The size is taken from the open descriptor, so it belongs to the file that will be read even
  // if the path names another by now.
  if (::fstat(fd_, &st) != 0) fail_events(errno, Operation::kReopen, "cannot open it");
  const auto length = static_cast<std::uint64_t>(st.st_size);
  // A file of 100 bytes, for example, is two records and 10 bytes too many.
  if (S_ISREG(st.st_mode) && length % kRecordSize != 0) {
    throw EventsFailure{RuntimeFailure(code::kDiskReadError, Operation::kReadRecord),
                        "damaged: its " + std::to_string(length) +
                            " bytes are no whole number of 45-byte records (" +
                            std::to_string(length % kRecordSize) + " bytes too many)"};
  }
  count_ = length / kRecordSize;
}

void EventsReader::read_all(const std::function<void(std::span<const EventRecord>)>& visit) {
  records_.clear();
  if (!direct_) {
    // Read afresh: what the file holds now, under the lock slice by slice.
    file_.reopen();
    file_.read_until([&](const std::uint8_t* bytes, std::uint32_t) {
      records_.push_back(EventRecord::from_bytes(bytes));
      if (records_.size() == kSlice) {
        visit(records_);
        records_.clear();
      }
      return false;
    });
    file_.close();
    // The rest, fewer than kSlice records, goes out after the store's file is closed: 5000 records
    // come as 2048, 2048 and 904. An empty file brings no visit.
    if (!records_.empty()) visit(records_);
    return;
  }
  // Under the shared lock where the file system has locks: no editor can change a file it
  // cannot write, but a change may have begun before its permissions were taken away.
  const bool locked = lock_within(SystemCalls::real(), fd_, LockByte::kData, LockKind::kShared,
                                  std::chrono::milliseconds(1000)) == LockResult::kLocked;
  // The buffer holds a whole number of records, as does `length`, so no record is split between
  // two slices.
  std::vector<std::uint8_t> bytes(kSlice * kRecordSize);
  const std::uint64_t length = count_ * kRecordSize;
  // Both the reading and `visit` may throw, so the lock is given back on either way out, but only
  // if it was obtained; without it the reading goes on all the same.
  try {
    for (std::uint64_t offset = 0; offset < length;) {
      const std::size_t want =
          static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size(), length - offset));
      std::size_t got = 0;
      // pread may return fewer bytes than asked for, so it is repeated until the slice is full.
      while (got < want) {
        const ssize_t n =
            ::pread(fd_, bytes.data() + got, want - got, static_cast<off_t>(offset + got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) fail_events(errno, Operation::kReadRecord, "cannot read it");
        if (n == 0)
          throw EventsFailure{RuntimeFailure(code::kDiskReadError, Operation::kReadRecord),
                              "it became shorter while it was read"};
        got += static_cast<std::size_t>(n);
      }
      records_.clear();
      for (std::size_t i = 0; i < got / kRecordSize; ++i)
        records_.push_back(EventRecord::from_bytes(bytes.data() + i * kRecordSize));
      visit(records_);
      offset += got;
    }
  } catch (...) {
    if (locked) unlock(SystemCalls::real(), fd_, LockByte::kData);
    throw;
  }
  if (locked) unlock(SystemCalls::real(), fd_, LockByte::kData);
}

}  // namespace ev
