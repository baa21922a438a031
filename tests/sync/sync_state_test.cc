#include "sync/sync_state.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "tests/support/harness.h"

namespace ev {
namespace {

StateEntry entry(const std::string& href, const std::string& etag, const std::string& uid,
                 const std::optional<EventRecord>& record) {
  return StateEntry{href, etag, uid, record, gives_hash(record), std::nullopt};
}

SyncState sample() {
  SyncState s;
  s.url = "https://example.org/dav/cal/";
  s.token = "http://radicale.org/ns/sync/abc";
  s.connection.user = "alice@example.org";
  s.connection.ca_file = "/etc/my ca.pem";
  s.connection.password_command = "pass show dav | head -1";
  s.connection.timeout = 45;
  s.rules = 1;
  s.year = 2026;
  EventRecord r = test::make_record({29, 2, "Leap day 100% \x81 "});
  s.entries.push_back(entry("/dav/cal/a b.ics", "\"e 1\"", "uid-1@evconvert", r));
  s.entries.push_back(entry("/dav/cal/single.ics", "", "-", std::nullopt));
  s.entries.push_back(entry("/dav/cal/empty.ics", "W/\"x\"", "", test::make_record({1, 1, ""})));
  s.entries.back().gives = 0x1234;  // what new import rules gave
  s.entries.push_back(entry("/dav/cal/new.ics", "", "uid-2@evconvert", std::nullopt));
  s.entries.back().upload = PendingUpload{test::make_record({2, 2, "Sent"}), 0xabc};
  s.deleted = {1, 0xffffffffffffffffULL};
  s.brought = {7};
  return s;
}

std::string contents(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(SyncState, ReadsBackWhatWasWritten) {
  test::TempDir dir;
  const auto path = state_path_for(dir.events());
  EXPECT_EQ(path.filename(), "events.dat-sync");
  LoadedState none = load_sync_state(path);
  EXPECT_FALSE(none.state);
  EXPECT_FALSE(none.damaged);
  save_sync_state(path, sample());
  const LoadedState back = load_sync_state(path);
  ASSERT_TRUE(back.state);
  EXPECT_FALSE(back.damaged);
  EXPECT_EQ(*back.state, sample());
  EXPECT_TRUE(back.owners_alone);
  EXPECT_FALSE(std::filesystem::exists(path.string() + ".new"));
  ::chmod(path.c_str(), 0620);
  EXPECT_FALSE(load_sync_state(path).owners_alone) << "others may write it";
}

// Any damage (a cut, a changed byte, a line added) gives no state: a first sync.
TEST(SyncState, ADamagedFileIsNoState) {
  test::TempDir dir;
  const auto path = state_path_for(dir.events());
  save_sync_state(path, sample());
  const std::string good = contents(path);
  const std::string changed_day = [&] {
    std::string s = good;
    s[s.find(" 29 2 ") + 2] = '8';
    return s;
  }();
  for (const std::string& bad :
       {good.substr(0, good.size() / 2), good.substr(0, good.rfind("end")), changed_day,
        good + "entry /x - - - - - -\n", std::string("garbage\n"), std::string()}) {
    std::ofstream(path, std::ios::binary) << bad;
    const LoadedState loaded = load_sync_state(path);
    EXPECT_FALSE(loaded.state);
    EXPECT_TRUE(loaded.damaged);
  }
}

// A state of the version before reads as one of unknown rules: the next sync reads every
// event again.
TEST(SyncState, AStateOfTheFirstVersionIsRead) {
  test::TempDir dir;
  const auto path = state_path_for(dir.events());
  const std::string body =
      "evconvert-sync 1\nurl https://h/c/\ntoken t\nentry /c/a.ics \"e\" u1 3 1 Anna\n"
      "entry /c/b.ics \"f\" u2 - - -\n";
  std::uint64_t h = 0xcbf29ce484222325ULL;
  for (const char c : body) h = (h ^ static_cast<unsigned char>(c)) * 0x100000001b3ULL;
  std::ostringstream end;
  end << "end 2 " << std::hex << h << '\n';
  std::ofstream(path, std::ios::binary) << body << end.str();
  const LoadedState loaded = load_sync_state(path);
  ASSERT_TRUE(loaded.state);
  EXPECT_EQ(loaded.state->rules, 0);
  ASSERT_EQ(loaded.state->entries.size(), 2u);
  EXPECT_EQ(loaded.state->entries[0].gives, gives_hash(test::make_record({3, 1, "Anna"})));
  EXPECT_EQ(loaded.state->entries[1].gives, kGivesNothing);
}

// Each change on the server is logged as it is done; a load folds the log of a run that ended
// before it could write the state, in the entries' places, and leaves out a line cut short
// and a log of another state.
TEST(SyncState, TheLogOfARunCutShortIsFoldedIn) {
  test::TempDir dir;
  const auto path = state_path_for(dir.events());
  const SyncState before = sample();
  const std::uint64_t sum = save_sync_state(path, before);
  {
    StateLog log(path, sum);
    StateEntry sent = before.entries[3];
    sent.upload.reset();
    sent.etag = "\"sent\"";
    sent.record = test::make_record({2, 2, "Sent"});
    log.in_step(sent);
    log.gone("/dav/cal/single.ics");
    log.in_step(entry("/dav/cal/other.ics", "o", "u3", std::nullopt));
  }
  const std::filesystem::path log_path = log_path_for(path);
  EXPECT_EQ(log_path.filename(), "events.dat-sync-log");
  const std::string whole = contents(log_path);
  const auto check = [&](const std::string& log, std::size_t entries) {
    std::ofstream(log_path, std::ios::binary) << log;
    const LoadedState loaded = load_sync_state(path);
    EXPECT_TRUE(loaded.state);
    const SyncState state = loaded.state.value_or(SyncState{});
    EXPECT_EQ(state.entries.size(), entries);
    return state;
  };
  const SyncState folded = check(whole, 4);
  EXPECT_EQ(folded.entries[0], before.entries[0]);
  EXPECT_EQ(folded.entries[2].etag, "\"sent\"") << "in the place of its entry";
  EXPECT_FALSE(folded.entries[2].upload);
  EXPECT_EQ(folded.entries[3].href, "/dav/cal/other.ics");
  // The last line cut short: left out, the rest taken.
  const SyncState cut = check(whole.substr(0, whole.size() - 5), 3);
  EXPECT_EQ(cut.entries[2].etag, "\"sent\"");
  // A log that follows another state is not applied.
  std::string other = whole;
  other[other.find(' ', other.find("log 1")) + 1] ^= 1;
  EXPECT_EQ(check(other, 4), before);
  // Saving the state folds it for good: the log goes.
  save_sync_state(path, folded);
  EXPECT_FALSE(std::filesystem::exists(log_path));
}

// A server that wants a UID of its own for a new event (another calendar of the user holds
// it): the upload begun goes to another href, and a run killed after it must look there.
TEST(SyncState, AnUploadSentUnderAnotherUidIsLookedForWhereItWent) {
  test::TempDir dir;
  const auto path = state_path_for(dir.events());
  const SyncState before = sample();
  {
    StateLog log(path, save_sync_state(path, before));
    log.renamed("/dav/cal/new.ics", "/dav/cal/new-2.ics", "uid-2-2@evconvert");
  }
  const LoadedState loaded = load_sync_state(path);
  ASSERT_TRUE(loaded.state);
  SyncState want = before;
  want.entries[3].href = "/dav/cal/new-2.ics";
  want.entries[3].uid = "uid-2-2@evconvert";
  EXPECT_EQ(*loaded.state, want);
}

}  // namespace
}  // namespace ev
