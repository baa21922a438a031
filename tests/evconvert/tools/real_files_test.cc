// Imports of calendars and address books that other programs wrote (tests/evconvert/fixtures,
// whose README names where each comes from): the records each must give, what is skipped,
// and that importing the same source again adds nothing.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/evconvert/tools/evconvert_run.h"
#include "tests/support/harness.h"

namespace ev {
namespace {

using test::Row;
using test::TempDir;
using ::testing::HasSubstr;

std::vector<std::string> shown(const std::vector<EventRecord>& records) {
  std::vector<std::string> out;
  for (const EventRecord& r : records)
    out.push_back(std::to_string(r.day) + "." + std::to_string(r.month) + ". " + r.text());
  return out;
}

struct RealFile {
  const char* format;
  const char* file;
  std::vector<std::string> records;
  int skipped;
};

TEST(RealFiles, EachGivesItsRecordsAndASecondImportAddsNothing) {
  const RealFile files[] = {
      // Yearly rules become records; Good Friday and Easter Monday of two years move, and a
      // changed occurrence (RECURRENCE-ID) of a yearly rule is passed over with a note.
      {"ics",
       "apple-ical-australian-holidays.ics",
       {"26.1. Australia Day", "25.4. ANZAC Day", "10.6. Queen's Birthday", "25.12. Christmas",
        "26.12. Boxing Day", "1.1. New Year"},
       4},
      // Each holiday once in 2025 and once in 2026: the fixed ones once, the moving ones not.
      {"ics",
       "icalendar-us-holidays-2025-2026.ics",
       {"1.1. New Year's Day", "19.6. Juneteenth", "4.7. Independence Day", "11.11. Veterans Day",
        "25.12. Christmas Day", "2.2. Groundhog Day", "14.2. Valentine's Day",
        "17.3. St. Patrick's Day", "1.4. April Fool's Day", "22.4. Earth Day", "5.5. Cinco de Mayo",
        "31.10. Halloween", "23.12. Festivus"},
       18},
      {"ics", "korganizer-lowercase.ics", {"16.1. Ted's Birthday"}, 0},
      // The name is cut to 40 characters in the record.
      {"vcard",
       "evolution-john-doe.vcf",
       {"22.3. Rodjendan - Mr. John Richter, James Doe ",
        "22.3. Godisnjica - Mr. John Richter, James Doe"},
       0},
      // Croatia's holidays for calendar(1): the fixed ones, their texts lined up with a second
      // tab; the ones of Easter, the seasons ("*") and the last Sundays are skipped.
      {"calendar",
       "freebsd-calendar.praznici",
       {"1.1. Nova godina", "6.1. Bogojavljenje ili Sveta tri kralja", "1.5. Praznik rada",
        "22.6. Dan antifasisticke borbe", "25.6. Dan drzavnosti",
        "5.8. Dan pobjede i domovinske zahvalnosti i D", "15.8. Velika Gospa",
        "8.10. Dan neovisnosti", "1.11. Svi sveti", "25.12. Bozic", "26.12. Sveti Stjepan"},
       13},
      // vCard 2.1 of the Windows address book: quoted-printable lines broken after "=".
      {"vcard", "wab-outlook-v2_1.vcf", {"31.1. Rodjendan - Maxl", "24.12. Godisnjica - Maxl"}, 0},
      {"vcard",
       "gmail-greg-dartmouth.vcf",
       {"10.9. Rodjendan - Greg Dartmouth", "2.6. Godisnjica - Greg Dartmouth"},
       0},
      // Seven years of holidays, each year's dates with an empty RRULE: the fixed ones once,
      // Easter and Thanksgiving not, though Thanksgiving falls on 27 November in 2025 and 2031.
      {"ics",
       "holidays-2025-2031.ics",
       {"1.1. New Year's Day", "24.12. Christmas Eve", "25.12. Christmas Day",
        "4.7. Independence Day"},
       14},
      // Google Calendar's birthdays: one date, RDATEs and a RECURRENCE-ID for each year.
      {"ics",
       "google-birthdays.ics",
       {"12.4. Ana Horvat's birthday", "3.11. Ivo Kovac's birthday"},
       0},
      // An iPhone's CR CR LF line ends.
      {"vcard", "iphone-john-doe-crcrlf.vcf", {"6.6. Rodjendan - Mr. John Richter James Doe S"}, 0},
      // vCard 2.1 in ISO-8859-2 (quoted-printable) and windows-1250 (8 bits).
      {"vcard",
       "vcard21-iso-8859-2.vcf",
       {"12.4. Rodjendan - Ana Cavic", "18.11. Rodjendan - Zeljko Simic"},
       0},
      // remind's own holiday file: OMIT ... MSG; the holidays of Easter are skipped.
      {"remind",
       "remind-hr-holidays.rem",
       {"1.1. Nova godina", "6.1. Bogojavljenje ili Sveta tri kralja", "1.5. Praznik rada",
        "30.5. Dan drzavnosti", "22.6. Dan antifasisticke borbe",
        "5.8. Dan pobjede i domovinske zahvalnosti i D", "15.8. Velika Gospa", "1.11. Svi sveti",
        "18.11. Dan sjecanja na zrtve Domovinskog rata i", "25.12. Bozic", "26.12. Sveti Stjepan"},
       3},
      // The birthday idiom: the age taken out of the text; a weekday is skipped.
      {"remind",
       "remind-birthdays.rem",
       {"12.4. Ana's birthday", "3.5. Ivo's birthday", "21.6. Mia's birthday",
        "29.2. Leap's birthday"},
       2},
      // FreeBSD's Croatian holidays in ISO-8859-2, as its LANG= line says.
      {"calendar",
       "freebsd-calendar.praznici.iso8859-2",
       {"1.1. Nova godina", "1.5. Praznik rada", "30.5. Tjelovo", "22.6. Dan antifasisticke borbe",
        "25.6. Dan drzavnosti", "5.8. Dan domovinske zahvalnosti", "8.10. Dan neovisnosti",
        "6.1. Sveta tri kralja", "15.8. Velika Gospa", "1.11. Svi sveti", "25.12. Bozic",
        "26.12. Stjepandan"},
       12},
  };
  for (const RealFile& f : files) {
    TempDir dir;
    const std::string source = std::string(EV_FIXTURES) + "/" + f.file;
    const test::ConvertRun first =
        test::run_evconvert(dir, std::string("import ") + f.format + " " + source);
    EXPECT_EQ(first.exit_code, f.skipped ? 1 : 0) << f.file << ": " << first.err;
    EXPECT_EQ(shown(dir.read_events()), f.records) << f.file << ": " << first.err;
    EXPECT_THAT(first.err, HasSubstr(std::to_string(f.records.size()) + " event")) << f.file;
    if (f.skipped) {
      EXPECT_THAT(first.err, HasSubstr(", " + std::to_string(f.skipped) + " skipped")) << f.file;
    }
    const std::vector<std::uint8_t> after_first = dir.read_bytes();
    const test::ConvertRun second =
        test::run_evconvert(dir, std::string("import ") + f.format + " " + source);
    EXPECT_EQ(dir.read_bytes(), after_first) << f.file << ": " << second.err;
    EXPECT_THAT(second.err, HasSubstr("0 events appended to events.dat, " +
                                      std::to_string(f.records.size()) + " already there"))
        << f.file;
  }
}

TEST(RealFiles, OneYearOfAHolidayCalendarAsItFalls) {
  TempDir dir;
  const std::string source = std::string(EV_FIXTURES) + "/icalendar-us-holidays-2025-2026.ics";
  const test::ConvertRun of_2026 = test::run_evconvert(dir, "import --year 2026 ics " + source);
  EXPECT_EQ(of_2026.exit_code, 1) << of_2026.err;
  const auto records = shown(dir.read_events());
  ASSERT_EQ(records.size(), 22u) << of_2026.err;
  // The moving holidays on their dates of 2026, the fixed ones once.
  EXPECT_THAT(records, ::testing::Contains("26.11. Thanksgiving Day"));
  EXPECT_THAT(records, ::testing::Contains("5.4. Easter Sunday"));
  EXPECT_THAT(records, ::testing::Not(::testing::Contains("27.11. Thanksgiving Day")));
  EXPECT_THAT(of_2026.err, HasSubstr("(yearly events and the dated events of 2026)"));
  EXPECT_THAT(of_2026.err, HasSubstr("\"Thanksgiving Day\" skipped: it moves from year to year "
                                     "(2 dates), not in 2026"));

  TempDir every;
  const test::ConvertRun all = test::run_evconvert(every, "import --every-dated ics " + source);
  EXPECT_EQ(all.exit_code, 0) << all.err;
  EXPECT_EQ(every.read_events().size(), 31u) << all.err;  // 13 fixed, 9 moving twice
  EXPECT_THAT(all.err, HasSubstr("(every dated event as a yearly one)"));
}

}  // namespace
}  // namespace ev
