#include "evconvert/append_records.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <filesystem>
#include <vector>

#include "tests/support/harness.h"

namespace ev {
namespace {

using test::Row;
using test::TempDir;

std::vector<EventRecord> records_of(const std::vector<Row>& rows) {
  std::vector<EventRecord> out;
  for (const Row& r : rows) out.push_back(test::make_record(r));
  return out;
}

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

int failure_code(const std::filesystem::path& file, const std::vector<EventRecord>& records) {
  try {
    append_records(file, records);
  } catch (const EventsFailure& f) {
    return f.failure.code;
  }
  return 0;
}

TEST(AppendRecords, AppendsAfterTheRecordsThereOrMakesTheFile) {
  TempDir dir;
  append_records(dir.events(), records_of({{1, 1, "first"}}));
  append_records(dir.events(), records_of({{2, 2, "second"}, {3, 3, "third"}}));
  EXPECT_EQ(dir.read_bytes(), test::bytes_of({{1, 1, "first"}, {2, 2, "second"}, {3, 3, "third"}}));
  append_records(dir.events(), {});
  EXPECT_EQ(dir.read_bytes().size(), 3 * kRecordSize);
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

}  // namespace
}  // namespace ev
