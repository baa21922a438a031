#include "console/tone_output.h"

#include <cerrno>
#include <ctime>

namespace ev {

namespace {

// No sound: pauses are plain sleeps, resumed when a signal interrupts them.
class SilentTone : public ToneOutput {
 public:
  void on(int) override {}
  void off() override {}
  void pause(int ms) override {
    timespec left{ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
  }
};

}  // namespace

std::unique_ptr<ToneOutput> make_tone_output(int /*terminal_fd*/) {
  return std::make_unique<SilentTone>();
}

}  // namespace ev
