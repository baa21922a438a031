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

// The sync's changes are given the file as it read it: another program's rewrite since (at
// the same length, a record changed; or cut) is refused with code 5 and nothing written, by
// the replacement and the append alike. The file as read is written.
TEST(ReplaceRecords, AChangeGivenTheFileAsReadWritesOnlyIntoThatFile) {
  const std::vector<Row> rows = {{1, 1, "one"}, {2, 2, "two"}, {3, 3, "three"}};
  const auto records = test::make_records({{4, 4, "four"}});
  enum class Meddle { kNone, kSameLength, kCut };
  for (const bool append : {false, true}) {
    for (const Meddle meddle : {Meddle::kNone, Meddle::kSameLength, Meddle::kCut}) {
      SCOPED_TRACE(std::string(append ? "append" : "replace") + ", meddle " +
                   std::to_string(static_cast<int>(meddle)));
      TempDir dir;
      dir.write_events(rows);
      EventRecord buffer;
      EventFile events(buffer, dir.path(), EventFile::Access::kEdit);
      events.lock_for_editing();
      events.reopen();
      RunningChecksum read;
      events.read_until([&](const std::uint8_t* bytes, std::uint32_t) {
        read.add(bytes, kRecordSize);
        return false;
      });
      auto theirs = test::bytes_of(rows);
      if (meddle == Meddle::kSameLength) theirs[kRecordSize + 5] = 'T';
      if (meddle == Meddle::kCut) theirs.resize(kRecordSize);
      dir.write_bytes(theirs);  // in place: the same inode
      const FileContent content = FileContent::of(read);
      const auto failure = test::failure_of([&] {
        if (append)
          events.append_records(records, &content);
        else
          events.replace_records(records, &content);
      });
      if (meddle == Meddle::kNone) {
        EXPECT_FALSE(failure);
        auto expected = append ? test::bytes_of(rows) : std::vector<std::uint8_t>{};
        const auto added = test::bytes_of({{4, 4, "four"}});
        expected.insert(expected.end(), added.begin(), added.end());
        EXPECT_EQ(dir.read_bytes(), expected);
        continue;
      }
      ASSERT_TRUE(failure && failure->detail);
      EXPECT_EQ(failure->code, 5);
      EXPECT_EQ(failure->detail->reason, "changed by another program; nothing written");
      EXPECT_EQ(dir.read_bytes(), theirs);
      EXPECT_FALSE(std::filesystem::exists(journal_path_for(dir.events())));
    }
  }
}

// The checksum of what was read does not depend on the pieces it was read in.
TEST(ReplaceRecords, TheChecksumOfWhatWasReadIsTheSameHoweverItIsCut) {
  const auto bytes = test::numbered_records(500);
  RunningChecksum whole;
  whole.add(bytes.data(), bytes.size());
  for (const std::size_t piece :
       {std::size_t{1}, kRecordSize, std::size_t{4096}, std::size_t{5000}}) {
    RunningChecksum cut;
    for (std::size_t at = 0; at < bytes.size(); at += piece)
      cut.add(bytes.data() + at, std::min(piece, bytes.size() - at));
    EXPECT_EQ(cut.value(), whole.value()) << piece;
  }
  RunningChecksum changed;
  auto other = bytes;
  other[12345] ^= 1;
  changed.add(other.data(), other.size());
  EXPECT_NE(changed.value(), whole.value());
  RunningChecksum shorter;
  shorter.add(bytes.data(), bytes.size() - 1);
  EXPECT_NE(shorter.value(), whole.value());
}

// An editor reading a file that another program cuts meanwhile: the records its length
// promised are gone, which is a change, not damage.
TEST(ReplaceRecords, AFileCutWhileAnEditorReadsItIsChangedNotDamaged) {
  TempDir dir;
  const auto bytes = test::numbered_records(3000);  // more than one read-ahead
  dir.write_bytes(bytes);
  EventRecord buffer;
  EventFile events(buffer, dir.path(), EventFile::Access::kEdit);
  events.reopen();
  std::filesystem::resize_file(dir.events(), 10 * kRecordSize);
  const auto failure = test::failure_of(
      [&] { events.read_until([](const std::uint8_t*, std::uint32_t) { return false; }); });
  ASSERT_TRUE(failure && failure->detail);
  EXPECT_EQ(failure->code, 5);
  EXPECT_EQ(failure->detail->reason, "changed by another program while being read; run again");
}

}  // namespace
}  // namespace ev
