// The rollback journal beside the event file ("events.dat-journal"): before a change touches
// the file, the journal receives which file it is, what the change will leave, and every byte
// the change will overwrite or cut off, and reaches the disk; then the file is changed in
// place, synced, and the journal removed. A journal that is still there when the file is next
// opened belongs to a change that did not finish: putting its bytes back gives the file as it
// was before. It is put back only into its own file (its inode; the device is recorded too,
// but a file system mounted again may get another number) in a state that its change could
// have left; any other journal is set aside, never applied.
//
// Layout, little-endian:
//   header  "EVJOURN2", u64 device, u64 inode, u64 old length, u64 new length, u64 first and
//           u64 end (the bytes [first, end) are all the change may write, besides cutting the
//           file to the new length), u64 kind (0 cut: nothing written; 1 moved: the bytes from
//           first on move down one record; 2 written: k slices of new bytes), u64 k, k u64
//           checksums of the new bytes in [first, end), slice by slice as the file's pages of
//           kSliceSize bytes cut them; then u64 checksum of the header so far
//   records u64 offset, u64 length (1 to 1 MiB), u64 checksum of the bytes (seeded with the
//           checksum of offset and length), then the bytes as they were at that offset
// Records follow each other to the end of the journal. One whose checksum fails (a write cut
// short by a crash) ends the list: the change only starts once every record is on the disk,
// so the records before it can always be put back, and nothing after it was changed.
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "store/system_calls.h"

namespace ev {

inline constexpr std::size_t kJournalChunk = 1 << 20;  // the most bytes in one record
// The new bytes of a change are recognised by slices of the file's pages: a write cut short
// (killed, or the power gone) ends at a page's edge.
inline constexpr std::size_t kSliceSize = 4096;

// The end of the slice that begins at `from` (not beyond `end`).
inline std::uint64_t slice_end(std::uint64_t from, std::uint64_t end) {
  return std::min<std::uint64_t>((from / kSliceSize + 1) * kSliceSize, end);
}

// What a change does to the file, as the journal records it so that the states it can leave
// are recognised.
struct ChangeShape {
  // kReplaced: the whole content from `first` on rewritten and the file given a new length
  // (a sync's change); its `end` is the larger of the two lengths.
  enum class Kind : std::uint64_t { kCut = 0, kMoved = 1, kWritten = 2, kReplaced = 3 };
  Kind kind = Kind::kCut;
  std::uint64_t old_length = 0;
  std::uint64_t new_length = 0;
  std::uint64_t first = 0;  // [first, end): the bytes the change writes or cuts off
  std::uint64_t end = 0;
  std::vector<std::uint64_t> slices;  // kWritten, kReplaced: checksums of the new bytes' slices
  // The end of the new bytes.
  std::uint64_t written_end() const { return kind == Kind::kReplaced ? new_length : end; }
};

// The file a journal belongs to.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  static FileIdentity of(const struct stat& st) {
    return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
  }
  bool operator==(const FileIdentity&) const = default;
};

// Adds the checksums of the new bytes data[0, size), which go at file offset `at`, slice by
// slice; `at` begins a slice, and so does at + size unless it is the change's end.
void add_slice_checksums(std::uint64_t at, const std::uint8_t* data, std::size_t size,
                         std::vector<std::uint64_t>& slices);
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

  // False when the header is not whole: cut short or never written (the change never
  // started), or damaged.
  bool whole() const { return whole_; }
  // The header is there but not as it was written (its checksum fails): its change may have
  // begun, so the journal is set aside, never removed.
  bool damaged() const { return damaged_; }
  std::uint64_t old_length() const { return shape_.old_length; }
  const ChangeShape& shape() const { return shape_; }
  FileIdentity file() const { return file_; }
  const std::vector<Record>& records() const { return records_; }

  // Lays the saved bytes over data[0, size), which holds the file's bytes from `offset` on;
  // returns how far into data the saved bytes reach (0 when none fall there).
  std::size_t overlay(std::uint64_t offset, std::uint8_t* data, std::size_t size) const;
  // Why the file open as data_fd is not the journal's, or not in a state its change could
  // have left (or the journal describes no change this program makes); nothing when it is.
  // Only then may the journal be put back or laid over a read.
  std::optional<std::string> mismatch(int data_fd, const std::string& data_name) const;
  // Puts the saved bytes back into the file, gives it its old length and syncs it.
  void roll_back(int data_fd, const std::string& data_name) const;

 private:
  HotJournal(SystemCalls& sys, FileDescriptor fd, std::string name)
      : sys_(&sys), fd_(std::move(fd)), name_(std::move(name)) {}
  bool read_header(std::uint64_t journal_size);
  bool all_zero_bytes(std::uint64_t journal_size) const;
  void read_records(std::uint64_t journal_size);
  std::optional<std::string> shape_mismatch() const;
  bool state_fits(int data_fd, const std::string& data_name, std::uint64_t length) const;
  void saved_bytes(std::uint64_t offset, std::uint8_t* data, std::size_t size) const;

  SystemCalls* sys_;
  FileDescriptor fd_;
  std::string name_;
  bool whole_ = false;
  bool damaged_ = false;
  bool header_damaged_ = false;  // as read_header() found it
  bool earlier_format_ = false;  // "EVJOURN1": never applied, as it cannot be checked
  FileIdentity file_;
  ChangeShape shape_;
  std::uint64_t header_size_ = 0;
  std::vector<Record> records_;
};

// The journal of one change, as it is written.
class JournalWriter {
 public:
  // Creates the journal (there must be none) of a change of that shape to that file.
  JournalWriter(SystemCalls& sys, std::filesystem::path path, FileIdentity file,
                const ChangeShape& shape);
  JournalWriter(const JournalWriter&) = delete;
  JournalWriter& operator=(const JournalWriter&) = delete;

  // Room before the bytes in the buffer of save_read(): a record's header goes there.
  static constexpr std::size_t kHeadRoom = 24;
  // Reads bytes [offset, offset + length) of the file (length at most kJournalChunk) into
  // buffer from kHeadRoom on, ready for save_read(); they must all be there.
  static void read_for_save(SystemCalls& sys, int data_fd, const std::string& data_name,
                            std::uint64_t offset, std::size_t length,
                            std::vector<std::uint8_t>& buffer);
  // Saves the bytes that read_for_save() put in the buffer.
  void save_read(std::uint64_t offset, std::size_t length, std::vector<std::uint8_t>& buffer);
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
// Renames a journal that must not be applied to a free name beside it
// ("events.dat-journal.unmatched", then "-2", ...) and syncs the directory; the new name.
std::filesystem::path set_journal_aside(SystemCalls& sys, const std::filesystem::path& path);

}  // namespace ev
