// The event file's state, its failure reports and the plain position moves. Its other
// operations are in file_name.cc (finding the name), file_open.cc (opening, the locks),
// file_recovery.cc (a journal found at an open), file_reads.cc and file_changes.cc.
#include "store/event_file.h"

#include <cerrno>
#include <cstring>

#include "store/event_file_private.h"

namespace ev {

using namespace event_file;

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

void EventFile::close_handle() {
  fd_.reset();
  before_change_.reset();
  read_stamp_.reset();
  seen_.reset();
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

void EventFile::seek(std::uint32_t n, Where where) {
  require_open(Operation::kSeek, where);
  position_ = n;
}

}  // namespace ev
