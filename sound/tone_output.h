// Where the speaker tone of the console is heard. The terminal device sends every tone
// change and every pause through it, so an output that has to feed sound as time passes can
// pace the pause itself.
#pragma once

#include <memory>

namespace ev {

class ToneOutput {
 public:
  virtual ~ToneOutput() = default;
  virtual void on(int hz) = 0;
  virtual void off() = 0;
  // Waits ms milliseconds while the current tone (if any) sounds; never fails.
  virtual void pause(int ms) = 0;
};

// The best output the machine has for the terminal on terminal_fd; silent when none.
std::unique_ptr<ToneOutput> make_tone_output(int terminal_fd);

// Switches off a PC speaker that the terminal on fd drives (a no-op elsewhere).
// Async-signal-safe: for a signal handler that ends the program while a tone sounds, since the
// speaker keeps sounding after the process is gone.
void silence_speaker(int terminal_fd) noexcept;

}  // namespace ev
