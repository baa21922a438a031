#include "store/file_lock.h"

#include <fcntl.h>

#include <cerrno>
#include <thread>

namespace ev {

namespace {

constexpr std::chrono::milliseconds kRetryPause{5};

struct flock lock_request(LockByte byte, short type) {
  struct flock request {};
  request.l_type = type;
  request.l_whence = SEEK_SET;
  request.l_start = static_cast<off_t>(byte);
  request.l_len = 1;
  request.l_pid = 0;  // required for open-file-description locks
  return request;
}

}  // namespace

LockResult try_lock(SystemCalls& sys, int fd, LockByte byte, LockKind kind) {
  struct flock request = lock_request(byte, kind == LockKind::kShared ? F_RDLCK : F_WRLCK);
  for (;;) {
    if (sys.lock(fd, F_OFD_SETLK, &request) == 0) return LockResult::kLocked;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EACCES) return LockResult::kBusy;
    // ENOLCK, EINVAL (no such locks here), EOPNOTSUPP, or anything else: a lock that cannot be
    // had for want of support is no reason to refuse the user's work.
    return LockResult::kUnsupported;
  }
}

LockResult lock_within(SystemCalls& sys, int fd, LockByte byte, LockKind kind,
                       std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    const LockResult result = try_lock(sys, fd, byte, kind);
    if (result != LockResult::kBusy || std::chrono::steady_clock::now() >= deadline) return result;
    std::this_thread::sleep_for(kRetryPause);
  }
}

void unlock(SystemCalls& sys, int fd, LockByte byte) {
  struct flock request = lock_request(byte, F_UNLCK);
  while (sys.lock(fd, F_OFD_SETLK, &request) != 0 && errno == EINTR) {
  }
}

}  // namespace ev
