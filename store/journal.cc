#include "store/journal.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "store/checksum.h"

namespace ev {

namespace {

constexpr std::array<std::uint8_t, 8> kMagic = {'E', 'V', 'J', 'O', 'U', 'R', 'N', '1'};
constexpr std::size_t kHeaderSize = 24;
constexpr std::size_t kRecordHeaderSize = 24;

void put64(std::uint8_t* p, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::uint64_t get64(const std::uint8_t* p) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

std::uint64_t record_checksum(const std::uint8_t* head, const std::uint8_t* data,
                              std::size_t size) {
  return checksum64(data, size, checksum64(head, 16));
}

std::string directory_of(const std::filesystem::path& path) {
  const std::filesystem::path parent = path.parent_path();
  return parent.empty() ? std::string(".") : parent.string();
}

}  // namespace

std::filesystem::path journal_path_for(const std::filesystem::path& file) {
  std::filesystem::path journal = file;
  journal += "-journal";
  return journal;
}

std::optional<HotJournal> HotJournal::open(SystemCalls& sys, const std::filesystem::path& path) {
  const std::string name = path.string();
  struct stat st {};
  if (sys.lstat(name.c_str(), &st) != 0) {
    if (errno == ENOENT) return std::nullopt;
    throw SystemFailure{errno, name, "read the journal"};
  }
  HotJournal journal(sys, FileDescriptor(), name);
  // Only a regular file of our own making is a journal; anything else never held a change.
  if (!S_ISREG(st.st_mode)) return journal;
  const int fd = sys.open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0);
  if (fd < 0) {
    if (errno == ENOENT) return std::nullopt;  // its change has just been committed
    throw SystemFailure{errno, name, "read the journal"};
  }
  journal.fd_ = FileDescriptor(sys, fd);
  struct stat opened {};
  if (sys.fstat(fd, &opened) != 0) throw SystemFailure{errno, name, "read the journal"};
  std::array<std::uint8_t, kHeaderSize> header{};
  if (read_fully(sys, fd, header.data(), header.size(), 0, name) == header.size() &&
      std::equal(kMagic.begin(), kMagic.end(), header.begin()) &&
      get64(header.data() + 16) == checksum64(header.data(), 16)) {
    journal.whole_ = true;
    journal.old_length_ = get64(header.data() + 8);
    journal.read_records(static_cast<std::uint64_t>(opened.st_size));
  }
  return journal;
}

void HotJournal::read_records(std::uint64_t journal_size) {
  std::vector<std::uint8_t> data;
  std::uint64_t at = kHeaderSize;
  while (at + kRecordHeaderSize <= journal_size) {
    std::array<std::uint8_t, kRecordHeaderSize> head{};
    if (read_fully(*sys_, fd_.get(), head.data(), head.size(), static_cast<off_t>(at), name_) !=
        head.size())
      return;
    const std::uint64_t offset = get64(head.data());
    const std::uint64_t length = get64(head.data() + 8);
    if (length == 0 || length > kJournalChunk || offset > old_length_ ||
        length > old_length_ - offset || at + kRecordHeaderSize + length > journal_size)
      return;
    data.resize(length);
    const std::uint64_t data_at = at + kRecordHeaderSize;
    if (read_fully(*sys_, fd_.get(), data.data(), length, static_cast<off_t>(data_at), name_) !=
        length)
      return;
    if (record_checksum(head.data(), data.data(), length) != get64(head.data() + 16)) return;
    records_.push_back(Record{offset, length, data_at});
    at = data_at + length;
  }
}

std::size_t HotJournal::overlay(std::uint64_t offset, std::uint8_t* data, std::size_t size) const {
  std::size_t reach = 0;
  for (const Record& r : records_) {
    const std::uint64_t from = std::max(offset, r.offset);
    const std::uint64_t to = std::min(offset + size, r.offset + r.length);
    if (from >= to) continue;
    const std::size_t n = static_cast<std::size_t>(to - from);
    if (read_fully(*sys_, fd_.get(), data + (from - offset), n,
                   static_cast<off_t>(r.journal_offset + (from - r.offset)), name_) != n)
      throw SystemFailure{EIO, name_, "read the journal"};
    reach = std::max(reach, static_cast<std::size_t>(to - offset));
  }
  return reach;
}

void HotJournal::roll_back(int data_fd, const std::string& data_name) const {
  std::vector<std::uint8_t> data;
  for (const Record& r : records_) {
    data.resize(r.length);
    if (read_fully(*sys_, fd_.get(), data.data(), r.length, static_cast<off_t>(r.journal_offset),
                   name_) != r.length)
      throw SystemFailure{EIO, name_, "read the journal"};
    write_fully(*sys_, data_fd, data.data(), data.size(), static_cast<off_t>(r.offset), data_name);
  }
  truncate_file(*sys_, data_fd, static_cast<off_t>(old_length_), data_name);
  sync_file(*sys_, data_fd, data_name);
}

JournalWriter::JournalWriter(SystemCalls& sys, std::filesystem::path path, std::uint64_t old_length)
    : sys_(&sys), path_(std::move(path)) {
  const std::string name = path_.string();
  const int fd = sys.open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) throw SystemFailure{errno, name, "create the journal"};
  fd_ = FileDescriptor(sys, fd);
  std::array<std::uint8_t, kHeaderSize> header{};
  std::copy(kMagic.begin(), kMagic.end(), header.begin());
  put64(header.data() + 8, old_length);
  put64(header.data() + 16, checksum64(header.data(), 16));
  try {
    write_fully(sys, fd, header.data(), header.size(), 0, name);
  } catch (const SystemFailure&) {
    fd_.reset();
    sys.unlink(name.c_str());
    throw;
  }
  end_ = kHeaderSize;
}

void JournalWriter::save(int data_fd, const std::string& data_name, std::uint64_t offset,
                         std::uint64_t length, std::vector<std::uint8_t>& buffer) {
  const std::string name = path_.string();
  while (length > 0) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(length, kJournalChunk));
    buffer.resize(kRecordHeaderSize + n);
    std::uint8_t* head = buffer.data();
    std::uint8_t* data = head + kRecordHeaderSize;
    // What is saved must be there: a file shorter than it should be changed underneath.
    if (read_fully(*sys_, data_fd, data, n, static_cast<off_t>(offset), data_name) != n)
      throw SystemFailure{EIO, data_name, ""};
    put64(head, offset);
    put64(head + 8, n);
    put64(head + 16, record_checksum(head, data, n));
    write_fully(*sys_, fd_.get(), head, kRecordHeaderSize + n, static_cast<off_t>(end_), name);
    // Start writing it out now, so that the sync finds most of it on the disk already.
    sys_->start_writeback(fd_.get(), static_cast<off_t>(end_),
                          static_cast<off_t>(kRecordHeaderSize + n));
    end_ += kRecordHeaderSize + n;
    offset += n;
    length -= n;
  }
}

void JournalWriter::sync() {
  sync_file(*sys_, fd_.get(), path_.string(), /*data_only=*/true);
  sync_directory(*sys_, directory_of(path_));
}

void JournalWriter::remove() {
  fd_.reset();
  remove_journal(*sys_, path_);
  removed_ = true;
}

void remove_journal(SystemCalls& sys, const std::filesystem::path& path) {
  const std::string name = path.string();
  if (sys.unlink(name.c_str()) != 0 && errno != ENOENT)
    throw SystemFailure{errno, name, "remove the journal"};
  sync_directory(sys, directory_of(path));
}

}  // namespace ev
