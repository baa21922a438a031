// Every change of the file, killed before each of its system calls in turn, and cut off by a
// power failure there (only what was synced is left): afterwards a reader sees exactly the
// file before or after the change, and the next editor's open puts it back to that same
// state. The same for a crash in the middle of that putting back.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>

#include "store/event_file.h"
#include "tests/support/crash_points.h"
#include "tests/support/failing_calls.h"
#include "tests/support/harness.h"

namespace ev::test {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Records with distinct bytes everywhere, so that a record moved to a wrong place shows.
Bytes numbered_records(std::size_t n) {
  Bytes bytes(n * kRecordSize);
  for (std::size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<std::uint8_t>((i * 131 + i / kRecordSize) % 251);
  return bytes;
}

Bytes without_record(Bytes bytes, std::size_t index) {
  const auto at = bytes.begin() + static_cast<std::ptrdiff_t>(index * kRecordSize);
  bytes.erase(at, at + static_cast<std::ptrdiff_t>(kRecordSize));
  return bytes;
}

const EventRecord kNew = make_record({29, 2, "a new event"});

Bytes with_record_at(Bytes bytes, std::size_t index, const EventRecord& r) {
  const auto b = r.to_bytes();
  if (bytes.size() < (index + 1) * kRecordSize) bytes.resize((index + 1) * kRecordSize);
  std::copy(b.begin(), b.end(), bytes.begin() + static_cast<std::ptrdiff_t>(index * kRecordSize));
  return bytes;
}

struct Edit {
  const char* name;
  Bytes before;
  Bytes after;
  std::function<void(EventFile&)> run;
};

std::vector<Edit> edits() {
  // 30,000 records: a deletion near the start moves two blocks and saves two records.
  const Bytes big = numbered_records(30000);
  const Bytes small = numbered_records(5);
  std::vector<EventRecord> many(25000, kNew);
  Bytes appended = small;
  for (const auto& r : many) {
    const auto b = r.to_bytes();
    appended.insert(appended.end(), b.begin(), b.end());
  }
  EventRecord changed = EventRecord::from_bytes(small.data() + 2 * kRecordSize);
  changed.month = 11;
  return {
      {"append", small, with_record_at(small, 5, kNew),
       [](EventFile& f) {
         f.count_records();
         f.buffer() = kNew;
         f.append_record();
       }},
      {"rewrite", small, with_record_at(small, 2, changed),
       [changed](EventFile& f) {
         f.reopen();
         for (int i = 0; i < 3; ++i) f.read_record();
         f.buffer() = changed;
         f.rewrite_current();
       }},
      {"delete first of 30000", big, without_record(big, 0),
       [](EventFile& f) {
         f.count_records();
         f.close_gap(0, 30000);
       }},
      {"delete middle", small, without_record(small, 2),
       [](EventFile& f) {
         f.count_records();
         f.close_gap(2, 5);
       }},
      {"delete last", small, without_record(small, 4),
       [](EventFile& f) {
         f.count_records();
         f.seek(4);
         f.truncate_here();
       }},
      {"delete only",
       numbered_records(1),
       {},
       [](EventFile& f) {
         f.count_records();
         f.create_empty();
       }},
      {"append 25000 at once", small, appended,
       [many](EventFile& f) {
         f.reopen();
         f.append_records(many);
       }},
  };
}

// The edit on an editor's handle of events.dat in `dir`.
ChangeRun edit_in(const Edit& edit, const fs::path& dir) {
  return [&edit, dir](SystemCalls& calls) {
    EventRecord buffer;
    EventFile file(buffer, dir, EventFile::Access::kEdit, calls);
    edit.run(file);
  };
}

// Runs the edit in a child that ends at call k; true when it ended there.
bool run_until(const Edit& edit, const fs::path& dir, int k, const fs::path* image) {
  const PowerCut cut{dir, image ? *image : fs::path()};
  return ends_at_call(k, edit_in(edit, dir), image ? &cut : nullptr);
}

int calls_of(const Edit& edit, const fs::path& dir) {
  write_file(dir / "events.dat", edit.before);
  const int total = calls_made(edit_in(edit, dir));
  EXPECT_EQ(read_file(dir / "events.dat"), edit.after) << edit.name;
  return total;
}

enum class Outcome { kBefore, kAfter, kOther };

Outcome outcome_of(const Bytes& bytes, const Edit& edit) {
  if (bytes == edit.before) return Outcome::kBefore;
  if (bytes == edit.after) return Outcome::kAfter;
  return Outcome::kOther;
}

class CrashTest : public ::testing::TestWithParam<bool> {};

TEST_P(CrashTest, EveryChangeIsBeforeOrAfterAtEveryCall) {
  const bool power_cut = GetParam();
  for (const Edit& edit : edits()) {
    SCOPED_TRACE(edit.name);
    TempDir dir;
    const int total = calls_of(edit, dir.path());
    int counts[3] = {0, 0, 0};
    int hot_journals = 0;
    for (int k = 1; k <= total; ++k) {
      SCOPED_TRACE("crash before call " + std::to_string(k) + " of " + std::to_string(total));
      write_file(dir.events(), edit.before);
      fs::remove(journal_path_for(dir.events()));
      const fs::path image = dir.path() / "image";
      fs::remove_all(image);
      ASSERT_TRUE(run_until(edit, dir.path(), k, power_cut ? &image : nullptr));
      const fs::path left = power_cut ? image : dir.path();
      hot_journals += fs::exists(journal_path_for(left / "events.dat"));
      const Outcome seen = outcome_of(reader_view(left / "events.dat"), edit);
      EXPECT_NE(seen, Outcome::kOther) << "a reader sees a change half-done";
      const Outcome kept = outcome_of(after_recovery(left / "events.dat"), edit);
      EXPECT_EQ(kept, seen) << "the editor's open keeps what the reader saw";
      EXPECT_FALSE(fs::exists(journal_path_for(left / "events.dat")));
      EXPECT_FALSE(fs::exists(left / "events.dat-journal.unmatched")) << "its own journal fits";
      ++counts[static_cast<int>(kept)];
    }
    EXPECT_GT(hot_journals, 0) << "some crashes fall inside the change";
    std::printf("%s %s: %d calls, before %d, after %d, other %d (%d with a journal left)\n",
                power_cut ? "power cut" : "kill", edit.name, total, counts[0], counts[1], counts[2],
                hot_journals);
  }
}

INSTANTIATE_TEST_SUITE_P(KillAndPowerCut, CrashTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "PowerCut" : "Kill"; });

// A crash while the next open puts a change back: the open after that still finds the file
// as it was before.
TEST(CrashTest, ACrashWhileUndoingIsUndoneAgain) {
  const Edit edit = edits()[2];  // the deletion of the first of 30,000 records
  TempDir dir;
  const int total = calls_of(edit, dir.path());
  // A crash in the middle of the moves leaves a journal of the whole change.
  write_file(dir.events(), edit.before);
  ASSERT_TRUE(run_until(edit, dir.path(), total - 8, nullptr));
  ASSERT_TRUE(fs::exists(journal_path_for(dir.events())));
  ASSERT_NE(read_file(dir.events()), edit.before) << "the moves had begun";
  const Bytes crashed = read_file(dir.events());
  const fs::path journal = journal_path_for(dir.events());
  const Bytes saved = read_file(journal);

  const Edit recovery{"recovery", crashed, edit.before, [](EventFile& f) { f.reopen(); }};
  const int recovery_calls = calls_of(recovery, dir.path());
  for (int k = 1; k <= recovery_calls; ++k) {
    SCOPED_TRACE("crash before call " + std::to_string(k));
    write_file(dir.events(), crashed);
    write_file(journal, saved);
    run_until(recovery, dir.path(), k, nullptr);
    EXPECT_EQ(reader_view(dir.events()), edit.before);
    EXPECT_EQ(after_recovery(dir.events()), edit.before);
  }
}

// A disk that fails every write from the deletion's first move on: the change cannot even
// be undone, so its journal stays, the program says so, and the next open puts it back.
TEST(CrashTest, AChangeThatCannotBeUndoneStaysInItsJournalAndSaysSo) {
  const Edit edit = edits()[2];  // the deletion of the first of 30,000 records
  TempDir dir;
  write_file(dir.events(), edit.before);
  FailingCalls calls;
  calls.fail_from(Call::kWrite, 4, EIO);  // the journal's header and two pieces go first
  EventRecord buffer;
  EventFile file(buffer, dir.path(), EventFile::Access::kEdit, calls);
  const auto failure = failure_of([&] { edit.run(file); });
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->code, 101);
  ASSERT_TRUE(fs::exists(journal_path_for(dir.events())));
  ASSERT_EQ(file.notices().size(), 1u);
  EXPECT_EQ(file.notices()[0], dir.events().string() +
                                   ": the change could not be undone now (Input/output "
                                   "error); " +
                                   journal_path_for(dir.events()).string() +
                                   " keeps it, and the next open undoes it");
  EXPECT_EQ(after_recovery(dir.events()), edit.before);
}

}  // namespace
}  // namespace ev::test
