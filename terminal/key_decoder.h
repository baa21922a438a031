// Terminal input bytes to PC keys. Knows the sequences xterm, tmux/screen, rxvt and the Linux
// console send, plus any the terminal's description lists; a lone ESC is told from the start
// of a sequence by whether another byte follows within a short delay.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "console/device.h"

namespace ev {

class KeyDecoder {
 public:
  // The next input byte if one arrives within the sequence delay, else nothing.
  using NextByte = std::function<std::optional<std::uint8_t>()>;

  explicit KeyDecoder(bool utf8_input = true) : utf8_(utf8_input) {}

  // A sequence from the terminal's description; it wins over the built-in forms.
  void add_sequence(const std::string& bytes, Key key);

  // The key that starts with `first`, reading what follows through `next`. Nothing when
  // the bytes make no key: an unknown sequence or a character without a code-page-437
  // code, which are consumed whole.
  std::optional<Key> decode(std::uint8_t first, const NextByte& next);

  // A byte read while decoding that belongs to the next key.
  bool has_pending() const { return pending_.has_value(); }
  std::uint8_t take_pending();
  void drop_pending() { pending_.reset(); }

 private:
  std::optional<Key> after_escape(const NextByte& next);
  std::optional<Key> control_sequence(const NextByte& next);
  std::optional<Key> single_shift(const NextByte& next);
  std::optional<Key> utf8_character(std::uint8_t first, const NextByte& next);

  bool utf8_;
  std::map<std::string, Key> listed_;
  std::optional<std::uint8_t> pending_;
};

}  // namespace ev
