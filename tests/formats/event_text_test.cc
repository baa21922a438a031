#include "formats/event_text.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/formats/record_text.h"

namespace ev {
namespace {

std::optional<ImportedText> import_text(std::string_view utf8, bool truncated = false) {
  TextImporter importer;
  ImportedText text;
  if (!importer.import(utf8, truncated, text)) return std::nullopt;
  return text;
}

EventRecord record_with(const std::string& cp437) {
  EventRecord r;
  r.set_text(cp437);
  return r;
}

TEST(EventText, EveryCodeButZeroComesBackAsItself) {
  for (int code = 1; code < 256; ++code) {
    const std::string text(1, static_cast<char>(code));
    const std::string utf8 = test::utf8_of(record_with(text));
    EXPECT_EQ(zero_codes(record_with(text)), 0u);
    const auto back = import_text(utf8);
    ASSERT_TRUE(back) << "code " << code;
    EXPECT_EQ(back->cp437, text) << "code " << code;
    EXPECT_TRUE(back->replaced.empty()) << "code " << code;
  }
}

TEST(EventText, CodeZeroIsWrittenAsTheBlankThePcShows) {
  EXPECT_EQ(zero_codes(record_with(std::string("a\0b\0", 4))), 2u);
  EXPECT_EQ(test::utf8_of(record_with(std::string("a\0b\0", 4))), "a b ");
}

TEST(EventText, ControlCodesBecomeThePcSymbols) {
  EXPECT_EQ(test::utf8_of(record_with("\x01\x0D\x7F\xB0")), "☺♪⌂░");
}

TEST(EventText, TheTextEndsAtFortyCharactersWhateverTheLengthByte) {
  EventRecord r = record_with(std::string(40, 'x'));
  r.text_length = 200;
  EXPECT_EQ(test::utf8_of(r), std::string(40, 'x'));
}

TEST(EventText, ImportTakesStandInsAndReplacesWhatHasNone) {
  struct Case {
    std::string utf8;
    std::string cp437;
    std::vector<char32_t> replaced;
  };
  const Case cases[] = {
      {"Rođendan Čede", "Rodjendan Cede", {}},        {"Café 5 €", "Caf\x82 5 EUR", {}},
      {"a\tb\nc\r", "a b c ", {U'\t', U'\n', U'\r'}}, {std::string("x\0y", 3), "x y", {0}},
      {"\u0085 next line", "  next line", {0x85}},    {"smile 😀 中", "smile ? zhong", {0x1F600}},
  };
  for (const Case& c : cases) {
    const auto got = import_text(c.utf8);
    ASSERT_TRUE(got) << c.utf8;
    EXPECT_EQ(got->cp437, c.cp437) << c.utf8;
    EXPECT_EQ(got->replaced, c.replaced) << c.utf8;
    EXPECT_EQ(got->cut_off, "") << c.utf8;
  }
}

// Names in other scripts in Latin letters, then in code page 437 with the stand-ins.
TEST(EventText, OtherScriptsAreWrittenInLatinLetters) {
  struct Case {
    std::string utf8;
    std::string cp437;
  };
  const Case cases[] = {
      {"Рођендан", "Rodjendan"},           // Serbian, through Rođendan
      {"Љубица Његош", "Ljubica Njegos"},  // Serbian digraphs
      // ć comes out of the Serbian transliterator as c and a combining accent, which code
      // page 437 cannot place: composed first, it is given its stand-in.
      {"Милош Ђорђевић", "Milos Djordjevic"},
      {"Жарко Шћекић", "Zarko Scekic"},
      {"День рождения", "Den rozdeni\x83"},  // the soft sign's mark dropped; â is cp437's
      {"Γιώργος Παπαδόπουλος", "Giorgos Papad\xA2poulos"},  // ṓ through Latin-ASCII, ó kept
      {"김민준", "gimminjun"},
      {"さくら", "sakura"},
      {"東京", "dong jing"},
      {"Ana 😀 Ана", "Ana ? Ana"},  // what no transliterator places stays "?"
  };
  for (const Case& c : cases) {
    const auto got = import_text(c.utf8);
    ASSERT_TRUE(got) << c.utf8;
    EXPECT_EQ(got->cp437, c.cp437) << c.utf8;
    EXPECT_FALSE(got->latin.empty()) << c.utf8;
  }
  // A text that code page 437 places needs no transliterator.
  EXPECT_TRUE(import_text("Rođendan Čede")->latin.empty());
}

TEST(EventText, ImportCutsAtFortyCodePage437Characters) {
  const auto exact = import_text(std::string(40, 'a'));
  EXPECT_EQ(exact->cp437, std::string(40, 'a'));
  EXPECT_EQ(exact->cut_off, "");

  const auto longer = import_text(std::string(38, 'a') + "čćžš");
  EXPECT_EQ(longer->cp437, std::string(38, 'a') + "cc");
  EXPECT_EQ(longer->cut_off, "žš");

  // A stand-in of three characters that does not fit is cut inside, and named whole.
  const auto euro = import_text(std::string(38, 'a') + "€ x");
  EXPECT_EQ(euro->cp437, std::string(38, 'a') + "EU");
  EXPECT_EQ(euro->cut_off, "€ x");
}

// Texts of every length around 40, with a letter of two bytes anywhere in them or none:
// ASCII is copied eight bytes at a time, so the cut must fall right wherever the words end.
TEST(EventText, ImportCutsAtTheFortiethCharacterWhereverItFalls) {
  TextImporter importer;  // one for all: it makes its table of stand-ins once
  ImportedText got;
  for (std::size_t length = 0; length <= 56; ++length) {
    for (std::size_t letter_at = 0; letter_at <= length; ++letter_at) {
      // Characters as "é" (U+00E9, code 0x82) at letter_at, or none when it is length.
      std::string utf8, cp437, cut_off;
      for (std::size_t i = 0; i < length; ++i) {
        const bool letter = i == letter_at;
        const char ascii = static_cast<char>('!' + i % 90);
        const std::string character = letter ? "\xC3\xA9" : std::string(1, ascii);
        utf8 += character;
        if (i < kTextCapacity) {
          cp437 += letter ? '\x82' : ascii;
        } else {
          cut_off += character;
        }
      }
      ASSERT_TRUE(importer.import(utf8, false, got)) << utf8;
      EXPECT_EQ(got.cp437, cp437) << utf8;
      EXPECT_EQ(got.cut_off, cut_off) << utf8;
    }
  }
}

TEST(EventText, BytesThatAreNoUtf8AreRefused) {
  const std::string bad[] = {
      "\x80",              // a continuation byte alone
      "\xC3",              // a lead byte at the end
      "\xC3(",             // a lead byte before no continuation
      "\xC0\x80",          // an overlong NUL
      "\xE0\x80\xAF",      // an overlong "/"
      "\xED\xA0\x80",      // a surrogate
      "\xF4\x90\x80\x80",  // above U+10FFFF
      "\xFF",
  };
  for (const std::string& b : bad) EXPECT_FALSE(import_text("ok " + b)) << b;
  // The end of a line kept only in part may stop inside a character.
  EXPECT_EQ(import_text("ok \xE2\x82", true)->cp437, "ok ");
}

}  // namespace
}  // namespace ev
