#include "sound/tone_output.h"

#include "sound/alsa_tone.h"
#include "sound/speaker_tone.h"

namespace ev {

// A virtual console has its speaker; anywhere else the sound card, when one can be opened at
// the first tone; otherwise silence that still keeps the pauses' time.
std::unique_ptr<ToneOutput> make_tone_output(int terminal_fd) {
  if (is_virtual_console(terminal_fd)) return std::make_unique<SpeakerTone>(terminal_fd);
  return std::make_unique<AlsaTone>();
}

}  // namespace ev
