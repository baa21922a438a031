// "events.dat" as a file of 45-byte records with a current position. Every operation that
// fails throws RuntimeFailure with the error's report code (and the file and the reason for
// the line on standard error); none returns an error.
//
// The name is "events.dat" in the given directory; when that entry does not exist but exactly
// one entry matches it case-insensitively (a file brought over as "EVENTS.DAT"), that entry is
// used for the existence test and every open alike. Several such entries are an error that
// names them. Only a regular file is opened (a symbolic link to one counts).
//
// Nothing is lost: every change (a written record, a cut, a deletion's moves) is one
// all-or-nothing step through the rollback journal beside the file (store/journal.h), under
// an exclusive lock and with the termination signals held back. A journal found at an open
// is a change that did not finish: an editor puts it back in the file, a reader reads the
// file as it was before that change. Before each change the editor makes sure that the file
// is still the one of that name and has the length it knows, and that the record it
// overwrites or removes still holds the bytes last read there (the record the screen shows);
// otherwise it writes nothing ("changed by another program", code 5).
// A reader reads under a shared lock, slice by slice (a small file in one slice at the open),
// and holds it only while it reads (a scan, from one slice to the next); a file changed
// between two of its slices stops it.
//
// Reads may be served from a read-ahead buffer; every write keeps it coherent.
#pragma once

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <source_location>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "console/failure.h"
#include "store/checksum.h"
#include "store/event_record.h"
#include "store/file_lock.h"
#include "store/journal.h"
#include "store/system_calls.h"

namespace ev {

// A byte buffer whose growth leaves the new bytes as they come: a buffer that reads fill need
// not be zeroed first (256 KiB at every slice, and its pages touched, for a 2 KiB file). Plain
// memory, so that it costs nothing per byte in an unoptimised build either.
class ReadBuffer {
 public:
  std::size_t size() const { return size_; }
  std::uint8_t* data() { return bytes_.get(); }
  const std::uint8_t* data() const { return bytes_.get(); }
  // Keeps the first bytes, up to the new size.
  void resize(std::size_t n) {
    if (n > capacity_) {
      auto grown = std::make_unique_for_overwrite<std::uint8_t[]>(n);
      std::copy_n(bytes_.get(), size_, grown.get());
      bytes_ = std::move(grown);
      capacity_ = n;
    }
    size_ = n;
  }
  void clear() { size_ = 0; }

 private:
  std::unique_ptr<std::uint8_t[]> bytes_;
  std::size_t capacity_ = 0;
  std::size_t size_ = 0;
};

// The whole file as a program read it: its length and the checksum of its bytes, fed in
// order to a RunningChecksum. A change given it writes only into a file that still holds
// exactly those bytes.
struct FileContent {
  std::uint64_t length = 0;
  std::uint64_t checksum = 0;
  static FileContent of(const RunningChecksum& read) { return {read.size(), read.value()}; }
  bool operator==(const FileContent&) const = default;
};

class EventFile {
 public:
  using Where = std::source_location;
  // A reader (the reminder, an export) never writes and reads only finished changes; an
  // editor may write.
  enum class Access { kRead, kEdit };

  // Binds the name; opens nothing.
  explicit EventFile(EventRecord& buffer, std::filesystem::path directory = ".",
                     Access access = Access::kRead, SystemCalls& system = SystemCalls::real());
  ~EventFile();
  EventFile(const EventFile&) = delete;
  EventFile& operator=(const EventFile&) = delete;

  // Binds another name than "events.dat" (relative to the directory, or absolute), taken as
  // it is: no other letter case is looked for.
  void bind_name(std::filesystem::path name);

