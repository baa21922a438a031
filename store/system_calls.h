// The operating-system calls of the file layer, behind one small table so that a test can
// make any of them fail (the k-th write, the first fsync, ...). The real table forwards each
// call unchanged; every call returns what the system call returns and leaves errno as it does.
// Reads and writes are positioned (pread, pwrite), so the layer never seeks.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <string>
#include <utility>

namespace ev {

class SystemCalls {
 public:
  virtual ~SystemCalls() = default;

  virtual int open(const char* path, int flags, mode_t mode);
  virtual int close(int fd);
  virtual ssize_t pread(int fd, void* data, std::size_t size, off_t offset);
  virtual ssize_t pwrite(int fd, const void* data, std::size_t size, off_t offset);
  virtual int ftruncate(int fd, off_t length);
  // fsync, or fdatasync when only the data and the length need to reach the disk.
  virtual int fsync(int fd);
  virtual int fdatasync(int fd);
  // Starts writing a range back to the disk without waiting (a hint: failures are ignored).
  virtual int start_writeback(int fd, off_t offset, off_t size);
  // fcntl with F_OFD_SETLK or F_OFD_GETLK.
  virtual int lock(int fd, int command, struct flock* lock);
  virtual int fstat(int fd, struct stat* st);
  virtual int stat(const char* path, struct stat* st);
  virtual int lstat(const char* path, struct stat* st);
  virtual int unlink(const char* path);
  // rename that fails with EEXIST instead of replacing what has the new name.
  virtual int rename_noreplace(const char* from, const char* to);
  // A second name for a file: fails with EEXIST when the new name is taken, never following it.
  virtual int link(const char* from, const char* to);

  // The table that calls the system.
  static SystemCalls& real();
};

// A failed system call of the file layer below the event file: the errno, the file it
// concerned and what was being done. The event file turns it into its run-time failure.
struct SystemFailure {
  int err;
  std::string file;
  std::string action;  // "create the journal", ...; empty when the errno says it all
};

// An open file descriptor, closed through the table when it goes.
class FileDescriptor {
 public:
  FileDescriptor() = default;
  FileDescriptor(SystemCalls& sys, int fd) : sys_(&sys), fd_(fd) {}
  ~FileDescriptor() { reset(); }
  FileDescriptor(FileDescriptor&& other) noexcept
      : sys_(other.sys_), fd_(std::exchange(other.fd_, -1)) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept {
    if (this != &other) {
      reset();
      sys_ = other.sys_;
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  // Closes it; a failed close of a descriptor whose data were synced loses nothing.
  void reset() {
    if (fd_ >= 0 && sys_ != nullptr) sys_->close(fd_);
    fd_ = -1;
  }

 private:
  SystemCalls* sys_ = nullptr;
  int fd_ = -1;
};

// The loops every caller needs: EINTR retried, short transfers continued. Each returns the
// bytes moved (less only at the end of the file, for reads) or throws SystemFailure.
std::size_t read_fully(SystemCalls& sys, int fd, void* data, std::size_t size, off_t offset,
                       const std::string& file);
void write_fully(SystemCalls& sys, int fd, const void* data, std::size_t size, off_t offset,
                 const std::string& file);
void truncate_file(SystemCalls& sys, int fd, off_t length, const std::string& file);
void sync_file(SystemCalls& sys, int fd, const std::string& file, bool data_only = false);
// Syncs the directory entry of a file created or removed in `directory`.
void sync_directory(SystemCalls& sys, const std::string& directory);

}  // namespace ev
