#include "terminal/terminal_signals.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "sound/tone_output.h"

namespace ev {

namespace {

// Process-wide, because signal handlers can reach nothing else. The handlers only read the
// fds, the modes and the restore bytes, and set the flags. A descriptor is published only
// after what it guards is complete: -1 first, then the copy, a signal fence, then the
// descriptor, so that the compiler cannot move the store of the descriptor before the copy
// and a handler never acts on half-copied modes or bytes.
volatile sig_atomic_t g_break_as_signal = 1;
volatile sig_atomic_t g_break_pending = 0;
volatile sig_atomic_t g_resized = 0;
volatile sig_atomic_t g_continued = 0;
volatile sig_atomic_t g_interrupt_key = 0;
volatile sig_atomic_t g_keyboard_taken = 0;
volatile sig_atomic_t g_wake_fd = -1;
volatile sig_atomic_t g_modes_fd = -1;
termios g_modes{};
volatile sig_atomic_t g_output_fd = -1;
// Two buffers, so that a handler always finds a complete one: the device fills the one not
// in use and then switches g_restore_current over.
struct RestoreBytes {
  char data[512];
  std::size_t size;
};
RestoreBytes g_restore[2] = {};
volatile sig_atomic_t g_restore_current = 0;

// Every signal whose default action ends the process, besides SIGINT and the real-time ones.
constexpr std::array kEnding = {SIGHUP,  SIGQUIT, SIGILL,    SIGTRAP, SIGABRT, SIGBUS,  SIGFPE,
                                SIGUSR1, SIGSEGV, SIGUSR2,   SIGPIPE, SIGALRM, SIGTERM, SIGSTKFLT,
                                SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,  SIGSYS};
struct sigaction g_previous[NSIG];
bool g_installed[NSIG];
bool g_all_installed = false;

void wake() {
  const int saved = errno;
  const char b = 0;
  if (g_wake_fd >= 0 && write(g_wake_fd, &b, 1) < 0) {
    // a full pipe already wakes the reader
  }
  errno = saved;
}

// Only write(), tcsetattr() and the speaker's ioctl() here: all safe in a signal handler.
void hand_back_terminal() {
  const int output_fd = g_output_fd;
  const int modes_fd = g_modes_fd;
  const RestoreBytes& r = g_restore[g_restore_current];
  std::atomic_signal_fence(std::memory_order_acquire);  // what the descriptors guard after them
  if (output_fd >= 0 && r.size > 0 && write(output_fd, r.data, r.size) < 0) {
    // nothing more can be done on the way out
  }
  if (modes_fd >= 0) tcsetattr(modes_fd, TCSANOW, &g_modes);
  // The console speaker is the one tone that would outlive the process; it may be driven
  // through the output or, when that is no terminal, through the keyboard's terminal.
  if (output_fd >= 0) silence_speaker(output_fd);
  if (modes_fd >= 0 && modes_fd != output_fd) silence_speaker(modes_fd);
}

// Installed with SA_RESETHAND | SA_NODEFER, so raise() ends the program the default way.
void on_ending_signal(int sig) {
  hand_back_terminal();
  raise(sig);
}

void on_interrupt(int sig) {
  if (g_break_as_signal) {
    g_break_pending = 1;
    wake();
    return;
  }
  // The keyboard still in its own modes, where Ctrl-C is a signal: the key it stands for.
  if (!g_keyboard_taken) {
    g_interrupt_key = 1;
    wake();
    return;
  }
  hand_back_terminal();
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigaction(sig, &dfl, nullptr);
  raise(sig);
}

void on_resize(int) {
  g_resized = 1;
  wake();
}

// The terminal is handed back, then the process stops the default way; once continued, the
// device takes the terminal again (take_continued).
void on_stop(int sig) {
  const int saved = errno;
  hand_back_terminal();
  struct sigaction dfl {
  }, mine{};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(sig, &dfl, &mine);
  sigset_t stop, old;
  sigemptyset(&stop);
  sigaddset(&stop, sig);
  sigprocmask(SIG_UNBLOCK, &stop, &old);
  raise(sig);  // stopped here until SIGCONT
  sigprocmask(SIG_SETMASK, &old, nullptr);
  sigaction(sig, &mine, nullptr);
  g_continued = 1;
  wake();
  errno = saved;
}

// Also after a SIGSTOP, which no handler sees.
void on_continue(int) {
  g_continued = 1;
  wake();
}

// A signal that came ignored (nohup, `trap '' USR1`, SIGXFSZ set aside for the writes) is
// left ignored, unless it is the break.
void install(int sig, void (*handler)(int), int flags, bool even_if_ignored = false) {
  struct sigaction sa {};
  sa.sa_handler = handler;
  sa.sa_flags = flags;
  sigemptyset(&sa.sa_mask);
  if (sigaction(sig, &sa, &g_previous[sig]) != 0) return;
  if (g_previous[sig].sa_handler == SIG_IGN && !even_if_ignored) {
    sigaction(sig, &g_previous[sig], nullptr);  // one call for the common case, two for this
    return;
  }
  g_installed[sig] = true;
}

void uninstall(int sig) {
  if (!g_installed[sig]) return;
  sigaction(sig, &g_previous[sig], nullptr);
  g_installed[sig] = false;
}

}  // namespace

TerminalSignals::TerminalSignals() {
  g_wake_fd = -1;
  g_break_as_signal = 1;
  g_break_pending = 0;
  g_resized = 0;
  g_continued = 0;
  g_interrupt_key = 0;
  g_keyboard_taken = 0;
  g_modes_fd = -1;
  g_output_fd = -1;
  g_restore[g_restore_current].size = 0;
  // SA_RESTART keeps other blocking calls going; poll() and nanosleep() still see EINTR.
  install(SIGINT, on_interrupt, SA_NODEFER | SA_RESTART, /*even_if_ignored=*/true);
}

void TerminalSignals::install_all() {
  if (g_all_installed) return;
  g_all_installed = true;
  for (int sig : kEnding) install(sig, on_ending_signal, SA_RESETHAND | SA_NODEFER);
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig)
    install(sig, on_ending_signal, SA_RESETHAND | SA_NODEFER);
  install(SIGWINCH, on_resize, SA_RESTART);
  install(SIGTSTP, on_stop, SA_RESTART);
  install(SIGCONT, on_continue, SA_RESTART);
}

