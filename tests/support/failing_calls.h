// The file layer's system calls as a test wants them: counted by kind, with one call made to
// fail with a chosen errno, or the process ended at one of them as if it had been killed there
// or the power had gone (then only what was synced is left, in an image of the directory).
#pragma once

#include <array>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "store/system_calls.h"

namespace ev::test {

enum class Call : int {
  kOpen,
  kClose,
  kRead,
  kWrite,
  kTruncate,
  kSync,
  kWriteback,
  kLock,
  kStat,
  kUnlink,
};
inline constexpr int kCallKinds = 10;
const char* call_name(Call kind);

// The exit status of a process ended at a call.
inline constexpr int kCrashExit = 77;

class FailingCalls : public SystemCalls {
 public:
  // The k-th call (from 1) of that kind fails with err and does nothing.
  void fail_at(Call kind, int k, int err);
  // The k-th call of that kind and every later one fail with err (a disk gone bad).
  void fail_from(Call kind, int k, int err);
  // Every call of that kind fails with err (a file system without locks, say).
  void fail_all(Call kind, int err);
  // Calls to open whose path ends with `suffix` fail with err.
  void fail_opens_of(std::string suffix, int err);
  // The k-th call of any kind (from 1) ends the process before it happens (_exit).
  void crash_at(int k);
  // Also then: only what was synced is kept, in `image` (a directory), for the files that
  // the calls touched in `directory` and their directory entries. A file still there keeps
  // its inode: its entry in the image is a hard link, so its name in `directory` then holds
  // what was synced too.
  void power_cut_at(int k, std::filesystem::path directory, std::filesystem::path image);

  int count(Call kind) const { return counts_[static_cast<int>(kind)]; }
  int total() const { return total_; }
  // Whether the planned failure happened.
  bool failed() const { return failed_; }

  int open(const char* path, int flags, mode_t mode) override;
  int close(int fd) override;
  ssize_t pread(int fd, void* data, std::size_t size, off_t offset) override;
  ssize_t pwrite(int fd, const void* data, std::size_t size, off_t offset) override;
  int ftruncate(int fd, off_t length) override;
  int fsync(int fd) override;
  int fdatasync(int fd) override;
  int start_writeback(int fd, off_t offset, off_t size) override;
  int lock(int fd, int command, struct flock* lock) override;
  int fstat(int fd, struct stat* st) override;
  int stat(const char* path, struct stat* st) override;
  int lstat(const char* path, struct stat* st) override;
  int unlink(const char* path) override;

 private:
  // Counts the call; true when it is the one to fail (errno set). Ends the process at the
  // crash point.
  bool hit(Call kind);
  void synced(int fd);
  void write_image() const;
  std::vector<std::uint8_t> contents(const std::string& path) const;

  std::array<int, kCallKinds> counts_{};
  int total_ = 0;
  std::optional<Call> fail_kind_;
  int fail_k_ = 0;
  int fail_err_ = 0;
  bool fail_onwards_ = false;
  std::optional<Call> fail_all_kind_;
  int fail_all_err_ = 0;
  std::string fail_open_suffix_;
  int fail_open_err_ = 0;
  bool failed_ = false;
  int crash_k_ = 0;

  // What a power cut would keep: the contents of each file at its last sync (from its first
  // open when it existed then), and the directory entries made or removed since the last sync
  // of the directory.
  bool power_cut_ = false;
  std::filesystem::path directory_, image_;
  std::map<int, std::string> open_files_;  // fd -> path of a file under directory_
  std::set<int> open_directories_;
  std::map<std::string, std::optional<std::vector<std::uint8_t>>> durable_;  // none: absent
  std::set<std::string> created_, removed_;  // since the directory's last sync
};

}  // namespace ev::test
