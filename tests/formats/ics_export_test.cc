#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "formats/ics.h"
#include "tests/formats/record_text.h"
#include "tests/support/harness.h"

namespace ev {
namespace {

using ::testing::HasSubstr;

std::vector<std::string> lines_of(const std::string& ics) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = ics.find("\r\n", start)) != std::string::npos; start = end + 2)
    lines.push_back(ics.substr(start, end - start));
  EXPECT_EQ(start, ics.size()) << "the text ends without CRLF";
  return lines;
}

std::string export_of(const std::vector<test::Row>& rows) {
  IcsExport ics(0);
  std::string out;
  ics.begin(out);
  std::uint64_t number = 0;
  for (const test::Row& row : rows) {
    char entry[ExportFormat::kRecordRoom];
    const char* const end = ics.write(entry, ++number, test::make_record(row));
    out.append(entry, static_cast<std::size_t>(end - entry));
  }
  ics.end(out);
  return out;
}

std::vector<std::string> uids_of(const std::string& ics) {
  std::vector<std::string> uids;
  for (const std::string& line : lines_of(ics))
    if (line.starts_with("UID:")) uids.push_back(line.substr(4));
  return uids;
}

TEST(IcsExport, OneAllDayYearlyEventPerRecord) {
  // 29 February's rule names its month and day, so that it comes in leap years only.
  EXPECT_EQ(export_of({{29, 2, "Leap; day, \\o/"}}),
            "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Orvanhall//evconvert//EN\r\n"
            "CALSCALE:GREGORIAN\r\n"
            "BEGIN:VEVENT\r\nUID:" +
                uids_of(export_of({{29, 2, "Leap; day, \\o/"}}))[0] +
                "\r\nDTSTAMP:19700101T000000Z\r\nDTSTART;VALUE=DATE:20000229\r\n"
                "RRULE:FREQ=YEARLY;BYMONTH=2;BYMONTHDAY=29\r\nSUMMARY:Leap\\; day\\, \\\\o/\r\n"
                "END:VEVENT\r\nEND:VCALENDAR\r\n");
  const std::string other = export_of({{28, 2, "x"}});
  EXPECT_NE(other.find("DTSTART;VALUE=DATE:20000228\r\nRRULE:FREQ=YEARLY\r\nSUMMARY:x"),
            std::string::npos)
      << other;
}

TEST(IcsExport, LongLinesAreFoldedAt75OctetsBetweenCharacters) {
  // 40 box-drawing characters of three octets each, and a text of escapes.
  for (const std::string& cp437 :
       {std::string(40, '\xB0'), std::string(40, ','), "a" + std::string(39, '\xB0')}) {
    const std::string ics = export_of({{1, 1, cp437}});
    std::string unfolded;
    for (const std::string& line : lines_of(ics)) {
      EXPECT_LE(line.size(), 75u) << line;
      // A character is never split: no line begins with a continuation byte.
      if (!line.empty()) {
        EXPECT_NE(static_cast<unsigned char>(line[line[0] == ' ' ? 1 : 0]) & 0xC0, 0x80u);
      }
      if (line.starts_with(' ')) {
        unfolded += line.substr(1);
      } else {
        unfolded += "\n" + line;
      }
    }
    std::string escaped;
    for (const char c : test::utf8_of(test::make_record({1, 1, cp437}))) {
      if (c == '\\' || c == ';' || c == ',') escaped += '\\';
      escaped += c;
    }
    EXPECT_THAT(unfolded, HasSubstr("\nSUMMARY:" + escaped + "\n"));
  }
}

TEST(IcsExport, UidsStayWithTheirRecords) {
  const std::vector<test::Row> rows = {{1, 1, "Ana"}, {2, 2, "Ivo"}, {1, 1, "Ana"}, {3, 3, "x"}};
  const auto uids = uids_of(export_of(rows));
  EXPECT_EQ(uids, uids_of(export_of(rows)));
  // Each differs; two equal records are told apart by their order.
  EXPECT_EQ(std::set<std::string>(uids.begin(), uids.end()).size(), 4u);
  EXPECT_EQ(uids[0].substr(0, 16), uids[2].substr(0, 16));
  // A record keeps its UID when one before it goes, or when one is added before it.
  EXPECT_EQ(uids_of(export_of({rows[0], rows[2], rows[3]}))[2], uids[3]);
  EXPECT_EQ(uids_of(export_of({{9, 9, "new"}, rows[1]}))[1], uids[1]);
  // The text, the day and the month all make the UID.
  EXPECT_NE(uids_of(export_of({{1, 1, "Ana "}}))[0], uids[0]);
  EXPECT_NE(uids_of(export_of({{1, 2, "Ana"}}))[0], uids[0]);
  EXPECT_NE(uids_of(export_of({{2, 1, "Ana"}}))[0], uids[0]);
}

}  // namespace
}  // namespace ev
