#include "sound/alsa_tone.h"

#include <alsa/asoundlib.h>
#include <dlfcn.h>

#include <cerrno>

#include "sound/tone_clock.h"

namespace ev {

namespace {

constexpr std::int16_t kAmplitude = 8000;
constexpr unsigned kFramesPerMs = AlsaTone::kRate / 1000;
// How far the sound runs ahead of the pauses: covers the drawing between two pauses, so the
// card does not run dry between the steps of a sweep.
constexpr int kLeadMs = 20;
constexpr unsigned kLatencyUs = 250000;
// Silence is played for this long after a tone, so that a short gap keeps its length; after
// that the card may run dry and the next tone starts the stream afresh.
constexpr int kTrailingSilenceMs = 1000;

// ALSA reports its failures on stderr, which is the screen here; a missing card is normal.
void ignore_alsa_error(const char*, int, const char*, int, const char*, ...) {}

}  // namespace

// libasound is loaded at the first tone rather than linked: mapping and relocating it at
// start-up costs about half as much again as starting a small process, and most runs of the
// reminder play no tone. The pointers have the types of the declarations in its headers.
struct AlsaTone::Library {
#define EV_ALSA_FUNCTIONS(X)               \
  X(snd_lib_error_set_handler)             \
  X(snd_pcm_open)                          \
  X(snd_pcm_set_params)                    \
  X(snd_pcm_sw_params_malloc)              \
  X(snd_pcm_sw_params_free)                \
  X(snd_pcm_sw_params_current)             \
  X(snd_pcm_sw_params_set_start_threshold) \
  X(snd_pcm_sw_params)                     \
  X(snd_pcm_state)                         \
  X(snd_pcm_prepare)                       \
  X(snd_pcm_writei)                        \
  X(snd_pcm_wait)                          \
  X(snd_pcm_recover)                       \
  X(snd_pcm_drop)                          \
  X(snd_pcm_close)                         \
  X(snd_config_update_free_global)
#define EV_ALSA_POINTER(name) decltype(&::name) name = nullptr;
  EV_ALSA_FUNCTIONS(EV_ALSA_POINTER)
#undef EV_ALSA_POINTER

  void* handle = nullptr;

  bool load() {
    handle = dlopen("libasound.so.2", RTLD_NOW | RTLD_LOCAL);
    if (!handle) return false;
    bool all = true;
#define EV_ALSA_RESOLVE(name)                                    \
  name = reinterpret_cast<decltype(name)>(dlsym(handle, #name)); \
  all = all && name != nullptr;
    EV_ALSA_FUNCTIONS(EV_ALSA_RESOLVE)
#undef EV_ALSA_RESOLVE
    return all;
  }
  ~Library() {
    if (handle) dlclose(handle);
  }
#undef EV_ALSA_FUNCTIONS
};

AlsaTone::AlsaTone(std::string device) : device_(std::move(device)) {}

AlsaTone::~AlsaTone() {
  close_device();
}

void AlsaTone::on(int hz) {
  hz_ = hz > 0 && static_cast<unsigned>(hz) < kRate / 2 ? hz : 0;
  silence_ms_ = 0;
  if (hz_ > 0 && !pcm_ && !unavailable_ && !open_device()) unavailable_ = true;
}

bool AlsaTone::open_device() {
  if (!alsa_) {
    auto lib = std::make_unique<Library>();
    if (!lib->load()) return false;
    alsa_ = std::move(lib);
  }
  const Library& a = *alsa_;
  a.snd_lib_error_set_handler(ignore_alsa_error);
  // Non-blocking, so that neither a busy device nor a full buffer can hold a pause up.
  if (a.snd_pcm_open(&pcm_, device_.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) < 0) {
    pcm_ = nullptr;
    a.snd_config_update_free_global();
    return false;
  }
  snd_pcm_sw_params_t* sw = nullptr;
  bool ok = a.snd_pcm_set_params(pcm_, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, 1,
                                 kRate, 1, kLatencyUs) == 0 &&
            a.snd_pcm_sw_params_malloc(&sw) == 0;
  if (ok) {
    // Start playing with the first frame, not when the buffer is full: a short tone would
    // otherwise never start.
    ok = a.snd_pcm_sw_params_current(pcm_, sw) == 0 &&
         a.snd_pcm_sw_params_set_start_threshold(pcm_, sw, 1) == 0 &&
         a.snd_pcm_sw_params(pcm_, sw) == 0;
  }
  if (sw) a.snd_pcm_sw_params_free(sw);
  if (!ok) close_device();
  needs_lead_ = true;
  return ok;
}

void AlsaTone::close_device() {
  if (!pcm_) return;
  const Library& a = *alsa_;
  // Off at once: whatever is still queued is dropped.
  a.snd_pcm_drop(pcm_);
  a.snd_pcm_close(pcm_);
  pcm_ = nullptr;
  a.snd_config_update_free_global();
}

void AlsaTone::pause(int ms) {
  const std::int64_t deadline = tone_deadline_after(ms);
  if (pcm_ && ms > 0 && !play(ms, deadline)) {
    close_device();
    unavailable_ = true;
  }
  tone_sleep_until(deadline);
}

bool AlsaTone::play(int ms, std::int64_t deadline_ns) {
  const Library& a = *alsa_;
  const std::size_t frames = std::size_t{kFramesPerMs} * static_cast<unsigned>(ms);
  const snd_pcm_state_t state = a.snd_pcm_state(pcm_);
  if (hz_ == 0) {
    if (silence_ms_ >= kTrailingSilenceMs || state != SND_PCM_STATE_RUNNING) return true;
    silence_ms_ += ms;
    samples_.assign(frames, 0);
    return write_samples(deadline_ns);
  }
  if (state == SND_PCM_STATE_XRUN || state == SND_PCM_STATE_SETUP) {
    // Ran dry since the last tone: start afresh.
    if (a.snd_pcm_prepare(pcm_) != 0) return false;
    needs_lead_ = true;
  }
  if (needs_lead_) {
    samples_.assign(std::size_t{kFramesPerMs} * kLeadMs, 0);
    if (!write_samples(deadline_ns)) return false;
    needs_lead_ = false;
  }
  fill_square(frames);
  return write_samples(deadline_ns);
}

bool AlsaTone::write_samples(std::int64_t deadline_ns) {
  const Library& a = *alsa_;
  std::size_t done = 0;
  while (done < samples_.size()) {
    const snd_pcm_sframes_t n =
        a.snd_pcm_writei(pcm_, samples_.data() + done, samples_.size() - done);
    if (n >= 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n == -EAGAIN) {
      // The buffer is full: wait for room, but never past the pause; what does not fit by
      // then is left out, so that the sound keeps the pauses' pace.
      const std::int64_t left_ms = (deadline_ns - tone_clock_ns()) / 1'000'000;
      if (left_ms <= 0) return true;
      a.snd_pcm_wait(pcm_, static_cast<int>(left_ms));
      continue;
    }
    if (a.snd_pcm_recover(pcm_, static_cast<int>(n), 1) < 0) return false;
  }
  return true;
}

void AlsaTone::fill_square(std::size_t frames) {
  samples_.resize(frames);
  const auto hz = static_cast<std::uint64_t>(hz_);
  for (std::int16_t& s : samples_) {
    s = phase_ < kRate / 2 ? kAmplitude : static_cast<std::int16_t>(-kAmplitude);
    phase_ += hz;
    if (phase_ >= kRate) phase_ -= kRate;
  }
}

}  // namespace ev
