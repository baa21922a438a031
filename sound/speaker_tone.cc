#include "sound/speaker_tone.h"

#include <linux/kd.h>
#include <sys/ioctl.h>

#include "sound/tone_clock.h"

namespace ev {

namespace {

// The PIT's input clock: KIOCSOUND takes the divisor of the wanted frequency.
constexpr int kTimerHz = 1193180;

}  // namespace

bool is_virtual_console(int fd) {
  char type = 0;
  return ioctl(fd, KDGKBTYPE, &type) == 0;
}

void silence_speaker(int console_fd) noexcept {
  ioctl(console_fd, KIOCSOUND, 0);
}

void SpeakerTone::on(int hz) {
  // Failures (no permission on this console) leave it silent; the pauses still keep time.
  if (hz > 0 && hz <= kTimerHz) {
    ioctl(fd_, KIOCSOUND, kTimerHz / hz);
  } else {
    silence_speaker(fd_);
  }
}

void SpeakerTone::pause(int ms) {
  tone_sleep_until(tone_deadline_after(ms));
}

}  // namespace ev
