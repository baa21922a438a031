// Names and files that are not what they seem, files changed by another program, a directory
// where the journal cannot be made and a full file system: each ends in a clear report, and
// events.dat is never changed by it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>

#include "store/checksum.h"
#include "store/event_file.h"
#include "tests/support/failing_calls.h"
#include "tests/support/harness.h"

namespace ev::test {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Each test plants something unusual at events.dat or beside it, makes an EventFile call there,
// and compares the failure's code and reason, the notices and the bytes left on disk with what is
// expected. failure_of turns a failing call into an optional, which reason_of reads. Most tests
// use the fixture's editor and reader, two handles that share a directory and a record buffer;
// others build an EventFile of their own on substituted system calls. Where a test changes its
// user or its limits, it does so in a forked child, which hands the failure's code back as its
// exit status.
const std::vector<Row> kThree = {{1, 2, "first"}, {3, 4, "second"}, {5, 6, "third"}};

// Gives an empty string when there was no failure or it carries no detail, so a comparison with
// the expected reason fails cleanly instead of reading an empty optional.
std::string reason_of(const std::optional<RuntimeFailure>& f) {
  return f && f->detail ? f->detail->reason : "";
}

// The order of the members matters: both handles refer to buffer and dir, so these are built first
// and destroyed last. Because the buffer is shared, a read through either handle overwrites a
// record that a test has put there.
class HostileFilesTest : public ::testing::Test {
 protected:
  TempDir dir;
  EventRecord buffer;
  EventFile editor{buffer, dir.path(), EventFile::Access::kEdit};
  EventFile reader{buffer, dir.path()};
};

// A FIFO without a writer would block a plain open for reading, and /dev/zero has no end, so the
// refusal has to come from the kind of file and not from trying to read it.
TEST_F(HostileFilesTest, WhatIsNoRegularFileIsRefusedAndNeverOpened) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
  };
  const std::vector<Case> cases = {
      {"FIFO", [](const fs::path& p) { ASSERT_EQ(mkfifo(p.c_str(), 0644), 0); }},
      {"link to /dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }},
      {"link to /dev/null", [](const fs::path& p) { fs::create_symlink("/dev/null", p); }},
      {"socket",
       [](const fs::path& p) {
         const int s = socket(AF_UNIX, SOCK_STREAM, 0);
         sockaddr_un addr{};
         // The zeroed address and the copy of one byte less than the field keep the path
         // terminated. bind makes the socket's name in the directory, and that name stays after
         // the close.
         addr.sun_family = AF_UNIX;
         std::strncpy(addr.sun_path, p.c_str(), sizeof addr.sun_path - 1);
         ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
         close(s);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes the previous case's name; for a link this takes away the link itself and leaves the
    // device alone.
    fs::remove(dir.events());
    c.make(dir.events());
    EXPECT_TRUE(editor.exists()) << "it exists, so nothing is created over it";
    const auto at_start = failure_of([&] { editor.lock_for_editing(); });
    ASSERT_TRUE(at_start);
    EXPECT_EQ(at_start->code, 5);
    EXPECT_EQ(reason_of(at_start), "not a regular file");
    // Reading and editing refuse alike, so neither handle depends on lock_for_editing having been
    // called first.
    for (EventFile* file : {&editor, &reader}) {
      const auto at_open = failure_of([&] { file->reopen(); });
      ASSERT_TRUE(at_open);
      EXPECT_EQ(at_open->code, 5);
      EXPECT_EQ(reason_of(at_open), "not a regular file");
    }
    // Creating is refused too: exists() says true for these names, and create_empty must not put a
    // new file in their place.
    EXPECT_EQ(failure_of([&] { editor.create_empty(); })->code, 5);
  }
}

TEST_F(HostileFilesTest, LinksThatLeadNowhere) {
  // The relative target is looked up in the link's own directory, so the name leads back to
  // itself. This gives code 3, while the missing target below gives code 2.
  fs::create_symlink("events.dat", dir.events());  // a loop
  EXPECT_FALSE(editor.exists());
  EXPECT_EQ(failure_of([&] { editor.create_empty(); })->code, 3);
  EXPECT_EQ(failure_of([&] { reader.reopen(); })->code, 3);

  fs::remove(dir.events());
  fs::create_directory(dir.path() / "sync");
  fs::create_symlink("sync/events.dat", dir.events());
  EXPECT_FALSE(editor.exists());
  // Creating through this link would make a file in the sync directory, where nobody asked for
  // one, so the editor refuses and says why.
  const auto refused = failure_of([&] { editor.create_empty(); });
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->code, 2);
  EXPECT_EQ(reason_of(refused), "a symbolic link to a missing file");
  EXPECT_FALSE(fs::exists(dir.path() / "sync/events.dat")) << "nothing made at the target";
  EXPECT_EQ(failure_of([&] { reader.reopen(); })->code, 2);

  // A link to a real file is that file, and its journal lies beside it.
  dir.write_bytes(bytes_of(kThree), "sync/events.dat");
  // The same editor that was just refused now succeeds, as the link is looked up anew. Counting
  // leaves the position at the end, so the append makes the three records four.
  editor.count_records();
  buffer = make_record({9, 9, "through the link"});
  editor.append_record();
  EXPECT_EQ(dir.read_events("sync/events.dat").size(), 4u);
}

TEST_F(HostileFilesTest, SeveralNamesInOtherLetterCasesAreNamedNotReplaced) {
  dir.write_bytes(bytes_of(kThree), "EVENTS.DAT");
  dir.write_bytes(bytes_of({kThree[0]}), "Events.Dat");
  EXPECT_FALSE(editor.exists());
  for (EventFile* file : {&editor, &reader}) {
    const auto f = failure_of([&] {
      // Each handle takes the call that meets the missing name: the editor would create the file,
      // the reader would open it. Both must give the same advice, since an empty events.dat would
      // hide the two real files.
      if (file == &editor)
        file->create_empty();
      else
        file->reopen();
    });
    ASSERT_TRUE(f);
    EXPECT_EQ(f->code, 2);
    EXPECT_EQ(reason_of(f),
              "not found, but EVENTS.DAT and Events.Dat are: rename the one to use to events.dat");
    EXPECT_TRUE(f->detail->always);
  }
  EXPECT_FALSE(fs::exists(dir.events())) << "no empty events.dat made beside them";
  EXPECT_EQ(dir.read_events("EVENTS.DAT").size(), 3u);
}

TEST_F(HostileFilesTest, AFileChangedUnderneathIsNotWritten) {
  struct Case {
    const char* name;
    std::function<void()> change;
  };
  // The cases differ in what gives the change away: the rename puts another file at the name, the
  // next two keep the file but alter its length (135 bytes become 45 or 180), and the last leaves
  // no name at all.
  const std::vector<Case> cases = {
      {"replaced by rename",
       [&] {
         dir.write_bytes(bytes_of({kThree[2]}), "restored");
         fs::rename(dir.path() / "restored", dir.events());
       }},
      {"cut short", [&] { fs::resize_file(dir.events(), 45); }},
      {"grown",
       [&] {
         dir.write_bytes(bytes_of({kThree[0], kThree[1], kThree[2], kThree[0]}));
       }},
      {"removed", [&] { fs::remove(dir.events()); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dir.write_events(kThree);
    // Opens the file and notes its state; the change must come after this and before the append,
    // or there would be nothing to detect.
    editor.count_records();
    c.change();
    // Taken after the other program's change, because that state is the one to be kept, not the
    // three records. A missing file counts as no bytes.
    const auto what_was_there =
        fs::exists(dir.events()) ? dir.read_bytes() : std::vector<std::uint8_t>{};
    buffer = make_record({7, 7, "typed meanwhile"});
    const auto f = failure_of([&] { editor.append_record(); });
    ASSERT_TRUE(f);
    EXPECT_EQ(f->code, 5);
    EXPECT_EQ(reason_of(f), "changed by another program; nothing written");
    EXPECT_TRUE(f->detail->always);
    EXPECT_EQ(fs::exists(dir.events()) ? dir.read_bytes() : std::vector<std::uint8_t>{},
              what_was_there);
    EXPECT_FALSE(fs::exists(journal_path_for(dir.events())));
  }
  // The next screen opens the file anew, and writes to it as it is then.
  dir.write_events(kThree);
  editor.count_records();
  buffer = make_record({7, 7, "after a new open"});
  EXPECT_FALSE(failure_of([&] { editor.append_record(); }));
}

// Someone who may write in the directory plants a symbolic link at each name the editor
// makes beside the file (its journal, the name a journal is set aside under): nothing is
// written through it. A link at the journal's name is removed, unfollowed; the names set
// aside under go on to a free one.
TEST_F(HostileFilesTest, ALinkPlantedAtANameBesideTheFileIsNeverWrittenThrough) {
  TempDir elsewhere;
  const Bytes precious = bytes_of({{7, 7, "someone's other file"}});
  const fs::path victim = elsewhere.path() / "victim";
  write_file(victim, precious);
  const fs::path journal = journal_path_for(dir.events());
  const fs::path aside = dir.path() / "events.dat-journal.unmatched";
  // In the first round the link stands where the editor will make its journal; in the second a
  // real journal is there and the link holds the first name it could be set aside under.
  for (const fs::path& name : {journal, aside}) {
    SCOPED_TRACE(name.filename().string());
    dir.write_bytes(bytes_of(kThree));
    fs::create_symlink(victim, name);
    if (name == aside) {
      // A journal that must not be applied: of the earlier format.
      Bytes old = {'E', 'V', 'J', 'O', 'U', 'R', 'N', '1', 0, 0, 0, 0, 0, 0, 0, 0};
      // The sum is correct for the 16 bytes before it and is stored lowest byte first, so a bad
      // checksum is not what keeps this journal from being applied.
      const std::uint64_t sum = checksum64(old.data(), 16);
      for (int i = 0; i < 8; ++i) old.push_back(static_cast<std::uint8_t>(sum >> (8 * i)));
      write_file(journal, old);
    } else {
      reader.reopen();
      ASSERT_EQ(reader.notices().size(), 1u);
      EXPECT_NE(reader.notices()[0].find(journal.string() + " is a symbolic link, not a journal"),
                std::string::npos)
          << reader.notices()[0];
    }
    editor.reopen();
    editor.read_record();
    // Filled only after read_record, which puts the old record in the same buffer. rewrite_current
    // then replaces the record just read, here the first.
    buffer = make_record({8, 8, "changed"});
    editor.rewrite_current();
    EXPECT_EQ(read_file(victim), precious);
    EXPECT_EQ(dir.read_events().front(), buffer);
    // Both checks are needed: exists follows a link and says false for one whose target is
    // missing, while is_symlink looks at the name itself.
    EXPECT_FALSE(fs::exists(journal) || fs::is_symlink(journal));
    if (name == aside) {
      EXPECT_TRUE(fs::is_symlink(aside)) << "left as it is";
      EXPECT_TRUE(fs::exists(dir.path() / "events.dat-journal.unmatched-2"));
    }
    editor.close();
    // Clears the link and the set-aside journal for the next round. Removing a link leaves its
    // target, so the victim is still there to compare.
    for (const auto& entry : fs::directory_iterator(dir.path()))
      if (entry.path() != dir.events()) fs::remove(entry.path());
  }
}

// A file system whose rename cannot refuse to replace (NFS says EINVAL to RENAME_NOREPLACE):
// a journal that does not fit is still set aside, beside a link planted at the first name,
// and the file can be changed.
TEST_F(HostileFilesTest, AJournalIsSetAsideWhereRenameCannotRefuseToReplace) {
  // Only this one call is replaced; the others still reach the real file system, so the fallback
  // is tried on real files.
  struct NoNoReplace : SystemCalls {
    int rename_noreplace(const char*, const char*) override {
      errno = EINVAL;
      return -1;
    }
  } calls;
  TempDir elsewhere;
  const Bytes precious = bytes_of({{7, 7, "someone's other file"}});
  const fs::path victim = elsewhere.path() / "victim";
  write_file(victim, precious);
  const fs::path journal = journal_path_for(dir.events());
  for (const bool planted : {false, true}) {
    SCOPED_TRACE(planted ? "a link at .unmatched" : ".unmatched free");
    dir.write_bytes(bytes_of(kThree));
    // A journal that must not be applied: of the earlier format.
    Bytes old = {'E', 'V', 'J', 'O', 'U', 'R', 'N', '1', 0, 0, 0, 0, 0, 0, 0, 0};
    const std::uint64_t sum = checksum64(old.data(), 16);
    for (int i = 0; i < 8; ++i) old.push_back(static_cast<std::uint8_t>(sum >> (8 * i)));
    write_file(journal, old);
    const fs::path first = dir.path() / "events.dat-journal.unmatched";
    if (planted) fs::create_symlink(victim, first);
    // The name expected in each round: the first one when it is free, otherwise the one with -2,
    // since the planted link may be neither replaced nor followed.
    const fs::path aside = planted ? dir.path() / "events.dat-journal.unmatched-2" : first;
    EventRecord record;
    EventFile nfs_editor(record, dir.path(), EventFile::Access::kEdit, calls);
    nfs_editor.reopen();
    nfs_editor.read_record();
    record = make_record({8, 8, "changed"});
    nfs_editor.rewrite_current();
    EXPECT_EQ(dir.read_events().front(), record);
    EXPECT_FALSE(fs::exists(journal) || fs::is_symlink(journal));
    EXPECT_EQ(read_file(aside), old);
    EXPECT_EQ(read_file(victim), precious);
    if (planted) {
      EXPECT_TRUE(fs::is_symlink(first)) << "left as it is";
    }
    nfs_editor.close();
    for (const auto& entry : fs::directory_iterator(dir.path()))
      if (entry.path() != dir.events()) fs::remove(entry.path());
  }
}

// A directory at the journal's name is never removed: no change can be made, and every
// program names it.
TEST_F(HostileFilesTest, ADirectoryAtTheJournalsNameIsNamedAndKept) {
  dir.write_bytes(bytes_of(kThree));
  const fs::path journal = journal_path_for(dir.events());
  fs::create_directory(journal);
  const std::string said = journal.string() +
                           " is a directory, not a journal: the file cannot be changed until it "
                           "is moved away";
  const auto refused = failure_of([&] { editor.lock_for_editing(); });
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->code, 5);
  EXPECT_EQ(reason_of(refused), said);
  // The editor cannot even open the file, whereas the reader below opens it and reports the same
  // sentence as a notice, with the file's path in front.
  EXPECT_EQ(failure_of([&] { editor.reopen(); })->code, 5);
  reader.reopen();
  EXPECT_EQ(reader.notices(), std::vector<std::string>{dir.events().string() + ": " + said});
  EXPECT_TRUE(fs::is_directory(journal));
  EXPECT_EQ(dir.read_bytes(), bytes_of(kThree));
}

TEST_F(HostileFilesTest, WhereNoJournalCanBeMadeNothingIsWritten) {
  dir.write_events(kThree);
  FailingCalls calls;
  // Only opens of the journal fail, so counting still works and the refusal comes at the append,
  // before any byte of events.dat is written.
  calls.fail_opens_of("-journal", EACCES);
  EventFile file(buffer, dir.path(), EventFile::Access::kEdit, calls);
  file.count_records();
  buffer = make_record({7, 7, "x"});
  const auto f = failure_of([&] { file.append_record(); });
  ASSERT_TRUE(f);
  EXPECT_EQ(f->code, 5);
  EXPECT_EQ(f->detail->file, journal_path_for(dir.events()).string());
  EXPECT_EQ(reason_of(f), "cannot create the journal: Permission denied; nothing written");
  EXPECT_EQ(dir.read_bytes(), bytes_of(kThree));

  // The real thing: a user who may change the file but not its directory.
  fs::permissions(dir.events(), fs::perms::all);
  // The child will own the directory but have no write permission in it, so it can change
  // events.dat, open to everyone, yet cannot create a journal beside it.
  ASSERT_EQ(chown(dir.path().c_str(), 65534, 65534), 0);
  fs::permissions(dir.path(), fs::perms::owner_read | fs::perms::owner_exec |
                                  fs::perms::group_read | fs::perms::others_read |
                                  fs::perms::others_exec | fs::perms::group_exec);
  const pid_t child = fork();
  if (child == 0) {
    // The group goes first, because after setuid the process may no longer change it. Status 99
    // marks a failed switch, apart from the failure codes.
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(99);
    EventRecord b;
    EventFile user(b, dir.path(), EventFile::Access::kEdit);
    const auto refused = failure_of([&] {
      user.count_records();
      user.close_gap(0, 3);
    });
    // _exit ends the child without running destructors, so its copy of the fixture does not remove
    // the directory the parent still uses.
    _exit(refused ? refused->code : 0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  // Restored before the skip below can leave the test, so that the directory can be cleaned up
  // either way.
  fs::permissions(dir.path(), fs::perms::owner_all);
  if (WEXITSTATUS(status) == 99) GTEST_SKIP() << "cannot become another user here";
  EXPECT_EQ(WEXITSTATUS(status), 5);
  EXPECT_EQ(dir.read_bytes(), bytes_of(kThree));
}

// A full file system: a small tmpfs where one can be mounted, else a file size limit.
TEST_F(HostileFilesTest, AFullFileSystemRefusesTheChangeWhole) {
  const fs::path small = dir.path() / "small";
  fs::create_directory(small);
  const bool mounted = mount("tmpfs", small.c_str(), "tmpfs", 0, "size=64k") == 0;
  // 1,300 records: the file takes most of the 64 KiB, so no journal of a deletion fits.
  std::vector<Row> rows(1300, Row{1, 1, "a birthday"});
  write_file(small / "events.dat", bytes_of(rows));
  // The deletion goes first because it must leave all 1,300 records in place, and the appending
  // round starts from that same file.
  for (const bool deletion : {true, false}) {
    SCOPED_TRACE(deletion ? "deleting the first record" : "appending");
    const pid_t child = fork();
    if (child == 0) {
      if (!mounted) {
        // By default the signal for passing the size limit kills the process; ignored, it lets the
        // write fail with an error the program can report.
        std::signal(SIGXFSZ, SIG_IGN);
        // The limit lies 20 bytes past the file's 58,500, so a 45-byte record cannot fit whole and
        // a part of it would have to be taken back.
        rlimit limit{1300 * kRecordSize + 20, 1300 * kRecordSize + 20};
        setrlimit(RLIMIT_FSIZE, &limit);
      }
      EventRecord b;
      EventFile file(b, small, EventFile::Access::kEdit);
      const auto f = failure_of([&] {
        file.count_records();
        if (deletion) {
          file.close_gap(0, 1300);
        } else {
          // Appending until the disk is full.
          for (int i = 0; i < 100; ++i) {
            file.count_records();
            b = make_record({2, 2, "one more"});
            file.append_record();
          }
        }
      });
      _exit(f ? f->code : 0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_EQ(WEXITSTATUS(status), 101);
    const auto bytes = read_file(small / "events.dat");
    // Appends that succeeded before the disk was full stay, so the length may have grown, but only
    // by whole records. After the deletion the bytes must be exactly the old ones.
    EXPECT_EQ(bytes.size() % kRecordSize, 0u);
    if (deletion) {
      EXPECT_EQ(bytes, bytes_of(rows));
    }
    EXPECT_FALSE(fs::exists(journal_path_for(small / "events.dat")));
  }
  // Unmounted before the fixture removes its directory, since a mount point cannot be removed.
  if (mounted) umount(small.c_str());
}

TEST_F(HostileFilesTest, ATrailingFragmentIsReportedAndKept) {
  auto bytes = bytes_of(kThree);
  // Makes 145 bytes: three whole records of 45 and a fragment of 10.
  bytes.resize(bytes.size() + 10, 'z');
  dir.write_bytes(bytes);
  const auto f = failure_of([&] { editor.count_records(); });
  ASSERT_TRUE(f);
  EXPECT_EQ(f->code, 100);
  EXPECT_EQ(reason_of(f), "damaged: its length is not a whole number of 45-byte records");
  // The whole records are read before the fragment is reported, so the position is 3 and the
  // buffer still holds the third record.
  EXPECT_EQ(editor.position(), 3u);
  EXPECT_EQ(buffer.text(), "third");
  // Appending is refused as well: records written after the fragment would not start at a multiple
  // of 45 bytes.
  EXPECT_EQ(failure_of([&] { editor.append_records(std::vector<EventRecord>(2)); })->code, 100);
  EXPECT_EQ(dir.read_bytes(), bytes);
}

}  // namespace
}  // namespace ev::test
