#include "evconvert/append_records.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <cstdio>
#include <filesystem>
#include <vector>

#include "tests/support/crash_points.h"
#include "tests/support/harness.h"

namespace ev {
namespace {

using test::Row;
using test::TempDir;

std::vector<EventRecord> many(std::size_t n) {
  std::vector<EventRecord> out;
  for (std::size_t i = 0; i < n; ++i)
    out.push_back(test::make_record({static_cast<std::uint16_t>(i % 28 + 1), 1, "event"}));
  return out;
}

// While it lives, files of this process may grow to `bytes` only, and a write past that
// fails with EFBIG (as on a full disk) instead of raising SIGXFSZ.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    old_handler_ = signal(SIGXFSZ, SIG_IGN);
    rlimit limit = saved_;
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    signal(SIGXFSZ, old_handler_);
  }

 private:
  rlimit saved_{};
  sighandler_t old_handler_;
};

// Appends to the file of that name, as evconvert does with a FILE given.
void append_to(const std::filesystem::path& file, const std::vector<EventRecord>& records,
               SystemCalls& calls = SystemCalls::real()) {
  EventRecord buffer;
  EventFile events(buffer, ".", EventFile::Access::kEdit, calls);
  events.bind_name(file);
  append_records(events, records);
}

int failure_code(const std::filesystem::path& file, const std::vector<EventRecord>& records) {
  const auto failure = test::failure_of([&] { append_to(file, records); });
  return failure ? failure->code : 0;
}

TEST(AppendRecords, AppendsAfterTheRecordsThereOrMakesTheFile) {
  TempDir dir;
  append_to(dir.events(), test::make_records({{1, 1, "first"}}));
  append_to(dir.events(), test::make_records({{2, 2, "second"}, {3, 3, "third"}}));
  EXPECT_EQ(dir.read_bytes(), test::bytes_of({{1, 1, "first"}, {2, 2, "second"}, {3, 3, "third"}}));
  append_to(dir.events(), {});
  EXPECT_EQ(dir.read_bytes().size(), 3 * kRecordSize);
  EXPECT_FALSE(std::filesystem::exists(journal_path_for(dir.events())));
}

TEST(AppendRecords, AWriteThatFailsPartWayLeavesTheFileAsItWas) {
  TempDir dir;
  dir.write_events({{1, 1, "kept"}, {2, 2, "kept too"}});
  const auto before = dir.read_bytes();
  {
    // Room for a few records more, in the middle of the first large write.
    const FileSizeLimit limit(before.size() + 10 * kRecordSize + 7);
    EXPECT_EQ(failure_code(dir.events(), many(50000)), 101);
  }
  EXPECT_EQ(dir.read_bytes(), before);
}

TEST(AppendRecords, AFileItMadeIsGoneWhenTheWriteFails) {
  TempDir dir;
  {
    const FileSizeLimit limit(kRecordSize * 3);
    EXPECT_EQ(failure_code(dir.events(), many(100)), 101);
  }
  EXPECT_FALSE(std::filesystem::exists(dir.events()));
  EXPECT_FALSE(std::filesystem::exists(journal_path_for(dir.events())));
}

TEST(AppendRecords, ADamagedOrReadOnlyFileIsLeftAlone) {
  TempDir dir;
  std::vector<std::uint8_t> damaged = test::bytes_of({{1, 1, "a"}});
  damaged.resize(damaged.size() + 10, 0xEE);
  dir.write_bytes(damaged);
  EXPECT_EQ(failure_code(dir.events(), many(1)), 100);
  EXPECT_EQ(dir.read_bytes(), damaged);

  dir.write_events({{1, 1, "a"}});
  std::filesystem::permissions(
      dir.events(), std::filesystem::perms::owner_read | std::filesystem::perms::group_read);
  EXPECT_EQ(failure_code(dir.events(), many(1)), 5);
  EXPECT_EQ(dir.read_bytes(), test::bytes_of({{1, 1, "a"}}));

  EXPECT_EQ(failure_code(dir.path(), many(1)), 5);  // a directory
  EXPECT_EQ(failure_code(dir.path() / "no" / "events.dat", many(1)), 2);
}

