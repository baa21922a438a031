// Advisory locks on events.dat: open-file-description locks (fcntl F_OFD_SETLK) on single
// bytes far beyond any data, so that they never touch a record and end with the handle that
// holds them, also when the process dies. Two bytes, two purposes:
//   the editor byte, exclusive for an editor's whole run: one editor at a time;
//   the data byte, exclusive for each change and shared while a reader reads: a reader never
//   sees a change half-done, and a change never starts under a reader.
#pragma once

#include <sys/types.h>

#include <chrono>

#include "store/system_calls.h"

namespace ev {

enum class LockByte : off_t {
  kEditor = off_t{1} << 62,
  kData = (off_t{1} << 62) + 1,
};

enum class LockKind { kShared, kExclusive };

enum class LockResult {
  kLocked,
  kBusy,         // another handle holds a lock that conflicts
  kUnsupported,  // the file system has no locks (some network mounts)
};

// One attempt, or attempts until `wait` has passed.
LockResult try_lock(SystemCalls& sys, int fd, LockByte byte, LockKind kind);
LockResult lock_within(SystemCalls& sys, int fd, LockByte byte, LockKind kind,
                       std::chrono::milliseconds wait);
// Gives the byte back; a failure only leaves it to the handle's close.
void unlock(SystemCalls& sys, int fd, LockByte byte);

}  // namespace ev
