/*
 * Checks how calendar and address book text is cut into content lines, with folds joined, line
 * ends removed and names, parameters and values split apart, and how other character sets are
 * turned into UTF-8. Lines reach a handler as views, so the helpers copy them into comparable
 * records, which the tests hold against expected values. Many tests read a source twice, once
 * whole and once fed in pieces, because where a piece ends must not change the result. A reader
 * fed in pieces needs finish() after the last feed, since it holds back a line until it knows that
 * no fold follows.
 */
#include "formats/content_lines.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "formats/source_error.h"

namespace ev {
namespace {

using ::testing::ElementsAre;

// A content line as the handler saw it, copied out of the reader's views.
struct Seen {
  std::uint64_t line;
  // raw keeps line ends and folds as they came, while text has them removed.
  std::string raw, text, group, name, value;
  std::vector<std::pair<std::string, std::vector<std::string>>> parameters;
  ContentLine::Fault fault;
  bool truncated, folded;
  // Compares all the members, so a difference in fault, truncated or folded alone also fails a
  // test of piece sizes.
  bool operator==(const Seen&) const = default;
};

Seen seen(const ContentLine& l) {
  Seen s{l.line,
         std::string(l.raw),
         std::string(l.text),
         std::string(l.group),
         std::string(l.name),
         std::string(l.value),
         {},
         l.fault,
         l.truncated,
         l.folded};
  for (const ContentParameter& p : l.parameters) {
    std::vector<std::string> values(p.values.begin(), p.values.end());
    // The "=" stays on the name unless the parameter is bare, so that HOME and HOME= remain
    // different in a comparison.
    s.parameters.emplace_back(std::string(p.name) + (p.bare ? "" : "="), values);
  }
  return s;
}

std::vector<Seen> whole(std::string_view source, ContentLineReader::Options options = {}) {
  std::vector<Seen> out;
  read_content_lines(
      source, [&](const ContentLine& l) { out.push_back(seen(l)); }, options);
  return out;
}

// piece must be at least 1, or the loop would never advance. The last piece may be shorter, as
// substr stops at the end of the source.
std::vector<Seen> in_pieces(std::string_view source, std::size_t piece,
                            ContentLineReader::Options options = {}) {
  std::vector<Seen> out;
  ContentLineReader reader([&](const ContentLine& l) { out.push_back(seen(l)); }, options);
  for (std::size_t at = 0; at < source.size(); at += piece) reader.feed(source.substr(at, piece));
  // Gives out the line still held. Even a line with its line end waits here, because the next
  // piece could have begun with a blank and continued it.
  reader.finish();
  return out;
}

// What the lines are made of: their numbers, raw bytes and texts.
std::vector<std::string> shape(const std::vector<Seen>& lines) {
  std::vector<std::string> out;
  for (const Seen& s : lines) out.push_back(std::to_string(s.line) + "|" + s.raw + "|" + s.text);
  return out;
}

// The same lines whatever the pieces, and their raw bytes together the whole source.
void expect_same_in_every_piece_size(std::string_view source,
                                     ContentLineReader::Options options = {}) {
  const std::vector<Seen> all = whole(source, options);
  std::string joined;
  for (const Seen& s : all) joined += s.raw;
  EXPECT_EQ(joined, source);
  // Piece size 1 puts a boundary between any two bytes, so also inside CR CR LF and between a line
  // end and the blank of a fold. An empty source skips this loop and is checked only by the joined
  // bytes above.
  for (std::size_t piece = 1; piece <= source.size(); ++piece)
    ASSERT_EQ(in_pieces(source, piece, options), all) << "pieces of " << piece;
}

TEST(ContentLines, EveryLineEndAndFold) {
  struct Case {
    const char* name;
    std::string source;
    std::vector<std::string> lines;  // number|raw|text
  };
  const Case cases[] = {
      {"CRLF", "A:1\r\nB:2\r\n", {"1|A:1\r\n|A:1", "2|B:2\r\n|B:2"}},
      {"LF", "A:1\nB:2\n", {"1|A:1\n|A:1", "2|B:2\n|B:2"}},
      {"CR", "A:1\rB:2\r", {"1|A:1\r|A:1", "2|B:2\r|B:2"}},
      {"CR CR LF, one line end", "A:1\r\r\nB:2\r\r\n", {"1|A:1\r\r\n|A:1", "2|B:2\r\r\n|B:2"}},
      {"no line end at the end", "A:1\r\nB:2", {"1|A:1\r\n|A:1", "2|B:2|B:2"}},
      {"an empty line between", "A:1\r\n\r\nB:2\n", {"1|A:1\r\n|A:1", "2|\r\n|", "3|B:2\n|B:2"}},
      {"CR CR before a text: a line and an empty one",
       "A:1\r\rB:2",
       {"1|A:1\r|A:1", "2|\r|", "3|B:2|B:2"}},
      {"CR CR at the end", "A:1\r\r", {"1|A:1\r|A:1", "2|\r|"}},
      {"CR CR CR LF", "A:1\r\r\r\nB", {"1|A:1\r|A:1", "2|\r\r\n|", "3|B|B"}},
      {"folded with a blank", "A:1\r\n 23\r\nB:2\r\n", {"1|A:1\r\n 23\r\n|A:123", "3|B:2\r\n|B:2"}},
      {"folded with a tab, LF", "A:1\n\t23\nB:2\n", {"1|A:1\n\t23\n|A:123", "3|B:2\n|B:2"}},
      {"only the first blank of a fold goes", "A:1\r\n  2\r\n", {"1|A:1\r\n  2\r\n|A:1 2"}},
      {"folded after CR and CR CR LF",
       "A:1\r 2\r\r\n 3\rB",
       {"1|A:1\r 2\r\r\n 3\r|A:123", "4|B|B"}},
      {"a fold at the very end", "A:1\r\n ", {"1|A:1\r\n |A:1"}},
      {"a blank first line is no fold", " A:1\r\nB:2", {"1| A:1\r\n| A:1", "2|B:2|B:2"}},
      {"an empty source", "", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(shape(whole(c.source)), c.lines) << c.name;
    expect_same_in_every_piece_size(c.source);
  }
}

TEST(ContentLines, GroupsNamesParametersAndValues) {
  using P = std::vector<std::pair<std::string, std::vector<std::string>>>;
  struct Case {
    std::string text;
    std::string group, name, value;
    P parameters;
    ContentLine::Fault fault;
  };
  using F = ContentLine::Fault;
  // On a fault the value stays empty, but what was read before it is kept: the group item1, the
  // name, or TZID with its value "a". Reading stops at the fault, so X=1 after the empty parameter
  // is not listed. A colon inside quotes does not start the value, which is why the unclosed quote
  // swallows the one before 20240101.
  const Case cases[] = {
      {"SUMMARY:Ana's day", "", "SUMMARY", "Ana's day", {}, F::kNone},
      {"item1.X-ABDATE;type=pref:2010-06-02", "item1", "X-ABDATE", "2010-06-02",
       P{{"type=", {"pref"}}}, F::kNone},
      {"DTSTART;TZID=\"Europe/Zagreb; the capital:x\":20240101T100000", "", "DTSTART",
       "20240101T100000", P{{"TZID=", {"Europe/Zagreb; the capital:x"}}}, F::kNone},
      {"TEL;TYPE=home,\"voice,cell\",work;PREF=1:+385", "", "TEL", "+385",
       P{{"TYPE=", {"home", "voice,cell", "work"}}, {"PREF=", {"1"}}}, F::kNone},
      {"TEL;HOME;VOICE:123", "", "TEL", "123", P{{"HOME", {}}, {"VOICE", {}}}, F::kNone},
      {"X-WAB-WEDDING_ANNIVERSARY:20001224",
       "",
       "X-WAB-WEDDING_ANNIVERSARY",
       "20001224",
       {},
       F::kNone},
      {"NOTE;X=:a:b;c", "", "NOTE", "a:b;c", P{{"X=", {""}}}, F::kNone},
      {"   ", "", "", "", {}, F::kBlank},
      {" SUMMARY:x", "", "", "", {}, F::kNoName},
      {":x", "", "", "", {}, F::kNoName},
      {"item1.:x", "item1", "", "", {}, F::kNoName},
      {"SUMMARY;;X=1:x", "", "SUMMARY", "", {}, F::kBadParameter},
      {"DTSTART;TZID=\"Europe:20240101", "", "DTSTART", "", P{{"TZID=", {}}}, F::kUnclosedQuote},
      {"SUMMARY x", "", "SUMMARY", "", {}, F::kNoColon},
      {"DTSTART;TZID=\"a\"b:1", "", "DTSTART", "", P{{"TZID=", {"a"}}}, F::kNoColon},
  };
  for (const Case& c : cases) {
    // Each text is the first line of its own source, so the cases that begin with a blank are not
    // taken as folds.
    const std::vector<Seen> lines = whole(c.text + "\r\n");
    ASSERT_EQ(lines.size(), 1u) << c.text;
    const Seen& l = lines[0];
    EXPECT_EQ(l.fault, c.fault) << c.text;
    EXPECT_EQ(l.group, c.group) << c.text;
    EXPECT_EQ(l.name, c.name) << c.text;
    EXPECT_EQ(l.value, c.value) << c.text;
    EXPECT_EQ(l.parameters, c.parameters) << c.text;
  }
}

TEST(ContentLines, NamesAndParametersAreFoundInAnyLetterCase) {
  const std::string source = "dtStart;Value=DATE:19800314\r\n";
  // The expectations are inside the handler and would pass unnoticed if it were never called.
  bool called = false;
  read_content_lines(source, [&](const ContentLine& l) {
    called = true;
    EXPECT_TRUE(l.is("DTSTART"));
    EXPECT_FALSE(l.is("DTEND"));
    // Must be an ASSERT, as the next line dereferences the pointer. It leaves only the handler,
    // not the test.
    ASSERT_NE(l.parameter("VALUE"), nullptr);
    EXPECT_EQ(l.parameter("VALUE")->value(), "DATE");
    EXPECT_EQ(l.parameter("TZID"), nullptr);
  });
  EXPECT_TRUE(called);
}

TEST(ContentLines, LinesAreViewsIntoTheSourceAndOnlyAFoldedTextIsACopy) {
  const std::string source = "BEGIN:VEVENT\r\nSUMMARY:a long\r\n  text\r\nEND:VEVENT\r\n";
  // Tells whether a view points into the source's own bytes, by its address and not by its
  // content.
  const auto inside = [&](std::string_view v) {
    return v.data() >= source.data() && v.data() + v.size() <= source.data() + source.size();
  };
  // The folded line's raw bytes lie together in the source, so raw is a view there too. Its value
  // has a line end and a blank taken out of the middle and cannot be one.
  std::vector<std::pair<bool, bool>> views;  // raw, value
  read_content_lines(
      source, [&](const ContentLine& l) { views.emplace_back(inside(l.raw), inside(l.value)); });
  EXPECT_THAT(views,
              ElementsAre(std::pair(true, true), std::pair(true, false), std::pair(true, true)));

  // Fed in pieces, a line that lies in one piece is a view into it.
  std::vector<bool> in_piece;
  ContentLineReader reader([&](const ContentLine& l) { in_piece.push_back(inside(l.raw)); });
  // BEGIN:VEVENT and its line end take 14 bytes, and the S after them shows that no fold follows,
  // so the line is given out while its piece is at hand. SUMMARY is cut after 6 letters and has to
  // be put together from two pieces.
  reader.feed(std::string_view(source).substr(0, 20));  // BEGIN:VEVENT and part of SUMMARY
  reader.feed(std::string_view(source).substr(20));
  reader.finish();
  EXPECT_THAT(in_piece, ElementsAre(true, false, false));  // the last line is held to the end
}

TEST(ContentLines, ByteOrderMarksOfUtf8AndUtf16) {
  const std::string utf8 = "A:\xC4\x8C\xF0\x9F\x8E\x82\r\nB:2";  // Č and a cake: a surrogate pair
  // The same text in UTF-16, written out by hand.
  const auto utf16 = [](bool little) {
    const std::u16string units = u"A:\u010C\U0001F382\r\nB:2";
    std::string out = little ? "\xFF\xFE" : "\xFE\xFF";
    for (const char16_t u : units) {
      // U+010C has the low byte 0C and the high byte 01, so it is written 0C 01 in little endian
      // and 01 0C in big endian.
      const char lo = static_cast<char>(u & 0xFF), hi = static_cast<char>(u >> 8);
      out += little ? std::string{lo, hi} : std::string{hi, lo};
    }
    return out;
  };
  using Encoding = ContentLineReader::Encoding;
  struct Case {
    std::string source;
    Encoding encoding;
  };
  const Case cases[] = {{utf8, Encoding::kUtf8},
                        {"\xEF\xBB\xBF" + utf8, Encoding::kUtf8Bom},
                        {utf16(true), Encoding::kUtf16Le},
                        {utf16(false), Encoding::kUtf16Be}};
  for (const Case& c : cases) {
    const std::vector<Seen> lines = whole(c.source);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].value, "\xC4\x8C\xF0\x9F\x8E\x82");
    EXPECT_EQ(lines[1].line, 2u);
    // The small sizes cut through the byte order mark, through single UTF-16 units and between the
    // two surrogates of the cake.
    for (std::size_t piece = 1; piece <= c.source.size(); ++piece) {
      std::vector<Seen> got;
      ContentLineReader reader([&](const ContentLine& l) { got.push_back(seen(l)); });
      for (std::size_t at = 0; at < c.source.size(); at += piece)
        reader.feed(std::string_view(c.source).substr(at, piece));
      reader.finish();
      ASSERT_EQ(got, lines) << "pieces of " << piece;
      EXPECT_EQ(reader.encoding(), c.encoding);
    }
  }
  // A lone surrogate, and a byte left over at the end, each become U+FFFD.
  const std::vector<Seen> broken =
      whole(std::string("\xFF\xFE"
                        "A\0:\0\x00\xDC"
                        "b\0c",
                        11));
  // The length 11 is given because the text contains zero bytes. After the mark come A, ":", the
  // unit DC00, which is a low surrogate with no high one before it, then b and the single byte 63.
  ASSERT_EQ(broken.size(), 1u);
  EXPECT_EQ(broken[0].value,
            "\xEF\xBF\xBD"
            "b\xEF\xBF\xBD");
  // Fewer bytes than a mark takes are text.
  EXPECT_EQ(shape(whole("\xEF\xBB")), std::vector<std::string>{"1|\xEF\xBB|\xEF\xBB"});
}

TEST(ContentLines, ALongLineKeepsItsFirst64KiBWhateverThePieces) {
  // The second property stays under the limit on each physical line and passes it only when
  // unfolded, with 12 + 40,000 + 40,000 characters, so the limit must hold for the joined text.
  const std::string value(70'000, 'x');
  const std::string source = "SUMMARY:" + value + "\r\n" +
                             "DESCRIPTION:" + value.substr(0, 40'000) + "\r\n " +
                             value.substr(0, 40'000) + "\r\nEND:VEVENT\r\n";
  const std::vector<Seen> all = whole(source);
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].text.size(), kLineKept);
  EXPECT_TRUE(all[0].truncated);
  // The 10 are the 8 characters of "SUMMARY:" and the CR LF.
  EXPECT_EQ(all[0].raw.size(), value.size() + 10);  // a source read whole keeps it all
  EXPECT_EQ(all[1].text.size(), kLineKept);
  EXPECT_TRUE(all[1].truncated);
  EXPECT_TRUE(all[1].folded);
  EXPECT_FALSE(all[2].truncated);
  EXPECT_EQ(all[2].line, 4u);
  for (const std::size_t piece : {1000u, 4096u, 65'536u, 100'000u}) {
    const std::vector<Seen> got = in_pieces(source, piece);
    ASSERT_EQ(got.size(), all.size());
    for (std::size_t k = 0; k < got.size(); ++k) {
      // raw is not compared here, as keeping all of it is expected only of a source read whole.
      EXPECT_EQ(got[k].text, all[k].text) << piece;
      EXPECT_EQ(got[k].truncated, all[k].truncated) << piece;
      EXPECT_EQ(got[k].line, all[k].line) << piece;
    }
  }
}

TEST(ContentLines, QuotedPrintableValuesGoOnAfterASoftBreakWhenAsked) {
  const std::string source =
      "NOTE;ENCODING=QUOTED-PRINTABLE:one=\r\ntwo=\r\nthree\r\n"
      "N;QUOTED-PRINTABLE:a=\r\n b\r\n"  // a fold is a fold first
      "X-PLAIN:ends in=\r\nNEXT:1\r\n";
  // A soft break loses both the "=" and the line end, but only in a value marked as
  // quoted-printable, so X-PLAIN ends at its "=". In N the blank makes it a fold, which removes
  // the line end and the blank and leaves "a=b".
  const ContentLineReader::Options vcard21{.quoted_printable_breaks = true};
  EXPECT_THAT(shape(whole(source, vcard21)),
              ElementsAre("1|NOTE;ENCODING=QUOTED-PRINTABLE:one=\r\ntwo=\r\nthree\r\n|"
                          "NOTE;ENCODING=QUOTED-PRINTABLE:onetwothree",
                          "4|N;QUOTED-PRINTABLE:a=\r\n b\r\n|N;QUOTED-PRINTABLE:a=b",
                          "6|X-PLAIN:ends in=\r\n|X-PLAIN:ends in=", "7|NEXT:1\r\n|NEXT:1"));
  expect_same_in_every_piece_size(source, vcard21);
  // The source has seven physical lines, but the fold after "a=" still joins two of them.
  EXPECT_EQ(whole(source).size(), 6u);  // without the option, each physical line is one
}

TEST(ContentLines, WhatTheHandlerThrowsComesOut) {
  ContentLineReader reader([](const ContentLine& l) {
    if (l.is("BAD")) throw SourceError{l.line, "bad"};
  });
  // This line is held until the next feed shows that no fold follows it.
  reader.feed("A:1\r\n");
  try {
    // The C after the line end completes BAD within this call, so the exception comes out of
    // feed() and not out of finish(). Its line number counts on from the piece before.
    reader.feed("BAD:2\r\nC:3\r\n");
    FAIL() << "no throw";
  } catch (const SourceError& e) {
    EXPECT_EQ(e.line, 2u);
  }
}

TEST(CharsetDecoder, ConvertsPieceByPieceAndKnowsItsCharsets) {
  CharsetDecoder latin2("ISO-8859-2");
  ASSERT_TRUE(latin2.is_open());
  EXPECT_EQ(latin2.decode("Bo\xBEi\xE6"), "Bo\xC5\xBEi\xC4\x87");  // Božić
  CharsetDecoder utf16("UTF-16LE", 2);
  // The byte 0C is kept inside the decoder and joined with the 01 of the next call, so the calls
  // must come in the order of the text.
  EXPECT_EQ(utf16.decode(std::string("A\0\x0C", 3)), "A");  // Č cut after its first byte
  EXPECT_EQ(utf16.decode("\x01"), "\xC4\x8C");
  EXPECT_EQ(utf16.decode("B"), "");
  // B was only the first half of a unit and gave nothing above. finish() turns such a leftover
  // into U+FFFD instead of dropping it.
  EXPECT_EQ(utf16.finish(), "\xEF\xBF\xBD");
  // An unknown charset does not throw from the constructor, so a caller has to ask is_open().
  EXPECT_FALSE(CharsetDecoder("NO-SUCH-CHARSET").is_open());
}

}  // namespace
}  // namespace ev
