// The termination requests a sync answers by stopping cleanly: from start() on, SIGINT,
// SIGTERM and SIGHUP are held back (blocked), and the sync asks between its steps, and libcurl
// while a request is in flight, whether one came. There is no handler and no flag of the
// program's: the kernel keeps the signal pending until it is asked.
#pragma once

#include <signal.h>

namespace ev {

class Interruption {
 public:
  Interruption() = default;
  // The signals as they were before start(); one that came (and was answered by the exit
  // code) is taken first, so that it does not end the process.
  ~Interruption();
  Interruption(const Interruption&) = delete;
  Interruption& operator=(const Interruption&) = delete;

  void start();
  // The signal that came, or 0.
  int signal() const;
  // The exit code for it: 128 + the signal (130 SIGINT, 143 SIGTERM, 129 SIGHUP).
  static int exit_code(int sig) { return 128 + sig; }

 private:
  bool started_ = false;
  sigset_t saved_{};
  mutable int seen_ = 0;
};

}  // namespace ev
