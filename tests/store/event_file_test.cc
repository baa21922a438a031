/*
 * Checks the events file by its bytes, its record position and the codes its failures carry. An
 * EventFile works on an EventRecord buffer owned by the caller: reads fill it, and single-record
 * writes take their data from it, so the tests position the file first and set the buffer
 * afterwards. reopen(), count_records() or create_empty() has to open the file before records are
 * read or written. Expected contents are mostly built with bytes_of and compared with the whole
 * file. The tests at the end make their own handles to try bound names, large appends and the
 * removal of an empty file.
 */
#include "store/event_file.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>

#include "tests/support/failing_calls.h"
#include "tests/support/harness.h"

namespace ev::test {
namespace {

namespace fs = std::filesystem;

class EventFileTest : public ::testing::Test {
 protected:
  TempDir dir;
  EventRecord buffer;
  // Declared last because it is built from buffer and dir; members are destroyed in reverse order,
  // so the handle goes before both of them.
  EventFile file{buffer, dir.path(), EventFile::Access::kEdit};

  // Returns the code of the RuntimeFailure that op throws, or 0 when op returns normally. An
  // exception of another type passes through and fails the test.
  int failure_code(const std::function<void()>& op) {
    try {
      op();
    } catch (const RuntimeFailure& f) {
      return f.code;
    }
    return 0;
  }
};

const std::vector<Row> kThree = {{1, 2, "first"}, {3, 4, "second"}, {5, 6, "third"}};

TEST_F(EventFileTest, RecordLayoutIsLittleEndianWithLengthByte) {
  // Day and month are no calendar values here; their two bytes differ, so a swapped order shows:
  // 0x0102 is stored as 02 01.
  const auto b = make_record({0x0102, 0x0304, "ab"}).to_bytes();
  const std::vector<std::uint8_t> head(b.begin(), b.begin() + 7);
  EXPECT_EQ(head, (std::vector<std::uint8_t>{0x02, 0x01, 0x04, 0x03, 2, 'a', 'b'}));
  // A record has 45 bytes: two for the day, two for the month, one for the length and 40 for text.
  // With "ab" the first 7 are used and 38 remain.
  EXPECT_EQ(std::count(b.begin() + 7, b.end(), 0), 38) << "bytes after the text are zeros";
  std::array<std::uint8_t, kRecordSize> raw{};
  raw.fill('x');
  raw[4] = 200;  // a length byte above 40 is shown as 40 characters
  EXPECT_EQ(EventRecord::from_bytes(raw.data()).text(), std::string(40, 'x'));
}

TEST_F(EventFileTest, MissingFileIsCreatedEmptyAndOpen) {
  EXPECT_FALSE(file.exists());
  EXPECT_TRUE(file.create_empty()) << "made here";
  EXPECT_TRUE(fs::exists(dir.events()));
  EXPECT_EQ(fs::file_size(dir.events()), 0u);
  EXPECT_TRUE(file.at_end());
  EXPECT_EQ(file.position(), 0u);
  EXPECT_TRUE(file.exists());
  EXPECT_FALSE(file.create_empty()) << "the open file cut, not made";
  // With the handle still open, the next create_empty() would cut the three records away. After
  // close() it finds the file by name and opens it without changing it.
  file.close();
  dir.write_events(kThree);
  EXPECT_FALSE(file.create_empty()) << "found, and opened as it is";
  EXPECT_EQ(dir.read_bytes(), bytes_of(kThree));
}

TEST_F(EventFileTest, CountLeavesPositionAtEndAndLastRecordInBuffer) {
  dir.write_events(kThree);
  // Counting reads record by record through the shared buffer, which is why the position ends at 3
  // and the last record stays behind.
  EXPECT_EQ(file.count_records(), 3u);
  EXPECT_EQ(file.position(), 3u);
  EXPECT_EQ(buffer.text(), "third");

  dir.write_events({});
  buffer = make_record({9, 9, "kept"});
  EXPECT_EQ(file.count_records(), 0u);
  EXPECT_EQ(buffer.text(), "kept") << "an empty file leaves the buffer untouched";
}

TEST_F(EventFileTest, AppendWritesExactly45BytesAtTheEnd) {
  dir.write_events(kThree);
  file.count_records();
  // Set only after count_records(), which has moved the position to the end but also overwritten
  // the buffer with "third".
  buffer = make_record({7, 8, "new"});
  file.append_record();
  EXPECT_EQ(file.position(), 4u);
  auto expected = bytes_of(kThree);
  const auto rec = make_record({7, 8, "new"}).to_bytes();
  expected.insert(expected.end(), rec.begin(), rec.end());
  EXPECT_EQ(dir.read_bytes(), expected);
}

TEST_F(EventFileTest, RewriteCurrentReplacesOnlyThatRecord) {
  dir.write_events(kThree);
  file.reopen();
  file.read_record();
  file.read_record();
  buffer.month = 12;
  // Two reads leave the position at 2 with record index 1 in the buffer. The rewrite goes to the
  // record just before the position and leaves the position at 2, so the next read gives the third
  // record.
  file.rewrite_current();
  EXPECT_EQ(file.position(), 2u);
  EXPECT_EQ(dir.read_bytes(), bytes_of({kThree[0], {3, 12, "second"}, kThree[2]}));
  file.read_record();
  EXPECT_EQ(buffer.text(), "third") << "reads after a write see the file as written";
}

TEST_F(EventFileTest, StepsStayOnTheFirstAndLastRecord) {
  dir.write_events(kThree);
  file.reopen();
  file.read_record();
  // The position is one past the record in the buffer, so 1 stands for the first record and 3 for
  // the last of three. A step beyond either end leaves position and buffer as they are.
  file.step_previous();
  EXPECT_EQ(file.position(), 1u);
  EXPECT_EQ(buffer.text(), "first");
  file.step_next();
  file.step_next();
  EXPECT_EQ(buffer.text(), "third");
  file.step_next();
  EXPECT_EQ(file.position(), 3u);
  EXPECT_EQ(buffer.text(), "third");
  file.step_previous();
  EXPECT_EQ(buffer.text(), "second");

  dir.write_events({kThree[0]});
  file.reopen();
  file.read_record();
  file.step_previous();
  file.step_next();
  EXPECT_EQ(file.position(), 1u);
  EXPECT_EQ(buffer.text(), "first");
}

TEST_F(EventFileTest, CloseGapKeepsTheOrderOfTheRest) {
  for (std::uint32_t d : {0u, 1u}) {
    dir.write_events(kThree);
    file.reopen();
    // Takes the index to delete and the record count. With d = 0 two records move down by one
    // place, with d = 1 only the last one does; the file then ends after two records.
    file.close_gap(d, 3);
    std::vector<Row> rest = kThree;
    rest.erase(rest.begin() + d);
    EXPECT_EQ(dir.read_bytes(), bytes_of(rest)) << "deleting index " << d;
  }
}

TEST_F(EventFileTest, TrailingFragmentIsNotTheEndAndFailsTheRead) {
  auto bytes = bytes_of({kThree[0], kThree[1]});
  bytes.resize(100, 'z');
  dir.write_bytes(bytes);
  file.reopen();
  file.read_record();
  file.read_record();
  // 10 bytes are left after two records of 45. If at_end() were true here, a read loop would stop
  // quietly and the damage would go unnoticed.
  EXPECT_FALSE(file.at_end());
  EXPECT_EQ(failure_code([&] { file.read_record(); }), 100);

  // Counting fails at the same place, past a fragment that lies beyond the first read-ahead.
  std::vector<std::uint8_t> big(2000 * kRecordSize + 10, 0);
  // Marks the last whole record, index 1999, in the low byte of its day, so the buffer shows how
  // far the counting came before the fragment.
  big[1999 * kRecordSize] = 7;
  dir.write_bytes(big);
  EXPECT_EQ(failure_code([&] { file.count_records(); }), 100);
  EXPECT_EQ(file.position(), 2000u);
  EXPECT_EQ(buffer.day, 7) << "the last whole record is in the buffer";
}

TEST_F(EventFileTest, OpenFailuresHaveTheirCodes) {
  EXPECT_EQ(failure_code([&] { file.reopen(); }), 2) << "missing";

  dir.write_events(kThree);
  // The system lets root write to a file whatever its mode bits say, yet code 5 is expected for
  // root as well.
  fs::permissions(dir.events(),
                  fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  EXPECT_TRUE(file.exists()) << "a read-only file counts as existing";
  EXPECT_EQ(failure_code([&] { file.reopen(); }), 5) << "read-only, root included";
  EXPECT_EQ(failure_code([&] { file.create_empty(); }), 5);
  // The refused create_empty() must not have cut the file either.
  EXPECT_EQ(dir.read_bytes(), bytes_of(kThree));
  fs::remove(dir.events());

  fs::create_directory(dir.events());
  EXPECT_FALSE(file.exists()) << "a directory is not the file";
  EXPECT_EQ(failure_code([&] { file.create_empty(); }), 5);
  EXPECT_EQ(failure_code([&] { file.reopen(); }), 5);
}

TEST_F(EventFileTest, UpperCaseNameFromTheOldSystemIsUsed) {
  dir.write_bytes(bytes_of(kThree), "EVENTS.DAT");
  EXPECT_TRUE(file.exists());
  EXPECT_EQ(file.count_records(), 3u);
  buffer = make_record({1, 1, "x"});
  file.append_record();
  // The append has to go to the file found under the other letter case, not to a second one under
  // the usual name.
  EXPECT_FALSE(fs::exists(dir.path() / "events.dat"));
  EXPECT_EQ(dir.read_events("EVENTS.DAT").size(), 4u);

  dir.write_bytes({}, "Events.Dat");  // two candidates: neither is taken
  EXPECT_FALSE(file.exists());
}

TEST_F(EventFileTest, ErrnoTable) {
  struct Case {
    int err;
    Operation op;
    int code;
  };
  // The operation matters as well as the errno: EIO gives 100 for a read and 101 for a write.
  for (const Case& c : std::vector<Case>{{ENOENT, Operation::kReopen, 2},
                                         {EACCES, Operation::kReopen, 5},
                                         {EROFS, Operation::kCreateEmpty, 5},
                                         {EISDIR, Operation::kReopen, 5},
                                         {ENOSPC, Operation::kWriteRecord, 101},
                                         {EFBIG, Operation::kWriteRecord, 101},
                                         {EDQUOT, Operation::kWriteRecord, 101},
                                         {EIO, Operation::kReadRecord, 100},
                                         {EIO, Operation::kWriteRecord, 101},
                                         {EMFILE, Operation::kReopen, 4}})
    EXPECT_EQ(error_code_for_errno(c.err, c.op), c.code) << "errno " << c.err;
}

// A full disk: with a file size limit and SIGXFSZ ignored, a write past the limit fails part-way.
// The partial record is cut off again, so the file keeps whole records only.
TEST_F(EventFileTest, WriteThatFailsPartWayLeavesNoPartialRecord) {
  dir.write_events({kThree[0]});
  // The size limit and the ignored signal apply to a whole process, so they are set in a child and
  // end with it.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // By default SIGXFSZ ends the process; ignored, it lets the write fail with an error that
    // becomes code 101.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{60, 60};  // room for one record and 15 bytes of the next
    setrlimit(RLIMIT_FSIZE, &limit);
    int code = 0;
    try {
      file.count_records();
      buffer = make_record({2, 2, "does not fit"});
      file.append_record();
    } catch (const RuntimeFailure& f) {
      code = f.code;
    }
    // Hands the code to the parent and ends at once, without running the fixture's destructors or
    // the rest of the tests in the child.
    _exit(code);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 101);
  EXPECT_EQ(dir.read_bytes(), bytes_of({kThree[0]}));
}

TEST_F(EventFileTest, FailureLocationNamesOperationAndCaller) {
  try {
    // The expected offset is the line of this call, written below as __LINE__ - 5. A line added
    // between the two, even a comment, breaks the check unless the 5 is changed with it. In the
    // segment the high byte is the operation and the low byte the calling source.
    file.reopen();
    FAIL();
  } catch (const RuntimeFailure& f) {
    EXPECT_EQ(f.segment >> 8, static_cast<int>(Operation::kReopen));
    EXPECT_EQ(f.segment & 0xFF, 0x13) << "called from a test source";
    EXPECT_EQ(f.offset, __LINE__ - 5);
  }
}

TEST_F(EventFileTest, CountsBeyond32767RecordsDoNotWrap) {
  std::vector<std::uint8_t> bytes(40000 * kRecordSize, 0);
  bytes[39999 * kRecordSize] = 31;
  dir.write_bytes(bytes);
  EXPECT_EQ(file.count_records(), 40000u);
  EXPECT_EQ(buffer.day, 31);
  file.seek(39999);
  // Reading index 39999 moves the position to 40000. The step back puts index 39998 into the
  // buffer with the position at 39999, so the rewrite must change 39998 and leave its neighbour
  // alone.
  file.read_record();
  file.step_previous();
  EXPECT_EQ(file.position(), 39999u);
  buffer.month = 5;
  file.rewrite_current();
  EXPECT_EQ(dir.read_events()[39998].month, 5);
  EXPECT_EQ(dir.read_events()[39999].month, 0);
}

}  // namespace
}  // namespace ev::test

