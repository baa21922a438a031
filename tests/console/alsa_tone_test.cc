#include "console/alsa_tone.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cstring>
#include <fstream>

#include "tests/support/harness.h"

namespace ev::test {
namespace {

struct Wav {
  unsigned rate = 0, channels = 0, bits = 0;
  std::vector<std::int16_t> samples;
};

// A canonical PCM WAV: the fmt chunk and the data chunk, wherever they lie.
Wav read_wav(const std::vector<std::uint8_t>& b) {
  auto u32 = [&](std::size_t i) {
    return unsigned(b[i]) | unsigned(b[i + 1]) << 8 | unsigned(b[i + 2]) << 16 |
           unsigned(b[i + 3]) << 24;
  };
  auto u16 = [&](std::size_t i) { return unsigned(b[i]) | unsigned(b[i + 1]) << 8; };
  Wav w;
  if (b.size() < 12 || std::memcmp(b.data(), "RIFF", 4) != 0) return w;
  for (std::size_t i = 12; i + 8 <= b.size();) {
    const unsigned size = u32(i + 4);
    if (std::memcmp(&b[i], "fmt ", 4) == 0) {
      w.channels = u16(i + 10);
      w.rate = u32(i + 12);
      w.bits = u16(i + 22);
    } else if (std::memcmp(&b[i], "data", 4) == 0) {
      // The file plugin may leave the data size unset until it closes; take what is there.
      const std::size_t end = std::min<std::size_t>(b.size(), i + 8 + size);
      for (std::size_t j = i + 8; j + 1 < end; j += 2)
        w.samples.push_back(static_cast<std::int16_t>(u16(j)));
    }
    i += 8 + size + (size & 1);
  }
  return w;
}

class AlsaToneTest : public ::testing::Test {
 protected:
  TempDir dir;
  std::filesystem::path wav = dir.path() / "tone.wav";

  // ALSA's file plugin in front of the null device: what would be played lands in tone.wav.
  void SetUp() override {
    const auto conf = dir.path() / "asound.conf";
    std::ofstream(conf) << "pcm.!default { type file slave { pcm { type null } } file \""
                        << wav.string() << "\" format \"wav\" }\n";
    setenv("ALSA_CONFIG_PATH", conf.c_str(), 1);
  }
  void TearDown() override { unsetenv("ALSA_CONFIG_PATH"); }
};

// What the file plugin wrote after the leading silence that starts the stream.
std::vector<std::int16_t> sound_after_lead(const Wav& w) {
  std::size_t i = 0;
  while (i < w.samples.size() && w.samples[i] == 0) ++i;
  return {w.samples.begin() + static_cast<std::ptrdiff_t>(i), w.samples.end()};
}

// The frequency of a square wave from its sign changes.
double frequency_of(const std::vector<std::int16_t>& s, std::size_t from, std::size_t n) {
  std::vector<std::size_t> changes;
  for (std::size_t j = from + 1; j < from + n && j < s.size(); ++j)
    if ((s[j] < 0) != (s[j - 1] < 0)) changes.push_back(j);
  if (changes.size() < 2) return 0;
  return (changes.size() - 1) / 2.0 * AlsaTone::kRate / double(changes.back() - changes.front());
}

TEST_F(AlsaToneTest, PlaysEachPauseAsASquareWaveOfItsToneAndKeepsTime) {
  const auto start = std::chrono::steady_clock::now();
  {
    AlsaTone tone;
    tone.on(102);
    tone.pause(100);
    tone.on(178);
    tone.pause(100);
    tone.off();
    tone.pause(30);
  }
  const auto elapsed = std::chrono::steady_clock::now() - start;
  // The null device takes samples at once; the pauses still take their time.
  EXPECT_GE(elapsed, std::chrono::milliseconds(230));
  EXPECT_LT(elapsed, std::chrono::seconds(3));

  const Wav w = read_wav(dir.read_bytes("tone.wav"));
  ASSERT_EQ(w.rate, AlsaTone::kRate);
  ASSERT_EQ(w.channels, 1u);
  ASSERT_EQ(w.bits, 16u);
  const std::vector<std::int16_t> s = sound_after_lead(w);
  const std::size_t step = AlsaTone::kRate / 10;
  const std::size_t gap = AlsaTone::kRate * 30 / 1000;
  ASSERT_EQ(s.size(), 2 * step + gap);
  EXPECT_NEAR(frequency_of(s, 0, step), 102.0, 0.5);
  EXPECT_NEAR(frequency_of(s, step, step), 178.0, 0.5);
  for (std::size_t i = 0; i < 2 * step; ++i) ASSERT_NE(s[i], 0) << "a gap in the tone at " << i;
  for (std::size_t i = 2 * step; i < s.size(); ++i)
    ASSERT_EQ(s[i], 0) << "sound after off at " << i;
}

TEST_F(AlsaToneTest, ShortPausesAndGapsKeepTheirLengths) {
  {
    AlsaTone tone;
    tone.pause(5);  // before the first tone: nothing is opened or played
    tone.on(440);
    for (int ms : {1, 7, 13}) tone.pause(ms);
    tone.off();
    tone.pause(4);
    tone.on(880);
    tone.pause(2);
  }
  const std::vector<std::int16_t> s = sound_after_lead(read_wav(dir.read_bytes("tone.wav")));
  const std::size_t per_ms = AlsaTone::kRate / 1000;
  ASSERT_EQ(s.size(), (21 + 4 + 2) * per_ms);
  EXPECT_NE(s[21 * per_ms - 1], 0);
  for (std::size_t i = 21 * per_ms; i < 25 * per_ms; ++i) ASSERT_EQ(s[i], 0) << i;
  EXPECT_NE(s[25 * per_ms], 0);
}

TEST(ToneFallbackTest, WithoutASoundDeviceTheToneIsSilentQuietAndKeepsTime) {
  for (const char* device : {"no_such_device", "hw:99"}) {
    SCOPED_TRACE(device);
    testing::internal::CaptureStderr();
    const auto start = std::chrono::steady_clock::now();
    {
      AlsaTone tone(device);
      tone.on(150);
      tone.pause(40);
      tone.off();
    }
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(40));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "nothing on the screen";
  }
}

}  // namespace
}  // namespace ev::test
