// The rollback journal beside the event file ("events.dat-journal"): before a change touches
// the file, the journal receives the file's length and every byte the change will overwrite
// or cut off, and reaches the disk; then the file is changed in place, synced, and the
// journal removed. A journal that is still there when the file is next opened belongs to a
// change that did not finish: putting its bytes back gives the file as it was before.
//
// Layout, little-endian:
//   header  "EVJOURN1", u64 old length, u64 checksum of those 16 bytes
//   records u64 offset, u64 length (1 to 1 MiB), u64 checksum of the bytes (seeded with the
//           checksum of offset and length), then the bytes as they were at that offset
// Records follow each other to the end of the journal. One whose checksum fails (a write cut
// short by a crash) ends the list: the change only starts once every record is on the disk,
// so the records before it can always be put back, and nothing after it was changed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "store/system_calls.h"

namespace ev {

inline constexpr std::size_t kJournalChunk = 1 << 20;  // the most bytes in one record

std::filesystem::path journal_path_for(const std::filesystem::path& file);

// A journal found beside the file, its records read on demand from its handle.
class HotJournal {
 public:
  struct Record {
    std::uint64_t offset;          // in the event file
    std::uint64_t length;          // bytes
    std::uint64_t journal_offset;  // where its bytes start in the journal
  };

  // The journal at `path`; nothing when there is none. Throws SystemFailure when it cannot
  // be read.
  static std::optional<HotJournal> open(SystemCalls& sys, const std::filesystem::path& path);

  // False when even the header was not written whole: the change never started.
  bool whole() const { return whole_; }
  std::uint64_t old_length() const { return old_length_; }
  const std::vector<Record>& records() const { return records_; }

  // Lays the saved bytes over data[0, size), which holds the file's bytes from `offset` on;
  // returns how far into data the saved bytes reach (0 when none fall there).
  std::size_t overlay(std::uint64_t offset, std::uint8_t* data, std::size_t size) const;
  // Puts the saved bytes back into the file, gives it its old length and syncs it.
  void roll_back(int data_fd, const std::string& data_name) const;

 private:
  HotJournal(SystemCalls& sys, FileDescriptor fd, std::string name)
      : sys_(&sys), fd_(std::move(fd)), name_(std::move(name)) {}
  void read_records(std::uint64_t journal_size);

  SystemCalls* sys_;
  FileDescriptor fd_;
  std::string name_;
  bool whole_ = false;
  std::uint64_t old_length_ = 0;
  std::vector<Record> records_;
};

// The journal of one change, as it is written.
class JournalWriter {
 public:
  // Creates the journal (there must be none) with the file's length before the change.
  JournalWriter(SystemCalls& sys, std::filesystem::path path, std::uint64_t old_length);
  JournalWriter(const JournalWriter&) = delete;
  JournalWriter& operator=(const JournalWriter&) = delete;

  // Saves bytes [offset, offset + length) of the file as they are now.
  void save(int data_fd, const std::string& data_name, std::uint64_t offset, std::uint64_t length,
            std::vector<std::uint8_t>& buffer);
  // The journal and its directory entry on the disk: from here on the file may change.
  void sync();
  // The change is on the disk: the journal goes, and its removal is synced.
  void remove();
  bool removed() const { return removed_; }

 private:
  SystemCalls* sys_;
  std::filesystem::path path_;
  FileDescriptor fd_;
  std::uint64_t end_ = 0;  // where the next record goes
  bool removed_ = false;
};

// Removes a journal and syncs the directory (after a rollback, or an incomplete journal).
void remove_journal(SystemCalls& sys, const std::filesystem::path& path);

}  // namespace ev
