#include "store/journal.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "store/checksum.h"

namespace ev {

namespace {

constexpr std::array<std::uint8_t, 8> kMagic = {'E', 'V', 'J', 'O', 'U', 'R', 'N', '2'};
constexpr std::size_t kFixedHeader = 72;  // up to the count of slices
constexpr std::size_t kRecordHeaderSize = 24;
constexpr std::uint64_t kRecordBytes = 45;
// The bytes compared at a time when a journal is checked against its file.
constexpr std::size_t kCompareChunk = 1 << 20;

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

std::string bytes_text(std::uint64_t n) {
  return std::to_string(n) + (n == 1 ? " byte" : " bytes");
}

bool all_zero(const std::uint8_t* data, std::size_t size) {
  return std::all_of(data, data + size, [](std::uint8_t b) { return b == 0; });
}

}  // namespace

void add_slice_checksums(std::uint64_t at, const std::uint8_t* data, std::size_t size,
                         std::vector<std::uint64_t>& slices) {
  const std::uint64_t end = at + size;
  for (std::uint64_t from = at; from < end;) {
    const std::uint64_t to = slice_end(from, end);
    slices.push_back(checksum64(data + (from - at), static_cast<std::size_t>(to - from)));
    from = to;
  }
}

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
  const auto size = static_cast<std::uint64_t>(opened.st_size);
  if (journal.read_header(size)) {
    journal.whole_ = true;
    if (!journal.earlier_format_) journal.read_records(size);
  } else {
    journal.damaged_ = journal.header_damaged_ && !journal.all_zero_bytes(size);
  }
  return journal;
}

// A power cut can leave a journal that was never synced as zeros of its length.
bool HotJournal::all_zero_bytes(std::uint64_t journal_size) const {
  std::vector<std::uint8_t> data;
  for (std::uint64_t at = 0; at < journal_size; at += kCompareChunk) {
    data.resize(
        static_cast<std::size_t>(std::min<std::uint64_t>(journal_size - at, kCompareChunk)));
    const std::size_t got =
        read_fully(*sys_, fd_.get(), data.data(), data.size(), static_cast<off_t>(at), name_);
    if (!all_zero(data.data(), got)) return false;
    if (got < data.size()) break;
  }
  return true;
}

bool HotJournal::read_header(std::uint64_t journal_size) {
  std::array<std::uint8_t, kFixedHeader> fixed{};
  const std::size_t got = read_fully(*sys_, fd_.get(), fixed.data(), fixed.size(), 0, name_);
  // The first format's header: 24 bytes, without the file or the change's shape. Such a
  // journal is whole but cannot be checked against the file.
  if (got >= 24 && std::equal(kMagic.begin(), kMagic.end() - 1, fixed.begin()) && fixed[7] == '1' &&
      get64(fixed.data() + 16) == checksum64(fixed.data(), 16)) {
    earlier_format_ = true;
    return true;
  }
  // Shorter than its header: the first write was cut short, and the change never began.
  if (got != fixed.size()) return false;
  // Long enough, but not a header: damaged (unless never written at all).
  header_damaged_ = true;
  if (!std::equal(kMagic.begin(), kMagic.end(), fixed.begin())) return false;
  const std::uint64_t slices = get64(fixed.data() + 64);
  std::vector<std::uint8_t> header;
  if (slices <= journal_size / 8) header.resize(kFixedHeader + 8 * slices + 8);
  if (header.empty() ||
      read_fully(*sys_, fd_.get(), header.data(), header.size(), 0, name_) != header.size()) {
    // The slices' checksums do not all fit: the header cut short.
    header_damaged_ = false;
    return false;
  }
  const std::size_t summed = header.size() - 8;
  if (get64(header.data() + summed) != checksum64(header.data(), summed)) return false;
  header_damaged_ = false;
  file_ = {get64(header.data() + 8), get64(header.data() + 16)};
  shape_.old_length = get64(header.data() + 24);
  shape_.new_length = get64(header.data() + 32);
  shape_.first = get64(header.data() + 40);
  shape_.end = get64(header.data() + 48);
  shape_.kind = static_cast<ChangeShape::Kind>(get64(header.data() + 56));
  for (std::uint64_t i = 0; i < slices; ++i)
    shape_.slices.push_back(get64(header.data() + kFixedHeader + 8 * i));
  header_size_ = header.size();
  return true;
}

