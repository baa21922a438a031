#include "formats/import_rules.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ev {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

EventRecord record_of(std::uint16_t day, std::uint16_t month, std::string_view text) {
  EventRecord r;
  r.day = day;
  r.month = month;
  r.set_text(text);
  return r;
}

Candidate dated(int year, std::uint16_t month, std::uint16_t day, std::string_view text,
                std::uint64_t line) {
  return {record_of(day, month, text), line, year};
}

Candidate yearly(std::uint16_t month, std::uint16_t day, std::string_view text,
                 std::uint64_t line) {
  return {record_of(day, month, text), line, 0};
}

std::vector<std::string> shown(const std::vector<EventRecord>& records) {
  std::vector<std::string> out;
  for (const EventRecord& r : records)
    out.push_back(std::to_string(r.month) + "/" + std::to_string(r.day) + " " + r.text());
  return out;
}

// A holiday calendar as publishers write it: each year's dates, fixed and moving ones.
std::vector<Candidate> holidays() {
  return {
      dated(2024, 1, 1, "New Year", 10),
      dated(2024, 3, 29, "Good Friday", 20),
      dated(2024, 12, 25, "Christmas", 30),
      dated(2025, 1, 1, "New Year", 40),
      dated(2025, 4, 18, "Good Friday", 50),
      dated(2025, 12, 25, "Christmas", 60),
      dated(2026, 1, 1, "New Year", 70),
      dated(2026, 4, 3, "Good Friday", 80),
      dated(2025, 6, 22, "Anti-Fascist Struggle Day", 90),
      yearly(3, 14, "Ana", 100),
  };
}

TEST(ImportRules, YearlyOnlyKeepsFixedDatesAndSkipsTheRestWithTheirReason) {
  const auto plan = plan_import(holidays(), {}, ImportRules{});
  EXPECT_THAT(shown(plan.records), ElementsAre("1/1 New Year", "12/25 Christmas", "3/14 Ana"));
  ASSERT_EQ(plan.skips.size(), 4u);
  EXPECT_EQ(plan.skips[0].line, 20u);
  EXPECT_EQ(plan.skips[0].reason,
            "event \"Good Friday\" skipped: it moves from year to year (3 dates)");
  EXPECT_EQ(plan.skips[3].line, 90u);
  EXPECT_EQ(plan.skips[3].reason,
            "event \"Anti-Fascist Struggle Day\" skipped: it happens once (2025-06-22)");
  // The later years of New Year and Christmas are the records already made.
  EXPECT_EQ(plan.repeated, 3u);
  EXPECT_EQ(plan.already_there, 0u);
}

TEST(ImportRules, OneYearTakesItsDatesAsTheyFallAndEveryDatedTakesAll) {
  ImportRules of_year{ImportRules::Dated::kOfYear, 2025};
  const auto plan = plan_import(holidays(), {}, of_year);
  EXPECT_THAT(shown(plan.records),
              ElementsAre("1/1 New Year", "12/25 Christmas", "4/18 Good Friday",
                          "6/22 Anti-Fascist Struggle Day", "3/14 Ana"));
  ASSERT_EQ(plan.skips.size(), 2u);
  EXPECT_THAT(plan.skips[0].reason, HasSubstr("(3 dates), not in 2025"));
  EXPECT_EQ(of_year.describe(), "yearly events and the dated events of 2025");

  const auto every = plan_import(holidays(), {}, ImportRules{ImportRules::Dated::kEvery, 0});
  EXPECT_THAT(shown(every.records),
              ElementsAre("1/1 New Year", "3/29 Good Friday", "12/25 Christmas", "4/18 Good Friday",
                          "4/3 Good Friday", "6/22 Anti-Fascist Struggle Day", "3/14 Ana"));
  EXPECT_TRUE(every.skips.empty());
  EXPECT_EQ(every.repeated, 3u);
}

TEST(ImportRules, NothingEqualToARecordOfTheFileOrOfTheSameImportIsAdded) {
  const std::vector<Candidate> source = {
      yearly(3, 14, "Ana", 1), yearly(3, 14, "Ana", 2), yearly(3, 14, "Ana ", 3),
      yearly(4, 14, "Ana", 4), yearly(1, 1, "Old", 5),
  };
  // The bytes after a text's length do not count.
  EventRecord old = record_of(1, 1, "Old and more");
  old.text_length = 3;
  const std::vector<EventRecord> file = {old};
  const auto plan = plan_import(source, file, ImportRules{});
  EXPECT_THAT(shown(plan.records), ElementsAre("3/14 Ana", "3/14 Ana ", "4/14 Ana"));
  EXPECT_EQ(plan.already_there, 1u);
  EXPECT_EQ(plan.repeated, 1u);
  // The file with the plan's records appended: the second import adds nothing.
  std::vector<EventRecord> after = file;
  after.insert(after.end(), plan.records.begin(), plan.records.end());
  const auto again = plan_import(source, after, ImportRules{});
  EXPECT_TRUE(again.records.empty());
  EXPECT_EQ(again.already_there, 5u);
}

