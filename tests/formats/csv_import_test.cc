/*
 * Checks how CSV text becomes event records, by feeding sources to run_import and looking at the
 * records, notes, count of skipped rows and error it hands back. A header that cannot be used ends
 * the import with an error at its line, while a bad row costs that row alone and leaves a note.
 * Sources are fed whole and again in small pieces, since where a piece ends must not change the
 * outcome.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "formats/csv.h"
#include "tests/formats/import_run.h"

namespace ev {
namespace {

using test::run_import;
using ::testing::HasSubstr;

struct Row {
  std::uint16_t day, month;
  std::string text;
};

// The sizes must agree before the loop, which indexes got.records by the expected rows. A failed
// ASSERT returns from this helper alone, so the calling test goes on with its next case.
void expect_rows(const test::ImportOutcome& got, const std::vector<Row>& rows,
                 const std::string& name) {
  ASSERT_FALSE(got.error) << name << ": line " << got.error->line << ": " << got.error->message;
  ASSERT_EQ(got.records.size(), rows.size()) << name;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(got.records[i].day, rows[i].day) << name << " row " << i;
    EXPECT_EQ(got.records[i].month, rows[i].month) << name << " row " << i;
    EXPECT_EQ(got.records[i].text(), rows[i].text) << name << " row " << i;
  }
}

TEST(CsvImport, RowsBecomeRecordsInTheirOrder) {
  struct Case {
    const char* name;
    std::string source;
    std::vector<Row> rows;
  };
  // A CR LF inside quotes becomes two blanks, one for each control character, hence "two  lines".
  // Blanks inside a quoted text stay, while those around a header name or a number are dropped, so
  // " 08 " gives 8. The byte order mark has a string literal of its own because a hex escape takes
  // in every hex digit that follows: the "da" of "day" would join \xBF.
  const Case cases[] = {
      {"as exported",
       "number,day,month,text\r\n1,14,3,\"Pi day\"\r\n2,29,2,\"  leap  \"\r\n",
       {{14, 3, "Pi day"}, {29, 2, "  leap  "}}},
      {"columns in any order and case, others passed over, LF",
       "Text, Month ,DAY,note\n\"a\",1,2,x\nb,12,31,y\n",
       {{2, 1, "a"}, {31, 12, "b"}}},
      {"quotes, separators and a line break in a field",
       "day,month,text\r\n1,1,\"say \"\"hi\"\", then, go\"\r\n2,1,\"two\r\nlines\"\r\n",
       {{1, 1, "say \"hi\", then, go"}, {2, 1, "two  lines"}}},
      {"semicolons, as spreadsheets write in many countries",
       "day;month;text\r\n5;6;a,b\r\n",
       {{5, 6, "a,b"}}},
      {"blank lines, blanks around numbers, no line end at the end",
       "\r\nday,month,text\r\n\r\n 7 , 08 ,x\r\n\r\n9,10,",
       {{7, 8, "x"}, {9, 10, ""}}},
      {"a byte order mark and old Mac line ends",
       "\xEF\xBB\xBF"
       "day,month,text\r1,2,x\r3,4,y",
       {{1, 2, "x"}, {3, 4, "y"}}},
      {"a quote inside an unquoted field is a character",
       "day,month,text\n1,1,5\" disk\n",
       {{1, 1, "5\" disk"}}},
      {"a header only", "number,day,month,text\r\n", {}},
  };
  // Pieces of one byte part CR from LF, the two quotes of a doubled quote and the three bytes of
  // the byte order mark, so the reader has to carry its state from one piece to the next.
  for (const auto& c : cases)
    for (const std::size_t piece : {0, 1, 3})
      expect_rows(run_import("csv", c.source, piece), c.rows, c.name);
}

TEST(CsvImport, ASourceWithoutAHeaderIsRefusedAndABadRowIsSkippedAtItsLine) {
  struct Case {
    const char* name;
    std::string source;
    std::uint64_t line;
    std::string message;
  };
  const Case refused[] = {
      {"empty", "", 1, "no header"},
      {"no header", "1,14,3,x\r\n", 1, "the header names no day column"},
      {"a column twice", "day,month,text,day\r\n", 1, "names the column day twice"},
  };
  for (const auto& c : refused) {
    for (const std::size_t piece : {0, 1}) {
      const auto got = run_import("csv", c.source, piece);
      // An ASSERT, because the lines below dereference got.error.
      ASSERT_TRUE(got.error) << c.name;
      EXPECT_EQ(got.error->line, c.line) << c.name << ": " << got.error->message;
      EXPECT_THAT(got.error->message, HasSubstr(c.message)) << c.name;
    }
  }
  // Each after a good row, which stays.
  const Case skipped[] = {
      {"a field too many", "day,month,text\r\n1,1,x\r\n1,1,x,y\r\n", 3, "4 fields, the header 3"},
      {"a day that is no number", "day,month,text\r\n1,1,x\r\nfirst,1,x\r\n", 3,
       "the day \"first\" is no number"},
      {"a pair that is no date", "day,month,text\r\n1,1,x\r\n31,4,x\r\n", 3,
       "day 31 of month 4 is no date"},
      {"month 0", "day,month,text\r\n1,1,x\r\n1,0,x\r\n", 3, "day 1 of month 0"},
      {"a quote never closed", "day,month,text\r\n1,1,x\r\n1,1,\"open\r\n\r\n", 3,
       "a quoted field of line 3 is never closed"},
      {"text after a closing quote", "day,month,text\r\n1,1,x\r\n1,1,\"a\"b\r\n", 3,
       "goes on after its closing quote"},
      {"a text that is no UTF-8",
       "day,month,text\r\n1,1,x\r\n1,1,caf\xE9"
       "\r\n",
       3, "is not UTF-8"},
  };
  for (const auto& c : skipped) {
    for (const std::size_t piece : {0, 1}) {
      const auto got = run_import("csv", c.source, piece);
      ASSERT_FALSE(got.error) << c.name << ": " << got.error->message;
      EXPECT_EQ(got.records.size(), 1u) << c.name;
      EXPECT_EQ(got.skipped, 1u) << c.name;
      EXPECT_THAT(got.notes, HasSubstr("src:" + std::to_string(c.line) + ": ")) << c.name;
      EXPECT_THAT(got.notes, HasSubstr(c.message)) << c.name;
    }
  }
  // A spreadsheet's empty rows are blank lines.
  const auto empty_rows = run_import("csv", "day,month,text\r\n1,1,x\r\n,,\r\n,,\r\n");
  // The row ",," has the three fields of the header, all empty. It counts as neither a record nor
  // a skipped row, unlike a row with a wrong date in it.
  EXPECT_EQ(empty_rows.records.size(), 1u);
  EXPECT_EQ(empty_rows.skipped, 0u);
  EXPECT_EQ(empty_rows.notes, "");
}

TEST(CsvImport, GoogleContactsExportGivesBirthdaysAndAnniversaries) {
  const std::string source =
      "Name,Given Name,Additional Name,Family Name,Birthday,Gender,Event 1 - Type,"
      "Event 1 - Value\r\n"
      "Ana Horvat,Ana,,Horvat,1985-04-12,,Anniversary,2010-06-15\r\n"
      ",Ivo,,Kova\xC4\x8D, --12-24,,,\r\n"
      "Nobody,,,,,,,\r\n"
      "Bad Date,,,,12.04.1985,,,\r\n";
  for (const std::size_t piece : {0, 1}) {
    const auto got = run_import("csv", source, piece);
    ASSERT_FALSE(got.error) << got.error->message;
    std::vector<std::string> shown;
    for (const EventRecord& r : got.records)
      shown.push_back(std::to_string(r.day) + "." + std::to_string(r.month) + ". " + r.text());
    EXPECT_THAT(shown, ::testing::ElementsAre("12.4. Rodjendan - Ana Horvat",
                                              "15.6. Godisnjica - Ana Horvat",
                                              "24.12. Rodjendan - Ivo Kovac"));
    EXPECT_EQ(got.skipped, 1u);
    EXPECT_THAT(got.notes, HasSubstr("src:5: the birthday \"12.04.1985\" is no date"));
  }
}

// Rows that lie whole in what is fed are split where they lie, others are read byte by
// byte: both must give the same records, notes and faults.
TEST(CsvImport, ARowReadsAlikeWholeOrInPieces) {
  const std::string header = "number,day,month,text\r\n";
  // Fills fields to exactly 64 KiB, to one byte more, and to 64 KiB with a two-byte character
  // after it, so that a limit on the bytes kept would have to fall alike on both ways of reading.
  const std::string kept(64 * 1024, 'k');
  const std::string sources[] = {
      header + "1,14,3,\"Pi day\"\r\n2,1,1,plain\n3, 2 ,1,\"a, b\"",
      header + "1,1,1,\"say \"\"hi\"\"\"\r\n2,1,1,\"two\r\nlines\"\r\n3,0,1,x\r\n",
      header + "1,1,1,x\r2,1,1,y\r\r\n3,1,1,z\n\n\r\n",
      header + "1,1,1,\"" + kept + "\"\r\n2,1,1," + kept + "x\r\n3,1,1,\"" + kept +
          "\xC3\xA9\"\r\n",
      header + "1," + std::string(64 * 1024, ' ') + "1,1,x\r\n",
      header + "1,1,1,Rođendan – Ana 😀\r\n2,1,1,\"\t\"\r\n",
      "day;month;text\r\n1;2;\"a;b\"\r\n3;4;c,d\r\n",
      header + "1,1,1,x\r\n2,1,1\r\n",
      header + "1,1,1,x\r\n2,1,1,x,y\r\n",
      header + "1,1,1,\"x\"y\r\n",
      header + "1,1,1,x\r\n2,31,4,x\r\n",
      header + "1,1,1,x\r\n2,1,1,caf\xE9\r\n",
      header + "1,1,1,x\r\n2,1,1,\"open\r\n",
  };
  for (const std::string& source : sources) {
    // The whole reading is only the measure for the others. Nothing here says what it should
    // contain; the tests above do that.
    const auto whole = run_import("csv", source);
    for (const std::size_t piece : {1, 2, 5, 7, 4096}) {
      const auto got = run_import("csv", source, piece);
      // Cut to 60 bytes, as some sources are longer than 64 KiB.
      const std::string name = source.substr(0, 60) + " in pieces of " + std::to_string(piece);
      EXPECT_EQ(got.records, whole.records) << name;
      EXPECT_EQ(got.notes, whole.notes) << name;
      // Both must have an error or neither, or the comparison below would dereference an empty
      // got.error.
      ASSERT_EQ(got.error.has_value(), whole.error.has_value()) << name;
      if (whole.error) {
        EXPECT_EQ(got.error->line, whole.error->line) << name;
        EXPECT_EQ(got.error->message, whole.error->message) << name;
      }
    }
  }
}

TEST(CsvImport, ATextTooLongIsCutWithANote) {
  // The text has 42 characters: 40 are kept, and the 41st "a" and the "ž" are named in the note as
  // "až". Cutting a text does not skip its row.
  const auto got = run_import("csv", "day,month,text\r\n1,1," + std::string(41, 'a') + "ž\r\n");
  ASSERT_FALSE(got.error);
  EXPECT_EQ(got.records.at(0).text(), std::string(40, 'a'));
  EXPECT_EQ(got.notes, "evconvert: src:2: text cut to 40 characters, dropping \"až\"\n");
  EXPECT_EQ(got.skipped, 0u);
}

}  // namespace
}  // namespace ev
