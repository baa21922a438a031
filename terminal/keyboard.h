// The keyboard's side of the terminal device: standard input (a terminal or a pipe) in raw
// modes, its bytes read one at a time with the times they arrived, a wake pipe for the
// signal handlers, and the bytes that arrived while the screen could not be seen, which are
// dropped unread.
#pragma once

#include <termios.h>

#include <cstdint>
#include <optional>

#include "terminal/arrival_log.h"
#include "terminal/terminal_signals.h"

namespace ev {

// The monotonic clock in microseconds, and the milliseconds for poll() until a deadline on
// it, rounded up so that a timeout is never cut short.
std::int64_t monotonic_us();
int ms_until(std::int64_t deadline_us);

class Keyboard {
 public:
  explicit Keyboard(int fd);
  ~Keyboard();
  Keyboard(const Keyboard&) = delete;
  Keyboard& operator=(const Keyboard&) = delete;

  bool is_terminal() const { return terminal_; }
  int fd() const { return fd_; }

  // At the first key, pause or screen: the wake pipe, every signal handler, and on a
  // terminal the raw modes (kept for the handlers first, so that no signal leaves them raw).
  // A run that only writes lines leaves the modes alone.
  void take(TerminalSignals& signals, bool break_as_signal, bool output_modes);
  // The raw modes again (after a stop, or with breaks or output modes changed); `output_modes`:
  // the output goes to this terminal and is drawn in cells, so line feeds only move down.
  void apply_modes(bool break_as_signal, bool output_modes);
  // The modes as they were before take; the errno of a failure, or 0.
  int restore();

  // Counts the bytes waiting: those new since the last look arrived after it. While the
  // screen is unseen they are marked to be dropped.
  void look();
  // From here on (after a look) the bytes that arrive are unseen, or seen again.
  void set_unseen(bool unseen) { unseen_ = unseen; }
  // Whether bytes arrived unseen since the last call (each such arrival rings the bell).
  bool take_unseen_arrival();
  // Whether byte number `index` arrived unseen.
  bool unseen(std::uint64_t index) const { return index < unseen_end_; }
  // Reads and drops the unseen bytes waiting; whether there were any.
  bool drop_unseen();

  enum class Ready { kInput, kWake, kTimeout };
  // Waits up to timeout_ms (negative: for ever) for input or the wake pipe. Throws
  // ProgramExit{255} when no key can come any more.
  Ready wait(int timeout_ms);
  // One byte, with the latest time it can have arrived; nothing when none is there, or the
  // input has ended.
  std::optional<std::uint8_t> read_one(std::int64_t& latest);
  // The next byte if it came within the sequence delay of the one before it (which arrived
  // by `latest`), judged by when it arrived, not by when it is read: keys typed ahead
  // during a pause keep apart. An unseen byte never belongs to a seen key.
  std::optional<std::uint8_t> byte_of_same_key(std::int64_t& latest);
  // The number of bytes read so far; the index of the next byte.
  std::uint64_t consumed() const { return consumed_; }
  // Drops every byte waiting.
  void flush();
  // Whether the input tells how many bytes wait (FIONREAD): a terminal or a pipe.
  bool counts_known() const { return counts_known_; }

 private:
  int fd_;
  bool terminal_;
  bool taken_ = false;
  int wake_read_ = -1, wake_write_ = -1;
  std::optional<termios> saved_;  // the terminal's modes before we changed them
  ArrivalLog arrivals_;
  std::uint64_t consumed_ = 0;
  std::int64_t last_look_us_ = 0;
  bool counts_known_ = true;
  bool ended_ = false;  // end of file, or a terminal that has gone
  bool unseen_ = false;
  std::uint64_t unseen_end_ = 0;  // the bytes before it arrived unseen
  bool unseen_arrival_ = false;
};

}  // namespace ev
