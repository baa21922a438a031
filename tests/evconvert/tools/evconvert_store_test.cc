// evconvert export reads through the store: a deletion killed halfway leaves the file with
// some records moved and a journal beside it, and the export gives the file as it was before
// the deletion, as evremind would read it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "store/event_file.h"
#include "tests/evconvert/tools/evconvert_run.h"
#include "tests/support/crash_points.h"
#include "tests/support/harness.h"

namespace ev {
namespace {

using test::Row;
using test::TempDir;

TEST(EvconvertStore, AnExportAfterAKilledDeletionGivesTheFileBeforeIt) {
  TempDir dir;
  // Enough records that the deletion moves them in several blocks.
  std::vector<Row> rows;
  for (int i = 0; i < 6000; ++i)
    rows.push_back({static_cast<std::uint16_t>(i % 28 + 1), static_cast<std::uint16_t>(i % 12 + 1),
                    "event " + std::to_string(i)});
  dir.write_events(rows);
  const std::vector<std::uint8_t> before = dir.read_bytes();
  const test::ConvertRun whole = test::run_evconvert(dir, "export csv");
  ASSERT_EQ(whole.exit_code, 0) << whole.err;

  const test::ChangeRun deletion = [&dir](SystemCalls& calls) {
    EventRecord buffer;
    EventFile file(buffer, dir.path(), EventFile::Access::kEdit, calls);
    file.lock_for_editing();
    const std::uint32_t n = file.count_records();
    file.close_gap(0, n);
  };
  const int calls = test::calls_made(deletion);
  // calls_made ran the deletion here: put the file back.
  dir.write_bytes(before);
  const std::filesystem::path journal = dir.path() / "events.dat-journal";
  int tried = 0;
  for (int k = calls / 2; k < calls; ++k) {
    dir.write_bytes(before);
    std::filesystem::remove(journal);
    if (!test::ends_at_call(k, deletion)) break;
    // Only a kill that left records moved and the journal standing shows anything.
    if (!std::filesystem::exists(journal) || dir.read_bytes() == before) continue;
    ++tried;
    const test::ConvertRun after = test::run_evconvert(dir, "export csv");
    EXPECT_EQ(after.exit_code, 0) << "killed before call " << k << ": " << after.err;
    EXPECT_EQ(after.out, whole.out) << "killed before call " << k;
    // A reader leaves the unfinished change for the next editor to undo.
    EXPECT_TRUE(std::filesystem::exists(journal));
    if (tried == 3) break;
  }
  EXPECT_GT(tried, 0) << "no call of the deletion left it half done";
}

}  // namespace
}  // namespace ev
