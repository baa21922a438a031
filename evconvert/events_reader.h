// An events file read for export: opened for reading only (a read-only copy exports as well
// as the file itself), its length checked before anything is read, its records handed out one
// by one from large reads. It reads the records the file had when it was opened.
//
// Every failure throws EventsFailure: the report code that evedit and evremind give for it,
// and what went wrong in words.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>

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
  // Calls visit(number, record) for every record in file order; numbers start at 1.
  void for_each(const std::function<void(std::uint64_t, const EventRecord&)>& visit);

 private:
  int fd_ = -1;
  std::uint64_t count_ = 0;
  std::time_t modified_ = 0;
  dev_t device_ = 0;
  ino_t inode_ = 0;
};

}  // namespace ev
