// "events.dat" as a file of 45-byte records with a current position. Every operation that
// fails throws RuntimeFailure with the error's report code; none returns an error.
//
// The name is "events.dat" in the given directory; when that entry does not exist but exactly
// one entry matches it case-insensitively (a file brought over as "EVENTS.DAT"), that entry is
// used for the existence test and every open alike.
//
// Reads may be served from a read-ahead buffer; every write goes to the operating system at
// once and keeps the buffer coherent. A write that fails part-way cuts the file back to its
// length before the write, so the file never holds a partial record written by us.
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <source_location>
#include <vector>

#include "console/failure.h"
#include "store/event_record.h"

namespace ev {

class EventFile {
 public:
  using Where = std::source_location;

  // Binds the name; opens nothing.
  explicit EventFile(EventRecord& buffer, std::filesystem::path directory = ".");
  ~EventFile();
  EventFile(const EventFile&) = delete;
  EventFile& operator=(const EventFile&) = delete;

  // True when the entry exists and is a file (not a directory). Opens nothing.
  bool exists(Where where = Where::current());
  // Creates the file or cuts it to 0 bytes, open for reading and writing at position 0.
  void create_empty(Where where = Where::current());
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
  // reopen, then read every record; returns the count, position at the end.
  std::uint32_t count_records(Where where = Where::current());
  // Straight after count_records: the buffer becomes the last record.
  void append_record(Where where = Where::current());
  // Puts the buffer back in place of the record last read.
  void rewrite_current(Where where = Where::current());
  // The next record, or the last one again.
  void step_next(Where where = Where::current());
  // The previous record, or the first one again.
  void step_previous(Where where = Where::current());
  // Moves every record after index d (0-based) down one place and cuts the last slot off,
  // for a file of n records with d < n - 1.
  void close_gap(std::uint32_t d, std::uint32_t n, Where where = Where::current());

  // The loop "while not at_end: read_record", stopping early at the first record for which
  // stop(bytes, index) is true: then that record is in the buffer and the position is just
  // past it, as after its read_record. Otherwise the position ends at the end and the buffer
  // holds the last record read. Fails like read_record at a trailing fragment. Served from the
  // read-ahead without a copy per record, for scans that look at most records only briefly.
  template <typename Stop>
  bool read_until(Stop&& stop, Where where = Where::current());

  EventRecord& buffer() { return buffer_; }
  const std::filesystem::path& directory() const { return directory_; }
  // The entry every operation opens: "events.dat" in the directory, or its one variant in
  // other letter case (see above). Touches nothing.
  std::filesystem::path resolve_name() const;

 private:
  void open_existing(Operation op, Where where);
  void close_handle();
  void require_open(Operation op, Where where) const;
  void fill_read_buffer(std::uint64_t offset, Where where);

  EventRecord& buffer_;
  std::filesystem::path directory_;
  int fd_ = -1;
  std::uint32_t position_ = 0;
  std::uint64_t length_ = 0;  // the file's length, kept current by our own writes
  // Read-ahead: bytes [read_start_, read_start_ + read_data_.size()) of the file.
  std::vector<std::uint8_t> read_data_;
  std::uint64_t read_start_ = 0;
};

// Maps an errno value of a failed file operation to the report code of the original
// platform (see the table in event_file.cc).
int error_code_for_errno(int err, Operation op);

template <typename Stop>
bool EventFile::read_until(Stop&& stop, Where where) {
  require_open(Operation::kReadRecord, where);
  while (std::uint64_t{position_} * kRecordSize < length_) {
    const std::uint64_t offset = std::uint64_t{position_} * kRecordSize;
    if (offset < read_start_ || offset + kRecordSize > read_start_ + read_data_.size())
      fill_read_buffer(offset, where);
    const std::uint64_t cached_end = std::min(read_start_ + read_data_.size(), length_);
    if (offset + kRecordSize > cached_end)
      throw RuntimeFailure(code::kDiskReadError, Operation::kReadRecord, where);
    const std::uint8_t* record = read_data_.data() + (offset - read_start_);
    const std::uint8_t* last = record;
    std::uint32_t index = position_;
    for (std::uint64_t at = offset; at + kRecordSize <= cached_end;
         at += kRecordSize, record += kRecordSize, ++index) {
      last = record;
      if (stop(record, index)) {
        buffer_ = EventRecord::from_bytes(record);
        position_ = index + 1;
        return true;
      }
    }
    buffer_ = EventRecord::from_bytes(last);
    position_ = index;
  }
  return false;
}

}  // namespace ev
