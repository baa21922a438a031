// The PC speaker of a Linux virtual console, driven with KIOCSOUND on the console's tty.
#pragma once

#include "sound/tone_output.h"

namespace ev {

// Whether fd is a Linux virtual console (whose speaker KIOCSOUND drives).
bool is_virtual_console(int fd);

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
