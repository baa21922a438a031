// Random terminal input through the key decoder: the bytes arrive in bursts (a 0xFF byte
// stands for the sequence delay passing). Every byte is consumed, nothing crashes or reads
// out of bounds, and every key is one the PC keyboard can deliver.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "terminal/key_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  for (const bool utf8 : {true, false}) {
    ev::KeyDecoder decoder(utf8);
    decoder.add_sequence("\x1b[11;5~", ev::Key{0, 94});
    std::size_t i = 0;
    const ev::KeyDecoder::NextByte next = [&]() -> std::optional<std::uint8_t> {
      if (i >= size || data[i] == 0xFF) return std::nullopt;
      return data[i++];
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
      if (const auto key = decoder.decode(first, next)) {
        // A character key has a code; an extended key has no character and a scan code.
        if (key->ch != 0 && key->scan != 0) std::abort();
        if (key->ch == 0 && key->scan == 0) std::abort();
      }
      // Each step takes at least one byte or a pending one: the loop ends.
      if (++steps > 2 * size + 2) std::abort();
    }
  }
  return 0;
}
