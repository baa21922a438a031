// The PC speaker of a Linux virtual console, driven with KIOCSOUND on the console's tty.
#pragma once

#include "console/tone_output.h"

namespace ev {

// Whether fd is a Linux virtual console (whose speaker KIOCSOUND drives).
bool is_virtual_console(int fd);

// Switches the speaker off. Async-signal-safe: for a signal handler that ends the program
// while a tone sounds, since the speaker keeps sounding after the process is gone.
void silence_speaker(int console_fd) noexcept;

class SpeakerTone : public ToneOutput {
 public:
  explicit SpeakerTone(int console_fd) : fd_(console_fd) {}
  ~SpeakerTone() override { silence_speaker(fd_); }
  SpeakerTone(const SpeakerTone&) = delete;
  SpeakerTone& operator=(const SpeakerTone&) = delete;

  void on(int hz) override;
  void off() override { silence_speaker(fd_); }
  void pause(int ms) override;

 private:
  int fd_;
};

}  // namespace ev
