/*
 * Checks that swapping all records of an events file leaves either the old bytes or the new ones
 * when it is cut off. replace_in makes the whole change on a fresh handle. The first test lets it
 * finish and compares bytes; the second counts the system calls of one full run, then kills a
 * child at each call number in turn and compares a reader's view and the next editor's result with
 * the two contents.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <vector>

#include "store/event_file.h"
#include "tests/support/crash_points.h"
#include "tests/support/harness.h"

namespace ev {
namespace {

using test::Row;
using test::TempDir;

void replace_in(const std::filesystem::path& file, const std::vector<EventRecord>& records,
                SystemCalls& calls = SystemCalls::real()) {
  EventRecord buffer;
  EventFile events(buffer, ".", EventFile::Access::kEdit, calls);
  events.bind_name(file);
  events.lock_for_editing();
  events.reopen();
  events.replace_records(records);
}

TEST(ReplaceRecords, TheFileHoldsExactlyTheNewRecords) {
  TempDir dir;
  dir.write_events({{1, 1, "one"}, {2, 2, "two"}, {3, 3, "three"}});
  // The cases run on one file, so each starts from what the last one left: 3 records become 1,
  // then 4, then none.
  for (const std::vector<Row>& rows : std::vector<std::vector<Row>>{
           {{2, 2, "two"}},                                             // shorter
           {{5, 5, "five"}, {2, 2, "two"}, {6, 6, "six"}, {7, 7, ""}},  // longer
           {}}) {                                                       // empty
    replace_in(dir.events(), test::make_records(rows));
    EXPECT_EQ(dir.read_bytes(), test::bytes_of(rows));
    EXPECT_FALSE(std::filesystem::exists(journal_path_for(dir.events())));
  }
}

// A kill before any system call of the change leaves the file as it was or as it is to be,
// for a reader straight away and for the next editor: a file made shorter and one made longer.
TEST(ReplaceRecords, AKillAtAnyCallLeavesTheFileBeforeOrAfter) {
  const auto rows = [](int count, std::uint16_t month, const char* text) {
    std::vector<Row> out;
    for (int i = 0; i < count; ++i)
      out.push_back({static_cast<std::uint16_t>(i % 28 + 1), month, text});
    return out;
  };
  for (const auto& [old_count, new_count] : {std::pair{30000, 25000}, std::pair{20000, 30000}}) {
    SCOPED_TRACE(std::to_string(old_count) + " records replaced by " + std::to_string(new_count));
    const auto before = test::bytes_of(rows(old_count, 1, "old"));
    const auto new_rows = rows(new_count, 2, "new");
    const auto after = test::bytes_of(new_rows);
    const auto records = test::make_records(new_rows);
    TempDir dir;
    const test::ChangeRun change = [&](SystemCalls& calls) {
      replace_in(dir.events(), records, calls);
    };
    dir.write_bytes(before);
    // This run finishes and leaves the new bytes, so the loop has to put the old ones back before
    // each kill.
    const int total = test::calls_made(change);
    ASSERT_EQ(dir.read_bytes(), after);
    int outcomes[2] = {0, 0};
    for (int k = 1; k <= total; ++k) {
      SCOPED_TRACE("killed before call " + std::to_string(k) + " of " + std::to_string(total));
      dir.write_bytes(before);
      ASSERT_TRUE(test::ends_at_call(k, change));
      // The reader looks first, because the editor's open may put the file back and so change what
      // there is to see.
      const auto seen = test::reader_view(dir.events());
      EXPECT_TRUE(seen == before || seen == after) << "a reader sees " << seen.size() << " bytes";
      EXPECT_EQ(test::after_recovery(dir.events()), seen) << "the next editor keeps that";
      // False is index 0, the old bytes; true is index 1, the new ones. Both must occur, or no
      // kill point would have tested the switch between them.
      ++outcomes[seen == after];
    }
    EXPECT_GT(outcomes[0], 0);
    EXPECT_GT(outcomes[1], 0);
  }
}

}  // namespace
}  // namespace ev
