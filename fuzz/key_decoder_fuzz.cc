// Random terminal input through the key decoder, reading UTF-8 and a single-byte character
// set: the bytes arrive in bursts (a 0xFF byte stands for the sequence delay passing). Every
// byte is consumed, nothing crashes or reads out of bounds, and every key is one the PC
// keyboard can deliver (or the mark of a character without a code).
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "terminal/key_decoder.h"

namespace {

// ISO-8859-1's characters above 0x9F, the C1 controls standing for none.
ev::HighBytes latin1() {
  ev::HighBytes high{};
  for (int b = 0xA0; b < 0x100; ++b) high[b - 0x80] = static_cast<char32_t>(b);
  return high;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const ev::HighBytes kLatin1 = latin1();
  for (const bool utf8 : {true, false}) {
    ev::KeyDecoder decoder = utf8 ? ev::KeyDecoder() : ev::KeyDecoder(kLatin1);
    decoder.add_sequence("\x1b[11;5~", ev::Key{0, 94});
    std::size_t i = 0;
    const ev::KeyDecoder::NextByte next = [&]() -> std::optional<std::uint8_t> {
      if (i >= size || data[i] == 0xFF) return std::nullopt;
      return data[i++];
    };
    const auto check = [](const ev::Key& key) {
      if (key == ev::kCharacterWithoutCode) return;
      // A character key has a code; an extended key has no character and a scan code.
      if (key.ch != 0 && key.scan != 0) std::abort();
      if (key.ch == 0 && key.scan == 0) std::abort();
    };
    std::size_t steps = 0;
    while (i < size || decoder.has_pending()) {
      std::uint8_t first = 0;
      if (decoder.has_pending()) {
        first = decoder.take_pending();
      } else if (data[i] == 0xFF) {
        ++i;  // the delay passes between two bursts
        continue;
      } else {
        first = data[i++];
      }
      if (const auto key = decoder.decode(first, next)) check(*key);
      // A character gives at most a few keys (its stand-in).
      for (int queued = 0; decoder.has_queued(); ++queued) {
        if (queued > 8) std::abort();
        check(decoder.take_queued());
      }
      // Each step takes at least one byte or a pending one: the loop ends.
      if (++steps > 2 * size + 2) std::abort();
    }
  }
  return 0;
}
