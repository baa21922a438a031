// The tone as a square wave on the sound card through ALSA. The library and the device are
// loaded and opened at the first tone, so a run that plays none pays nothing for sound; when
// they cannot be, or the device fails later, the output goes silent and only keeps the pauses'
// time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sound/tone_output.h"

using snd_pcm_t = struct _snd_pcm;

namespace ev {

class AlsaTone : public ToneOutput {
 public:
  static constexpr unsigned kRate = 48000;

  explicit AlsaTone(std::string device = "default");
  ~AlsaTone() override;
  AlsaTone(const AlsaTone&) = delete;
  AlsaTone& operator=(const AlsaTone&) = delete;

  void on(int hz) override;
  void off() override {
    hz_ = 0;
    silence_ms_ = 0;
  }
  // Queues ms worth of the current tone and returns when the pause's time is up: the pacing
  // comes from the clock, since some devices (null, file) take samples as fast as written.
  void pause(int ms) override;

 private:
  struct Library;

  bool open_device();
  void close_device();
  // Queues the pause's sound; false when the device failed.
  bool play(int ms, std::int64_t deadline_ns);
  // Writes samples_ until done or the deadline; false when the device failed.
  bool write_samples(std::int64_t deadline_ns);
  void fill_square(std::size_t frames);

  std::string device_;
  std::unique_ptr<Library> alsa_;  // loaded at the first tone
  snd_pcm_t* pcm_ = nullptr;
  bool unavailable_ = false;
  // A stream that (re)starts gets a lead of silence before its first tone.
  bool needs_lead_ = true;
  int hz_ = 0;
  // Silence played since the tone went off.
  int silence_ms_ = 0;
  // Phase of the square wave in 1/kRate cycles: exactly hz cycles every kRate samples.
  std::uint64_t phase_ = 0;
  std::vector<std::int16_t> samples_;
};

}  // namespace ev