TerminalSignals::~TerminalSignals() {
  for (int sig : kEnding) uninstall(sig);
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) uninstall(sig);
  for (int sig : {SIGINT, SIGWINCH, SIGTSTP, SIGCONT}) uninstall(sig);
  g_all_installed = false;
  g_modes_fd = -1;
  g_output_fd = -1;
  g_wake_fd = -1;
}

void TerminalSignals::keep_modes(int fd, const termios& modes) {
  g_modes_fd = -1;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  g_modes = modes;
  std::atomic_signal_fence(std::memory_order_release);
  g_modes_fd = fd;
}

// The spare buffer is filled while the handlers read the other one; then the output's
// descriptor and the switch to the new buffer are published after the copy.
void TerminalSignals::keep_restore_bytes(int fd, std::string_view bytes) {
  const int spare = 1 - g_restore_current;
  RestoreBytes& r = g_restore[spare];
  r.size = std::min(bytes.size(), sizeof r.data);
  std::memcpy(r.data, bytes.data(), r.size);
  std::atomic_signal_fence(std::memory_order_release);
  g_output_fd = fd;
  g_restore_current = spare;
}

void TerminalSignals::set_break_as_signal(bool on) {
  g_break_as_signal = on ? 1 : 0;
}

bool TerminalSignals::break_pending() const {
  return g_break_pending != 0;
}

void TerminalSignals::mark_break() {
  g_break_pending = 1;
}

void TerminalSignals::clear_break() {
  g_break_pending = 0;
}

void TerminalSignals::wake_through(int wake_fd) {
  g_wake_fd = wake_fd;
}

void TerminalSignals::keyboard_taken() {
  g_keyboard_taken = 1;
}

bool TerminalSignals::take_interrupt_key() {
  if (!g_interrupt_key) return false;
  g_interrupt_key = 0;
  return true;
}

bool TerminalSignals::take_resize() {
  if (!g_resized) return false;
  g_resized = 0;
  return true;
}

bool TerminalSignals::take_continued() {
  if (!g_continued) return false;
  g_continued = 0;
  return true;
}

}  // namespace ev
