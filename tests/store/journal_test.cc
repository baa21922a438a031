// The journal's checksum against reference values, and a journal cut short or damaged at any
// byte: only the records written whole count, and putting them back restores exactly them.
#include "store/journal.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>

#include "store/checksum.h"
#include "tests/support/harness.h"

namespace ev::test {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// An empty input, one byte, 45 bytes and 1000 bytes take different paths through the hash. 45 is
// one 32-byte stripe, then 8 + 4 + 1 left over; 1000 is 31 stripes and 8 left over.
TEST(ChecksumTest, IsXxh64) {
  // Reference values from xxhsum -H1.
  const std::string sentence = "events.dat journal check, 45 bytes a record!!";
  const Bytes zeros(1000, 0);
  EXPECT_EQ(checksum64("", 0), 0xEF46DB3751D8E999ULL);
  EXPECT_EQ(checksum64("a", 1), 0xD24EC4F1A98C6E5BULL);
  EXPECT_EQ(checksum64(sentence.data(), sentence.size()), 0x91B61779072CFAD1ULL);
  EXPECT_EQ(checksum64(zeros.data(), zeros.size()), 0x0E2B1EF27944075AULL);
  EXPECT_NE(checksum64("a", 1, 1), checksum64("a", 1)) << "the seed counts";
}

// Stream buffer iterators pass each byte through, whitespace included. A file that can't be opened
// gives an empty result, not an error.
Bytes read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class JournalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Values wrap at 256, so offset 900 holds 132. Neighbouring bytes differ, and data put back a
    // few bytes off would show.
    for (std::size_t i = 0; i < original.size(); ++i) original[i] = static_cast<std::uint8_t>(i);
    dir.write_bytes(original);
    fd = open(dir.events().c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
  }
  void TearDown() override { close(fd); }

  // A journal of two regions, as a change saves them before it starts.
  Bytes write_journal() {
    JournalWriter writer(sys, journal, identity(),
                         {ChangeShape::Kind::kCut, 1000, 45, 45, 1000, {}});
    std::vector<std::uint8_t> buffer;
    // The regions are bytes 45 to 134 and 900 to 999; the second ends exactly at the file's end.
    // With the header the journal comes to 80 + 114 + 124 = 318 bytes.
    for (const auto& [offset, length] :
         {std::pair<std::uint64_t, std::size_t>{45, 90}, {900, 100}}) {
      JournalWriter::read_for_save(sys, fd, "events.dat", offset, length, buffer);
      writer.save_read(offset, length, buffer);
    }
    writer.sync();
    return read_all(journal);
  }

  FileIdentity identity() const {
    struct stat st {};
    fstat(fd, &st);
    return FileIdentity::of(st);
  }

  // The file after a change that overwrote both regions and cut the file short.
  void change_the_file() {
    // 0xEE is 238. The saved regions hold 45 to 134 and 132 to 231, so every saved byte is really
    // changed and must come from the journal to match again.
    const Bytes junk(1000, 0xEE);
    ASSERT_EQ(pwrite(fd, junk.data(), junk.size(), 0), 1000);
    // 950 falls inside the second region, so a rollback has to lengthen the file as well as
    // overwrite it.
    ASSERT_EQ(ftruncate(fd, 950), 0);
  }

  TempDir dir;
  SystemCalls& sys = SystemCalls::real();
  Bytes original = Bytes(1000);
  // Initialised from dir, so it must stay declared after it.
  fs::path journal = journal_path_for(dir.events());
  int fd = -1;
};

TEST_F(JournalTest, PuttingBackRestoresTheSavedBytesAndTheLength) {
  write_journal();
  change_the_file();
  const auto hot = HotJournal::open(sys, journal);
  ASSERT_TRUE(hot && hot->whole());
  EXPECT_EQ(hot->old_length(), 1000u);
  ASSERT_EQ(hot->records().size(), 2u);
  hot->roll_back(fd, "events.dat");
  Bytes expected(1000, 0xEE);
  std::copy_n(original.begin() + 45, 90, expected.begin() + 45);
  std::copy_n(original.begin() + 900, 100, expected.begin() + 900);
  EXPECT_EQ(dir.read_bytes(), expected) << "only what the journal holds comes back";

  // A reader lays the same bytes over what it reads, past the file's end included.
  change_the_file();
  // The file now ends at 950: the last 50 bytes of this view lie past its end and can come only
  // from the journal.
  Bytes view(100, 0xEE);
  EXPECT_EQ(hot->overlay(900, view.data(), view.size()), 100u);
  EXPECT_EQ(view, Bytes(original.begin() + 900, original.end()));
  // Bytes 200 to 249 lie between the two saved regions.
  EXPECT_EQ(hot->overlay(200, view.data(), 50), 0u) << "nothing saved there";
}

