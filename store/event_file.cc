#include "store/event_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <limits>

#include "store/file_lock.h"
#include "store/termination_guard.h"

namespace ev {

namespace {

constexpr const char* kFileName = "events.dat";
// Read-ahead size: a whole small file, or a slice of a large one, per system call. A reader
// takes a larger slice: each one is read under the lock.
constexpr std::size_t kReadAhead = 64 * 1024;
constexpr std::size_t kReaderReadAhead = 256 * 1024;
// The moves of a deletion and the records of an append go in blocks of about this size.
constexpr std::size_t kBlock = 1 << 20;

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

// Opened without blocking on a FIFO and without taking a terminal as the controlling one.
constexpr int kOpenFlags = O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;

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

FailureDetail damaged_file_detail(const std::string& file) {
  return {file, "damaged: its length is not a whole number of 45-byte records", false};
}

// One change of the file, all or nothing: the termination signals held back, the data lock
// taken, the file checked to be the one the editor knows, and what the change will overwrite
// saved in the journal. Destroyed before commit(), it puts the saved bytes back.
class EventFile::Change {
 public:
  Change(EventFile& file, Operation op, Where where) : file_(file), op_(op), where_(where) {
    file.require_editor(op, where);
    file.require_open(op, where);
    lock();
    try {
      check_unchanged();
      start_journal();
    } catch (const SystemFailure& f) {
      release();
      file_.fail(f, op_, where_);
    } catch (...) {
      release();
      throw;
    }
  }
  ~Change() {
    if (!committed_) undo();
    release();
  }
  Change(const Change&) = delete;
  Change& operator=(const Change&) = delete;

  // Saves bytes [offset, offset + length) of the file before they change.
  void save(std::uint64_t offset, std::uint64_t length) {
    try {
      journal_->save(file_.fd_.get(), file_.path_.string(), offset, length, file_.block_);
    } catch (const SystemFailure& failure) {
      // Reading what is saved fails as a read; writing the journal as the change itself.
      file_.fail(failure, failure.file == file_.path_.string() ? Operation::kReadRecord : op_,
                 where_);
    }
  }
  // Everything saved is on the disk: the file may change from here on.
  void begin() {
    step(op_, [&] { journal_->sync(); });
    started_ = true;
  }
  // The change is on the disk; the journal goes.
  void commit() {
    step(op_, [&] {
      sync_file(file_.sys_, file_.fd_.get(), file_.path_.string(), /*data_only=*/true);
      journal_->remove();
    });
    committed_ = true;
  }
  // Runs one system-call step of the change, failing with `op`'s report.
  template <typename F>
  void step(Operation op, F&& f) {
    try {
      f();
    } catch (const SystemFailure& failure) {
      file_.fail(failure, op, where_);
    }
  }

 private:
  void lock() {
    locked_ =
        file_.take_lock(file_.fd_.get(), LockByte::kData, LockKind::kExclusive, file_.writer_wait_,
                        op_, where_, "in use by another program; nothing written");
  }
  void release() {
    if (locked_) unlock(file_.sys_, file_.fd_.get(), LockByte::kData);
    locked_ = false;
  }
  // The handle must still be the file of that name, with the length the editor knows.
  void check_unchanged() {
    struct stat open_file {};
    struct stat named {};
    const std::string name = file_.path_.string();
    bool same = true;
    if (file_.sys_.fstat(file_.fd_.get(), &open_file) != 0) file_.fail(errno, op_, where_);
    if (file_.sys_.stat(name.c_str(), &named) != 0) {
      if (errno != ENOENT) file_.fail(errno, op_, where_);
      same = false;
    } else {
      same = named.st_dev == open_file.st_dev && named.st_ino == open_file.st_ino;
    }
    if (!same || static_cast<std::uint64_t>(open_file.st_size) != file_.length_)
      file_.refuse(code::kAccessDenied, op_, where_, "changed by another program; nothing written");
  }
  void start_journal() {
    try {
      journal_.emplace(file_.sys_, file_.journal_path_, file_.length_);
    } catch (const SystemFailure& f) {
      // A journal left by a change that could not even be undone: undo it, then start ours.
      if (f.err != EEXIST) throw;
      file_.recover_unfinished_change(file_.fd_.get(), where_, /*holding_lock=*/locked_);
      journal_.emplace(file_.sys_, file_.journal_path_, file_.length_);
    }
  }
  // Never throws: what cannot be undone now stays in the journal for the next open.
  void undo() noexcept {
    file_.forget_read_ahead();
    if (!journal_ || journal_->removed()) return;
    try {
      if (started_) {
        const auto saved = HotJournal::open(file_.sys_, file_.journal_path_);
        if (!saved || !saved->whole()) return;
        saved->roll_back(file_.fd_.get(), file_.path_.string());
        file_.length_ = saved->old_length();
      }
      remove_journal(file_.sys_, file_.journal_path_);
    } catch (...) {
    }
  }

