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
  s.read_only = true;
  s.refused = true;
  return s;
}

// An address book beside the calendar: its templates, a contact's two dates and one without.
SyncState contacts() {
  SyncState s;
  s.url = "https://example.org/dav/contacts/";
  s.kind = CollectionKind::kAddressBook;
  s.texts = VcardTexts{"Birthday {name}", "Wedding day - {name}"};
  s.rules = 2;
  s.year = 2026;
  s.entries.push_back(entry("/dav/contacts/ana.vcf#bday", "\"c1\"", "",
                            test::make_record({12, 4, "Birthday Ana"})));
  s.entries.back().gives = 0x55;
  s.entries.push_back(entry("/dav/contacts/ana.vcf#anniversary", "\"c1\"", "", std::nullopt));
  s.entries.back().gives = 0x66;
  s.entries.push_back(entry("/dav/contacts/bob.vcf#", "\"c2\"", "", std::nullopt));
  // Out of the file, which held the record already (the calendar's).
  s.entries.push_back(entry("/dav/contacts/eva.vcf#bday", "\"c3\"", "", std::nullopt));
  s.entries.back().gives = 0x77;
  s.entries.back().beside = test::make_record({3, 3, "Birthday Eva"});
  s.brought = {9, 10};
  return s;
}

std::vector<SyncState> both() {
  return {sample(), contacts()};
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
  EXPECT_FALSE(none.targets);
  EXPECT_FALSE(none.damaged);
  save_sync_state(path, both());
  const LoadedState back = load_sync_state(path);
  ASSERT_TRUE(back.targets);
  EXPECT_FALSE(back.damaged);
  EXPECT_EQ(*back.targets, both());
  EXPECT_TRUE(back.owners_alone);
  EXPECT_FALSE(std::filesystem::exists(path.string() + ".new"));
  ::chmod(path.c_str(), 0620);
  EXPECT_FALSE(load_sync_state(path).owners_alone) << "others may write it";
}

// Any damage (a cut, a changed byte, a line added) gives no state: a first sync.
TEST(SyncState, ADamagedFileIsNoState) {
  test::TempDir dir;
  const auto path = state_path_for(dir.events());
  save_sync_state(path, both());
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
    EXPECT_FALSE(loaded.targets);
    EXPECT_TRUE(loaded.damaged);
  }
}

// The state files of the versions before: the first reads as one of unknown rules (the next
// sync reads every event again), the second as one calendar.
TEST(SyncState, TheStatesOfTheVersionsBeforeAreRead) {
  test::TempDir dir;
  const auto path = state_path_for(dir.events());
  const auto load = [&](const std::string& body) {
    std::ostringstream end;
    end << "end 2 " << std::hex << fnv1a(body) << '\n';
    std::ofstream(path, std::ios::binary) << body << end.str();
    const LoadedState loaded = load_sync_state(path);
    EXPECT_TRUE(loaded.targets && loaded.targets->size() == 1);
    return loaded.targets.value_or(std::vector<SyncState>(1)).front();
  };
  const SyncState v1 = load(
      "evconvert-sync 1\nurl https://h/c/\ntoken t\nentry /c/a.ics \"e\" u1 3 1 Anna\n"
      "entry /c/b.ics \"f\" u2 - - -\n");
  EXPECT_EQ(v1.rules, 0);
  ASSERT_EQ(v1.entries.size(), 2u);
  EXPECT_EQ(v1.entries[0].gives, gives_hash(test::make_record({3, 1, "Anna"})));
  EXPECT_EQ(v1.entries[1].gives, kGivesNothing);
  const SyncState v2 = load(
      "evconvert-sync 2\nurl https://h/c/\ntoken t\nrules 2\nyear 2025\nentries 2\n"
      "timeout 20\nentry /c/a.ics \"e\" u1 1f 3 1 Anna\nentry /c/b.ics \"f\" u2 - - - -\n"
      "brought 1f\n");
  EXPECT_EQ(v2.url, "https://h/c/");
  EXPECT_EQ(v2.kind, CollectionKind::kCalendar);
  EXPECT_FALSE(v2.read_only);
  EXPECT_EQ(v2.connection.timeout, 20);
  ASSERT_EQ(v2.entries.size(), 2u);
  EXPECT_EQ(v2.entries[0].gives, 0x1fu);
  EXPECT_EQ(v2.brought, std::vector<std::uint64_t>{0x1f});
}

// Each change on the server is logged as it is done; a load folds the log of a run that ended
// before it could write the state, in the entries' places, and leaves out a line cut short
// and a log of another state.
TEST(SyncState, TheLogOfARunCutShortIsFoldedIn) {
  test::TempDir dir;
  const auto path = state_path_for(dir.events());
  const std::vector<SyncState> targets = both();
  const SyncState& before = targets[0];
  const std::uint64_t sum = save_sync_state(path, targets);
  {
    StateLog log(path, sum, before.url);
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
    EXPECT_TRUE(loaded.targets && loaded.targets->size() == 2);
    const std::vector<SyncState> now = loaded.targets.value_or(std::vector<SyncState>(2));
    EXPECT_EQ(now[1], targets[1]) << "the log is of the other target";
    EXPECT_EQ(now[0].entries.size(), entries);
    return now[0];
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
  other[other.find(' ', other.find("log 2")) + 1] ^= 1;
  EXPECT_EQ(check(other, 4), before);
  // Saving the state folds it for good: the log goes.
  save_sync_state(path, {folded, targets[1]});
  EXPECT_FALSE(std::filesystem::exists(log_path));
}

// A server that wants a UID of its own for a new event (another calendar of the user holds
// it): the upload begun goes to another href, and a run killed after it must look there.
TEST(SyncState, AnUploadSentUnderAnotherUidIsLookedForWhereItWent) {
  test::TempDir dir;
  const auto path = state_path_for(dir.events());
  const SyncState before = sample();
  {
    StateLog log(path, save_sync_state(path, {before}), before.url);
    log.renamed("/dav/cal/new.ics", "/dav/cal/new-2.ics", "uid-2-2@evconvert");
  }
  const LoadedState loaded = load_sync_state(path);
  ASSERT_TRUE(loaded.targets);
  SyncState want = before;
  want.entries[3].href = "/dav/cal/new-2.ics";
  want.entries[3].uid = "uid-2-2@evconvert";
  EXPECT_EQ(*loaded.targets, std::vector{want});
}

}  // namespace
}  // namespace ev
