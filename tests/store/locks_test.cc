// One editor at a time, readers that never see a change half-done and never wait long, and
// a file system without locks: the work goes on, said once.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include "store/event_file.h"
#include "store/file_lock.h"
#include "tests/support/failing_calls.h"
#include "tests/support/harness.h"

namespace ev::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::vector<Row> kTwo = {{1, 2, "first"}, {3, 4, "second"}};

void expect_refused(const std::optional<RuntimeFailure>& f, const std::string& reason) {
  ASSERT_TRUE(f) << "no failure where \"" << reason << "\" was due";
  EXPECT_EQ(f->code, 5);
  ASSERT_TRUE(f->detail);
  EXPECT_EQ(f->detail->reason, reason);
  EXPECT_TRUE(f->detail->always) << "said on standard error in any case";
}

// Another program's handle holding a lock on one of the bytes.
class ForeignLock {
 public:
  ForeignLock(const std::filesystem::path& file, LockByte byte, LockKind kind)
      : fd_(open(file.c_str(), O_RDWR)) {
    EXPECT_EQ(try_lock(SystemCalls::real(), fd_, byte, kind), LockResult::kLocked);
  }
  ~ForeignLock() { close(fd_); }
  void release() {
    close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

TEST(LocksTest, OneEditorAtATime) {
  TempDir dir;
  dir.write_events(kTwo);
  EventRecord a_buffer, b_buffer;
  auto first = std::make_unique<EventFile>(a_buffer, dir.path(), EventFile::Access::kEdit);
  first->lock_for_editing();
  EventFile second(b_buffer, dir.path(), EventFile::Access::kEdit);
  const auto refused = failure_of([&] { second.lock_for_editing(); });
  expect_refused(refused, "open in another editor");
  EXPECT_EQ(refused->segment >> 8, static_cast<int>(Operation::kReopen));
  EXPECT_EQ(failure_line("evedit", *refused)
                .rfind("evedit: " + dir.events().string() +
                           ": open in another editor (Runtime error 005 at 03",
                       0),
            0u);

  // A reader is not an editor: it reads while the editor runs.
  EventFile reader(b_buffer, dir.path());
  EXPECT_EQ(reader.count_records(), 2u);

  first.reset();  // the editor ends: its lock goes with its handle
  EXPECT_FALSE(failure_of([&] { second.lock_for_editing(); }));
}

TEST(LocksTest, TheRefusalNamesTheFileByItsRealName) {
  TempDir dir;
  dir.write_bytes(bytes_of(kTwo), "EVENTS.DAT");
  EventRecord a_buffer, b_buffer;
  EventFile first(a_buffer, dir.path(), EventFile::Access::kEdit);
  first.lock_for_editing();
  EventFile second(b_buffer, dir.path(), EventFile::Access::kEdit);
  const auto refused = failure_of([&] { second.lock_for_editing(); });
  ASSERT_TRUE(refused && refused->detail);
  EXPECT_EQ(refused->detail->file, (dir.path() / "EVENTS.DAT").string());
}

TEST(LocksTest, AnEditorSaysOnceThatTheFileHasOtherNames) {
  TempDir dir;
  dir.write_events(kTwo);
  std::filesystem::create_hard_link(dir.events(), dir.path() / "backup.dat");
  EventRecord buffer;
  EventFile editor(buffer, dir.path(), EventFile::Access::kEdit);
  editor.lock_for_editing();
  editor.reopen();
  editor.reopen();
  ASSERT_EQ(editor.notices().size(), 1u);
  EXPECT_EQ(editor.notices()[0],
            dir.events().string() +
                ": the file has 2 names (hard links); after a change cut off by a crash its "
                "other names show it half-changed until evedit or evremind next opens it by "
                "this name");
  std::filesystem::remove(dir.path() / "backup.dat");
  EventFile alone(buffer, dir.path(), EventFile::Access::kEdit);
  EXPECT_TRUE(alone.notices().empty());
}

TEST(LocksTest, AReaderWaitsAboutASecondForAChangeThenFails) {
  TempDir dir;
  dir.write_events(kTwo);
  EventRecord buffer;
  EventFile reader(buffer, dir.path());
  reader.set_lock_waits(300ms, 300ms);
  {
    ForeignLock change(dir.events(), LockByte::kData, LockKind::kExclusive);
    const auto start = Clock::now();
    expect_refused(failure_of([&] { reader.reopen(); }),
                   "being changed by another program; try again");
    const auto waited = Clock::now() - start;
    EXPECT_GE(waited, 290ms);
    EXPECT_LT(waited, 5s);
  }
  // A change that ends within the wait is waited for.
  auto change = std::make_unique<ForeignLock>(dir.events(), LockByte::kData, LockKind::kExclusive);
  std::thread ender([&] {
    std::this_thread::sleep_for(100ms);
    change->release();
  });
  EXPECT_FALSE(failure_of([&] { reader.reopen(); }));
  ender.join();
  EXPECT_EQ(reader.count_records(), 2u);
}

TEST(LocksTest, AChangeWaitsForAReadingThenWritesNothing) {
  TempDir dir;
  dir.write_events(kTwo);
  EventRecord buffer;
  EventFile editor(buffer, dir.path(), EventFile::Access::kEdit);
  editor.set_lock_waits(300ms, 300ms);
  {
    ForeignLock reading(dir.events(), LockByte::kData, LockKind::kShared);
    editor.count_records();
    buffer = make_record({5, 5, "third"});
    expect_refused(failure_of([&] { editor.append_record(); }),
                   "in use by another program; nothing written");
    EXPECT_EQ(dir.read_bytes(), bytes_of(kTwo));
  }
  // A reader holds the lock only while it reads: an open one that waits (a reminder showing
  // an alert) keeps no change waiting.
  EventRecord reader_buffer;
  EventFile reader(reader_buffer, dir.path());
  reader.reopen();
  editor.count_records();
  buffer = make_record({5, 5, "third"});
  EXPECT_FALSE(failure_of([&] { editor.append_record(); }));
  EXPECT_EQ(dir.read_events().size(), 3u);
}

TEST(LocksTest, AReaderReadsTheFileAsItWasWhenOpened) {
  TempDir dir;
  EventRecord buffer, reader_buffer;
  EventFile editor(buffer, dir.path(), EventFile::Access::kEdit);
  EventFile reader(reader_buffer, dir.path());
  // A small file is read whole at the open: a change after it is not seen in this reading.
  dir.write_events(kTwo);
  reader.reopen();
  editor.count_records();
  editor.close_gap(0, 2);
  reader.read_record();
  EXPECT_EQ(reader_buffer.text(), "first");
  reader.read_record();
  EXPECT_EQ(reader_buffer.text(), "second");
  EXPECT_TRUE(reader.at_end());

  // A large one is read in slices: a change between two of them stops the reader, which
  // would otherwise see records of two files.
  std::vector<Row> rows(20000, Row{1, 1, "many"});
  dir.write_events(rows);
  reader.reopen();
  reader.read_record();
  editor.count_records();
  editor.close_gap(0, 20000);
  const auto f = failure_of([&] {
    while (!reader.at_end()) reader.read_record();
  });
  expect_refused(f, "changed by another program while being read; run again");
  EXPECT_EQ(f->code, 5);
  EXPECT_LT(reader.position(), 20000u);
}

// A scan of a large file keeps the lock from slice to slice, so no change comes between them,
// and lets it go when it stops at a record (a reminder's alert then waits for no one) or
// throws.
TEST(LocksTest, AScanHoldsTheLockAcrossItsSlicesUntilItStops) {
  TempDir dir;
  dir.write_events(std::vector<Row>(20000, Row{1, 1, "many"}));
  const auto other_can_change = [&] {
    const int fd = open(dir.events().c_str(), O_RDWR);
    const bool locked = try_lock(SystemCalls::real(), fd, LockByte::kData, LockKind::kExclusive) ==
                        LockResult::kLocked;
    close(fd);
    return locked;
  };
  EventRecord buffer;
  EventFile reader(buffer, dir.path());
  reader.reopen();
  std::vector<bool> held;  // at the first record of each slice after the first
  EXPECT_TRUE(reader.scan_until([&](const std::uint8_t*, std::uint32_t index) {
    if (index == 6000 || index == 12000) held.push_back(!other_can_change());
    return index == 15000;
  }));
  EXPECT_EQ(held, (std::vector<bool>{true, true}));
  EXPECT_EQ(reader.position(), 15001u);
  EXPECT_TRUE(other_can_change()) << "the lock is let go at the stop";

  reader.seek(0);
  EXPECT_THROW(reader.scan_until([](const std::uint8_t*, std::uint32_t index) -> bool {
    if (index == 10000) throw std::runtime_error("stop");
    return false;
  }),
               std::runtime_error);
  EXPECT_TRUE(other_can_change()) << "the lock is let go when the scan throws";
}

TEST(LocksTest, WithoutLocksTheWorkGoesOnAndItIsSaidOnce) {
  TempDir dir;
  dir.write_events(kTwo);
  FailingCalls no_locks;
  no_locks.fail_all(Call::kLock, ENOLCK);
  EventRecord buffer;
  EventFile file(buffer, dir.path(), EventFile::Access::kEdit, no_locks);
  file.lock_for_editing();
  for (int i = 0; i < 3; ++i) {
    file.count_records();
    buffer = make_record({7, 7, "more"});
    file.append_record();
  }
  EXPECT_EQ(dir.read_events().size(), 5u);
  ASSERT_EQ(file.notices().size(), 1u);
  EXPECT_NE(file.notices()[0].find("file locking is not supported here"), std::string::npos);

  EventFile reader(buffer, dir.path(), EventFile::Access::kRead, no_locks);
  EXPECT_EQ(reader.count_records(), 5u);
  EXPECT_EQ(reader.notices().size(), 1u);
}

}  // namespace
}  // namespace ev::test