  EventFile& file_;
  Operation op_;
  Where where_;
  const TerminationGuard guard_;
  std::optional<JournalWriter> journal_;
  bool locked_ = false;
  bool started_ = false;
  bool committed_ = false;
};

EventFile::EventFile(EventRecord& buffer, std::filesystem::path directory, Access access,
                     SystemCalls& system)
    : buffer_(buffer), directory_(std::move(directory)), access_(access), sys_(system) {}

EventFile::~EventFile() {
  close_handle();
}

void EventFile::bind_name(std::filesystem::path name) {
  name_ = std::move(name);
  exact_name_ = true;
}

std::filesystem::path EventFile::in_directory(const std::filesystem::path& name) const {
  return directory_ == "." ? name : directory_ / name;
}

std::string EventFile::display_name() const {
  return (path_.empty() ? in_directory(name_) : path_).string();
}

std::filesystem::path EventFile::resolve_name() const {
  return resolve_candidates().path;
}

EventFile::Resolved EventFile::resolve_candidates() const {
  const std::filesystem::path exact = in_directory(name_);
  struct stat st {};
  if (exact_name_ || sys_.lstat(exact.c_str(), &st) == 0 || errno != ENOENT) return {exact, {}};
  std::error_code ec;
  std::vector<std::filesystem::path> matches;
  for (const auto& entry : std::filesystem::directory_iterator(directory_, ec)) {
    if (same_name_ignoring_case(entry.path().filename().string(), kFileName))
      matches.push_back(in_directory(entry.path().filename()));
  }
  if (matches.size() == 1) return {matches.front(), {}};
  Resolved resolved{exact, {}};
  if (matches.size() > 1) {
    for (const auto& m : matches) resolved.others.push_back(m.filename().string());
    std::sort(resolved.others.begin(), resolved.others.end());
  }
  return resolved;
}

std::filesystem::path EventFile::resolve_or_fail(Operation op, Where where) const {
  Resolved resolved = resolve_candidates();
  if (resolved.others.empty()) return resolved.path;
  std::string names;
  for (std::size_t i = 0; i < resolved.others.size(); ++i) {
    if (i > 0) names += i + 1 == resolved.others.size() ? " and " : ", ";
    names += resolved.others[i];
  }
  throw RuntimeFailure(
      code::kFileNotFound, op,
      {display_name(), "not found, but " + names + " are: rename the one to use to " + kFileName,
       true},
      where);
}

void EventFile::fail(int err, Operation op, Where where, std::string file,
                     std::string action) const {
  const bool other_file = !file.empty() && file != path_.string();
  if (other_file && action.empty())
    action = is_write(op) ? "write the journal" : "read the journal";
  std::string reason = std::strerror(err);
  if (!action.empty()) reason = "cannot " + action + ": " + reason;
  FailureDetail detail{other_file ? file : display_name(), std::move(reason), other_file};
  if (other_file && is_write(op) && action.find("journal") != std::string::npos)
    detail.reason += "; nothing written";
  throw RuntimeFailure(error_code_for_errno(err, op), op, std::move(detail), where);
}

void EventFile::fail(const SystemFailure& f, Operation op, Where where) const {
  fail(f.err, op, where, f.file, f.action);
}

void EventFile::refuse(int code, Operation op, Where where, std::string reason) const {
  throw RuntimeFailure(code, op, {display_name(), std::move(reason), true}, where);
}

void EventFile::note_no_locks() {
  if (!locks_supported_) return;
  locks_supported_ = false;
  notices_.push_back(display_name() +
                     ": file locking is not supported here; working without locks");
}

void EventFile::close_handle() {
  fd_.reset();
  before_change_.reset();
  read_stamp_.reset();
  forget_read_ahead();
}

void EventFile::close() {
  close_handle();
}

void EventFile::forget_read_ahead() {
  read_data_.clear();
  read_start_ = 0;
}

void EventFile::require_open(Operation op, Where where) const {
  if (!fd_) throw RuntimeFailure(error_code_for_errno(EBADF, op), op, where);
}

void EventFile::require_editor(Operation op, Where where) const {
  if (access_ != Access::kEdit) refuse(code::kAccessDenied, op, where, "opened for reading only");
}

bool EventFile::exists(Where where) {
  struct stat st {};
  const Resolved resolved = resolve_candidates();
  if (!resolved.others.empty()) return false;
  if (sys_.stat(resolved.path.c_str(), &st) == 0) return !S_ISDIR(st.st_mode);
  // Only a name that leads to nothing is no file: a failing disk must not pass for a missing
  // file, which start-up would then create.
  if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP) return false;
  fail(errno, Operation::kExists, where);
}

// A device, a FIFO or a socket is never opened: opening some of them has effects of its own.
void EventFile::refuse_unless_regular(const std::filesystem::path& name, Operation op,
                                      Where where) const {
  struct stat st {};
  if (sys_.stat(name.c_str(), &st) != 0) return;  // the open says why
  if (S_ISDIR(st.st_mode)) fail(EISDIR, op, where);
  if (!S_ISREG(st.st_mode)) refuse(code::kAccessDenied, op, where, "not a regular file");
}

void EventFile::adopt(FileDescriptor fd, const std::filesystem::path& name, const struct stat& st) {
  fd_ = std::move(fd);
  path_ = name;
  position_ = 0;
  length_ = static_cast<std::uint64_t>(st.st_size);
  forget_read_ahead();
  adopt_journal_path(name);
}

// The journal goes beside the file itself, so that every name of it finds the same one.
void EventFile::adopt_journal_path(const std::filesystem::path& name) {
  struct stat link {};
  std::filesystem::path real = name;
  if (sys_.lstat(name.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
    std::error_code ec;
    const std::filesystem::path target = std::filesystem::canonical(name, ec);
    if (!ec) real = target;
  }
  journal_path_ = journal_path_for(real);
}

bool EventFile::create_empty(Where where) {
  const Operation op = Operation::kCreateEmpty;
  if (fd_) {
    // The only record goes: the open file is cut to nothing, as one change.
    Change change(*this, op, where);
    change.save(0, length_);
    change.begin();
    change.step(op, [&] { truncate_file(sys_, fd_.get(), 0, path_.string()); });
    change.commit();
    length_ = 0;
    position_ = 0;
    forget_read_ahead();
    return false;
  }
  close_handle();
  const std::filesystem::path name = resolve_or_fail(op, where);
  refuse_unless_regular(name, op, where);
  struct stat st {};
  if (sys_.stat(name.c_str(), &st) == 0) {
    // A file that is there is never cut unopened: it is someone's data (found after all, or
    // made meanwhile), not the empty file this was to make.
    open_existing(op, where);
    return false;
  }
  if (errno != ENOENT) fail(errno, op, where);
  struct stat link {};
  if (sys_.lstat(name.c_str(), &link) == 0 && S_ISLNK(link.st_mode))
    refuse(code::kFileNotFound, op, where, "a symbolic link to a missing file");
  const int fd = sys_.open(name.c_str(), kOpenFlags | O_CREAT | O_EXCL, 0666);
  if (fd < 0) {
    // Made by someone else meanwhile: theirs to keep.
    if (errno != EEXIST) fail(errno, op, where);
    open_existing(op, where);
    return false;
  }
  FileDescriptor handle(sys_, fd);
  if (sys_.fstat(fd, &st) != 0) fail(errno, op, where);
  adopt(std::move(handle), name, st);
  // A journal without its file is of no use to a new one.
  struct stat journal {};
  if (sys_.lstat(journal_path_.c_str(), &journal) == 0) {
    try {
      remove_journal(sys_, journal_path_);
    } catch (const SystemFailure& f) {
      fail(f, op, where);
    }
    notices_.push_back(display_name() + ": removed " + journal_path_.filename().string() +
                       ", left without its file");
  }
  return true;
}

bool EventFile::remove_if_empty() noexcept {
  bool removed = false;
  try {
    struct stat open_file {};
    struct stat named {};
    struct stat journal {};
    const std::string name = path_.string();
    const bool same = fd_ && editor_lock_ && sys_.fstat(fd_.get(), &open_file) == 0 &&
                      sys_.stat(name.c_str(), &named) == 0 && named.st_dev == open_file.st_dev &&
                      named.st_ino == open_file.st_ino && open_file.st_dev == editor_lock_device_ &&
                      open_file.st_ino == editor_lock_inode_;
    const bool no_journal = sys_.lstat(journal_path_.c_str(), &journal) != 0 && errno == ENOENT;
    if (same && open_file.st_size == 0 && no_journal && sys_.unlink(name.c_str()) == 0) {
      removed = true;
      const std::filesystem::path parent = path_.parent_path();
      sync_directory(sys_, parent.empty() ? std::string(".") : parent.string());
    }
  } catch (...) {
    // The entry is gone or left; at worst its removal has not reached the disk yet.
  }
  close_handle();
  return removed;
}

void EventFile::reopen(Where where) {
  close_handle();
  open_existing(Operation::kReopen, where);
}

void EventFile::open_existing(Operation op, Where where) {
  close_handle();
  const std::filesystem::path name = resolve_or_fail(op, where);
  refuse_unless_regular(name, op, where);
  const int fd = sys_.open(name.c_str(), kOpenFlags, 0);
  if (fd < 0) {
    const int err = errno;
    struct stat link {};
    if (err == ENOENT && sys_.lstat(name.c_str(), &link) == 0 && S_ISLNK(link.st_mode))
      refuse(code::kFileNotFound, op, where, "a symbolic link to a missing file");
    fail(err, op, where);
  }
  FileDescriptor handle(sys_, fd);
  struct stat st {};
  if (sys_.fstat(fd, &st) != 0) fail(errno, op, where);
  if (!S_ISREG(st.st_mode)) refuse(code::kAccessDenied, op, where, "not a regular file");
  // A file without any write permission is read-only for every user, root included.
  if ((st.st_mode & 0222) == 0) fail(EACCES, op, where);
  adopt(std::move(handle), name, st);
  if (access_ == Access::kRead) {
    // Under one lock: a journal left by a change that did not finish, what the file is now,
    // and the first slice of it (all of a small file).
    const ReadLock lock(*this, op, where);
    try {
      auto journal = HotJournal::open(sys_, journal_path_);
      if (journal && journal->whole()) before_change_ = std::move(journal);
    } catch (const SystemFailure& f) {
      fail(f, op, where);
    }
    if (sys_.fstat(fd_.get(), &st) != 0) fail(errno, op, where);
    read_stamp_ = Stamp::of(st);
    length_ =
        before_change_ ? before_change_->old_length() : static_cast<std::uint64_t>(st.st_size);
    read_slice(0, where);
    return;
  }
  // An editor keeps the lock on whatever file now has the name.
  if (editor_lock_ && (st.st_dev != editor_lock_device_ || st.st_ino != editor_lock_inode_))
    lock_for_editing(where);
  recover_unfinished_change(fd_.get(), where, /*holding_lock=*/false);
}

EventFile::Stamp EventFile::Stamp::of(const struct stat& st) {
  return {st.st_dev,          st.st_ino,         st.st_size,        st.st_mtim.tv_sec,
          st.st_mtim.tv_nsec, st.st_ctim.tv_sec, st.st_ctim.tv_nsec};
}

// A reader holds the shared lock only while it reads: never while its program waits for a
// key, so that a change waits for no one's alert.
EventFile::ReadLock::ReadLock(EventFile& file, Operation op, Where where)
    : file_(file),
      locked_(file.take_lock(file.fd_.get(), LockByte::kData, LockKind::kShared, file.reader_wait_,
                             op, where, "being changed by another program; try again")) {}

bool EventFile::take_lock(int fd, LockByte byte, LockKind kind, std::chrono::milliseconds wait,
                          Operation op, Where where, const char* busy) {
  if (!locks_supported_) return false;
  switch (lock_within(sys_, fd, byte, kind, wait)) {
    case LockResult::kLocked:
      return true;
    case LockResult::kBusy:
      refuse(code::kAccessDenied, op, where, busy);
    case LockResult::kUnsupported:
      break;
  }
  note_no_locks();
  return false;
}

EventFile::ReadLock::~ReadLock() {
  if (locked_) unlock(file_.sys_, file_.fd_.get(), LockByte::kData);
}

// Puts back a change that did not finish, under the data lock: a change in progress holds it,
// so a journal found with the lock is one whose writer has gone.
void EventFile::recover_unfinished_change(int fd, Where where, bool holding_lock) {
  const Operation op = Operation::kReopen;
  struct stat st {};
  if (sys_.lstat(journal_path_.c_str(), &st) != 0) {
    if (errno == ENOENT) return;
    fail(errno, op, where, journal_path_.string(), "read the journal");
  }
  const bool locked =
      !holding_lock && take_lock(fd, LockByte::kData, LockKind::kExclusive, writer_wait_, op, where,
                                 "being changed by another program; try again");
  try {
    const auto journal = HotJournal::open(sys_, journal_path_);
    if (journal && journal->whole()) {
      journal->roll_back(fd, path_.string());
      notices_.push_back(display_name() + ": a change that did not finish was undone");
    }
    if (journal) remove_journal(sys_, journal_path_);
    if (fd == fd_.get()) {
      struct stat now {};
      if (sys_.fstat(fd, &now) != 0) throw SystemFailure{errno, path_.string(), ""};
      length_ = static_cast<std::uint64_t>(now.st_size);
      forget_read_ahead();
    }
  } catch (const SystemFailure& f) {
    if (locked) unlock(sys_, fd, LockByte::kData);
    fail(f, op, where);
  }
  if (locked) unlock(sys_, fd, LockByte::kData);
}

void EventFile::lock_for_editing(Where where) {
  const Operation op = Operation::kReopen;
  require_editor(op, where);
  const std::filesystem::path name = resolve_or_fail(op, where);
  refuse_unless_regular(name, op, where);
  const int fd = sys_.open(name.c_str(), kOpenFlags, 0);
  if (fd < 0) {
    // A read-only file cannot be changed by anyone: the first open reports it.
    if (errno == EACCES || errno == EPERM || errno == EROFS) return;
    fail(errno, op, where);
  }
  FileDescriptor handle(sys_, fd);
  struct stat st {};
  if (sys_.fstat(fd, &st) != 0) fail(errno, op, where);
  if (!S_ISREG(st.st_mode)) refuse(code::kAccessDenied, op, where, "not a regular file");
  take_lock(fd, LockByte::kEditor, LockKind::kExclusive, std::chrono::milliseconds(0), op, where,
            "open in another editor");
  editor_lock_ = std::move(handle);
  editor_lock_device_ = st.st_dev;
  editor_lock_inode_ = st.st_ino;
  // A change that did not finish is put back at once, even if no screen opens the file.
  if (!fd_) {
    path_ = name;
    adopt_journal_path(name);
    recover_unfinished_change(editor_lock_.get(), where, /*holding_lock=*/false);
  }
}

bool EventFile::at_end(Where where) {
  require_open(Operation::kAtEnd, where);
  return std::uint64_t{position_} * kRecordSize >= length_;
}

void EventFile::fill_read_buffer(std::uint64_t offset, Where where,
                                 std::optional<ReadLock>* scan_lock) {
  if (!read_stamp_) return read_slice(offset, where);
  // A scan that held the lock since its last slice reads on: nothing can have changed.
  if (scan_lock && *scan_lock && (*scan_lock)->held()) return read_slice(offset, where);
  // Each later slice of a reader: under the lock again, from the file as it was at the open.
  // A change between two slices would mix two files: the reader stops instead.
  std::optional<ReadLock> own;
  std::optional<ReadLock>& lock = scan_lock ? *scan_lock : own;
  lock.reset();
  lock.emplace(*this, Operation::kReadRecord, where);
  struct stat st {};
  if (sys_.fstat(fd_.get(), &st) != 0) fail(errno, Operation::kReadRecord, where);
  if (!(Stamp::of(st) == *read_stamp_))
    refuse(code::kAccessDenied, Operation::kReadRecord, where,
           "changed by another program while being read; run again");
  read_slice(offset, where);
}

void EventFile::read_slice(std::uint64_t offset, Where where) {
  std::size_t want = access_ == Access::kRead ? kReaderReadAhead : kReadAhead;
  // A reader of the file before an unfinished change reads no further than it reached.
  if (before_change_)
    want = static_cast<std::size_t>(
        std::min<std::uint64_t>(want, length_ > offset ? length_ - offset : 0));
  // A reader's file keeps its length (it stops if the file changes): no room beyond it, and
  // no read that finds the end.
  if (access_ == Access::kRead && length_ > offset)
    want = static_cast<std::size_t>(std::min<std::uint64_t>(want, length_ - offset));
  read_data_.resize(want);
  try {
    std::size_t got = read_fully(sys_, fd_.get(), read_data_.data(), want,
                                 static_cast<off_t>(offset), path_.string());
    if (before_change_)
      got = std::max(got, before_change_->overlay(offset, read_data_.data(), want));
    read_data_.resize(got);
  } catch (const SystemFailure& f) {
    forget_read_ahead();
    fail(f, Operation::kReadRecord, where);
  }
  read_start_ = offset;
}

void EventFile::read_record(Where where) {
  require_open(Operation::kReadRecord, where);
  const std::uint64_t offset = std::uint64_t{position_} * kRecordSize;
  const bool cached =
      offset >= read_start_ && offset + kRecordSize <= read_start_ + read_data_.size();
  if (!cached) fill_read_buffer(offset, where);
  if (offset + kRecordSize > read_start_ + read_data_.size())
    throw RuntimeFailure(code::kDiskReadError, Operation::kReadRecord,
                         damaged_file_detail(display_name()), where);
  buffer_ = EventRecord::from_bytes(read_data_.data() + (offset - read_start_));
  ++position_;
}

void EventFile::write_record(Where where) {
  const Operation op = Operation::kWriteRecord;
  const std::uint64_t offset = std::uint64_t{position_} * kRecordSize;
  const auto bytes = buffer_.to_bytes();
  {
    Change change(*this, op, where);
    if (offset < length_)
      change.save(offset, std::min<std::uint64_t>(kRecordSize, length_ - offset));
    change.begin();
    change.step(op, [&] {
      write_fully(sys_, fd_.get(), bytes.data(), bytes.size(), static_cast<off_t>(offset),
                  path_.string());
    });
    change.commit();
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
  const Operation op = Operation::kTruncateHere;
  const std::uint64_t length = std::uint64_t{position_} * kRecordSize;
  {
    Change change(*this, op, where);
    if (length < length_) change.save(length, length_ - length);
    change.begin();
    change.step(
        op, [&] { truncate_file(sys_, fd_.get(), static_cast<off_t>(length), path_.string()); });
    change.commit();
  }
  length_ = length;
  if (read_start_ >= length) {
    forget_read_ahead();
  } else if (read_start_ + read_data_.size() > length) {
    read_data_.resize(length - read_start_);
  }
}

std::uint32_t EventFile::count_records(Where where) {
  reopen(where);
  // The count is the length's: reading every record would find the same, and fail at the
  // same place, after the last whole record.
  const auto count = static_cast<std::uint32_t>(length_ / kRecordSize);
  if (count > 0) {
    position_ = count - 1;
    read_record(where);
  }
  if (length_ % kRecordSize != 0)
    throw RuntimeFailure(code::kDiskReadError, Operation::kReadRecord,
                         damaged_file_detail(display_name()), where);
  return count;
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
  const std::uint64_t gap = std::uint64_t{d} * kRecordSize;
  const std::uint64_t end = std::uint64_t{n} * kRecordSize;
  {
    Change change(*this, Operation::kWriteRecord, where);
    change.save(gap, length_ - gap);
    change.begin();
    // Block by block from the gap on: each block is read before the one below it is written
    // over, so every record moves down one place in its old order.
    const std::string name = path_.string();
    for (std::uint64_t from = gap + kRecordSize; from < end;) {
      const std::size_t size =
          static_cast<std::size_t>(std::min<std::uint64_t>(kBlock, end - from));
      block_.resize(size);
      change.step(Operation::kReadRecord, [&] {
        if (read_fully(sys_, fd_.get(), block_.data(), size, static_cast<off_t>(from), name) !=
            size)
          throw SystemFailure{EIO, name, ""};
      });
      const auto to = static_cast<off_t>(from - kRecordSize);
      change.step(Operation::kWriteRecord,
                  [&] { write_fully(sys_, fd_.get(), block_.data(), size, to, name); });
      sys_.start_writeback(fd_.get(), to, static_cast<off_t>(size));
      from += size;
    }
    change.step(Operation::kTruncateHere, [&] {
      truncate_file(sys_, fd_.get(), static_cast<off_t>(end - kRecordSize), name);
    });
    change.commit();
  }
  length_ = end - kRecordSize;
  position_ = n - 1;
  forget_read_ahead();
}

void EventFile::append_records(std::span<const EventRecord> records, Where where) {
  const Operation op = Operation::kWriteRecord;
  require_open(op, where);
  if (length_ % kRecordSize != 0)
    throw RuntimeFailure(code::kDiskReadError, Operation::kReadRecord,
                         damaged_file_detail(display_name()), where);
  if (records.empty()) return;
  // A position counts records in 32 bits.
  if (length_ / kRecordSize + records.size() > std::numeric_limits<std::uint32_t>::max())
    refuse(code::kDiskWriteError, op, where,
           "it would hold more than 4294967295 records; nothing written");
  const std::uint64_t start = length_;
  std::uint64_t at = start;
  {
    Change change(*this, op, where);
    change.begin();
    const std::size_t per_block = kBlock / kRecordSize;
    for (std::size_t i = 0; i < records.size(); i += per_block) {
      const std::size_t count = std::min(per_block, records.size() - i);
      block_.resize(count * kRecordSize);
      for (std::size_t k = 0; k < count; ++k) {
        const auto bytes = records[i + k].to_bytes();
        std::copy(bytes.begin(), bytes.end(),
                  block_.begin() + static_cast<std::ptrdiff_t>(k * kRecordSize));
      }
      change.step(op, [&] {
        write_fully(sys_, fd_.get(), block_.data(), block_.size(), static_cast<off_t>(at),
                    path_.string());
      });
      sys_.start_writeback(fd_.get(), static_cast<off_t>(at), static_cast<off_t>(block_.size()));
      at += block_.size();
    }
    change.commit();
  }
  length_ = at;
  position_ = static_cast<std::uint32_t>(at / kRecordSize);
  buffer_ = records.back();
}

}  // namespace ev
