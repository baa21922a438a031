// Reading records: through a read-ahead buffer, a reader slice by slice under its shared lock,
// and the idioms that only read.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "store/event_file.h"
#include "store/event_file_private.h"

namespace ev {

using namespace event_file;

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

void EventFile::fail_short_read(std::uint64_t offset, Where where) const {
  if (offset + kRecordSize <= length_)
    refuse(code::kAccessDenied, Operation::kReadRecord, where,
           "changed by another program while being read; run again");
  throw RuntimeFailure(code::kDiskReadError, Operation::kReadRecord,
                       damaged_file_detail(display_name()), where);
}

void EventFile::read_record(Where where) {
  require_open(Operation::kReadRecord, where);
  const std::uint64_t offset = std::uint64_t{position_} * kRecordSize;
  const bool cached =
      offset >= read_start_ && offset + kRecordSize <= read_start_ + read_data_.size();
  if (!cached) fill_read_buffer(offset, where);
  if (offset + kRecordSize > read_start_ + read_data_.size()) fail_short_read(offset, where);
  const std::uint8_t* bytes = read_data_.data() + (offset - read_start_);
  buffer_ = EventRecord::from_bytes(bytes);
  note_seen(position_, bytes);
  ++position_;
}

std::uint32_t EventFile::count_records(Where where) {
  reopen(where);
  return count_open_records(where);
}

std::uint32_t EventFile::count_open_records(Where where) {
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

void EventFile::step_next(Where where) {
  if (at_end(where)) seek(position_ - 1, where);
  read_record(where);
}

void EventFile::step_previous(Where where) {
  if (position_ == 1) seek(position_ + 1, where);
  seek(position_ - 2, where);
  read_record(where);
}

}  // namespace ev