void HotJournal::read_records(std::uint64_t journal_size) {
  std::vector<std::uint8_t> data;
  const std::uint64_t old_length = shape_.old_length;
  std::uint64_t at = header_size_;
  while (at + kRecordHeaderSize <= journal_size) {
    std::array<std::uint8_t, kRecordHeaderSize> head{};
    if (read_fully(*sys_, fd_.get(), head.data(), head.size(), static_cast<off_t>(at), name_) !=
        head.size())
      return;
    const std::uint64_t offset = get64(head.data());
    const std::uint64_t length = get64(head.data() + 8);
    if (length == 0 || length > kJournalChunk || offset > old_length ||
        length > old_length - offset || at + kRecordHeaderSize + length > journal_size)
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

std::optional<std::string> HotJournal::shape_mismatch() const {
  const ChangeShape& s = shape_;
  bool fits = false;
  switch (s.kind) {
    case ChangeShape::Kind::kCut:
      fits = s.new_length == s.first && s.first <= s.old_length && s.end == s.old_length &&
             s.slices.empty();
      break;
    case ChangeShape::Kind::kMoved:
      fits = s.old_length >= kRecordBytes && s.new_length == s.old_length - kRecordBytes &&
             s.first <= s.new_length && s.end == s.old_length && s.slices.empty();
      break;
    case ChangeShape::Kind::kWritten:
      fits = s.first <= s.old_length && s.first < s.end &&
             s.new_length == std::max(s.old_length, s.end) &&
             s.slices.size() == (s.end - 1) / kSliceSize - s.first / kSliceSize + 1;
      break;
    case ChangeShape::Kind::kReplaced:
      // An empty file is filled by a written change: with an old length of 0 any file of
      // new slices would fit, and a crafted 0 could empty it.
      fits = s.old_length > 0 && s.first <= std::min(s.old_length, s.new_length) &&
             s.end == std::max(s.old_length, s.new_length) &&
             s.slices.size() == (s.new_length > s.first
                                     ? (s.new_length - 1) / kSliceSize - s.first / kSliceSize + 1
                                     : 0);
      break;
  }
  if (!fits) return "it describes no change this program makes";
  // The saved bytes run on from the first byte the change touches.
  std::uint64_t at = s.first;
  for (const Record& r : records_) {
    if (r.offset != at || r.offset + r.length > std::min(s.end, s.old_length))
      return "it describes no change this program makes";
    at += r.length;
  }
  return std::nullopt;
}

void HotJournal::saved_bytes(std::uint64_t offset, std::uint8_t* data, std::size_t size) const {
  overlay(offset, data, size);
}

bool HotJournal::state_fits(int data_fd, const std::string& data_name, std::uint64_t length) const {
  const ChangeShape& s = shape_;
  std::uint64_t saved_end = s.first;
  for (const Record& r : records_) saved_end = r.offset + r.length;
  const bool began = saved_end == std::min(s.end, s.old_length);
  std::vector<std::uint8_t> now;
  std::vector<std::uint8_t> old;
  // The file's bytes [from, to) into `now`.
  const auto read_now = [&](std::uint64_t from, std::uint64_t to) {
    now.resize(static_cast<std::size_t>(to - from));
    return read_fully(*sys_, data_fd, now.data(), now.size(), static_cast<off_t>(from),
                      data_name) == now.size();
  };
  // The saved bytes [from, to) into `old`.
  const auto read_old = [&](std::uint64_t from, std::uint64_t to) {
    old.assign(static_cast<std::size_t>(to - from), 0);
    saved_bytes(from, old.data(), old.size());
  };
  const bool writes =
      s.kind == ChangeShape::Kind::kWritten || s.kind == ChangeShape::Kind::kReplaced;
  if (!began || !writes) {
    // Before the change began (its journal not yet complete), or for a cut or the moves of a
    // deletion: every byte present of what it touches is the old one, or (moves) the one a
    // record further on. Past the new end it may also be zero: a power cut in the final sync
    // can leave the old length on the disk while the page at the new end, zeroed past it by
    // the cut, was written.
    const bool moved = began && s.kind == ChangeShape::Kind::kMoved;
    const std::uint64_t to = std::min({length, s.end, began ? s.end : saved_end});
    for (std::uint64_t from = s.first; from < to; from += kCompareChunk) {
      const std::uint64_t chunk_end = std::min<std::uint64_t>(to, from + kCompareChunk);
      if (!read_now(from, chunk_end)) return false;
      read_old(from, moved ? std::min(chunk_end + kRecordBytes, s.old_length) : chunk_end);
      for (std::size_t i = 0; i < now.size(); ++i) {
        const std::uint64_t x = from + i;
        if (now[i] == old[i]) continue;
        if (moved && x < s.new_length && now[i] == old[i + kRecordBytes]) continue;
        if (began && x >= s.new_length && now[i] == 0) continue;
        return false;
      }
    }
    return true;
  }
  // Written: each slice present is the new one (its checksum), or the old one (the saved
  // bytes below the old length, zeros above it, as a hole the write never filled). A write
  // cut short ends at a slice's edge.
  std::uint64_t from = s.first;
  for (std::size_t i = 0; i < s.slices.size() && from < length; ++i) {
    const std::uint64_t to = slice_end(from, s.written_end());
    const std::uint64_t present = std::min(to, length);
    if (!read_now(from, present)) return false;
    const bool whole_slice = present == to;
    if (!(whole_slice && checksum64(now.data(), now.size()) == s.slices[i])) {
      const std::uint64_t below = std::min(present, std::max(from, s.old_length));
      read_old(from, below);
      const auto split = static_cast<std::size_t>(below - from);
      if (!std::equal(old.begin(), old.end(), now.begin()) ||
          !all_zero(now.data() + split, now.size() - split))
        return false;
    }
    from = to;
  }
  // Replaced: the old bytes after the new end stay until the file is cut to its new length
  // (or are zeros, as for a deletion cut off in its final sync).
  for (from = std::max(s.first, s.new_length); from < std::min(length, s.old_length);
       from += kCompareChunk) {
    const std::uint64_t chunk_end =
        std::min<std::uint64_t>(std::min(length, s.old_length), from + kCompareChunk);
    if (!read_now(from, chunk_end)) return false;
    read_old(from, chunk_end);
    for (std::size_t i = 0; i < now.size(); ++i)
      if (now[i] != old[i] && now[i] != 0) return false;
  }
  return true;
}

std::optional<std::string> HotJournal::mismatch(int data_fd, const std::string& data_name) const {
  if (earlier_format_)
    return "it is of an earlier version, which cannot be checked against the file";
  if (auto why = shape_mismatch()) return why;
  struct stat st {};
  if (sys_->fstat(data_fd, &st) != 0) throw SystemFailure{errno, data_name, ""};
  // The inode names the file. The device number is not compared: it may change when the
  // file system is mounted again (after the crash that left the journal, on btrfs, on a
  // removable disk), and a journal beside a file of another disk with the same inode still
  // has to fit its bytes.
  if (FileIdentity::of(st).inode != file_.inode) return "it belongs to another file";
  const auto length = static_cast<std::uint64_t>(st.st_size);
  const ChangeShape& s = shape_;
  std::uint64_t saved_end = s.first;
  for (const Record& r : records_) saved_end = r.offset + r.length;
  const bool began = saved_end == std::min(s.end, s.old_length);
  // While the change or its undoing runs, the length lies between the old and the new one.
  const std::uint64_t low = began ? std::min(s.old_length, s.new_length) : s.old_length;
  const std::uint64_t high = began ? std::max(s.old_length, s.new_length) : s.old_length;
  if (length < low || length > high)
    return "the file's length, " + bytes_text(length) + ", is none its change could leave (" +
           (low == high ? bytes_text(low) : std::to_string(low) + " to " + bytes_text(high)) + ")";
  if (!state_fits(data_fd, data_name, length))
    return "the file's bytes are in no state its change could leave";
  return std::nullopt;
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
  truncate_file(*sys_, data_fd, static_cast<off_t>(shape_.old_length), data_name);
  sync_file(*sys_, data_fd, data_name);
}

JournalWriter::JournalWriter(SystemCalls& sys, std::filesystem::path path, FileIdentity file,
                             const ChangeShape& shape)
    : sys_(&sys), path_(std::move(path)) {
  const std::string name = path_.string();
  const int fd = sys.open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) throw SystemFailure{errno, name, "create the journal"};
  fd_ = FileDescriptor(sys, fd);
  std::vector<std::uint8_t> header(kFixedHeader + 8 * shape.slices.size() + 8);
  std::copy(kMagic.begin(), kMagic.end(), header.begin());
  put64(header.data() + 8, file.device);
  put64(header.data() + 16, file.inode);
  put64(header.data() + 24, shape.old_length);
  put64(header.data() + 32, shape.new_length);
  put64(header.data() + 40, shape.first);
  put64(header.data() + 48, shape.end);
  put64(header.data() + 56, static_cast<std::uint64_t>(shape.kind));
  put64(header.data() + 64, shape.slices.size());
  for (std::size_t i = 0; i < shape.slices.size(); ++i)
    put64(header.data() + kFixedHeader + 8 * i, shape.slices[i]);
  const std::size_t summed = header.size() - 8;
  put64(header.data() + summed, checksum64(header.data(), summed));
  try {
    write_fully(sys, fd, header.data(), header.size(), 0, name);
  } catch (const SystemFailure&) {
    fd_.reset();
    sys.unlink(name.c_str());
    throw;
  }
  end_ = header.size();
}

void JournalWriter::read_for_save(SystemCalls& sys, int data_fd, const std::string& data_name,
                                  std::uint64_t offset, std::size_t length,
                                  std::vector<std::uint8_t>& buffer) {
  buffer.resize(kHeadRoom + length);
  // What is saved must be there: a file shorter than it should be changed underneath.
  if (read_fully(sys, data_fd, buffer.data() + kHeadRoom, length, static_cast<off_t>(offset),
                 data_name) != length)
    throw SystemFailure{EIO, data_name, ""};
}

void JournalWriter::save_read(std::uint64_t offset, std::size_t length,
                              std::vector<std::uint8_t>& buffer) {
  static_assert(kHeadRoom == kRecordHeaderSize);
  std::uint8_t* head = buffer.data();
  put64(head, offset);
  put64(head + 8, length);
  put64(head + 16, record_checksum(head, head + kHeadRoom, length));
  write_fully(*sys_, fd_.get(), head, kRecordHeaderSize + length, static_cast<off_t>(end_),
              path_.string());
  // Start writing it out now, so that the sync finds most of it on the disk already.
  sys_->start_writeback(fd_.get(), static_cast<off_t>(end_),
                        static_cast<off_t>(kRecordHeaderSize + length));
  end_ += kRecordHeaderSize + length;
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

std::filesystem::path set_journal_aside(SystemCalls& sys, const std::filesystem::path& path) {
  const std::string name = path.string();
  for (int n = 1; n <= 1000; ++n) {
    std::filesystem::path aside = path;
    aside += n == 1 ? std::string(".unmatched") : ".unmatched-" + std::to_string(n);
    int moved = sys.rename_noreplace(name.c_str(), aside.c_str());
    // A file system whose rename cannot refuse to replace (NFS): the new name as a link, which
    // is refused as well where the name is taken, then the old name goes.
    if (moved != 0 && (errno == EINVAL || errno == ENOSYS)) {
      moved = sys.link(name.c_str(), aside.c_str());
      if (moved == 0 && sys.unlink(name.c_str()) != 0) {
        const int err = errno;
        sys.unlink(aside.c_str());
        throw SystemFailure{err, name, "set the journal aside"};
      }
    }
    if (moved == 0) {
      sync_directory(sys, directory_of(path));
      return aside;
    }
    if (errno != EEXIST) throw SystemFailure{errno, name, "set the journal aside"};
  }
  throw SystemFailure{EEXIST, name, "set the journal aside"};
}

}  // namespace ev
