/*
 * Checks AlsaTone by the samples it would play and the time it takes. The fixture points ALSA's
 * default device at a WAV file, and each test closes its AlsaTone by leaving an inner block before
 * it looks at that file. The last test does without the fixture and names devices that cannot be
 * opened.
 */
#include "sound/alsa_tone.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cstring>
#include <fstream>

#include "tests/support/harness.h"
#include "tests/support/wav_reader.h"

namespace ev::test {
namespace {

class AlsaToneTest : public ::testing::Test {
 protected:
  TempDir dir;
  // Initialized from dir, so it has to stay declared after it.
  std::filesystem::path wav = dir.path() / "tone.wav";

  // ALSA's file plugin in front of the null device: what would be played lands in tone.wav.
  void SetUp() override {
    const auto conf = dir.path() / "asound.conf";
    std::ofstream(conf) << "pcm.!default { type file slave { pcm { type null } } file \""
                        << wav.string() << "\" format \"wav\" }\n";
    // Has to be set before an AlsaTone opens the default device. The variable belongs to the whole
    // process, so TearDown takes it back for the tests that follow.
    setenv("ALSA_CONFIG_PATH", conf.c_str(), 1);
  }
  void TearDown() override { unsetenv("ALSA_CONFIG_PATH"); }
};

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
  const std::vector<std::int16_t> s = w.sound();
  const std::size_t step = AlsaTone::kRate / 10;
  const std::size_t gap = AlsaTone::kRate * 30 / 1000;
  // Two tones of 100 ms and 30 ms of silence: the pause after off() is written as zero samples,
  // not left out.
  ASSERT_EQ(s.size(), 2 * step + gap);
  EXPECT_NEAR(square_frequency(s, w.rate, 0, step), 102.0, 0.5);
  EXPECT_NEAR(square_frequency(s, w.rate, step, step), 178.0, 0.5);
  // A square wave jumps between two levels and does not rest at zero, so a zero sample here means
  // a break between or inside the tones.
  for (std::size_t i = 0; i < 2 * step; ++i) ASSERT_NE(s[i], 0) << "a gap in the tone at " << i;
  for (std::size_t i = 2 * step; i < s.size(); ++i)
    ASSERT_EQ(s[i], 0) << "sound after off at " << i;
}

TEST_F(AlsaToneTest, NothingIsOpenedWithoutATone) {
  {
    AlsaTone tone;
    tone.off();
    tone.pause(5);
    tone.on(0);  // no frequency: no tone
    tone.pause(5);
  }
  EXPECT_FALSE(std::filesystem::exists(wav));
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
  const std::vector<std::int16_t> s = read_wav(dir.read_bytes("tone.wav")).sound();
  const std::size_t per_ms = AlsaTone::kRate / 1000;
  // The tone pauses add up to 1 + 7 + 13 = 21 ms, then come 4 ms of silence and 2 ms of the second
  // tone. The leading 5 ms leave no samples.
  ASSERT_EQ(s.size(), (21 + 4 + 2) * per_ms);
  EXPECT_NE(s[21 * per_ms - 1], 0);
  for (std::size_t i = 21 * per_ms; i < 25 * per_ms; ++i) ASSERT_EQ(s[i], 0) << i;
  EXPECT_NE(s[25 * per_ms], 0);
}

TEST(ToneFallbackTest, WithoutASoundDeviceTheToneIsSilentQuietAndKeepsTime) {
  for (const char* device : {"no_such_device", "hw:99"}) {
    SCOPED_TRACE(device);
    // ALSA reports a failed open on stderr by default, so the capture has to begin before the
    // constructor runs.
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
