// Reading what ALSA's file plugin wrote: a PCM WAV file of 16-bit samples, and the frequency
// of a square wave in it from its sign changes.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

namespace ev::test {

struct Wav {
  unsigned rate = 0, channels = 0, bits = 0;
  std::vector<std::int16_t> samples;

  // The samples after the silence that a stream starts with.
  std::vector<std::int16_t> sound() const {
    std::size_t i = 0;
    while (i < samples.size() && samples[i] == 0) ++i;
    return {samples.begin() + static_cast<std::ptrdiff_t>(i), samples.end()};
  }
};

// The fmt and data chunks, wherever they lie; empty when the bytes are no RIFF file.
inline Wav read_wav(const std::vector<std::uint8_t>& b) {
  auto u32 = [&](std::size_t i) {
    return unsigned(b[i]) | unsigned(b[i + 1]) << 8 | unsigned(b[i + 2]) << 16 |
           unsigned(b[i + 3]) << 24;
  };
  auto u16 = [&](std::size_t i) { return unsigned(b[i]) | unsigned(b[i + 1]) << 8; };
  Wav w;
  if (b.size() < 12 || std::memcmp(b.data(), "RIFF", 4) != 0) return w;
  for (std::size_t i = 12; i + 8 <= b.size();) {
    const unsigned size = u32(i + 4);
    if (std::memcmp(&b[i], "fmt ", 4) == 0 && i + 24 <= b.size()) {
      w.channels = u16(i + 10);
      w.rate = u32(i + 12);
      w.bits = u16(i + 22);
    } else if (std::memcmp(&b[i], "data", 4) == 0) {
      const std::size_t end = std::min<std::size_t>(b.size(), i + 8 + std::size_t{size});
      for (std::size_t j = i + 8; j + 1 < end; j += 2)
        w.samples.push_back(static_cast<std::int16_t>(u16(j)));
    }
    i += 8 + std::size_t{size} + (size & 1);
  }
  return w;
}

// The frequency of the square wave in samples [from, from + n), from its sign changes.
inline double square_frequency(const std::vector<std::int16_t>& s, unsigned rate, std::size_t from,
                               std::size_t n) {
  std::vector<std::size_t> changes;
  for (std::size_t j = from + 1; j < from + n && j < s.size(); ++j)
    if ((s[j] < 0) != (s[j - 1] < 0)) changes.push_back(j);
  if (changes.size() < 2) return 0;
  return (changes.size() - 1) / 2.0 * rate / double(changes.back() - changes.front());
}

}  // namespace ev::test
