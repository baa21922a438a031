// Opening the event file (never anything but a regular file), creating it, and its locks: the
// editor lock for an editor's whole run, the data lock for each read and change.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "store/event_file.h"
#include "store/event_file_private.h"
#include "store/file_lock.h"

namespace ev {

using namespace event_file;

void EventFile::note_no_locks() {
  if (!locks_supported_) return;
  locks_supported_ = false;
  notices_.push_back(display_name() +
                     ": file locking is not supported here; working without locks");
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
  if (fd_) return cut_to_empty(where);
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
  // A journal without its file is of no use to a new one, but it may hold the only copy of
  // what its change overwrote: it is set aside, not removed.
  struct stat journal {};
  if (sys_.lstat(journal_path_.c_str(), &journal) == 0) {
    try {
      note(set_aside("its file was gone, and a new empty one is made"));
    } catch (const SystemFailure& f) {
      fail(f, op, where);
    }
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
    view_before_unfinished_change(op, where);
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
  if (!fd_) path_ = name;  // named as it is in every message from here on
  take_lock(fd, LockByte::kEditor, LockKind::kExclusive, std::chrono::milliseconds(0), op, where,
            "open in another editor");
  editor_lock_ = std::move(handle);
  editor_lock_device_ = st.st_dev;
  editor_lock_inode_ = st.st_ino;
  // The journal lies beside this name only: through another, a change cut off shows torn.
  if (st.st_nlink > 1)
    note(display_name() + ": the file has " + std::to_string(st.st_nlink) +
         " names (hard links); after a change cut off by a crash its other names show it "
         "half-changed until evedit or evremind next opens it by this name");
  // A change that did not finish is put back at once, even if no screen opens the file.
  if (!fd_) {
    adopt_journal_path(name);
    recover_unfinished_change(editor_lock_.get(), where, /*holding_lock=*/false);
  }
}

}  // namespace ev
