// An events file read for export: opened for reading only (a read-only copy exports as well
// as the file itself), its length checked before anything is read, its records handed out one
// by one from large reads. It reads the records the file had when it was opened.
//
// Every failure throws EventsFailure: the report code that evedit and evremind give for it,
// and what went wrong in words.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "console/failure.h"
#include "store/event_record.h"

namespace ev {

struct EventsFailure {
  RuntimeFailure failure;
  std::string reason;
};

// Throws EventsFailure for `err` (an errno value) in the operation `op`.
[[noreturn]] void fail_events(int err, Operation op, const std::string& what,
                              std::source_location where = std::source_location::current());

class EventsReader {
 public:
  // Fails with code 2 when the file does not exist, 5 for a directory or no permission, 100
  // when its length is not a whole number of records.
  explicit EventsReader(const std::filesystem::path& path);
  ~EventsReader();
  EventsReader(const EventsReader&) = delete;
  EventsReader& operator=(const EventsReader&) = delete;

  std::uint64_t count() const { return count_; }
  std::time_t modified() const { return modified_; }
  dev_t device() const { return device_; }
  ino_t inode() const { return inode_; }
  // Calls visit(records) with every record in file order, a slice of them at a time.
  template <typename Visit>
  void for_each_slice(Visit&& visit);

 private:
  // Reads the whole records from `offset` on into the buffer, as many as it holds; returns
  // their bytes, 0 at the end.
  std::size_t read_slice(std::uint64_t offset);

  std::vector<std::uint8_t> buffer_;
  std::vector<EventRecord> records_;
  int fd_ = -1;
  std::uint64_t count_ = 0;
  std::time_t modified_ = 0;
  dev_t device_ = 0;
  ino_t inode_ = 0;
};

template <typename Visit>
void EventsReader::for_each_slice(Visit&& visit) {
  std::uint64_t offset = 0;
  while (const std::size_t got = read_slice(offset)) {
    records_.resize(got / kRecordSize);
    for (std::size_t i = 0; i < records_.size(); ++i)
      records_[i] = EventRecord::from_bytes(buffer_.data() + i * kRecordSize);
    visit(std::span<const EventRecord>(records_));
    offset += got;
  }
}

}  // namespace ev