// A kill before any system call of an import leaves the file as it was or with every record;
// a journal left behind is put back by the next editor. A file the import was making may be
// left empty, never with some of the records.
TEST(AppendRecords, AKillAtAnyCallLeavesTheFileBeforeOrAfter) {
  const auto records = many(30000);  // more than one block of writes
  const std::vector<std::uint8_t> kept = test::bytes_of({{1, 1, "kept"}, {2, 2, "kept too"}});
  std::vector<std::uint8_t> appended = kept;
  for (const EventRecord& r : records) {
    const auto b = r.to_bytes();
    appended.insert(appended.end(), b.begin(), b.end());
  }
  for (const bool existing : {true, false}) {
    SCOPED_TRACE(existing ? "into a file with records" : "into a new file");
    TempDir dir;
    const std::vector<std::uint8_t> before = existing ? kept : std::vector<std::uint8_t>{};
    const std::vector<std::uint8_t> after(
        appended.begin() + static_cast<std::ptrdiff_t>(kept.size() - before.size()),
        appended.end());
    const auto prepare = [&] {
      std::filesystem::remove(dir.events());
      if (existing) dir.write_bytes(before);
    };
    const test::ChangeRun import = [&](SystemCalls& calls) {
      append_to(dir.events(), records, calls);
    };
    prepare();
    const int total = test::calls_made(import);
    ASSERT_EQ(dir.read_bytes(), after);
    int outcomes[2] = {0, 0};
    for (int k = 1; k <= total; ++k) {
      SCOPED_TRACE("killed before call " + std::to_string(k) + " of " + std::to_string(total));
      prepare();
      ASSERT_TRUE(test::ends_at_call(k, import));
      if (!std::filesystem::exists(dir.events())) {
        EXPECT_FALSE(existing);
        ++outcomes[0];
        continue;
      }
      const auto seen = test::reader_view(dir.events());
      EXPECT_TRUE(seen == before || seen == after) << "a reader sees " << seen.size() << " bytes";
      EXPECT_EQ(test::after_recovery(dir.events()), seen) << "the next editor keeps that";
      EXPECT_FALSE(std::filesystem::exists(journal_path_for(dir.events())));
      ++outcomes[seen == after];
    }
    std::printf("before %d, after %d\n", outcomes[0], outcomes[1]);
    EXPECT_GT(outcomes[0], 0);
    EXPECT_GT(outcomes[1], 0);
  }
}

}  // namespace
}  // namespace ev

namespace ev {
namespace {

// The choice sees the records of the file, and what it picks is appended; picking nothing
// writes nothing and makes no file.
TEST(AppendChosenRecords, ChoosesFromTheRecordsOfTheFile) {
  test::TempDir dir;
  dir.write_events({{1, 1, "old"}, {2, 2, "older"}});
  EventRecord buffer;
  {
    EventFile events(buffer, dir.path(), EventFile::Access::kEdit);
    append_chosen_records(events, [](std::span<const EventRecord> in_file) {
      EXPECT_EQ(in_file.size(), 2u);
      EXPECT_EQ(in_file[1].text(), "older");
      return std::vector<EventRecord>{test::make_record({3, 3, "new"})};
    });
  }
  EXPECT_EQ(dir.read_bytes(), test::bytes_of({{1, 1, "old"}, {2, 2, "older"}, {3, 3, "new"}}));

  test::TempDir empty;
  EventFile none(buffer, empty.path(), EventFile::Access::kEdit);
  append_chosen_records(none, [](std::span<const EventRecord> in_file) {
    EXPECT_TRUE(in_file.empty());
    return std::vector<EventRecord>{};
  });
  EXPECT_FALSE(std::filesystem::exists(empty.events()));
}

}  // namespace
}  // namespace ev
