// A journal is put back only into its own file in a state its change could have left: after
// a killed change of each kind (or a power cut), a backup restored over the file (in place or
// renamed over it), a journal carried beside another file, and journals whose lengths were
// altered are all set aside, and the file is read and kept as it is.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "store/checksum.h"
#include "store/event_file.h"
#include "tests/support/crash_points.h"
#include "tests/support/failing_calls.h"
#include "tests/support/harness.h"

namespace ev::test {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

Bytes records(std::size_t n, std::uint8_t salt) {
  Bytes bytes(n * kRecordSize);
  for (std::size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<std::uint8_t>((i * 131 + i / kRecordSize + salt) % 251);
  return bytes;
}

struct Kind {
  const char* name;
  std::size_t records;
  std::function<void(EventFile&)> run;
};

const EventRecord kNew = make_record({29, 2, "a new event"});

std::vector<Kind> kinds() {
  return {
      {"rewrite", 5,
       [](EventFile& f) {
         f.reopen();
         f.read_record();
         f.read_record();
         f.buffer() = kNew;
         f.rewrite_current();
       }},
      {"append", 5,
       [](EventFile& f) {
         f.count_records();
         f.buffer() = kNew;
         f.append_record();
       }},
      {"append many", 5,
       [](EventFile& f) {
         f.reopen();
         f.append_records(std::vector<EventRecord>(9000, kNew));
       }},
      {"delete with moves", 30000,
       [](EventFile& f) {
         f.count_records();
         f.close_gap(1, 30000);
       }},
      {"delete the last", 5,
       [](EventFile& f) {
         f.count_records();
         f.seek(4);
         f.truncate_here();
       }},
      {"delete the only", 1,
       [](EventFile& f) {
         f.count_records();
         f.create_empty();
       }},
      {"replace with fewer", 200,
       [](EventFile& f) {
         f.reopen();
         f.replace_records(std::vector<EventRecord>(120, kNew));
       }},
      {"replace with more", 5,
       [](EventFile& f) {
         f.reopen();
         f.replace_records(std::vector<EventRecord>(9000, kNew));
       }},
  };
}

ChangeRun run_in(const Kind& kind, const fs::path& dir) {
  return [&kind, dir](SystemCalls& calls) {
    EventRecord buffer;
    EventFile file(buffer, dir, EventFile::Access::kEdit, calls);
    kind.run(file);
  };
}

// Kills the change (or cuts the power: only what was synced stays) as late as that leaves its
// journal; the file's bytes then.
Bytes killed_with_journal(const Kind& kind, const TempDir& dir, bool power_cut = false) {
  const Bytes before = records(kind.records, 0);
  dir.write_bytes(before);
  const int total = calls_made(run_in(kind, dir.path()));
  const fs::path image = dir.path() / "image";
  const PowerCut cut{dir.path(), image};
  for (int k = total; k > 0; --k) {
    dir.write_bytes(before);
    fs::remove(journal_path_for(dir.events()));
    fs::remove_all(image);
    if (!ends_at_call(k, run_in(kind, dir.path()), power_cut ? &cut : nullptr)) continue;
    if (power_cut) {
      // The image's events.dat is the same file, holding what was synced; its journal is
      // what a reboot would find.
      fs::remove(journal_path_for(dir.events()));
      if (fs::exists(journal_path_for(image / "events.dat")))
        fs::rename(journal_path_for(image / "events.dat"), journal_path_for(dir.events()));
      fs::remove_all(image);
    }
    if (fs::exists(journal_path_for(dir.events()))) return dir.read_bytes();
  }
  ADD_FAILURE() << "no crash left a journal";
  return {};
}

std::vector<std::string> reader_notices(const fs::path& dir, Bytes* seen) {
  EventRecord buffer;
  EventFile reader(buffer, dir, EventFile::Access::kRead);
  reader.reopen();
  seen->clear();
  reader.read_until([&](const std::uint8_t* bytes, std::uint32_t) {
    seen->insert(seen->end(), bytes, bytes + kRecordSize);
    return false;
  });
  return reader.notices();
}

std::vector<std::string> editor_notices(const fs::path& dir) {
  EventRecord buffer;
  EventFile editor(buffer, dir, EventFile::Access::kEdit);
  editor.reopen();
  return editor.notices();
}

fs::path set_aside(const TempDir& dir) {
  return dir.path() / "events.dat-journal.unmatched";
}

// The one notice, naming the file, the journal and where it went.
void expect_set_aside_notice(const std::vector<std::string>& notices, const TempDir& dir,
                             const std::string& why) {
  ASSERT_EQ(notices.size(), 1u);
  const std::string& line = notices[0];
  EXPECT_EQ(line.rfind(dir.events().string() + ": " + journal_path_for(dir.events()).string() +
                           " not applied: ",
                       0),
            0u)
      << line;
  EXPECT_NE(line.find(why), std::string::npos) << line;
  EXPECT_NE(line.find("set aside as " + set_aside(dir).string()), std::string::npos) << line;
}

TEST(JournalBindingTest, ABackupRestoredAfterAKilledChangeIsKeptAsItIs) {
  const Bytes backup = records(6, 77);
  for (const bool power_cut : {false, true}) {
    for (const bool renamed : {false, true}) {
      for (const Kind& kind : kinds()) {
        SCOPED_TRACE(std::string(kind.name) + (power_cut ? ", power cut" : ", killed") +
                     (renamed ? ", renamed over" : ", copied in place"));
        TempDir dir;
        killed_with_journal(kind, dir, power_cut);
        if (renamed) {
          dir.write_bytes(backup, "backup.dat");
          fs::rename(dir.path() / "backup.dat", dir.events());
        } else {
          dir.write_bytes(backup);  // cp backup.dat events.dat: the same inode
        }
        const Bytes journal = read_file(journal_path_for(dir.events()));
        Bytes seen;
        const auto read_notes = reader_notices(dir.path(), &seen);
        EXPECT_EQ(seen, backup) << "the reader shows the backup";
        expect_set_aside_notice(read_notes, dir, renamed ? "another file" : "");
        EXPECT_EQ(read_file(set_aside(dir)), journal) << "set aside whole";
        EXPECT_FALSE(fs::exists(journal_path_for(dir.events())));
        // Put back where it was, the editor does the same.
        fs::rename(set_aside(dir), journal_path_for(dir.events()));
        expect_set_aside_notice(editor_notices(dir.path()), dir, "");
        EXPECT_EQ(dir.read_bytes(), backup) << "the backup kept";
      }
    }
  }
}

TEST(JournalBindingTest, AJournalBesideAnotherFileIsNotItsOwn) {
  const auto all = kinds();
  const Kind& kind = all[3];  // the deletion's moves
  TempDir first;
  killed_with_journal(kind, first);
  // The other file holds the same bytes the first one held before the change.
  TempDir other;
  const Bytes theirs = records(kind.records, 0);
  other.write_bytes(theirs);
  fs::copy_file(journal_path_for(first.events()), journal_path_for(other.events()));
  Bytes seen;
  expect_set_aside_notice(reader_notices(other.path(), &seen), other, "another file");
  EXPECT_EQ(seen, theirs);
  fs::rename(set_aside(other), journal_path_for(other.events()));
  expect_set_aside_notice(editor_notices(other.path()), other, "another file");
  EXPECT_EQ(other.read_bytes(), theirs);
}

// Rewrites the journal's old length, with the header's checksum made good again.
void craft_old_length(const fs::path& journal, std::uint64_t old_length) {
  Bytes bytes = read_file(journal);
  const auto put = [&](std::size_t at, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) bytes[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
  };
  std::uint64_t slices = 0;
  for (int i = 7; i >= 0; --i) slices = (slices << 8) | bytes[64 + i];
  const std::size_t summed = 72 + 8 * slices;
  put(24, old_length);
  put(summed, checksum64(bytes.data(), summed));
  write_file(journal, bytes);
}

TEST(JournalBindingTest, CraftedOldLengthsAreNeverApplied) {
  for (const Kind& kind : kinds()) {
    for (const std::uint64_t crafted : {std::uint64_t{0}, std::uint64_t{1} << 40}) {
      SCOPED_TRACE(std::string(kind.name) + ", old length " + std::to_string(crafted));
      TempDir dir;
      const Bytes killed = killed_with_journal(kind, dir, crafted == 0);
      craft_old_length(journal_path_for(dir.events()), crafted);
      expect_set_aside_notice(editor_notices(dir.path()), dir, "");
      EXPECT_EQ(dir.read_bytes(), killed) << "neither grown nor emptied";
    }
  }
}

// A replacement killed before the file was cut to its new length: the old records after the
// new end are part of the state it left; one of them changed since is not.
TEST(JournalBindingTest, AReplacementsOldTailMustBeUntouched) {
  const auto all = kinds();
  const Kind& kind = all[6];  // replace with fewer
  const Bytes before = records(kind.records, 0);
  const std::size_t new_length = 120 * kRecordSize;
  for (const bool touched : {false, true}) {
    SCOPED_TRACE(touched ? "a record of the tail changed" : "the tail as it was");
    TempDir dir;
    dir.write_bytes(before);
    const int total = calls_made(run_in(kind, dir.path()));
    bool found = false;
    for (int k = total; k > 0 && !found; --k) {
      dir.write_bytes(before);
      fs::remove(journal_path_for(dir.events()));
      if (!ends_at_call(k, run_in(kind, dir.path()))) continue;
      const Bytes now = dir.read_bytes();
      found = fs::exists(journal_path_for(dir.events())) && now.size() == before.size() &&
              !std::equal(now.begin(), now.begin() + new_length, before.begin());
    }
    ASSERT_TRUE(found) << "no kill left the new records before the old tail";
    Bytes file = dir.read_bytes();
    if (touched) {
      file[new_length + 3 * kRecordSize + 7] ^= 1;
      dir.write_bytes(file);
      expect_set_aside_notice(editor_notices(dir.path()), dir, "no state its change could leave");
      EXPECT_EQ(dir.read_bytes(), file) << "kept as it is";
    } else {
      editor_notices(dir.path());
      EXPECT_EQ(dir.read_bytes(), before) << "rolled back";
    }
  }
}

// A power cut in the final sync of a change that shortens the file: the new length may not
// have reached the disk while the page at the new end did, zeroed past it by the cut (or every
// page past it did not). Each such state is rolled back; a byte there that is neither old nor
// zero is not one of them.
TEST(JournalBindingTest, AShorteningCutOffInItsSyncIsRolledBack) {
  const auto all = kinds();
  enum class Tail { kZeros, kZerosToThePageEdge, kForeign };
  for (const std::size_t i : {3, 4, 5, 6}) {  // the deletions and a replacement with fewer
    const Kind& kind = all[i];
    const Bytes before = records(kind.records, 0);
    for (const Tail tail : {Tail::kZeros, Tail::kZerosToThePageEdge, Tail::kForeign}) {
      SCOPED_TRACE(std::string(kind.name) + ", tail " + std::to_string(static_cast<int>(tail)));
      TempDir dir;
      Bytes file = killed_with_journal(kind, dir);
      ASSERT_LT(file.size(), before.size()) << "the cut was made";
      const std::size_t new_end = file.size();
      // What the disk holds: the old length, and past the new end zeros or the old bytes.
      file.resize(before.size(), 0);
      if (tail == Tail::kZerosToThePageEdge) {
        const std::size_t edge = std::min(before.size(), (new_end / 4096 + 1) * 4096);
        std::copy(before.begin() + static_cast<std::ptrdiff_t>(edge), before.end(),
                  file.begin() + static_cast<std::ptrdiff_t>(edge));
      }
      if (tail == Tail::kForeign) file.back() = 0xAA;
      dir.write_bytes(file);
      Bytes seen;
      const auto notes = reader_notices(dir.path(), &seen);
      if (tail == Tail::kForeign) {
        expect_set_aside_notice(notes, dir, "no state its change could leave");
        EXPECT_EQ(dir.read_bytes(), file) << "kept as it is";
        continue;
      }
      EXPECT_EQ(seen, before) << "the reader sees the file before the change";
      editor_notices(dir.path());
      EXPECT_EQ(dir.read_bytes(), before) << "rolled back";
      EXPECT_FALSE(fs::exists(set_aside(dir)));
      EXPECT_FALSE(fs::exists(journal_path_for(dir.events())));
    }
  }
}

// A header damaged after its change began (the deletion's moves half done): the journal is
// set aside whole, by a reader and an editor alike, and the file kept as it is.
TEST(JournalBindingTest, AJournalWhoseHeaderIsDamagedIsSetAsideNotRemoved) {
  const auto all = kinds();
  const Kind& kind = all[3];  // the deletion's moves
  TempDir dir;
  const Bytes killed = killed_with_journal(kind, dir);
  Bytes journal = read_file(journal_path_for(dir.events()));
  journal[30] ^= 0x01;  // the old length
  write_file(journal_path_for(dir.events()), journal);
  Bytes seen;
  expect_set_aside_notice(reader_notices(dir.path(), &seen), dir, "its header is damaged");
  EXPECT_EQ(seen, killed);
  fs::rename(set_aside(dir), journal_path_for(dir.events()));
  expect_set_aside_notice(editor_notices(dir.path()), dir, "its header is damaged");
  EXPECT_EQ(dir.read_bytes(), killed);
  EXPECT_EQ(read_file(set_aside(dir)), journal);
}

TEST(JournalBindingTest, AJournalOfTheEarlierFormatIsSetAsideNotRemoved) {
  TempDir dir;
  const Bytes file = records(3, 0);
  dir.write_bytes(file);
  // Its header: the magic, an old length of 0 (which would empty the file), the checksum.
  Bytes journal = {'E', 'V', 'J', 'O', 'U', 'R', 'N', '1', 0, 0, 0, 0, 0, 0, 0, 0};
  const std::uint64_t sum = checksum64(journal.data(), 16);
  for (int i = 0; i < 8; ++i) journal.push_back(static_cast<std::uint8_t>(sum >> (8 * i)));
  write_file(journal_path_for(dir.events()), journal);
  expect_set_aside_notice(editor_notices(dir.path()), dir, "earlier version");
  EXPECT_EQ(dir.read_bytes(), file);
  EXPECT_EQ(read_file(set_aside(dir)), journal);
}

TEST(JournalBindingTest, AJournalWhoseFileIsGoneIsSetAsideWhenANewFileIsMade) {
  const auto all = kinds();
  TempDir dir;
  killed_with_journal(all[0], dir);
  const Bytes journal = read_file(journal_path_for(dir.events()));
  fs::remove(dir.events());
  EventRecord buffer;
  EventFile editor(buffer, dir.path(), EventFile::Access::kEdit);
  ASSERT_FALSE(editor.exists());
  EXPECT_TRUE(editor.create_empty());
  expect_set_aside_notice(editor.notices(), dir, "its file was gone");
  EXPECT_EQ(read_file(set_aside(dir)), journal);
  EXPECT_TRUE(dir.read_bytes().empty());
}

TEST(JournalBindingTest, AReaderSaysItShowsTheFileBeforeAnUnfinishedChange) {
  const auto all = kinds();
  const Kind& kind = all[0];
  TempDir dir;
  killed_with_journal(kind, dir);
  Bytes seen;
  const auto notes = reader_notices(dir.path(), &seen);
  EXPECT_EQ(seen, records(kind.records, 0));
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0], dir.events().string() +
                          ": shown as it was before a change that did not finish (" +
                          journal_path_for(dir.events()).string() + ")");
  EXPECT_TRUE(fs::exists(journal_path_for(dir.events()))) << "a reader leaves it to the editor";
}

}  // namespace
}  // namespace ev::test