namespace ev::test {
namespace {

// The way in for other programs (an import): a file by any name, many records in one change.
TEST(EventFileApiTest, ManyRecordsAppendAsOneChangeToAFileOfAnyName) {
  TempDir dir;
  const std::vector<EventRecord> many(30000, make_record({1, 2, "imported"}));
  for (const bool failing : {true, false}) {
    SCOPED_TRACE(failing ? "a write fails" : "all goes well");
    dir.write_bytes(bytes_of({{5, 5, "kept"}}), "calendar.ev");
    FailingCalls calls;
    // Makes the third write fail with EIO, so part of the append may have been written before the
    // error. The file still has to come back to its one old record.
    if (failing) calls.fail_at(Call::kWrite, 3, EIO);
    EventRecord buffer;
    EventFile file(buffer, ".", EventFile::Access::kEdit, calls);
    file.bind_name(dir.path() / "calendar.ev");
    ASSERT_TRUE(file.exists());
    // The order for an edit by a program: bind the name, take the editor lock, then open and
    // append.
    file.lock_for_editing();
    file.reopen();
    int code = 0;
    try {
      file.append_records(many);
    } catch (const RuntimeFailure& f) {
      code = f.code;
    }
    const auto records = dir.read_events("calendar.ev");
    if (failing) {
      EXPECT_EQ(code, 101);
      EXPECT_EQ(records.size(), 1u) << "none of them";
    } else {
      EXPECT_EQ(code, 0);
      ASSERT_EQ(records.size(), 30001u);
      EXPECT_EQ(records.back(), many.back());
      EXPECT_EQ(file.position(), 30001u);
    }
    // Holds for both rounds: after success and after a failed append there is no journal left for
    // a later open to act on.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "calendar.ev-journal"));
  }
  // A bound name is taken as it stands: no other letter case is looked for.
  EventRecord buffer;
  EventFile reader(buffer);
  reader.bind_name(dir.path() / "CALENDAR.EV");
  EXPECT_FALSE(reader.exists());
}

// A program that made the file for its records and could not write them takes it away
// again, but never a file that has become someone else's.
TEST(EventFileApiTest, AFileMadeAndLeftEmptyIsRemovedUnderTheEditorLockOnly) {
  struct Case {
    const char* name;
    std::function<void(EventFile&, const TempDir&)> after_making;
    bool removed;
  };
  const std::vector<Case> cases = {
      {"still empty, editor lock held", [](EventFile& f, const TempDir&) { f.lock_for_editing(); },
       true},
      {"no editor lock", [](EventFile&, const TempDir&) {}, false},
      {"a record written",
       [](EventFile& f, const TempDir&) {
         f.lock_for_editing();
         f.buffer() = make_record({1, 1, "kept"});
         // The file now has 45 bytes, so it is kept even though the lock is held.
         f.write_record();
       },
       false},
      {"replaced under the name",
       [](EventFile& f, const TempDir& d) {
         f.lock_for_editing();
         // The new file has the same name and is empty too, so name and size cannot tell it apart;
         // it is no longer the file this handle made.
         fs::remove(d.events());
         d.write_bytes({});
       },
       false},
      {"a journal beside it",
       [](EventFile& f, const TempDir& d) {
         f.lock_for_editing();
         d.write_bytes({}, "events.dat-journal");
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    EventRecord buffer;
    EventFile file(buffer, dir.path(), EventFile::Access::kEdit);
    ASSERT_TRUE(file.create_empty());
    c.after_making(file, dir);
    EXPECT_EQ(file.remove_if_empty(), c.removed);
    EXPECT_EQ(fs::exists(dir.events()), !c.removed);
    // The handle is closed whether or not the file was removed, so its next use fails with code 6.
    EXPECT_EQ(failure_of([&] { file.at_end(); })->code, 6) << "the handle is closed";
  }
}

// Positions count records in 32 bits: an append past 4,294,967,295 records writes nothing.
TEST(EventFileApiTest, AnAppendBeyondTheLastPositionIsRefused) {
  TempDir dir;
  // 4,294,967,295 records of 45 bytes are 193,273,528,275 bytes. The product is taken in 64 bits,
  // as 32 would overflow.
  const auto full = static_cast<off_t>(std::uint64_t{0xFFFFFFFF} * kRecordSize);
  dir.write_bytes({});
  // truncate only works on an existing file, hence the empty one above. The extended file is
  // sparse and takes hardly any disk space, but not every file system allows that size.
  if (truncate(dir.events().c_str(), full) != 0) GTEST_SKIP() << "no sparse file that large here";
  EventRecord buffer;
  EventFile file(buffer, dir.path(), EventFile::Access::kEdit);
  file.reopen();
  // One more record would make the position 4,294,967,296, which wraps to 0 in 32 bits. It has to
  // be refused before a byte is written, as the unchanged size shows.
  const auto refused = failure_of([&] { file.append_records(std::vector<EventRecord>(1)); });
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->code, 101);
  EXPECT_EQ(fs::file_size(dir.events()), static_cast<std::uintmax_t>(full));
}

}  // namespace
}  // namespace ev::test