// A calendar of 2025 to 2031: a text is fixed only when each of its years, from its first to
// its last, gives it the same day-months; dates that a few years share make nothing fixed.
TEST(ImportRules, TheDatesOfEveryYearDecideWhatIsFixed) {
  std::vector<Candidate> source;
  std::uint64_t line = 0;
  const auto add = [&](int year, std::uint16_t month, std::uint16_t day, std::string_view text) {
    source.push_back(dated(year, month, day, text, ++line));
  };
  add(2031, 7, 4, "Fourth");  // the record comes where its first event is
  for (int year = 2025; year <= 2032; ++year) {
    add(year, 1, 1, "New Year");
    for (const std::uint16_t day : {24, 25, 26}) add(year, 12, day, "Christmas");
    if (year < 2031) add(year, 7, 4, "Fourth");
    if (year >= 2027) add(year, 6, 19, "Juneteenth");  // from its first year on
  }
  add(2025, 11, 27, "Thanksgiving");  // the same day in 2025 and 2031, others between
  add(2026, 11, 26, "Thanksgiving");
  add(2031, 11, 27, "Thanksgiving");
  add(2025, 5, 8, "Fair");  // the same day in two years, but not in those between
  add(2031, 5, 8, "Fair");
  add(2026, 5, 3, "Meeting");  // one date, twice
  add(2026, 5, 3, "Meeting");
  add(2028, 2, 29, "Leap");  // in every year that has the day (Google's birthday of 29 February)
  add(2032, 2, 29, "Leap");
  const auto plan = plan_import(source, {}, ImportRules{});
  EXPECT_THAT(shown(plan.records),
              ElementsAre("7/4 Fourth", "1/1 New Year", "12/24 Christmas", "12/25 Christmas",
                          "12/26 Christmas", "6/19 Juneteenth", "2/29 Leap"));
  EXPECT_EQ(plan.records.size() + plan.repeated + plan.skips.size(), source.size());
  std::vector<std::string> reasons;
  for (const ImportPlan::Skip& skip : plan.skips) reasons.push_back(skip.reason);
  EXPECT_THAT(reasons,
              ElementsAre(HasSubstr("\"Thanksgiving\" skipped: it moves from year to year (3 "
                                    "dates)"),
                          HasSubstr("Thanksgiving"), HasSubstr("Thanksgiving"),
                          HasSubstr("\"Fair\" skipped: it moves from year to year (2 dates)"),
                          HasSubstr("Fair"), HasSubstr("it happens once (2026-05-03)"),
                          HasSubstr("it happens once (2026-05-03)")));
}

// The dates of a rule that moves (Thanksgiving as FREQ=YEARLY;BYDAY=4TH) are one event of the
// source, at one line: skipped once, with one note.
TEST(ImportRules, ARuleThatMovesIsOneSkippedEvent) {
  const std::vector<Candidate> source = {
      dated(2024, 11, 28, "Thanksgiving", 9), dated(2025, 11, 27, "Thanksgiving", 9),
      dated(2026, 11, 26, "Thanksgiving", 9), dated(2024, 1, 1, "New Year", 20),
      dated(2025, 1, 1, "New Year", 30),      dated(2026, 1, 1, "New Year", 40),
  };
  for (const ImportRules& rules : {ImportRules{}, ImportRules{ImportRules::Dated::kOfYear, 2027}}) {
    const auto plan = plan_import(source, {}, rules);
    EXPECT_THAT(shown(plan.records), ElementsAre("1/1 New Year"));
    ASSERT_EQ(plan.skips.size(), 1u);
    EXPECT_EQ(plan.skips[0].line, 9u);
    EXPECT_THAT(plan.skips[0].reason, HasSubstr("moves from year to year (3 dates)"));
  }
  // With one of its years asked for, the rule gives that year's date: it is not skipped.
  const auto plan = plan_import(source, {}, ImportRules{ImportRules::Dated::kOfYear, 2025});
  EXPECT_THAT(shown(plan.records), ElementsAre("11/27 Thanksgiving", "1/1 New Year"));
  EXPECT_THAT(plan.skips, ::testing::IsEmpty());
}

TEST(RecordSet, FindsEqualRecordsAcrossItsGrowth) {
  std::vector<EventRecord> records;
  for (int i = 0; i < 5000; ++i)
    records.push_back(record_of(static_cast<std::uint16_t>(i % 28 + 1),
                                static_cast<std::uint16_t>(i % 12 + 1), std::to_string(i / 7)));
  RecordSet set;
  std::size_t added = 0;
  for (const EventRecord& r : records) added += set.insert(r) == nullptr;
  EXPECT_NE(set.insert(records[7]), nullptr);  // in already
  EXPECT_EQ(added, 5000u);
  EXPECT_EQ(set.size(), 5000u);
  for (const EventRecord& r : records) {
    EventRecord copy = r;
    copy.text_bytes[39] ^= 1;  // past the text: not significant
    ASSERT_NE(set.find(copy), nullptr);
  }
  EXPECT_EQ(set.find(record_of(1, 1, "absent")), nullptr);
  EXPECT_EQ(set.find(record_of(2, 1, "0")), nullptr);  // the text of 1/1, another day
}

}  // namespace
}  // namespace ev
