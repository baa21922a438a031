#include "sync/sync_plan.h"

#include <gtest/gtest.h>

#include "tests/support/harness.h"

namespace ev {
namespace {

EventRecord rec(std::uint16_t day, std::uint16_t month, const std::string& text) {
  return test::make_record({day, month, text});
}

const EventRecord kA = rec(3, 1, "Anna");
const EventRecord kB = rec(14, 2, "Bert");
const EventRecord kC = rec(29, 2, "Leap day");

std::string href_for(const std::string& uid) {
  return "/cal/" + uid + ".ics";
}

// A state of the records, each at "/cal/N" with ETag "eN".
SyncState state_of(const std::vector<EventRecord>& records) {
  SyncState s;
  for (std::size_t i = 0; i < records.size(); ++i)
    s.entries.push_back({"/cal/" + std::to_string(i), "e" + std::to_string(i),
                         "uid" + std::to_string(i), records[i]});
  return s;
}

// The server changed (or added) `href` to `record`.
void server_has(ServerView& v, const std::string& href, const std::optional<EventRecord>& record,
                const std::string& etag = "new") {
  v.members[href] = etag;
  ServerEvent e;
  e.record = record;
  e.uid = "server-" + href;
  v.fetched[href] = {etag, e};
}

std::vector<EventRecord> file_of(const SyncPlan& p) {
  return p.file_records();
}

TEST(SyncPlan, AFirstSyncIsTheUnionAndDeletesNothing) {
  ServerView v;
  v.complete = true;
  server_has(v, "/cal/p1", kB);
  server_has(v, "/cal/p2", kC);
  server_has(v, "/cal/p3", std::nullopt);  // no yearly event
  const SyncPlan p = plan_sync(nullptr, std::vector{kA, kB}, v, Prefer::kBoth, href_for);
  EXPECT_EQ(file_of(p), (std::vector{kA, kB, kC}));
  ASSERT_TRUE(p.records[0].upload);
  EXPECT_FALSE(p.records[0].upload->if_match);
  EXPECT_FALSE(p.records[1].upload) << "the same event is on the server already";
  EXPECT_EQ(p.records[1].synced->href, "/cal/p1");
  EXPECT_TRUE(p.removals.empty());
  EXPECT_EQ(p.local_deleted, 0u);
  EXPECT_EQ(p.kept.size(), 1u);
  EXPECT_EQ(p.uploads(), 1u);
}

// What became of each record of the last sync, the server unchanged.
TEST(SyncPlan, ARecordIsKnownByItsContentAndAChangeByItsPlace) {
  struct Case {
    const char* what;
    std::vector<EventRecord> last, now;
    std::size_t uploads, replacing, removals;
  };
  const EventRecord b2 = rec(14, 2, "Bert!");
  for (const Case& c : std::vector<Case>{
           {"unchanged", {kA, kB, kC}, {kA, kB, kC}, 0, 0, 0},
           {"changed in place", {kA, kB, kC}, {kA, b2, kC}, 1, 1, 0},
           {"the last one changed", {kA, kB}, {kA, b2}, 1, 1, 0},
           {"deleted", {kA, kB, kC}, {kA, kC}, 0, 0, 1},
           {"added", {kA, kB}, {kA, kB, kC}, 1, 0, 0},
           {"moved", {kA, kB, kC}, {kC, kA, kB}, 0, 0, 0},
           {"one of two equal ones deleted", {kA, kA, kB}, {kA, kB}, 0, 0, 1},
           {"a record without a date is not sent", {kA}, {kA, rec(30, 2, "no date")}, 0, 0, 0},
       }) {
    SCOPED_TRACE(c.what);
    const SyncState s = state_of(c.last);
    ServerView v;
    const SyncPlan p = plan_sync(&s, c.now, v, Prefer::kBoth, href_for);
    EXPECT_EQ(file_of(p), c.now);
    EXPECT_EQ(p.uploads(), c.uploads);
    std::size_t replacing = 0;
    for (const PlannedRecord& r : p.records) replacing += r.upload && r.upload->if_match;
    EXPECT_EQ(replacing, c.replacing);
    EXPECT_EQ(p.removals.size(), c.removals);
    EXPECT_FALSE(p.changes_file());
  }
}

TEST(SyncPlan, ServerChangesReachTheFile) {
  const SyncState s = state_of({kA, kB, kC});
  ServerView v;
  v.removed.insert("/cal/0");                      // A deleted there
  server_has(v, "/cal/1", rec(14, 2, "Bert B."));  // B changed
  server_has(v, "/cal/9", rec(1, 5, "May"));       // added
  server_has(v, "/cal/8", kC);                     // added, but the file has it already
  const SyncPlan p = plan_sync(&s, std::vector{kA, kB, kC}, v, Prefer::kBoth, href_for);
  EXPECT_EQ(file_of(p), (std::vector{rec(14, 2, "Bert B."), kC, rec(1, 5, "May")}));
  EXPECT_EQ(p.local_deleted, 1u);
  EXPECT_EQ(p.local_replaced, 1u);
  EXPECT_EQ(p.local_added, 1u);
  EXPECT_EQ(p.uploads(), 0u);
  // The state knows the new ETags; the duplicate stays out of the file.
  const SyncState after = p.state_after("u", "t");
  ASSERT_EQ(after.entries.size(), 4u);
  EXPECT_EQ(after.entries[0].etag, "new");
  EXPECT_EQ(after.entries[3].href, "/cal/8");
  EXPECT_FALSE(after.entries[3].record);
}

TEST(SyncPlan, AnEventChangedOnBothSidesKeepsBothOrThePreferredSide) {
  const EventRecord here = rec(3, 1, "Anna here");
  const EventRecord there = rec(3, 1, "Anna there");
  struct Case {
    Prefer prefer;
    std::vector<EventRecord> file;
    std::size_t uploads, conflicts;
  };
  for (const Case& c : {Case{Prefer::kBoth, {here, there}, 1, 1},
                        Case{Prefer::kLocal, {here}, 1, 0}, Case{Prefer::kServer, {there}, 0, 0}}) {
    SCOPED_TRACE(static_cast<int>(c.prefer));
    const SyncState s = state_of({kA});
    ServerView v;
    server_has(v, "/cal/0", there, "e-there");
    const SyncPlan p = plan_sync(&s, std::vector{here}, v, c.prefer, href_for);
    EXPECT_EQ(file_of(p), c.file);
    EXPECT_EQ(p.uploads(), c.uploads);
    EXPECT_EQ(p.conflicts.size(), c.conflicts);
    if (c.prefer == Prefer::kLocal) {
      EXPECT_EQ(p.records[0].upload->href, "/cal/0");
      EXPECT_EQ(p.records[0].upload->if_match, "e-there");
    }
    if (c.prefer == Prefer::kBoth) {
      EXPECT_NE(p.records[0].upload->href, "/cal/0") << "the local version is a new event";
      EXPECT_FALSE(p.records[0].upload->if_match);
    }
  }
}

TEST(SyncPlan, ANewEventGetsTheExportsUidUnlessItIsTaken) {
  // The file's one record, and its UID taken by another resource: the next count is used.
  const std::vector<EventRecord> file = {kA};
  const LocalEvents events(file, 0);
  SyncState s;
  s.entries.push_back({"/cal/other.ics", "e", events.uid(0), std::nullopt});
  ServerView v;
  const SyncPlan p = plan_sync(&s, file, v, Prefer::kBoth, href_for);
  ASSERT_TRUE(p.records[0].upload);
  const std::string uid = p.records[0].upload->uid;
  EXPECT_NE(uid, events.uid(0));
  EXPECT_EQ(uid, events.uid(0).substr(0, events.uid(0).find('-')) + "-1@evconvert");
  EXPECT_EQ(p.records[0].upload->href, href_for(uid));
  EXPECT_NE(events.resource(0, uid).find("\r\nUID:" + uid + "\r\n"), std::string::npos);
}

}  // namespace
}  // namespace ev
