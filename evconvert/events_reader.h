// An events file read for export through the store, as the reminder reads it: under the
// store's shared lock, and with a change that did not finish laid under what is read, so
// that an export during or after a crashed change gives the file as it was before that
// change. The file is read once whole first: a damaged one (a length that is no whole
// number of records) fails before anything is exported.
//
// A file that nobody may write (no write permission, or on a read-only mount: a backup
// copy) cannot be changed by any editor; it is read as it is, and refused only when a
// change left unfinished lies beside it.
//
// Failures throw RuntimeFailure (the store's) or EventsFailure, with the report code that
// evedit and evremind give for them.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "console/failure.h"
#include "store/event_file.h"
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
  explicit EventsReader(const std::filesystem::path& path);
  ~EventsReader();
  EventsReader(const EventsReader&) = delete;
  EventsReader& operator=(const EventsReader&) = delete;

  std::uint64_t count() const { return count_; }
  std::time_t modified() const { return modified_; }
  dev_t device() const { return device_; }
  ino_t inode() const { return inode_; }
  // What the store has to say (working without locks), for standard error.
  const std::vector<std::string>& notices() const { return file_.notices(); }
  // Calls visit(records) with every record in file order, a slice of them at a time.
  template <typename Visit>
  void for_each_slice(Visit&& visit) {
    const std::function<void(std::span<const EventRecord>)> each = visit;
    read_all(each);
  }

 private:
  void read_all(const std::function<void(std::span<const EventRecord>)>& visit);
  // Through the store: counts the records (code 100 at a fragment).
  void count_through_store();
  void open_read_only(const std::filesystem::path& path);

  std::filesystem::path path_;
  EventRecord buffer_;
  EventFile file_;
  bool direct_ = false;  // read without the store: nobody may write the file
  int fd_ = -1;
  std::vector<EventRecord> records_;
  std::uint64_t count_ = 0;
  std::time_t modified_ = 0;
  dev_t device_ = 0;
  ino_t inode_ = 0;
};

}  // namespace ev
