#include "terminal/key_decoder.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string_view>
#include <vector>

#include "console/cp437.h"

namespace ev {

namespace {

constexpr std::uint8_t kEsc = 0x1B;

// The keys that arrive as sequences, with the PC's scan codes plain and with one modifier
// (0: the PC has no code of its own for that combination, the plain one is used).
enum Named { kUp, kDown, kLeft, kRight, kHome, kEnd, kPgUp, kPgDn, kIns, kDel, kF1 };
struct Scans {
  std::uint8_t plain, shift, ctrl, alt;
};
constexpr std::array<Scans, kF1 + 12> kScans = {{
    {72, 0, 141, 152},    {80, 0, 145, 160},    {75, 0, 115, 155},  {77, 0, 116, 157},
    {71, 0, 119, 151},    {79, 0, 117, 159},    {73, 0, 132, 153},  {81, 0, 118, 161},
    {82, 0, 146, 162},    {83, 0, 147, 163},    {59, 84, 94, 104},  {60, 85, 95, 105},
    {61, 86, 96, 106},    {62, 87, 97, 107},    {63, 88, 98, 108},  {64, 89, 99, 109},
    {65, 90, 100, 110},   {66, 91, 101, 111},   {67, 92, 102, 112}, {68, 93, 103, 113},
    {133, 135, 137, 139}, {134, 136, 138, 140},
}};

// xterm's modifier parameter: 1 + (1 shift, 2 alt, 4 ctrl, 8 meta). Like the PC's BIOS,
// Alt wins over Ctrl, Ctrl over Shift.
Key named_key(int key, int modifier) {
  const Scans& s = kScans[key];
  const int bits = modifier > 1 ? modifier - 1 : 0;
  std::uint8_t scan = 0;
  if (bits & (2 | 8)) {
    scan = s.alt;
  } else if (bits & 4) {
    scan = s.ctrl;
  } else if (bits & 1) {
    scan = s.shift;
  }
  return Key{0, scan != 0 ? scan : s.plain};
}

Key extended(std::uint8_t scan) {
  return Key{0, scan};
}

// Scan codes of the letter keys, 'a' to 'z' (what Alt+letter gives).
constexpr std::array<std::uint8_t, 26> kLetterScans = {30, 48, 46, 32, 18, 33, 34, 35, 23,
                                                       36, 37, 38, 50, 49, 24, 25, 16, 19,
                                                       31, 20, 22, 47, 17, 45, 21, 44};

std::optional<Key> alt_key(std::uint8_t b) {
  if (b >= 'a' && b <= 'z') return extended(kLetterScans[b - 'a']);
  if (b >= 'A' && b <= 'Z') return extended(kLetterScans[b - 'A']);
  if (b >= '1' && b <= '9') return extended(static_cast<std::uint8_t>(120 + b - '1'));
  if (b == '0') return extended(129);
  if (b == '-') return extended(130);
  if (b == '=') return extended(131);
  return std::nullopt;
}

// The key of "ESC [ n ~" (xterm, tmux, the Linux console, rxvt).
std::optional<int> tilde_key(int n, int& modifier) {
  switch (n) {
    case 1:
    case 7:
      return kHome;
    case 2:
      return kIns;
    case 3:
      return kDel;
    case 4:
    case 8:
      return kEnd;
    case 5:
      return kPgUp;
    case 6:
      return kPgDn;
    case 11:
    case 12:
    case 13:
    case 14:
    case 15:
      return kF1 + n - 11;
    case 17:
    case 18:
    case 19:
    case 20:
    case 21:
      return kF1 + 5 + n - 17;
    case 23:
    case 24:
      return kF1 + 10 + n - 23;
  }
  // rxvt and the Linux console send Shift-F3 to Shift-F10 as F13 to F20.
  constexpr std::array<int, 8> kShifted = {25, 26, 28, 29, 31, 32, 33, 34};
  for (std::size_t i = 0; i < kShifted.size(); ++i) {
    if (kShifted[i] == n) {
      modifier = 2;
      return kF1 + 2 + static_cast<int>(i);
    }
  }
  return std::nullopt;
}

// The key of a final letter after CSI or SS3: cursor keys, Home/End and F1-F4.
std::optional<int> letter_key(std::uint8_t final) {
  switch (final) {
    case 'A':
      return kUp;
    case 'B':
      return kDown;
    case 'C':
      return kRight;
    case 'D':
      return kLeft;
    case 'H':
      return kHome;
    case 'F':
      return kEnd;
    case 'P':
      return kF1;
    case 'Q':
      return kF1 + 1;
    case 'R':
      return kF1 + 2;
    case 'S':
      return kF1 + 3;
  }
  return std::nullopt;
}

// "1;5" as numbers, each with its sub-parameters ("97:65;2:1" is {97, 65}, {2, 1}); an empty
// one is 0. Nothing when there are private markers.
using Parameters = std::vector<std::vector<int>>;
std::optional<Parameters> parameters(std::string_view p) {
  Parameters out{{0}};
  for (char c : p) {
    if (c == ';') {
      out.push_back({0});
    } else if (c == ':') {
      out.back().push_back(0);
    } else if (c >= '0' && c <= '9') {
      int& n = out.back().back();
      n = std::min(n * 10 + (c - '0'), 9'999'999);
    } else {
      return std::nullopt;
    }
  }
  return out;
}

// Parameter i's sub-parameter j, or `otherwise` where it is not given.
int parameter(const Parameters& p, std::size_t i, std::size_t j, int otherwise) {
  return i < p.size() && j < p[i].size() ? p[i][j] : otherwise;
}

// The kitty keyboard protocol's modifier bits (its parameter is 1 + the bits).
constexpr int kShiftBit = 1, kAltBit = 2, kCtrlBit = 4, kMetaBit = 32, kCapsLockBit = 64;
// Its event types: a key released reports a third time.
constexpr int kReleased = 3;
// Its codes of the keypad's keys, "ESC [ code u", from KP_0 on.
constexpr int kKeypadFirst = 57399;
constexpr std::string_view kKeypadCharacters = "0123456789./*-+\r=,";
constexpr int kKeypadLeft = 57417;
constexpr std::array<int, 10> kKeypadNamed = {kLeft, kRight, kUp,  kDown, kPgUp,
                                              kPgDn, kHome,  kEnd, kIns,  kDel};
// Codes from here on are its own keys (modifiers, media, F13-F35): none the PC has.
constexpr int kPrivateKeysFirst = 57344;
constexpr int kPrivateKeysLast = 63743;

}  // namespace

void KeyDecoder::add_sequence(const std::string& bytes, Key key) {
  if (bytes.size() >= 2 && static_cast<std::uint8_t>(bytes[0]) == kEsc) listed_[bytes] = key;
}

std::uint8_t KeyDecoder::take_pending() {
  const std::uint8_t b = *pending_;
  pending_.reset();
  return b;
}

Key KeyDecoder::take_queued() {
  const Key k = queued_.front();
  queued_.pop_front();
  return k;
}

void KeyDecoder::drop_pending() {
  pending_.reset();
  queued_.clear();
}

// A typed character as the code-page-437 keys it stands for. It never acts as a control key
// (U+266A has code 13, Enter).
Key KeyDecoder::character(char32_t c) {
  const std::string text = unicode_to_cp437_text(c);
  if (text.empty() || static_cast<std::uint8_t>(text[0]) < 0x20) return kCharacterWithoutCode;
  for (std::size_t i = 1; i < text.size(); ++i)
    queued_.push_back(Key{static_cast<std::uint8_t>(text[i]), 0});
  return Key{static_cast<std::uint8_t>(text[0]), 0};
}

std::optional<Key> KeyDecoder::decode(std::uint8_t first, const NextByte& next) {
  switch (first) {
    case kEsc:
      return after_escape(next);
    case 0:
      return extended(3);  // Ctrl-@, as on the PC
    case 10:
      return Key{13};  // a line feed is Enter too
    case 13:
      return carriage_return(next);
    case 0x7F:
      return Key{8};  // the Backspace of most terminals
  }
  if (first < 0x80) return Key{first};
  if (utf8_) return utf8_character(first, next);
  return character(high_[first - 0x80]);
}

std::optional<Key> KeyDecoder::after_escape(const NextByte& next) {
  const auto b = next();
  if (!b) return Key{kEsc};
  if (*b == '[') return control_sequence(next);
  if (*b == 'O') return single_shift(next);
  if (auto alt = alt_key(*b)) return alt;
  // An ESC that begins nothing we know is the ESC key; the byte after it is a key of its own.
  pending_ = *b;
  return Key{kEsc};
}

// CSI: parameter and intermediate bytes, then one final byte.
std::optional<Key> KeyDecoder::control_sequence(const NextByte& next) {
  std::string seq = "\x1b[";
  auto b = next();
  if (!b) return std::nullopt;
  if (*b == '[') {  // the Linux console's F1-F5: ESC [ [ A to E
    b = next();
    if (b && *b >= 'A' && *b <= 'E') return named_key(kF1 + *b - 'A', 1);
    return std::nullopt;
  }
  while (*b >= 0x20 && *b <= 0x3F) {
    if (seq.size() < 64) seq.push_back(static_cast<char>(*b));
    b = next();
    if (!b) return std::nullopt;
  }
  if (*b < 0x40 || *b > 0x7E) {  // cannot continue a sequence: it is the next key
    pending_ = *b;
    return std::nullopt;
  }
  const std::uint8_t final = *b;
  seq.push_back(static_cast<char>(final));
  if (auto it = listed_.find(seq); it != listed_.end()) return it->second;

  const auto params = parameters(std::string_view(seq).substr(2, seq.size() - 3));
  if (!params) return std::nullopt;
  // The kitty keyboard protocol reports the release of a key too, as the event type after
  // the modifiers: only the press and its repeats are keys.
  if (parameter(*params, 1, 1, 1) == kReleased) return std::nullopt;
  if (final == 'u') return kitty_key(*params);
  int modifier = parameter(*params, 1, 0, 1);
  const int first = parameter(*params, 0, 0, 0);
  switch (final) {
    case '~':
    case '^':
    case '$':
    case '@': {
      // rxvt marks the modifier in the final byte: ^ Ctrl, $ Shift, @ Ctrl-Shift.
      if (final == '^') modifier = 5;
      if (final == '$') modifier = 2;
      if (final == '@') modifier = 6;
      if (auto key = tilde_key(first, modifier)) return named_key(*key, modifier);
      return std::nullopt;
    }
    case 'Z':
      return extended(15);  // Shift-Tab
    case 'a':
    case 'b':
    case 'c':
    case 'd':  // rxvt's Shift+cursor keys
      return named_key(*letter_key(static_cast<std::uint8_t>(final - 'a' + 'A')), 1);
  }
  if (auto key = letter_key(final)) return named_key(*key, modifier);
  return std::nullopt;
}

// "ESC [ code[:shifted] ; modifiers[:event] [; text] u", the kitty keyboard protocol's form
// for a key that the legacy forms cannot tell apart (ESC, Alt and Ctrl with a character, the
// keypad) or, where a program asked for it, for every key.
std::optional<Key> KeyDecoder::kitty_key(const std::vector<std::vector<int>>& params) {
  const int code = parameter(params, 0, 0, 0);
  const int bits = std::max(parameter(params, 1, 0, 1) - 1, 0);
  const bool alt = (bits & (kAltBit | kMetaBit)) != 0, ctrl = (bits & kCtrlBit) != 0;
  const int named_modifier = 1 + (bits & (kShiftBit | kAltBit | kCtrlBit));
  switch (code) {
    case 27:
      return Key{kEsc};
    case 13:
      return Key{13};
    case 9:
      return (bits & kShiftBit) != 0 ? extended(15) : Key{9};
    case 127:
    case 8:
      return Key{8};
  }
  if (code >= kKeypadFirst && code < kKeypadFirst + static_cast<int>(kKeypadCharacters.size()))
    return Key{static_cast<std::uint8_t>(kKeypadCharacters[code - kKeypadFirst])};
  if (code >= kKeypadLeft && code < kKeypadLeft + static_cast<int>(kKeypadNamed.size()))
    return named_key(kKeypadNamed[code - kKeypadLeft], named_modifier);
  if (code < 0x20 || (code >= kPrivateKeysFirst && code <= kPrivateKeysLast) || code > 0x10FFFF)
    return std::nullopt;
  if (code < 0x80 && alt) return alt_key(static_cast<std::uint8_t>(code));
  if (code < 0x80 && ctrl) {
    if (std::isalpha(code) || (code >= '[' && code <= '_'))
      return Key{static_cast<std::uint8_t>(code & 0x1F)};  // Ctrl-C is 3
    return std::nullopt;
  }
  // The text the key types, where the terminal reports it; else the key's own character,
  // shifted as the terminal says or, for a letter, as Shift and Caps Lock make it.
  if (const int text = parameter(params, 2, 0, 0); text >= 0x20) return character(text);
  int c = code;
  if ((bits & kShiftBit) != 0) c = parameter(params, 0, 1, 0) > 0 ? params[0][1] : c;
  if (c < 0x80 && std::isalpha(c) && ((bits & kShiftBit) != 0) != ((bits & kCapsLockBit) != 0))
    c = std::toupper(c);
  return character(static_cast<char32_t>(c));
}

// CR, and CR LF as one Enter, as a pipe from a program that ends its lines so brings them (a
// terminal's CR arrives as LF).
std::optional<Key> KeyDecoder::carriage_return(const NextByte& next) {
  if (const auto b = next(); b && *b != 10) pending_ = *b;
  return Key{13};
}

// SS3: an optional modifier digit, then one final byte.
std::optional<Key> KeyDecoder::single_shift(const NextByte& next) {
  std::string seq = "\x1bO";
  auto b = next();
  if (!b) return alt_key('O');
  int modifier = 0;
  while (*b >= '0' && *b <= '9') {
    seq.push_back(static_cast<char>(*b));
    modifier = modifier * 10 + (*b - '0');
    if (modifier > 99) modifier = 99;
    b = next();
    if (!b) return std::nullopt;
  }
  seq.push_back(static_cast<char>(*b));
  if (auto it = listed_.find(seq); it != listed_.end()) return it->second;
  const std::uint8_t final = *b;
  if (auto key = letter_key(final)) return named_key(*key, modifier);
  if (final >= 'a' && final <= 'd')  // rxvt's Ctrl+cursor keys
    return named_key(*letter_key(static_cast<std::uint8_t>(final - 'a' + 'A')), 5);
  if (final == 'M') return Key{13};  // keypad Enter
  // The keypad in application mode: * + , - . / and the digits.
  constexpr std::string_view kKeypad = "*+,-./0123456789";
  if (final >= 'j' && final <= 'y') return Key{static_cast<std::uint8_t>(kKeypad[final - 'j'])};
  if (final < 0x20 || final > 0x7E) pending_ = final;
  return std::nullopt;
}

std::optional<Key> KeyDecoder::utf8_character(std::uint8_t first, const NextByte& next) {
  int extra = 0;
  char32_t c = 0;
  if (first >= 0xC2 && first <= 0xDF) {
    extra = 1;
    c = first & 0x1F;
  } else if (first >= 0xE0 && first <= 0xEF) {
    extra = 2;
    c = first & 0x0F;
  } else if (first >= 0xF0 && first <= 0xF4) {
    extra = 3;
    c = first & 0x07;
  } else {
    return kCharacterWithoutCode;  // a stray continuation byte or no UTF-8 at all
  }
  for (int i = 0; i < extra; ++i) {
    const auto b = next();
    if (!b) return kCharacterWithoutCode;
    if ((*b & 0xC0) != 0x80) {
      pending_ = *b;
      return kCharacterWithoutCode;
    }
    c = (c << 6) | (*b & 0x3F);
  }
  const bool overlong = (extra == 2 && c < 0x800) || (extra == 3 && c < 0x10000);
  if (overlong || (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) return kCharacterWithoutCode;
  return character(c);
}

}  // namespace ev
