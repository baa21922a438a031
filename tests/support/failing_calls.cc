/*
 * Each override asks hit first, which counts the call and then ends the process, sets errno for a
 * return of -1, or lets the call go on to SystemCalls. With a power cut planned, open, unlink and
 * the successful syncs also keep a model of the disk in durable_, created_ and removed_, and
 * write_image turns it into files just before the exit. Plans are set before the calls they
 * concern, as the counts run from the object's first call and are not reset.
 */
#include "tests/support/failing_calls.h"

#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <string_view>

#include "tests/support/harness.h"

namespace ev::test {

const char* call_name(Call kind) {
  // The names stand in the order of Call, as the kind's value is the index.
  static constexpr const char* kNames[kCallKinds] = {
      "open", "close", "read", "write", "truncate", "sync", "writeback", "lock", "stat", "unlink"};
  return kNames[static_cast<int>(kind)];
}

void FailingCalls::fail_at(Call kind, int k, int err) {
  fail_kind_ = kind;
  fail_k_ = k;
  fail_err_ = err;
}

void FailingCalls::fail_from(Call kind, int k, int err) {
  // fail_at sets the first failing call and the flag makes hit fail the later ones: with k = 3,
  // calls 3, 4, 5 and so on.
  fail_at(kind, k, err);
  fail_onwards_ = true;
}

void FailingCalls::fail_all(Call kind, int err) {
  fail_all_kind_ = kind;
  fail_all_err_ = err;
}

void FailingCalls::fail_opens_of(std::string suffix, int err) {
  fail_open_suffix_ = std::move(suffix);
  fail_open_err_ = err;
}

void FailingCalls::crash_at(int k) {
  crash_k_ = k;
}

void FailingCalls::power_cut_at(int k, std::filesystem::path directory,
                                std::filesystem::path image) {
  crash_k_ = k;
  power_cut_ = true;
  directory_ = std::move(directory);
  image_ = std::move(image);
  // What is there now counts as on the disk.
  std::error_code ec;
  // durable_ is keyed by the path's text, so the directory must be spelled as in the paths later
  // given to open. A directory that cannot be read sets ec and gives no entries.
  for (const auto& entry : std::filesystem::directory_iterator(directory_, ec))
    if (entry.is_regular_file()) durable_[entry.path().string()] = contents(entry.path().string());
}

bool FailingCalls::hit(Call kind) {
  ++total_;
  const int n = ++counts_[static_cast<int>(kind)];
  // The call is counted but not yet made: with crash_k_ = 3, two calls have happened when the
  // process ends. 0 means that no crash is planned.
  if (crash_k_ > 0 && total_ == crash_k_) {
    if (power_cut_) write_image();
    // _exit runs no destructors and flushes no stdio buffers, as a kill would not.
    _exit(kCrashExit);
  }
  if (fail_kind_ == kind && (n == fail_k_ || (fail_onwards_ && n > fail_k_))) {
    failed_ = true;
    errno = fail_err_;
    return true;
  }
  // Checked last, so where both plans cover a call, the errno given to fail_at wins.
  if (fail_all_kind_ == kind) {
    failed_ = true;
    errno = fail_all_err_;
    return true;
  }
  return false;
}

std::vector<std::uint8_t> FailingCalls::contents(const std::string& path) const {
  return read_file(path);
}

void FailingCalls::synced(int fd) {
  if (!power_cut_) return;
  // A directory's sync settles entries, not data: removals become final and new names stay. A
  // file's own sync leaves created_ alone, so a new file needs both syncs to be in the image with
  // its data.
  if (open_directories_.count(fd)) {
    for (const std::string& path : removed_) durable_[path].reset();
    created_.clear();
    removed_.clear();
    return;
  }
  const auto it = open_files_.find(fd);
  if (it != open_files_.end()) durable_[it->second] = contents(it->second);
}

void FailingCalls::write_image() const {
  std::error_code ec;
  std::filesystem::create_directories(image_, ec);
  for (const auto& [path, data] : durable_) {
    const std::filesystem::path name = image_ / std::filesystem::path(path).filename();
    // An entry made since the directory's last sync may be gone; one removed may be back.
    std::optional<std::vector<std::uint8_t>> kept = data;
    // A new name is dropped even if its data was synced. A file unlinked since the directory's
    // sync still has its data in durable_, so it comes back.
    if (created_.count(path)) kept.reset();
    if (!kept) continue;
    // The file keeps its inode across a power cut: the image is another name of it, given
    // back what was synced (the directory the calls ran in is left with that too).
    if (std::filesystem::exists(path)) std::filesystem::create_hard_link(path, name, ec);
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(kept->data()),
              static_cast<std::streamsize>(kept->size()));
  }
}

