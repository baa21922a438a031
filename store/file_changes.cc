// Changing the file: every write, cut and deletion is one all-or-nothing change through the
// rollback journal, under the data lock, on the file the editor has read.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include "store/checksum.h"
#include "store/event_file.h"
#include "store/event_file_private.h"
#include "store/file_lock.h"
#include "store/termination_guard.h"

namespace ev {

using namespace event_file;

namespace {

// A change that writes `bytes` at `offset` in a file of `length` bytes; zeros fill a hole
// between the end and the offset.
ChangeShape written_shape(std::uint64_t length, std::uint64_t offset,
                          std::span<const std::uint8_t> bytes, std::vector<std::uint8_t>& slice) {
  ChangeShape shape;
  shape.kind = ChangeShape::Kind::kWritten;
  shape.old_length = length;
  shape.first = std::min(offset, length);
  shape.end = offset + bytes.size();
  shape.new_length = std::max(length, shape.end);
  for (std::uint64_t from = shape.first, to = 0; from < shape.end; from = to) {
    to = slice_end(from, shape.end);
    slice.assign(static_cast<std::size_t>(to - from), 0);
    const std::uint64_t a = std::max(from, offset);
    const std::uint64_t b = std::min<std::uint64_t>(to, offset + bytes.size());
    if (a < b)
      std::copy(bytes.begin() + static_cast<std::ptrdiff_t>(a - offset),
                bytes.begin() + static_cast<std::ptrdiff_t>(b - offset),
                slice.begin() + static_cast<std::ptrdiff_t>(a - from));
    shape.slices.push_back(checksum64(slice.data(), slice.size()));
  }
  return shape;
}

// A change that cuts a file of `length` bytes to `to` bytes.
ChangeShape cut_shape(std::uint64_t length, std::uint64_t to) {
  ChangeShape shape;
  shape.kind = ChangeShape::Kind::kCut;
  shape.old_length = length;
  shape.new_length = to;
  shape.first = to;
  shape.end = length;
  return shape;
}

}  // namespace

// One change of the file, all or nothing: the termination signals held back, the data lock
// taken, the file checked to be the one the editor knows, and what the change will overwrite
// or cut off (the shape's bytes [first, min(end, old length))) read once: compared with what
// was seen of it, then saved in the journal. Destroyed before commit(), it puts the saved
// bytes back.
class EventFile::Change {
 public:
  // With `read`, the whole file must still be what the program read.
  Change(EventFile& file, Operation op, Where where, ChangeShape shape,
         const FileContent* read = nullptr)
      : file_(file), op_(op), where_(where), shape_(std::move(shape)) {
    file.require_editor(op, where);
    file.require_open(op, where);
    lock();
    try {
      check_unchanged();
      require_size_limit();
      save_touched(read);
    } catch (const SystemFailure& f) {
      undo();
      release();
      // Reading what is saved fails as a read; writing the journal as the change itself.
      file_.fail(f, f.file == file_.path_.string() ? Operation::kReadRecord : op_, where_);
    } catch (...) {
      undo();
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
  [[noreturn]] void refuse_changed() const {
    file_.refuse(code::kAccessDenied, op_, where_, "changed by another program; nothing written");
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
    if (!same || static_cast<std::uint64_t>(open_file.st_size) != file_.length_) refuse_changed();
    identity_ = FileIdentity::of(open_file);
  }
  // Under a file size limit (ulimit -f) a write past it fails, and so would putting back a
  // change that reaches past it: such a change is not begun.
  void require_size_limit() const {
    if (beyond_size_limit(std::max(shape_.end, shape_.old_length))) file_.fail(EFBIG, op_, where_);
  }
  // The bytes the change touches, read in pieces into the journal's buffer. The first piece
  // begins with the record a screen showed (the one rewritten, or the first one removed): it
  // must hold the bytes seen there before a journal is made at all.
  void save_touched(const FileContent* read) {
    const std::uint64_t from = shape_.first;
    const std::uint64_t to = std::min(shape_.end, shape_.old_length);
    std::vector<std::uint8_t>& buffer = file_.block_;
    const int fd = file_.fd_.get();
    const std::string name = file_.path_.string();
    const auto piece = [&](std::uint64_t at) {
      return static_cast<std::size_t>(std::min<std::uint64_t>(to - at, kJournalChunk));
    };
    if (from < to) {
      JournalWriter::read_for_save(file_.sys_, fd, name, from, piece(from), buffer);
      require_seen(from, buffer.data() + JournalWriter::kHeadRoom, piece(from));
    }
    start_journal();
    RunningChecksum saved;
    for (std::uint64_t at = from; at < to; at += piece(at)) {
      if (at != from) JournalWriter::read_for_save(file_.sys_, fd, name, at, piece(at), buffer);
      if (read) saved.add(buffer.data() + JournalWriter::kHeadRoom, piece(at));
      journal_->save_read(at, piece(at), buffer);
    }
    if (!read) return;
    // The whole file is what was read: known from the saved bytes when they are all of it,
    // otherwise read now.
    if (from != 0 || to != file_.length_) {
      saved = RunningChecksum();
      for (std::uint64_t at = 0; at < file_.length_; at += kJournalChunk) {
        const auto n =
            static_cast<std::size_t>(std::min<std::uint64_t>(file_.length_ - at, kJournalChunk));
        JournalWriter::read_for_save(file_.sys_, fd, name, at, n, buffer);
        saved.add(buffer.data() + JournalWriter::kHeadRoom, n);
      }
    }
    if (!(FileContent::of(saved) == *read)) refuse_changed();
  }
  // The record last read, where it lies in the bytes [at, at + size) of the file.
  void require_seen(std::uint64_t at, const std::uint8_t* bytes, std::size_t size) const {
    if (!file_.seen_) return;
    const std::uint64_t offset = std::uint64_t{file_.seen_->index} * kRecordSize;
    if (offset < at || offset + kRecordSize > at + size) return;
    if (!std::equal(file_.seen_->bytes.begin(), file_.seen_->bytes.end(), bytes + (offset - at)))
      refuse_changed();
  }
  void start_journal() {
    try {
      journal_.emplace(file_.sys_, file_.journal_path_, identity_, shape_);
    } catch (const SystemFailure& f) {
      // A journal left by a change that could not even be undone: undo it, then start ours.
      if (f.err != EEXIST) throw;
      file_.recover_unfinished_change(file_.fd_.get(), where_, /*holding_lock=*/locked_);
      journal_.emplace(file_.sys_, file_.journal_path_, identity_, shape_);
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
    } catch (const SystemFailure& f) {
      try {
        if (started_)
          file_.note(file_.display_name() + ": the change could not be undone now (" +
                     std::strerror(f.err) + "); " + file_.journal_path_.string() +
                     " keeps it, and the next open undoes it");
      } catch (...) {
      }
    } catch (...) {
    }
  }

  EventFile& file_;
  Operation op_;
  Where where_;
  ChangeShape shape_;
  FileIdentity identity_;
  const TerminationGuard guard_;
  std::optional<JournalWriter> journal_;
  bool locked_ = false;
  bool started_ = false;
  bool committed_ = false;
};

std::uint32_t EventFile::recount_records(Where where) {
  const Operation op = Operation::kReopen;
  require_editor(op, where);
  require_open(op, where);
  struct stat seen {};
  if (sys_.fstat(fd_.get(), &seen) != 0) fail(errno, op, where);
  const std::uint64_t known = length_;
  const std::optional<SeenRecord> shown = seen_;
  reopen(where);
  struct stat now {};
  if (sys_.fstat(fd_.get(), &now) != 0) fail(errno, op, where);
  if (now.st_dev != seen.st_dev || now.st_ino != seen.st_ino ||
      static_cast<std::uint64_t>(now.st_size) != known)
    refuse(code::kAccessDenied, Operation::kWriteRecord, where,
           "changed by another program; nothing written");
  const std::uint32_t count = count_open_records(where);
  seen_ = shown;
  return count;
}

// The only record goes: the open file is cut to nothing, as one change.
bool EventFile::cut_to_empty(Where where) {
  const Operation op = Operation::kCreateEmpty;
  Change change(*this, op, where, cut_shape(length_, 0));
  change.begin();
  change.step(op, [&] { truncate_file(sys_, fd_.get(), 0, path_.string()); });
  change.commit();
  length_ = 0;
  position_ = 0;
  seen_.reset();
  forget_read_ahead();
  return false;
}

void EventFile::write_record(Where where) {
  const Operation op = Operation::kWriteRecord;
  const std::uint64_t offset = std::uint64_t{position_} * kRecordSize;
  const auto bytes = buffer_.to_bytes();
  {
    Change change(*this, op, where, written_shape(length_, offset, bytes, block_));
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
              read_data_.data() + (from - read_start_));
  // What the file now holds there is what this handle has seen of it.
  note_seen(position_, bytes.data());
  ++position_;
}

void EventFile::truncate_here(Where where) {
  const Operation op = Operation::kTruncateHere;
  const std::uint64_t length = std::uint64_t{position_} * kRecordSize;
  {
    Change change(*this, op, where,
                  length <= length_ ? cut_shape(length_, length)
                                    : written_shape(length_, length, {}, block_));
    change.begin();
    change.step(
        op, [&] { truncate_file(sys_, fd_.get(), static_cast<off_t>(length), path_.string()); });
    change.commit();
  }
  length_ = length;
  if (seen_ && seen_->index >= position_) seen_.reset();
  if (read_start_ >= length) {
    forget_read_ahead();
  } else if (read_start_ + read_data_.size() > length) {
    read_data_.resize(length - read_start_);
  }
}

void EventFile::append_record(Where where) {
  write_record(where);
}

void EventFile::rewrite_current(Where where) {
  seek(position_ - 1, where);
  write_record(where);
}

void EventFile::close_gap(std::uint32_t d, std::uint32_t n, Where where) {
  const std::uint64_t gap = std::uint64_t{d} * kRecordSize;
  const std::uint64_t end = std::uint64_t{n} * kRecordSize;
  // The moves are of the file as counted.
  if (end != length_)
    refuse(code::kAccessDenied, Operation::kWriteRecord, where,
           "changed by another program; nothing written");
  {
    ChangeShape moved;
    moved.kind = ChangeShape::Kind::kMoved;
    moved.old_length = length_;
    moved.new_length = length_ - kRecordSize;
    moved.first = gap;
    moved.end = length_;
    Change change(*this, Operation::kWriteRecord, where, std::move(moved));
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
  seen_.reset();
  forget_read_ahead();
}

void EventFile::append_records(std::span<const EventRecord> records, const FileContent* read,
                               Where where) {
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
  const std::uint64_t end = start + records.size() * kRecordSize;
  // The new bytes [from, to) of the file into block_.
  const auto fill = [&](std::uint64_t from, std::uint64_t to) {
    block_.resize(static_cast<std::size_t>(to - from));
    for (std::uint64_t at = from; at < to;) {
      const auto index = static_cast<std::size_t>((at - start) / kRecordSize);
      const auto within = static_cast<std::size_t>((at - start) % kRecordSize);
      const auto n =
          static_cast<std::size_t>(std::min<std::uint64_t>(kRecordSize - within, to - at));
      const auto bytes = records[index].to_bytes();
      std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(within), n,
                  block_.begin() + static_cast<std::ptrdiff_t>(at - from));
      at += n;
    }
  };
  // Blocks end on a slice's edge, so that a write cut short between two leaves whole slices.
  const auto block_end = [&](std::uint64_t from) {
    const std::uint64_t to = std::min<std::uint64_t>(end, from + kBlock);
    return to == end ? end : to / kSliceSize * kSliceSize;
  };
  {
    // The journal knows the new records by the checksums of their slices.
    ChangeShape appended;
    appended.kind = ChangeShape::Kind::kWritten;
    appended.old_length = appended.first = start;
    appended.end = appended.new_length = end;
    for (std::uint64_t from = start; from < end; from = block_end(from)) {
      fill(from, block_end(from));
      add_slice_checksums(from, block_.data(), block_.size(), appended.slices);
    }
    Change change(*this, op, where, std::move(appended), read);
    change.begin();
    for (std::uint64_t from = start; from < end; from = block_end(from)) {
      fill(from, block_end(from));
      change.step(op, [&] {
        write_fully(sys_, fd_.get(), block_.data(), block_.size(), static_cast<off_t>(from),
                    path_.string());
      });
      sys_.start_writeback(fd_.get(), static_cast<off_t>(from), static_cast<off_t>(block_.size()));
    }
    change.commit();
  }
  const std::uint64_t at = end;
  length_ = at;
  position_ = static_cast<std::uint32_t>(at / kRecordSize);
  buffer_ = records.back();
  note_seen(position_ - 1, buffer_.to_bytes().data());
}

void EventFile::replace_records(std::span<const EventRecord> records, const FileContent* read,
                                Where where) {
  const Operation op = Operation::kWriteRecord;
  require_open(op, where);
  if (length_ % kRecordSize != 0)
    throw RuntimeFailure(code::kDiskReadError, Operation::kReadRecord,
                         damaged_file_detail(display_name()), where);
  if (records.size() > std::numeric_limits<std::uint32_t>::max())
    refuse(code::kDiskWriteError, op, where,
           "it would hold more than 4294967295 records; nothing written");
  std::vector<std::uint8_t> bytes(records.size() * kRecordSize);
  for (std::size_t i = 0; i < records.size(); ++i) {
    const auto record = records[i].to_bytes();
    std::copy(record.begin(), record.end(),
              bytes.begin() + static_cast<std::ptrdiff_t>(i * kRecordSize));
  }
  const std::uint64_t length = bytes.size();
  if (length_ == 0 && length == 0) return;
  {
    // The journal keeps the whole old content and knows the new one by its slices; an empty
    // file is simply written.
    ChangeShape replaced = written_shape(length_, 0, bytes, block_);
    if (length_ > 0) {
      replaced.kind = ChangeShape::Kind::kReplaced;
      replaced.new_length = length;
      replaced.end = std::max(length_, length);
    }
    Change change(*this, op, where, std::move(replaced), read);
    change.begin();
    // Blocks of whole slices, so that a write cut short between two leaves whole slices.
    for (std::uint64_t from = 0; from < length; from += kBlock) {
      const auto size = static_cast<std::size_t>(std::min<std::uint64_t>(kBlock, length - from));
      change.step(op, [&] {
        write_fully(sys_, fd_.get(), bytes.data() + from, size, static_cast<off_t>(from),
                    path_.string());
      });
      sys_.start_writeback(fd_.get(), static_cast<off_t>(from), static_cast<off_t>(size));
    }
    if (length < length_)
      change.step(Operation::kTruncateHere, [&] {
        truncate_file(sys_, fd_.get(), static_cast<off_t>(length), path_.string());
      });
    change.commit();
  }
  length_ = length;
  position_ = static_cast<std::uint32_t>(records.size());
  seen_.reset();
  if (!records.empty()) {
    buffer_ = records.back();
    note_seen(position_ - 1, buffer_.to_bytes().data());
  }
  forget_read_ahead();
}

}  // namespace ev