TEST_F(JournalTest, AJournalCutShortKeepsOnlyItsWholeRecords) {
  const Bytes whole = write_journal();
  // Header 80 bytes; record one 24 + 90; record two 24 + 100.
  for (std::size_t cut = 0; cut <= whole.size(); ++cut) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    dir.write_bytes(Bytes(whole.begin(), whole.begin() + static_cast<long>(cut)),
                    journal.filename());
    const auto hot = HotJournal::open(sys, journal);
    ASSERT_TRUE(hot);
    EXPECT_EQ(hot->whole(), cut >= 80);
    EXPECT_FALSE(hot->damaged()) << "cut short, not damaged";
    // Cuts at 80 to 193 leave no whole record, 194 to 317 leave one, and only the full 318 gives
    // two. A cut at 0 is an empty journal, which still opens, unlike a missing one.
    const std::size_t records = cut < 80 + 114 ? 0 : cut < whole.size() ? 1 : 2;
    EXPECT_EQ(hot->records().size(), cut >= 80 ? records : 0u);
  }
  fs::remove(journal);
  EXPECT_FALSE(HotJournal::open(sys, journal)) << "no journal";
}

TEST_F(JournalTest, ADamagedByteEndsTheRecordsThere) {
  const Bytes whole = write_journal();
  // Bytes 3 and 30 are in the header, 100 in record one (80 to 193), 204 and 317 in record two.
  for (const std::size_t at : {std::size_t{3}, std::size_t{30}, std::size_t{100},
                               std::size_t{80 + 114 + 10}, whole.size() - 1}) {
    SCOPED_TRACE("byte " + std::to_string(at));
    Bytes damaged = whole;
    damaged[at] ^= 0x40;
    dir.write_bytes(damaged, journal.filename());
    const auto hot = HotJournal::open(sys, journal);
    ASSERT_TRUE(hot);
    if (at < 80) {
      EXPECT_FALSE(hot->whole());
      EXPECT_TRUE(hot->damaged()) << "a header that is there but not as written";
      continue;
    }
    // Reading stops at the first bad record: damage at 100 also drops record two, although its own
    // bytes are intact.
    EXPECT_EQ(hot->records().size(), at < 80 + 114 ? 0u : 1u);
  }
}

TEST_F(JournalTest, AJournalOfZerosWasNeverWritten) {
  const Bytes whole = write_journal();
  dir.write_bytes(Bytes(whole.size(), 0), journal.filename());
  const auto hot = HotJournal::open(sys, journal);
  ASSERT_TRUE(hot);
  EXPECT_FALSE(hot->whole());
  EXPECT_FALSE(hot->damaged());
  // The same zeroed header, but with the records left in place, counts as damage.
  Bytes zero_header = whole;
  std::fill_n(zero_header.begin(), 80, 0);
  dir.write_bytes(zero_header, journal.filename());
  EXPECT_TRUE(HotJournal::open(sys, journal)->damaged()) << "records after a header of zeros";
}

TEST_F(JournalTest, ANewJournalNeverReplacesOneThatIsThere) {
  write_journal();
  const Bytes first = read_all(journal);
  try {
    JournalWriter second(sys, journal, identity(), {});
    FAIL() << "a second journal was made";
  } catch (const SystemFailure& f) {
    EXPECT_EQ(f.err, EEXIST);
  }
  // The refused attempt must neither truncate nor remove the first journal, whose saved bytes may
  // still be needed.
  EXPECT_EQ(read_all(journal), first);
}

}  // namespace
}  // namespace ev::test