  // True when the entry exists and is a file (not a directory). Opens nothing.
  bool exists(Where where = Where::current());
  // Creates the file, open for reading and writing at position 0; the open file is cut to
  // 0 bytes as one change. A file that is there but not open is opened, never cut. True when
  // this call made a new file.
  bool create_empty(Where where = Where::current());
  // Closes the handle if open, then opens the existing file at position 0.
  void reopen(Where where = Where::current());
  // True when 45 * position >= the file's length.
  bool at_end(Where where = Where::current());
  // The 45 bytes at the position into the record buffer; position + 1. Code 100 if short.
  void read_record(Where where = Where::current());
  // The record buffer as 45 bytes at the position; position + 1. Code 101 if not all written.
  void write_record(Where where = Where::current());
  std::uint32_t position() const { return position_; }
  // No test against the length: only a later read there fails.
  void seek(std::uint32_t n, Where where = Where::current());
  // The file's length becomes 45 * position.
  void truncate_here(Where where = Where::current());

  // Idioms built from the operations, with the exact steps the screens rely on.
  // reopen, then the count of whole records; position at the end, the last record in the
  // buffer; code 100 after them at a trailing fragment, as reading them all would.
  std::uint32_t count_records(Where where = Where::current());
  // count_records before a change to the records the screen shows: code 5, "changed by
  // another program; nothing written", when the name now leads to another file than the open
  // one, or the file's length is no longer the one read. The record last read stays the one
  // the change must find (see below).
  std::uint32_t recount_records(Where where = Where::current());
  // Straight after count_records: the buffer becomes the last record.
  void append_record(Where where = Where::current());
  // Puts the buffer back in place of the record last read.
  void rewrite_current(Where where = Where::current());
  // The next record, or the last one again.
  void step_next(Where where = Where::current());
  // The previous record, or the first one again.
  void step_previous(Where where = Where::current());
  // Removes the record at index d (0-based) of a file of n records, d < n - 1: every later
  // record moves down one place, in blocks, and the last slot is cut off; position n - 1.
  void close_gap(std::uint32_t d, std::uint32_t n, Where where = Where::current());

  // The loop "while not at_end: read_record", stopping early at the first record for which
  // stop(bytes, index) is true: then that record is in the buffer and the position is just
  // past it, as after its read_record. Otherwise the position ends at the end and the buffer
  // holds the last record read. Fails like read_record at a trailing fragment. Served from the
  // read-ahead without a copy per record, for scans that look at most records only briefly.
  template <typename Stop>
  bool read_until(Stop&& stop, Where where = Where::current());
  // The same for a stop() that only looks at the bytes (it neither waits nor writes): a reader
  // then keeps its lock from one slice to the next, one lock for the whole scan, and lets it
  // go before this returns.
  template <typename Stop>
  bool scan_until(Stop&& stop, Where where = Where::current());

  // For programs that edit the file (an editor, an import):
  // Holds the editor lock for the rest of this handle's life: code 5 when another editor has
  // it, and for a name that is not a regular file. A read-only file is left to the first open.
  void lock_for_editing(Where where = Where::current());
  // Appends the records after the last whole record as one change: all of them or none.
  // The file must be open; the position ends at the new end, the last record in the buffer.
  // Code 101 when the file would hold more records than a position can count. Given what
  // was read of the file, code 5 unless it still holds exactly that.
  void append_records(std::span<const EventRecord> records, const FileContent* read = nullptr,
                      Where where = Where::current());
  // Makes the records the file's whole content as one change: the file after it holds
  // exactly `records` (possibly none), or, when it throws, what it held before. The file
  // must be open and hold whole records; the position ends at the end. Given what was read
  // of the file, code 5 unless it still holds exactly that.
  void replace_records(std::span<const EventRecord> records, const FileContent* read = nullptr,
                       Where where = Where::current());
  // For a program that made the file (create_empty returned true) and could not fill it:
  // removes it, but only while this handle holds the editor lock (no editor can have begun
  // to use it) and the open file is still the one of that name, empty and without a journal.
  // True when it was removed; anything else is left as it is. Closes the handle; never throws,
  // as it runs on the way out of a failure.
  bool remove_if_empty() noexcept;

  // Closes the handle now; a reader's lock goes with it.
  void close();