int FailingCalls::open(const char* path, int flags, mode_t mode) {
  if (hit(Call::kOpen)) return -1;
  const std::string_view p(path);
  if (!fail_open_suffix_.empty() && p.size() >= fail_open_suffix_.size() &&
      p.substr(p.size() - fail_open_suffix_.size()) == fail_open_suffix_) {
    failed_ = true;
    errno = fail_open_err_;
    return -1;
  }
  // Asked before the open, since O_CREAT would make the file exist. The direct access call is not
  // counted.
  const bool existed = ::access(path, F_OK) == 0;
  const int fd = SystemCalls::open(path, flags, mode);
  if (fd >= 0 && power_cut_) {
    const std::filesystem::path p(path);
    if (flags & O_DIRECTORY) {
      open_directories_.insert(fd);
    } else if (p.parent_path() == directory_ || p.parent_path() == directory_.string() + "/") {
      open_files_[fd] = path;
      if (!existed) {
        durable_[path] = std::vector<std::uint8_t>{};
        created_.insert(path);
      } else if (!durable_.count(path)) {
        durable_[path] = contents(path);
      }
    }
  }
  return fd;
}

int FailingCalls::close(int fd) {
  if (hit(Call::kClose)) return -1;
  // Forgotten before the close, since the system may give the same number to the next file opened.
  open_files_.erase(fd);
  open_directories_.erase(fd);
  return SystemCalls::close(fd);
}

ssize_t FailingCalls::pread(int fd, void* data, std::size_t size, off_t offset) {
  if (hit(Call::kRead)) return -1;
  return SystemCalls::pread(fd, data, size, offset);
}

ssize_t FailingCalls::pwrite(int fd, const void* data, std::size_t size, off_t offset) {
  if (hit(Call::kWrite)) return -1;
  return SystemCalls::pwrite(fd, data, size, offset);
}

int FailingCalls::ftruncate(int fd, off_t length) {
  if (hit(Call::kTruncate)) return -1;
  return SystemCalls::ftruncate(fd, length);
}

int FailingCalls::fsync(int fd) {
  if (hit(Call::kSync)) return -1;
  const int rc = SystemCalls::fsync(fd);
  // Only a sync that succeeded makes data durable. fsync and fdatasync share one count, so k runs
  // over both.
  if (rc == 0) synced(fd);
  return rc;
}

int FailingCalls::fdatasync(int fd) {
  if (hit(Call::kSync)) return -1;
  const int rc = SystemCalls::fdatasync(fd);
  if (rc == 0) synced(fd);
  return rc;
}

int FailingCalls::start_writeback(int fd, off_t offset, off_t size) {
  if (hit(Call::kWriteback)) return -1;
  // Writeback that was only started promises nothing, so durable_ stays as it is.
  return SystemCalls::start_writeback(fd, offset, size);
}

int FailingCalls::lock(int fd, int command, struct flock* lock) {
  if (hit(Call::kLock)) return -1;
  return SystemCalls::lock(fd, command, lock);
}

int FailingCalls::fstat(int fd, struct stat* st) {
  if (hit(Call::kStat)) return -1;
  return SystemCalls::fstat(fd, st);
}

int FailingCalls::stat(const char* path, struct stat* st) {
  if (hit(Call::kStat)) return -1;
  return SystemCalls::stat(path, st);
}

int FailingCalls::lstat(const char* path, struct stat* st) {
  if (hit(Call::kStat)) return -1;
  return SystemCalls::lstat(path, st);
}

int FailingCalls::unlink(const char* path) {
  if (hit(Call::kUnlink)) return -1;
  const int rc = SystemCalls::unlink(path);
  if (rc == 0 && power_cut_ && durable_.count(path)) removed_.insert(path);
  return rc;
}

}  // namespace ev::test
