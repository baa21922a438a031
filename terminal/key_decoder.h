// Terminal input bytes to PC keys. Knows the sequences xterm, tmux/screen, rxvt, the Linux
// console and the kitty keyboard protocol send, plus any the terminal's description lists; a
// lone ESC is told from the start of a sequence by whether another byte came with it.
// Characters are read as UTF-8 or in a single-byte character set; one without a
// code-page-437 code becomes its plain-letter stand-in (several keys for "dj"), else
// kCharacterWithoutCode, as do bytes that make no character (broken UTF-8).
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "console/device.h"
#include "terminal/locale_charset.h"

namespace ev {

class KeyDecoder {
 public:
  // The next input byte if it came with the bytes before it (within the sequence delay of
  // them), else nothing.
  using NextByte = std::function<std::optional<std::uint8_t>()>;

  // Characters typed in UTF-8.
  KeyDecoder() = default;
  // Characters typed in a single-byte character set: ASCII, and bytes 0x80-0xFF as `high`.
  explicit KeyDecoder(const HighBytes& high) : utf8_(false), high_(high) {}

  // A sequence from the terminal's description; it wins over the built-in forms.
  void add_sequence(const std::string& bytes, Key key);

  // The key that starts with `first`, reading what follows through `next`; more keys of the
  // same character may be queued. Nothing when the bytes make no key (an unknown sequence, a
  // key's release), which are consumed whole.
  std::optional<Key> decode(std::uint8_t first, const NextByte& next);

  // Keys of a character typed as several (its stand-in "dj"), still to be delivered.
  bool has_queued() const { return !queued_.empty(); }
  Key take_queued();
  // A byte read while decoding that belongs to the next key.
  bool has_pending() const { return pending_.has_value(); }
  std::uint8_t take_pending();
  // Forgets queued keys and the pending byte.
  void drop_pending();

 private:
  std::optional<Key> after_escape(const NextByte& next);
  std::optional<Key> control_sequence(const NextByte& next);
  std::optional<Key> kitty_key(const std::vector<std::vector<int>>& params);
  std::optional<Key> carriage_return(const NextByte& next);
  std::optional<Key> single_shift(const NextByte& next);
  std::optional<Key> utf8_character(std::uint8_t first, const NextByte& next);
  Key character(char32_t c);

  bool utf8_ = true;
  HighBytes high_{};
  std::map<std::string, Key> listed_;
  std::optional<std::uint8_t> pending_;
  std::deque<Key> queued_;
};

}  // namespace ev