  EventRecord& buffer() { return buffer_; }
  const std::filesystem::path& directory() const { return directory_; }
  // The entry every operation opens: "events.dat" in the directory, its one variant in other
  // letter case, or the name bound. Touches nothing.
  std::filesystem::path resolve_name() const;
  // Code 2 naming them when several entries match "events.dat" in other letter cases and
  // none exactly (a program that reads the file another way asks this first).
  void require_one_name(Where where = Where::current()) const;
  // The file's name as the user knows it: "events.dat", "EVENTS.DAT", or the name bound.
  std::string display_name() const;
  // What is said once on standard error when the program ends: working without locks, an
  // unfinished change undone.
  const std::vector<std::string>& notices() const { return notices_; }
  // How long a reader waits for a change to finish (then it fails: it never sees a change
  // half-done) and a change for the readers to finish (then it writes nothing).
  void set_lock_waits(std::chrono::milliseconds reader, std::chrono::milliseconds writer) {
    reader_wait_ = reader;
    writer_wait_ = writer;
  }

 private:
  class Change;
  // A reader's shared lock for one read.
  class ReadLock {
   public:
    ReadLock(EventFile& file, Operation op, Where where);
    ~ReadLock();
    ReadLock(const ReadLock&) = delete;
    ReadLock& operator=(const ReadLock&) = delete;
    bool held() const { return locked_; }

   private:
    EventFile& file_;
    bool locked_ = false;
  };
  // What tells one state of the file from another. (The times are the file system's coarse
  // clock: a change of one record within its tick of the open may pass unseen; the records
  // read are then that change's, whole.)
  struct Stamp {
    dev_t device;
    ino_t inode;
    off_t size;
    time_t modified_s;
    long modified_ns;
    time_t changed_s;
    long changed_ns;
    static Stamp of(const struct stat& st);
    bool operator==(const Stamp&) const = default;
  };
  struct Resolved {
    std::filesystem::path path;
    std::vector<std::string> others;  // several names in other letter cases, none exact
  };

  std::filesystem::path in_directory(const std::filesystem::path& name) const;
  Resolved resolve_candidates() const;
  std::filesystem::path resolve_or_fail(Operation op, Where where) const;
  void refuse_unless_regular(const std::filesystem::path& name, Operation op, Where where) const;
  void open_existing(Operation op, Where where);
  std::uint32_t count_open_records(Where where);
  // create_empty of the open file: the only record goes, as one change.
  bool cut_to_empty(Where where);
  void adopt(FileDescriptor fd, const std::filesystem::path& name, const struct stat& st);

  void adopt_journal_path(const std::filesystem::path& name);
  void recover_unfinished_change(int fd, Where where, bool holding_lock);
  void view_before_unfinished_change(Operation op, Where where);
  // What is said of an entry at the journal's name that is no regular file.
  std::string not_a_journal(mode_t mode) const;
  // Renames a journal that must not be applied; the notice that says so.
  std::string set_aside(const std::string& why);
  // A notice for standard error, once.
  void note(std::string line);
  void close_handle();
  void require_open(Operation op, Where where) const;
  void require_editor(Operation op, Where where) const;
  // With scan_lock, the lock stays in it for the next slice, which then needs no check.
  void fill_read_buffer(std::uint64_t offset, Where where,
                        std::optional<ReadLock>* scan_lock = nullptr);
  template <typename Stop>
  bool read_until(Stop& stop, std::optional<ReadLock>* scan_lock, Where where);
  void read_slice(std::uint64_t offset, Where where);
  void forget_read_ahead();
  void note_no_locks();
  // Takes a lock, waiting up to `wait`: true once it is held, false on a file system without
  // locks (said once); when another handle keeps it, the refusal `busy` with code 5.
  bool take_lock(int fd, LockByte byte, LockKind kind, std::chrono::milliseconds wait, Operation op,
                 Where where, const char* busy);
  // A read that found less than a whole record at `offset`: a trailing fragment (code 100),
  // or, where the length known promised the record, a file cut meanwhile (code 5).
  [[noreturn]] void fail_short_read(std::uint64_t offset, Where where) const;
  [[noreturn]] void fail(int err, Operation op, Where where, std::string file = {},
                         std::string action = {}) const;
  [[noreturn]] void fail(const SystemFailure& f, Operation op, Where where) const;
  [[noreturn]] void refuse(int code, Operation op, Where where, std::string reason) const;

