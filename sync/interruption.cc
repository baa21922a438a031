/*
 * Blocks three signals, polls for them without consuming any, and drains them at destruction
 * before the saved mask returns.
 */
#include "sync/interruption.h"

#include <ctime>
#include <initializer_list>

namespace ev {

namespace {

sigset_t answered() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  return set;
}

}  // namespace

void Interruption::start() {
  // A second call would save the already blocked mask over the caller's.
  if (started_) return;
  const sigset_t set = answered();
  sigprocmask(SIG_BLOCK, &set, &saved_);
  started_ = true;
}

int Interruption::signal() const {
  if (seen_ || !started_) return seen_;
  sigset_t pending;
  sigemptyset(&pending);
  if (sigpending(&pending) != 0) return 0;
  // With several pending, the first in this order wins and is remembered.
  for (const int sig : {SIGINT, SIGTERM, SIGHUP})
    if (sigismember(&pending, sig) == 1) return seen_ = sig;
  return 0;
}

Interruption::~Interruption() {
  if (!started_) return;
  const sigset_t set = answered();
  const timespec now{0, 0};
  // The zero timeout polls without waiting; each pass takes one signal.
  while (sigtimedwait(&set, nullptr, &now) > 0) {
  }
  sigprocmask(SIG_SETMASK, &saved_, nullptr);
}

}  // namespace ev
