/*
 * Feeds byte sequences to a KeyDecoder and compares the keys that come out with those expected.
 * The tables pair bursts of input with keys, and one parameterised test runs them all through
 * decode(), which plays the part of the terminal and its timing. show() turns both key lists into
 * text before they are compared. Three tests at the end build their own decoder, for added
 * sequences, for a single-byte character set and for dropping queued keys.
 */
#include "terminal/key_decoder.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

namespace ev {
namespace {

// A key that types no character: ch is 0 and the scan code alone tells it apart, so ext(72)
// appears as "0:72" in a failure.
Key ext(std::uint8_t scan) {
  return Key{0, scan};
}
Key ch(std::uint8_t c) {
  return Key{c, 0};
}

// Decodes input that arrives in bursts: the bytes of one burst follow each other at once,
// between two bursts the sequence delay passes.
std::vector<Key> decode(const std::vector<std::string>& bursts, KeyDecoder d = KeyDecoder{}) {
  // The decoder is a copy that lives for one call, so cases cannot affect each other, while
  // whatever it keeps inside carries over from burst to burst of the same case.
  std::vector<Key> keys;
  for (const std::string& burst : bursts) {
    std::size_t i = 0;
    // No value means that nothing more came before the delay ran out. The lambda shares i with the
    // loop below, so bytes the decoder reads for itself are not fed to it a second time. The cast
    // keeps bytes from 0x80 up positive where char is signed.
    const KeyDecoder::NextByte next = [&]() -> std::optional<std::uint8_t> {
      if (i < burst.size()) return static_cast<std::uint8_t>(burst[i++]);
      return std::nullopt;
    };
    // A pending byte was read before the rest of the burst, so it is taken first to keep the
    // order. The loop also goes on for it when the burst is used up; otherwise it would be decoded
    // only after the delay, together with the next burst.
    while (i < burst.size() || d.has_pending()) {
      const std::uint8_t first =
          d.has_pending() ? d.take_pending() : static_cast<std::uint8_t>(burst[i++]);
      // Input may yield no key, as the release of a key does, or several: for "đ" decode() returns
      // 'd' and 'j' waits in the queue. The queue is emptied before the next byte is decoded, so
      // that 'j' comes ahead of whatever was typed after it.
      if (auto key = d.decode(first, next)) keys.push_back(*key);
      while (d.has_queued()) keys.push_back(d.take_queued());
    }
  }
  return keys;
}

// The keys are one flat list over all bursts, with no mark where a burst ends: {"\x1b[A",
// "\x1bOA"} expects two keys, one from each burst. The label also becomes part of the test's name,
// see case_name().
struct Case {
  const char* what;
  std::vector<std::string> bursts;
  std::vector<Key> keys;
};

// Test output names a case by what it shows, not by its bytes.
void PrintTo(const Case& c, std::ostream* os) {
  *os << c.what;
}

constexpr Key kNoCode = kCharacterWithoutCode;

// Keys as text, so that a failure shows them: "27 0:72" is ESC, then Up; "none" a character
// without a code.
std::string show(const std::vector<Key>& keys) {
  std::string s;
  for (const Key& k : keys) {
    if (!s.empty()) s += ' ';
    // Tested before the members are looked at, as this key is a marker and its numbers would read
    // like an ordinary key.
    if (k == kNoCode) {
      s += "none";
    } else {
      // A key with a character is shown by that alone, so the tables do not check a scan code that
      // comes with it.
      s += k.ch != 0 ? std::to_string(k.ch) : "0:" + std::to_string(k.scan);
    }
  }
  return s;
}

// Every key in the forms xterm (normal and application cursor mode), tmux/screen, rxvt and
// the Linux console send.
const std::vector<Case> kSequences = {
    {"Up", {"\x1b[A", "\x1bOA"}, {ext(72), ext(72)}},
    {"Down", {"\x1b[B", "\x1bOB"}, {ext(80), ext(80)}},
    {"Right", {"\x1b[C", "\x1bOC"}, {ext(77), ext(77)}},
    {"Left", {"\x1b[D", "\x1bOD"}, {ext(75), ext(75)}},
    {"Home", {"\x1b[H", "\x1bOH", "\x1b[1~", "\x1b[7~"}, {ext(71), ext(71), ext(71), ext(71)}},
    {"End", {"\x1b[F", "\x1bOF", "\x1b[4~", "\x1b[8~"}, {ext(79), ext(79), ext(79), ext(79)}},
    {"PgUp PgDn Ins Del", {"\x1b[5~\x1b[6~\x1b[2~\x1b[3~"}, {ext(73), ext(81), ext(82), ext(83)}},
    {"F1-F4 xterm/tmux", {"\x1bOP\x1bOQ\x1bOR\x1bOS"}, {ext(59), ext(60), ext(61), ext(62)}},
    {"F1-F5 Linux console",
     {"\x1b[[A\x1b[[B\x1b[[C\x1b[[D\x1b[[E"},
     {ext(59), ext(60), ext(61), ext(62), ext(63)}},
    {"F1-F5 rxvt",
     {"\x1b[11~\x1b[12~\x1b[13~\x1b[14~\x1b[15~"},
     {ext(59), ext(60), ext(61), ext(62), ext(63)}},
    {"F6-F12",
     {"\x1b[17~\x1b[18~\x1b[19~\x1b[20~\x1b[21~\x1b[23~\x1b[24~"},
     {ext(64), ext(65), ext(66), ext(67), ext(68), ext(133), ext(134)}},
    {"Shift-F1-F4 xterm",
     {"\x1b[1;2P\x1b[1;2Q\x1b[1;2R\x1b[1;2S"},
     {ext(84), ext(85), ext(86), ext(87)}},
    {"Shift-F1 old xterm/konsole", {"\x1bO2P"}, {ext(84)}},
    {"Shift-F5-F10 xterm",
     {"\x1b[15;2~\x1b[17;2~\x1b[18;2~\x1b[19;2~\x1b[20;2~\x1b[21;2~"},
     {ext(88), ext(89), ext(90), ext(91), ext(92), ext(93)}},
    {"Shift-F3-F10 Linux console and rxvt",
     {"\x1b[25~\x1b[26~\x1b[28~\x1b[29~\x1b[31~\x1b[32~\x1b[33~\x1b[34~"},
     {ext(86), ext(87), ext(88), ext(89), ext(90), ext(91), ext(92), ext(93)}},
    {"Ctrl-F1-F4 xterm",
     {"\x1b[1;5P\x1b[1;5Q\x1b[1;5R\x1b[1;5S"},
     {ext(94), ext(95), ext(96), ext(97)}},
    {"Ctrl-F5-F10 xterm",
     {"\x1b[15;5~\x1b[17;5~\x1b[18;5~\x1b[19;5~\x1b[20;5~\x1b[21;5~"},
     {ext(98), ext(99), ext(100), ext(101), ext(102), ext(103)}},
    {"Ctrl-F1 rxvt", {"\x1b[11^"}, {ext(94)}},
    {"Alt-F1-F4 xterm",
     {"\x1b[1;3P\x1b[1;3Q\x1b[1;3R\x1b[1;3S"},
     {ext(104), ext(105), ext(106), ext(107)}},
    {"Alt-F5-F10 xterm",
     {"\x1b[15;3~\x1b[17;3~\x1b[18;3~\x1b[19;3~\x1b[20;3~\x1b[21;3~"},
     {ext(108), ext(109), ext(110), ext(111), ext(112), ext(113)}},
    {"Ctrl-Shift-F1 counts as Ctrl", {"\x1b[1;6P"}, {ext(94)}},
    {"Ctrl-Left", {"\x1b[1;5D", "\x1bOd"}, {ext(115), ext(115)}},
    {"Ctrl-Right", {"\x1b[1;5C", "\x1bOc"}, {ext(116), ext(116)}},
    {"Ctrl-End", {"\x1b[1;5F", "\x1b[4;5~", "\x1b[8^"}, {ext(117), ext(117), ext(117)}},
    {"Ctrl-PgDn", {"\x1b[6;5~", "\x1b[6^"}, {ext(118), ext(118)}},
    {"Ctrl-Home", {"\x1b[1;5H", "\x1b[1;5~", "\x1b[7^"}, {ext(119), ext(119), ext(119)}},
    {"Ctrl-PgUp", {"\x1b[5;5~", "\x1b[5^"}, {ext(132), ext(132)}},
    {"Shift+cursor key is the cursor key", {"\x1b[1;2A", "\x1b[a"}, {ext(72), ext(72)}},
    {"Shift-Tab", {"\x1b[Z"}, {ext(15)}},
};

// The UTF-8 cases need this source to be read and compiled as UTF-8. Literals such as "\xc3" "a"
// are split because a hex escape takes in every hex digit that follows, and the NUL is built by
// count because a string made from "\0" would be empty. A burst can give more keys than
// characters: "€" becomes E, U and R.
const std::vector<Case> kCharacters = {
    {"printable ASCII", {"aZ ~"}, {ch('a'), ch('Z'), ch(' '), ch('~')}},
    {"Enter as CR or LF", {"\r", "\n"}, {ch(13), ch(13)}},
    {"Backspace as DEL or BS", {"\x7f", "\b"}, {ch(8), ch(8)}},
    {"Tab and Ctrl-C", {"\t\x03"}, {ch(9), ch(3)}},
    {"Ctrl-@ as on the PC", {std::string(1, '\0')}, {ext(3)}},
    {"UTF-8 through code page 437",
     {"é", "Ä", "│", "ß", "β", "÷"},
     {ch(0x82), ch(0x8E), ch(0xB3), ch(0xE1), ch(0xE1), ch(0xF6)}},
    {"a letter without a code as its plain letters",
     {"č", "Ć", "ž", "Š", "đ", "Đ", "ő", "€"},
     {ch('c'), ch('C'), ch('z'), ch('S'), ch('d'), ch('j'), ch('D'), ch('j'), ch(0x94), ch('E'),
      ch('U'), ch('R')}},
    {"a character without a code or stand-in is a key of its own", {"😀b"}, {kNoCode, ch('b')}},
    {"no typed character acts as a control key", {"♪☺←x"}, {kNoCode, kNoCode, kNoCode, ch('x')}},
    {"a byte that makes no character is one without a code, the next key kept",
     {"\xc3"
      "a",
      "\xff"
      "b",
      "\xc3", "\xa9"},
     {kNoCode, ch('a'), kNoCode, ch('b'), kNoCode, kNoCode}},
    {"CR LF as one Enter, CR alone and LF CR as two",
     {"\r\n", "\r", "\n\r", "\rx"},
     {ch(13), ch(13), ch(13), ch(13), ch(13), ch('x')}},
};

// The kitty keyboard protocol, left on by a program before: "ESC [ code ; modifiers u" for
// ESC and for keys with Ctrl or Alt; with every key reported so, the keys the screens use;
// the keypad; the release of a key is no key.
const std::vector<Case> kKitty = {
    {"ESC", {"\x1b[27u", "\x1b[27;1u"}, {ch(27), ch(27)}},
    {"Enter Tab Backspace", {"\x1b[13u\x1b[9u\x1b[127u"}, {ch(13), ch(9), ch(8)}},
    {"Shift-Tab", {"\x1b[9;2u"}, {ext(15)}},
    {"letters, shifted and with Caps Lock",
     {"\x1b[97u\x1b[97;2u\x1b[98;65u\x1b[98;66u\x1b[49:33;2u"},
     {ch('a'), ch('A'), ch('B'), ch('b'), ch('!')}},
    {"the text a key types", {"\x1b[101;1;233u"}, {ch(0x82)}},
    {"Ctrl-C and Ctrl-Z", {"\x1b[99;5u\x1b[122;5u"}, {ch(3), ch(26)}},
    {"Alt-x", {"\x1b[120;3u"}, {ext(45)}},
    {"the keypad",
     {"\x1b[57399u\x1b[57413u\x1b[57414u\x1b[57419u\x1b[57420;5u"},
     {ch('0'), ch('+'), ch(13), ext(72), ext(145)}},
    {"a release, a repeat and a modifier alone",
     {"\x1b[27;1:3u\x1b[1;1:3A\x1b[1;1:2B\x1b[57441;2u\x1b[3;1:3~x"},
     {ext(80), ch('x')}},
    {"F3 as kitty sends it", {"\x1b[13~"}, {ext(61)}},
};

// What follows ESC within the same burst decides its meaning: "\x1bx" is Alt-x (scan code 45),
// while "\x1b" and "x" in two bursts are ESC and a plain x.
const std::vector<Case> kEscape = {
    {"lone ESC", {"\x1b"}, {ch(27)}},
    {"ESC, then a letter after the delay", {"\x1b", "x"}, {ch(27), ch('x')}},
    {"ESC twice", {"\x1b\x1b"}, {ch(27), ch(27)}},
    {"ESC then Enter", {"\x1b\r"}, {ch(27), ch(13)}},
    {"Alt+letter",
     {"\x1bx",
      "\x1b"
      "A",
      "\x1bq", "\x1bm"},
     {ext(45), ext(30), ext(16), ext(50)}},
    {"Alt+digit",
     {"\x1b"
      "1",
      "\x1b"
      "0"},
     {ext(120), ext(129)}},
    {"Alt-O is not the start of SS3 when nothing follows", {"\x1bO"}, {ext(24)}},
    {"ESC then a sequence", {"\x1b\x1b[A"}, {ch(27), ext(72)}},
};

// Each case ends in an ordinary key that must come out alone. A decoder that stopped too early
// would let the rest of the sequence through as typed characters, and one that read too far would
// lose the last key. In "\x1b[1\r" the control byte ends the sequence and still counts as Enter.
const std::vector<Case> kUnknown = {
    {"unknown tilde number", {"\x1b[99~x"}, {ch('x')}},
    {"device attributes report", {"\x1b[?1;2ca"}, {ch('a')}},
    {"mouse report", {"\x1b[<0;10;5Mb"}, {ch('b')}},
    {"unknown final byte", {"\x1b[1;5Xc"}, {ch('c')}},
    {"unknown SS3", {"\x1bOzd"}, {ch('d')}},
    {"Linux console key beyond F5", {"\x1b[[Ze"}, {ch('e')}},
    {"long parameter list", {"\x1b[" + std::string(200, '1') + "~f"}, {ch('f')}},
    {"sequence cut by the delay", {"\x1b[1;", "g"}, {ch('g')}},
    {"sequence cut by a control byte", {"\x1b[1\r"}, {ch(13)}},
};

class KeyDecoderTable : public ::testing::TestWithParam<Case> {};

// One text for the whole list means that a missing, extra or swapped key fails as well as a wrong
// one. The label is printed in full because the test's name has lost its punctuation.
TEST_P(KeyDecoderTable, Decodes) {
  EXPECT_EQ(show(decode(GetParam().bursts)), show(GetParam().keys)) << GetParam().what;
}

// GoogleTest accepts only letters, digits and underscores here, so "Alt+letter" becomes
// "Alt_letter". Names must be unique within one instantiation: two labels in a table may not
// differ in punctuation alone. The cast is needed because isalnum is undefined for negative
// values.
std::string case_name(const ::testing::TestParamInfo<Case>& info) {
  std::string name;
  for (const char* p = info.param.what; *p; ++p)
    name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
  return name;
}

// The prefix keeps the tables apart in the test names, so "Shift-Tab" can stand both here and in
// the Kitty table. A new table runs only once it has a line of its own here.
INSTANTIATE_TEST_SUITE_P(Sequences, KeyDecoderTable, ::testing::ValuesIn(kSequences), case_name);
INSTANTIATE_TEST_SUITE_P(Characters, KeyDecoderTable, ::testing::ValuesIn(kCharacters), case_name);
INSTANTIATE_TEST_SUITE_P(Escape, KeyDecoderTable, ::testing::ValuesIn(kEscape), case_name);
INSTANTIATE_TEST_SUITE_P(Unknown, KeyDecoderTable, ::testing::ValuesIn(kUnknown), case_name);
INSTANTIATE_TEST_SUITE_P(Kitty, KeyDecoderTable, ::testing::ValuesIn(kKitty), case_name);

// The last sequence, "\x1bOQ", is not added and must still give F2 (0:60): added sequences go
// before the built-in ones but do not replace the whole set.
TEST(KeyDecoder, SequencesFromTheTerminalDescriptionWinOverTheBuiltInForms) {
  KeyDecoder d;
  d.add_sequence("\x1b[Q", ext(134));  // built in, CSI Q would be F2
  d.add_sequence("\x1bOw", ext(83));   // built in, the keypad's 7
  EXPECT_EQ(show(decode({"\x1b[Q\x1bOw\x1bOQ"}, d)), "0:134 0:83 0:60");
}

// Bytes of a single-byte character set, here some of ISO-8859-2's: é has a code, č and ž
// their plain letters, đ two; a byte that stands for no character (a C1 control) has none.
TEST(KeyDecoder, EightBitCharactersInTheLocalesCharset) {
  // The table is indexed by the byte less 0x80. The braces set all entries to zero, and 0x85, left
  // that way, is the byte expected to give "none".
  HighBytes latin2{};
  latin2[0xE9 - 0x80] = U'é';
  latin2[0xE8 - 0x80] = U'č';
  latin2[0xBE - 0x80] = U'ž';
  latin2[0xF0 - 0x80] = U'đ';
  EXPECT_EQ(show(decode({"\xe9\xe8\xbe\xf0\x85x"}, KeyDecoder(latin2))),
            "130 99 122 100 106 none 120");
}

// The letter is two bytes in UTF-8. The first is handed to decode() directly, so i starts at 1 and
// next supplies the second. drop_pending() must clear the queued 'j' too, or it would turn up as a
// key after the input was dropped.
TEST(KeyDecoder, DroppingForgetsTheRestOfAStandIn) {
  KeyDecoder d;
  const std::string bytes = "đ";
  std::size_t i = 1;
  const KeyDecoder::NextByte next = [&]() -> std::optional<std::uint8_t> {
    if (i < bytes.size()) return static_cast<std::uint8_t>(bytes[i++]);
    return std::nullopt;
  };
  EXPECT_EQ(d.decode(static_cast<std::uint8_t>(bytes[0]), next), ch('d'));
  EXPECT_TRUE(d.has_queued());
  d.drop_pending();
  EXPECT_FALSE(d.has_queued());
}

}  // namespace
}  // namespace ev
