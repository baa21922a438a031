// Signals while the terminal device runs: Ctrl-C as a marked break, a resize as a flag, on
// every signal whose default ends the program the terminal handed back first (a signal the
// program was started with ignored stays ignored), and a stop (SIGTSTP) with the terminal
// handed back while stopped and a flag to take it again when continued. Only one device
// (and so one TerminalSignals) exists at a time: the handlers work on process-wide state.
#pragma once

#include <termios.h>

#include <string_view>

namespace ev {

class TerminalSignals {
 public:
  // Handles SIGINT only, until install_all.
  TerminalSignals();
  // Puts the previous handlers back.
  ~TerminalSignals();
  // Until the terminal is first changed, only the break is handled: a signal that ends the
  // program finds nothing to hand back. From here on every signal of the list above is.
  void install_all();
  TerminalSignals(const TerminalSignals&) = delete;
  TerminalSignals& operator=(const TerminalSignals&) = delete;

  // The modes to put back on terminal fd if a signal ends the program.
  void keep_modes(int fd, const termios& modes);
  // The bytes that hand the output terminal back (attributes, cursor) if a signal ends the
  // program; replaced after every frame.
  void keep_restore_bytes(int fd, std::string_view bytes);

  // On: SIGINT marks a break. Off: SIGINT ends the program like SIGTERM.
  void set_break_as_signal(bool on);
  bool break_pending() const;
  // Marks a break as SIGINT does (for Ctrl-C that arrives as a character).
  void mark_break();
  void clear_break();
  // From here on a byte is written to wake_fd whenever a break or a resize is marked, so
  // that a poll() waiting for keys ends.
  void wake_through(int wake_fd);
  // From here on the keyboard is in the device's modes (if it is a terminal).
  void keyboard_taken();
  // Whether a SIGINT came while the break was a key and the keyboard was not yet taken (so
  // that Ctrl-C still gave the signal): the key 3 it stands for, taken once.
  bool take_interrupt_key();
  // Whether the terminal was resized since the last call.
  bool take_resize();
  // Whether the program was stopped and continued since the last call: the terminal's modes
  // and screen may have been changed meanwhile.
  bool take_continued();
};

}  // namespace ev
