/*
 * Passes each system call of the file layer straight to the kernel, and builds on those calls the
 * loops that carry a read, write, truncation or sync through to its end. The loops reach the
 * system only through the table they are given, so a derived table's results go through the same
 * retries. The forwarding methods neither retry nor throw; the free functions turn a lasting
 * failure into a SystemFailure that carries its errno.
 */
#include "store/system_calls.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>

namespace ev {

int SystemCalls::open(const char* path, int flags, mode_t mode) {
  return ::open(path, flags, mode);
}

int SystemCalls::close(int fd) {
  return ::close(fd);
}

ssize_t SystemCalls::pread(int fd, void* data, std::size_t size, off_t offset) {
  return ::pread(fd, data, size, offset);
}

ssize_t SystemCalls::pwrite(int fd, const void* data, std::size_t size, off_t offset) {
  return ::pwrite(fd, data, size, offset);
}

int SystemCalls::ftruncate(int fd, off_t length) {
  return ::ftruncate(fd, length);
}

int SystemCalls::fsync(int fd) {
  return ::fsync(fd);
}

int SystemCalls::fdatasync(int fd) {
  return ::fdatasync(fd);
}

int SystemCalls::start_writeback(int fd, off_t offset, off_t size) {
  // This flag alone only starts the write-out: it neither waits nor flushes the disk's cache or
  // the file's metadata, so sync_file() is still needed for durability.
  return ::sync_file_range(fd, offset, size, SYNC_FILE_RANGE_WRITE);
}

int SystemCalls::lock(int fd, int command, struct flock* lock) {
  return ::fcntl(fd, command, lock);
}

int SystemCalls::fstat(int fd, struct stat* st) {
  return ::fstat(fd, st);
}

int SystemCalls::stat(const char* path, struct stat* st) {
  return ::stat(path, st);
}

int SystemCalls::lstat(const char* path, struct stat* st) {
  return ::lstat(path, st);
}

int SystemCalls::unlink(const char* path) {
  return ::unlink(path);
}

int SystemCalls::rename_noreplace(const char* from, const char* to) {
  // The kernel checks the new name and renames in one step, so no other process can take the name
  // in between.
  return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
}

int SystemCalls::link(const char* from, const char* to) {
  return ::link(from, to);
}

std::size_t read_fully(SystemCalls& sys, int fd, void* data, std::size_t size, off_t offset,
                       const std::string& file) {
  auto* p = static_cast<char*>(data);
  std::size_t got = 0;
  while (got < size) {
    // With size 100 and a first read of 60 bytes, the next asks for 40 at offset + 60.
    const ssize_t n = sys.pread(fd, p + got, size - got, offset + static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw SystemFailure{errno, file, ""};
    // The end of the file is no error here: the caller must compare the count returned with size.
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got;
}

void write_fully(SystemCalls& sys, int fd, const void* data, std::size_t size, off_t offset,
                 const std::string& file) {
  const auto* p = static_cast<const char*>(data);
  std::size_t done = 0;
  while (done < size) {
    // Pieces already written stay in the file when a later one throws.
    const ssize_t n = sys.pwrite(fd, p + done, size - done, offset + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    // A write that takes nothing is a full disk.
    if (n <= 0) throw SystemFailure{n < 0 ? errno : ENOSPC, file, ""};
    done += static_cast<std::size_t>(n);
  }
}

void truncate_file(SystemCalls& sys, int fd, off_t length, const std::string& file) {
  int rc;
  while ((rc = sys.ftruncate(fd, length)) != 0 && errno == EINTR) {
  }
  if (rc != 0) throw SystemFailure{errno, file, ""};
}

void sync_file(SystemCalls& sys, int fd, const std::string& file, bool data_only) {
  int rc;
  // Only EINTR is retried. After an error such as EIO, a second sync could succeed although the
  // data were lost.
  while ((rc = data_only ? sys.fdatasync(fd) : sys.fsync(fd)) != 0 && errno == EINTR) {
  }
  if (rc != 0) throw SystemFailure{errno, file, "sync"};
}

void sync_directory(SystemCalls& sys, const std::string& directory) {
  const int fd = sys.open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (fd < 0) throw SystemFailure{errno, directory, "sync the directory"};
  // Closes the directory on return and on a throw, whose errno is copied before the close can
  // change it.
  const FileDescriptor dir(sys, fd);
  int rc;
  while ((rc = sys.fsync(fd)) != 0 && errno == EINTR) {
  }
  // Some file systems cannot sync a directory at all; their entries are as safe as they get.
  if (rc != 0 && errno != EINVAL && errno != EROFS)
    throw SystemFailure{errno, directory, "sync the directory"};
}

SystemCalls& SystemCalls::real() {
  // Stateless: every call goes straight to the system.
  static SystemCalls calls;
  // Built on the first call and shared by all callers until the program exits.
  return calls;
}

}  // namespace ev