  EventRecord& buffer_;
  std::filesystem::path directory_;
  std::filesystem::path name_ = "events.dat";
  bool exact_name_ = false;
  Access access_;
  SystemCalls& sys_;
  std::chrono::milliseconds reader_wait_{1000};
  std::chrono::milliseconds writer_wait_{10000};

  FileDescriptor fd_;
  std::filesystem::path path_;          // the name the handle was opened by
  std::filesystem::path journal_path_;  // beside the file itself (a link's target)
  std::uint32_t position_ = 0;
  std::uint64_t length_ = 0;  // the file's length, kept current by our own writes
  // A reader's view of a change that did not finish: the file as it was before.
  std::optional<HotJournal> before_change_;
  // A reader's file as it was when opened.
  std::optional<Stamp> read_stamp_;
  // The record last read into the buffer, as the file held it, and its index: kept apart
  // from the buffer, which input changes, for the change that overwrites or removes it.
  struct SeenRecord {
    std::uint32_t index;
    std::array<std::uint8_t, kRecordSize> bytes;
  };
  std::optional<SeenRecord> seen_;
  void note_seen(std::uint32_t index, const std::uint8_t* bytes) {
    seen_.emplace();
    seen_->index = index;
    std::copy_n(bytes, kRecordSize, seen_->bytes.begin());
  }

  FileDescriptor editor_lock_;  // the handle that holds the editor lock
  dev_t editor_lock_device_ = 0;
  ino_t editor_lock_inode_ = 0;
  bool locks_supported_ = true;
  std::vector<std::string> notices_;

  // Read-ahead: bytes [read_start_, read_start_ + read_data_.size()) of the file.
  ReadBuffer read_data_;
  std::uint64_t read_start_ = 0;
  std::vector<std::uint8_t> block_;  // the buffer of a change's saves and moves
};

// Maps an errno value of a failed file operation to the report code of the original
// platform (see the table in event_file.cc).
int error_code_for_errno(int err, Operation op);
// The reason given for a read that meets a trailing fragment.
FailureDetail damaged_file_detail(const std::string& file);

template <typename Stop>
bool EventFile::read_until(Stop&& stop, Where where) {
  return read_until(stop, nullptr, where);
}

template <typename Stop>
bool EventFile::scan_until(Stop&& stop, Where where) {
  std::optional<ReadLock> lock;
  return read_until(stop, &lock, where);
}

template <typename Stop>
bool EventFile::read_until(Stop& stop, std::optional<ReadLock>* scan_lock, Where where) {
  require_open(Operation::kReadRecord, where);
  while (std::uint64_t{position_} * kRecordSize < length_) {
    const std::uint64_t offset = std::uint64_t{position_} * kRecordSize;
    if (offset < read_start_ || offset + kRecordSize > read_start_ + read_data_.size())
      fill_read_buffer(offset, where, scan_lock);
    const std::uint64_t cached_end = std::min(read_start_ + read_data_.size(), length_);
    if (offset + kRecordSize > cached_end) fail_short_read(offset, where);
    // Locals only in the loop: stop() may write memory, so members would be reloaded.
    const std::uint8_t* const first = read_data_.data() + (offset - read_start_);
    const std::uint8_t* const end = first + (cached_end - offset) / kRecordSize * kRecordSize;
    const std::uint32_t first_index = position_;
    std::uint32_t index = first_index;
    for (const std::uint8_t* record = first; record != end; record += kRecordSize, ++index) {
      if (stop(record, index)) {
        buffer_ = EventRecord::from_bytes(record);
        note_seen(index, record);
        position_ = index + 1;
        return true;
      }
    }
    buffer_ = EventRecord::from_bytes(end - kRecordSize);
    note_seen(index - 1, end - kRecordSize);
    position_ = index;
  }
  return false;
}

}  // namespace ev
