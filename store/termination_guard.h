// Holds back termination requests (SIGTERM, SIGHUP, SIGINT, SIGQUIT) for a stretch of work that
// must not stop half-way, such as a change of the file; they take effect when the guard ends.
#pragma once

#include <signal.h>

namespace ev {

class TerminationGuard {
 public:
  TerminationGuard() {
    sigset_t block;
    sigemptyset(&block);
    sigaddset(&block, SIGTERM);
    sigaddset(&block, SIGHUP);
    sigaddset(&block, SIGINT);
    sigaddset(&block, SIGQUIT);
    sigprocmask(SIG_BLOCK, &block, &saved_);
  }
  ~TerminationGuard() { sigprocmask(SIG_SETMASK, &saved_, nullptr); }
  TerminationGuard(const TerminationGuard&) = delete;
  TerminationGuard& operator=(const TerminationGuard&) = delete;

 private:
  sigset_t saved_;
};

}  // namespace ev
