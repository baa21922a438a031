#include "sync/sync_plan.h"

#include <gtest/gtest.h>

#include "formats/uid_counts.h"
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

StateEntry entry(const std::string& href, const std::string& etag, const std::string& uid,
                 const std::optional<EventRecord>& record) {
  return StateEntry{href, etag, uid, record, gives_hash(record), std::nullopt};
}

// A state of the records, each at "/cal/N" with ETag "eN".
SyncState state_of(const std::vector<EventRecord>& records) {
  SyncState s;
  for (std::size_t i = 0; i < records.size(); ++i)
    s.entries.push_back(entry("/cal/" + std::to_string(i), "e" + std::to_string(i),
                              "uid" + std::to_string(i), records[i]));
  return s;
}

// The server changed (or added, or has as it was) `href`, which gives `record`.
void server_has(ServerView& v, const std::string& href, const std::optional<EventRecord>& record,
                const std::string& etag = "new") {
  v.members[href] = etag;
  ServerEvent e;
  e.record = record;
  e.uid = "server-" + href;
  v.fetched[href] = {etag, e, "BEGIN:VCALENDAR..."};
}

std::vector<EventRecord> file_of(const SyncPlan& p) {
  return p.file_records();
}

std::size_t edits(const SyncPlan& p) {
  std::size_t n = 0;
  for (const PlannedRecord& r : p.records) n += r.upload && r.upload->if_match;
  return n;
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
  EXPECT_EQ(p.server_before, 2u) << "only the yearly events count";
  EXPECT_EQ(p.brought, std::vector<std::uint64_t>{event_hash(kC)});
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
    // The events of the records the file changed are read, as the base of the change.
    for (std::size_t i = 0; i < c.last.size(); ++i)
      server_has(v, "/cal/" + std::to_string(i), c.last[i], "e" + std::to_string(i));
    const SyncPlan p = plan_sync(&s, c.now, v, Prefer::kBoth, href_for);
    EXPECT_EQ(file_of(p), c.now);
    EXPECT_EQ(p.uploads(), c.uploads);
    EXPECT_EQ(edits(p), c.replacing);
    EXPECT_EQ(p.removals.size(), c.removals);
    EXPECT_FALSE(p.changes_file());
  }
}

// Every cell of the table, each with every --prefer, as the plan carries it out: a record
// Anna of the last sync at /cal/0, changed to "Anna B." in the file or "Anna there" on the
// server, or deleted; and a record N new on one side or both.
TEST(SyncPlan, EveryCellOfTheTable) {
  const EventRecord here = rec(3, 1, "Anna B.");
  const EventRecord there = rec(3, 1, "Anna there");
  const EventRecord fresh = rec(9, 9, "Nine");
  using F = FileSide;
  using S = ServerSide;
  struct Outcome {
    std::vector<EventRecord> file;
    std::size_t edits, new_events, removals, conflicts;
  };
  struct Cell {
    F file;
    S server;
    Outcome both, local, server_side;
  };
  // One way, by cell in the order below: the file after it, and whether the record of the
  // last sync was let go (kept by the state as one the file does not hold).
  struct OneWay {
    std::vector<EventRecord> file;
    bool let_go;
  };
  const std::vector<OneWay> one_way = {
      {{kA}, false},    {{kA}, false},    {{there}, false},      {{}, false},
      {{here}, true},   {{here}, true},   {{here, there}, true}, {{here}, true},
      {{}, true},       {{}, true},       {{there}, false},      {{}, false},
      {{fresh}, false}, {{fresh}, false}, {{fresh}, false}};
  const Outcome nothing_left{{}, 0, 0, 0, 0};
  const std::vector<Cell> cells = {
      {F::kUnchanged, S::kUnchanged, {{kA}, 0, 0, 0, 0}, {{kA}, 0, 0, 0, 0}, {{kA}, 0, 0, 0, 0}},
      {F::kUnchanged, S::kEtagOnly, {{kA}, 0, 0, 0, 0}, {{kA}, 0, 0, 0, 0}, {{kA}, 0, 0, 0, 0}},
      {F::kUnchanged,
       S::kChanged,
       {{there}, 0, 0, 0, 0},
       {{there}, 0, 0, 0, 0},
       {{there}, 0, 0, 0, 0}},
      {F::kUnchanged, S::kDeleted, nothing_left, nothing_left, nothing_left},
      {F::kChanged,
       S::kUnchanged,
       {{here}, 1, 0, 0, 0},
       {{here}, 1, 0, 0, 0},
       {{here}, 1, 0, 0, 0}},
      {F::kChanged, S::kEtagOnly, {{here}, 1, 0, 0, 0}, {{here}, 1, 0, 0, 0}, {{here}, 1, 0, 0, 0}},
      {F::kChanged,
       S::kChanged,
       {{here, there}, 0, 1, 0, 1},
       {{here}, 1, 0, 0, 0},
       {{there}, 0, 0, 0, 0}},
      {F::kChanged, S::kDeleted, {{here}, 0, 1, 0, 1}, {{here}, 0, 1, 0, 0}, nothing_left},
      {F::kDeleted, S::kUnchanged, {{}, 0, 0, 1, 0}, {{}, 0, 0, 1, 0}, {{}, 0, 0, 1, 0}},
      {F::kDeleted, S::kEtagOnly, {{}, 0, 0, 1, 0}, {{}, 0, 0, 1, 0}, {{}, 0, 0, 1, 0}},
      {F::kDeleted, S::kChanged, {{there}, 0, 0, 0, 1}, {{}, 0, 0, 1, 0}, {{there}, 0, 0, 0, 0}},
      {F::kDeleted, S::kDeleted, nothing_left, nothing_left, nothing_left},
      {F::kAdded, S::kNone, {{fresh}, 0, 1, 0, 0}, {{fresh}, 0, 1, 0, 0}, {{fresh}, 0, 1, 0, 0}},
      {F::kNone, S::kAdded, {{fresh}, 0, 0, 0, 0}, {{fresh}, 0, 0, 0, 0}, {{fresh}, 0, 0, 0, 0}},
      {F::kAdded, S::kAdded, {{fresh}, 0, 0, 0, 0}, {{fresh}, 0, 0, 0, 0}, {{fresh}, 0, 0, 0, 0}},
  };
  // The table has these cells and no others.
  std::size_t in_table = 0;
  for (const F f : {F::kUnchanged, F::kChanged, F::kDeleted, F::kAdded, F::kNone})
    for (const S s : {S::kUnchanged, S::kEtagOnly, S::kChanged, S::kDeleted, S::kAdded, S::kNone})
      in_table += decide(f, s, Prefer::kBoth).has_value();
  EXPECT_EQ(in_table, cells.size());

  for (const Cell& cell : cells) {
    for (const Prefer prefer : {Prefer::kBoth, Prefer::kLocal, Prefer::kServer}) {
      for (const Ways ways : {Ways::kBoth, Ways::kFromServer}) {
        SCOPED_TRACE(testing::Message()
                     << "file " << static_cast<int>(cell.file) << ", server "
                     << static_cast<int>(cell.server) << ", prefer " << static_cast<int>(prefer)
                     << ", ways " << static_cast<int>(ways));
        ASSERT_TRUE(decide(cell.file, cell.server, prefer, ways));
        const OneWay& one = one_way[static_cast<std::size_t>(&cell - cells.data())];
        Outcome want = prefer == Prefer::kBoth    ? cell.both
                       : prefer == Prefer::kLocal ? cell.local
                                                  : cell.server_side;
        // One way, nothing goes to the server and nothing is a conflict.
        if (ways == Ways::kFromServer) want = {one.file, 0, 0, 0, 0};
        const bool of_last_sync = cell.file != F::kAdded && cell.file != F::kNone;
        SyncState s = of_last_sync ? state_of({kA}) : SyncState{};
        std::vector<EventRecord> file;
        if (cell.file == F::kUnchanged) file = {kA};
        if (cell.file == F::kChanged) file = {here};
        if (cell.file == F::kAdded) file = {fresh};
        ServerView v;
        switch (cell.server) {
          case S::kUnchanged:
            // Not in the listing of changes; read as the base of a change of the file.
            if (cell.file == F::kChanged)
              v.fetched["/cal/0"] = {"e0", ServerEvent{kA, "uid0", {}}, "BEGIN:VCALENDAR..."};
            break;
          case S::kEtagOnly:
            server_has(v, "/cal/0", kA, "e-touched");
            break;
          case S::kChanged:
            server_has(v, "/cal/0", there, "e-there");
            break;
          case S::kDeleted:
            v.removed.insert("/cal/0");
            break;
          case S::kAdded:
            server_has(v, "/cal/9", fresh, "e9");
            break;
          case S::kNone:
            break;
        }
        const SyncPlan p = plan_sync(&s, file, v, prefer, href_for, PlanScope{ways, {}});
        EXPECT_EQ(p.let_go.size(), ways == Ways::kFromServer && one.let_go ? 1u : 0u);
        // Only an item unchanged on both sides is in step without a plan; one way, a record
        // new in the file is no change either.
        EXPECT_EQ(
            nothing_changed(s, file, v, nullptr, ways),
            (cell.file == F::kUnchanged && cell.server == S::kUnchanged) ||
                (ways == Ways::kFromServer && cell.file == F::kAdded && cell.server == S::kNone));
        EXPECT_EQ(file_of(p), want.file);
        EXPECT_EQ(edits(p), want.edits);
        EXPECT_EQ(p.uploads() - edits(p), want.new_events);
        EXPECT_EQ(p.removals.size(), want.removals);
        EXPECT_EQ(p.conflicts.size(), want.conflicts);
        for (const PlannedRecord& r : p.records) {
          if (r.upload && r.upload->if_match) {
            EXPECT_EQ(r.upload->href, "/cal/0") << "a change goes onto the server's event";
            EXPECT_EQ(*r.upload->if_match, v.fetched.at("/cal/0").etag);
            EXPECT_NE(r.upload->base, nullptr);
          }
          if (r.upload && !r.upload->if_match) {
            EXPECT_NE(r.upload->href, "/cal/0");
          }
        }
        for (const Removal& r : p.removals)
          EXPECT_EQ(r.entry.etag, cell.server == S::kUnchanged ? "e0" : v.fetched.at("/cal/0").etag)
              << "deleted only as the sync saw it";
        if (cell.file == F::kUnchanged && cell.server == S::kUnchanged) {
          EXPECT_EQ(p.state_after(s, "").entries, s.entries) << "and the plan agrees";
        }
        // The state keeps every resource the server still has, with its ETag now.
        const SyncState after = p.state_after(SyncState{}, "t");
        std::set<std::string> hrefs;
        for (const StateEntry& e : after.entries) hrefs.insert(e.href);
        if (cell.server == S::kEtagOnly || cell.server == S::kChanged) {
          EXPECT_TRUE(hrefs.contains("/cal/0"));
        }
        if (cell.server == S::kDeleted) {
          EXPECT_FALSE(hrefs.contains("/cal/0"));
        }
        if (cell.server == S::kEtagOnly && cell.file == F::kUnchanged) {
          EXPECT_EQ(after.entries[0].etag, "e-touched");
        }
        // A record let go is the file's alone: the state holds its resource without it.
        if (ways == Ways::kFromServer && one.let_go && cell.server != S::kDeleted) {
          ASSERT_EQ(after.entries.size(), 1u);
          EXPECT_EQ(after.entries[0].record,
                    cell.server == S::kChanged ? std::optional{there} : std::nullopt);
        }
      }
    }
  }
}

// A record another target holds (an address book's birthday, for a calendar) is left where it
// is: not sent, not counted, not taken for a change; a resource that gives it is not added
// again.
TEST(SyncPlan, WhatAnotherTargetHoldsIsLeftAlone) {
  const EventRecord birthday = rec(12, 4, "Rodjendan - Ana");
  SyncState contacts = state_of({birthday});
  contacts.url = "https://h/contacts/";
  const std::vector<const SyncState*> others = {&contacts};
  const std::vector<EventRecord> file = {kA, birthday, kB, birthday};
  const Held held = held_elsewhere(others, nullptr, file);
  EXPECT_EQ(held, (Held{false, true, false, false})) << "one of the two equal records";
  SyncState calendar = state_of({kA, kB});
  ServerView v;
  server_has(v, "/cal/new", birthday, "e-new");
  const SyncPlan p =
      plan_sync(&calendar, file, v, Prefer::kBoth, href_for, PlanScope{Ways::kBoth, held});
  EXPECT_EQ(file_of(p), file);
  EXPECT_EQ(p.uploads(), 0u);
  ASSERT_TRUE(p.records[3].synced) << "the second, which no target holds, pairs with the event";
  EXPECT_EQ(p.records[3].synced->href, "/cal/new");
  EXPECT_FALSE(p.records[1].synced);
  EXPECT_EQ(p.local_before, 3u);
  EXPECT_FALSE(p.changes_file());
  // Not taken for the calendar's B changed, whose place it has: B is gone.
  const std::vector<EventRecord> b_gone = {kA, birthday};
  const Held held_there = held_elsewhere(others, &calendar, b_gone);
  const SyncPlan q = plan_sync(&calendar, b_gone, ServerView{}, Prefer::kBoth, href_for,
                               PlanScope{Ways::kBoth, held_there});
  EXPECT_EQ(q.uploads(), 0u);
  EXPECT_EQ(q.removals.size(), 1u);
  // Nor, for the address book, is its birthday taken for B changed: it holds it unchanged.
  const std::vector<const SyncState*> calendars = {&calendar};
  EXPECT_EQ(held_elsewhere(calendars, &contacts, b_gone), (Held{true, false}));
  EXPECT_EQ(held_elsewhere(calendars, nullptr, b_gone), (Held{true, true}))
      << "before the address book's first sync, the record in B's place is B changed";
  // A birthday the file changed, after the calendar's A: the address book's, not A's.
  const EventRecord mine = rec(12, 4, "Ana - torta");
  EXPECT_EQ(held_elsewhere(others, &calendar, std::vector{kA, mine, kB}),
            (Held{false, true, false}));
  const std::vector<EventRecord> in_step = {kA, birthday, kB};
  const Held held_in_step = held_elsewhere(others, &calendar, in_step);
  EXPECT_TRUE(nothing_changed(calendar, in_step, ServerView{}, &held_in_step));
  // The guards pass over it: a file holding only the other's records holds none of this
  // target's, and a record the other brought back is no restored copy of this one's.
  calendar.deleted = {event_hash(birthday)};
  const auto guard = [&](const std::vector<EventRecord>& now, bool pass_over) {
    const Held h = held_elsewhere(others, &calendar, now);
    return file_guard(&calendar, now, true, "events.dat", "events.dat-sync",
                      pass_over ? &h : nullptr);
  };
  const auto why = guard({birthday}, true);
  ASSERT_TRUE(why);
  EXPECT_NE(why->find("holds none of the 2 events"), std::string::npos) << *why;
  EXPECT_FALSE(guard(in_step, true));
  EXPECT_TRUE(guard(in_step, false)) << "counted as the calendar's, it looks restored";
}

// New templates rewrite the texts of the records in step, whatever their ETags; a resource
// whose record the file let go stays so, as what it gives is the same.
TEST(SyncPlan, NewTemplatesRewriteTheTextsOfTheRecordsInStep) {
  const EventRecord ana = rec(12, 4, "Rodjendan - Ana");
  const EventRecord bert = rec(14, 2, "Rodjendan - Bert");
  SyncState s = state_of({ana, bert});
  s.entries[0].gives = 0xa;
  s.entries[1].gives = 0xb;
  s.entries[1].record.reset();  // the user deleted it
  ServerView v;
  v.complete = true;
  v.rewrite_texts = true;
  server_has(v, "/cal/0", rec(12, 4, "Ana slavi"), "e0");
  v.fetched["/cal/0"].gives = 0xa;
  server_has(v, "/cal/1", rec(14, 2, "Bert slavi"), "e1");
  v.fetched["/cal/1"].gives = 0xb;
  const SyncPlan p = plan_sync(&s, std::vector{ana, kC}, v, Prefer::kBoth, href_for,
                               PlanScope{Ways::kFromServer, {}});
  EXPECT_EQ(file_of(p), (std::vector{rec(12, 4, "Ana slavi"), kC}));
  EXPECT_EQ(p.local_replaced, 1u);
  EXPECT_TRUE(p.let_go.empty());
  const SyncState after = p.state_after(s, "t");
  ASSERT_EQ(after.entries.size(), 2u);
  EXPECT_EQ(after.entries[1].href, "/cal/1");
  EXPECT_FALSE(after.entries[1].record) << "still deleted";
}

TEST(SyncPlan, ChangesOnBothSidesToTheSameRecordAreInStep) {
  const EventRecord both = rec(3, 1, "Anna B.");
  const SyncState s = state_of({kA});
  ServerView v;
  server_has(v, "/cal/0", both, "e-both");
  const SyncPlan p = plan_sync(&s, std::vector{both}, v, Prefer::kBoth, href_for);
  EXPECT_EQ(file_of(p), std::vector{both});
  EXPECT_EQ(p.uploads(), 0u);
  EXPECT_TRUE(p.conflicts.empty());
  EXPECT_EQ(p.records[0].synced->etag, "e-both");
}

// A change in the file sends the part the file changed; the rest is the server's.
TEST(SyncPlan, OnlyThePartTheFileChangedIsSent) {
  const EventRecord moved = rec(4, 1, "Anna");
  const SyncState s = state_of({kA});
  {
    // The file moved the date; the server's text is the one the import cut.
    ServerView v;
    v.fetched["/cal/0"] = {"e0", ServerEvent{kA, "uid0", {}}, "BEGIN:VCALENDAR..."};
    const SyncPlan p = plan_sync(&s, std::vector{moved}, v, Prefer::kBoth, href_for);
    ASSERT_TRUE(p.records[0].upload);
    EXPECT_EQ(p.records[0].upload->from, kA);
    EXPECT_EQ(p.records[0].record, moved);
  }
  {
    // Both changed, the file preferred: the file's new date, the server's new text.
    ServerView v;
    const EventRecord there = rec(3, 1, "Anna there");
    server_has(v, "/cal/0", there, "e-there");
    const SyncPlan p = plan_sync(&s, std::vector{moved}, v, Prefer::kLocal, href_for);
    ASSERT_TRUE(p.records[0].upload);
    EXPECT_EQ(p.records[0].upload->from, there);
    EXPECT_EQ(p.records[0].record, rec(4, 1, "Anna there"));
    EXPECT_EQ(p.local_replaced, 1u) << "the file takes the server's text";
  }
}

TEST(SyncPlan, ANewEtagWithTheSameRecordIsNoChange) {
  // After new import rules the state's hash is not the record's: either counts as the same.
  SyncState s = state_of({kA});
  s.entries[0].gives = gives_hash(rec(3, 1, "Anna (new rules)"));
  for (const EventRecord& gives : {kA, rec(3, 1, "Anna (new rules)")}) {
    ServerView v;
    server_has(v, "/cal/0", gives, "e-touched");
    const SyncPlan p = plan_sync(&s, std::vector{kA}, v, Prefer::kBoth, href_for);
    EXPECT_EQ(file_of(p), std::vector{kA});
    EXPECT_FALSE(p.changes_file());
  }
  // Read again under new rules with the same ETag: no change, whatever the rules give now.
  s = state_of({kA});
  ServerView v;
  server_has(v, "/cal/0", std::nullopt, "e0");
  v.rules_changed = true;
  const SyncPlan p = plan_sync(&s, std::vector{kA}, v, Prefer::kBoth, href_for);
  EXPECT_EQ(file_of(p), std::vector{kA});
  EXPECT_TRUE(p.removals.empty());
  EXPECT_EQ(p.records[0].synced->gives, kGivesNothing) << "the state takes what they give";
}

// Events read again under new import rules, with the ETags of the last sync: what the rules
// now make of them comes into the file, as no change of either side. A name that the old
// rules gave as "????" becomes readable, an event that gave nothing (Google's birthdays)
// comes in; a record the file changed goes onto the server's event as it would have.
TEST(SyncPlan, WhatNewImportRulesReadComesIntoTheFile) {
  const EventRecord unreadable = rec(12, 4, "????");
  const EventRecord readable = rec(12, 4, "Ana");
  const EventRecord birthday = rec(20, 5, "Ivo's birthday");
  SyncState s = state_of({unreadable, kB});
  s.entries.push_back(entry("/cal/g", "eg", "google", std::nullopt));
  ServerView v;
  v.rules_changed = true;
  server_has(v, "/cal/0", readable, "e0");
  server_has(v, "/cal/1", kB, "e1");
  server_has(v, "/cal/g", birthday, "eg");
  const SyncPlan p = plan_sync(&s, std::vector{unreadable, kB}, v, Prefer::kBoth, href_for);
  EXPECT_EQ(file_of(p), (std::vector{readable, kB, birthday}));
  EXPECT_TRUE(p.conflicts.empty());
  EXPECT_EQ(p.uploads(), 0u);
  EXPECT_TRUE(p.removals.empty());
  EXPECT_EQ(p.records[0].synced->gives, gives_hash(readable));
  // The file's own change of the record: sent, onto the event as the server has it.
  const EventRecord mine = rec(12, 4, "Ana Mine");
  const SyncPlan changed = plan_sync(&s, std::vector{mine, kB}, v, Prefer::kBoth, href_for);
  EXPECT_TRUE(changed.conflicts.empty());
  ASSERT_TRUE(changed.records[0].upload);
  EXPECT_EQ(changed.records[0].record, mine);
}

TEST(SyncPlan, AnUploadOfARunCutShortIsFoundByItsUidAndHash) {
  const EventRecord edited = rec(3, 1, "Anna B.");
  SyncState s = state_of({kA, kB});
  s.entries[0].upload = PendingUpload{edited, gives_hash(edited)};
  s.entries.push_back(entry("/cal/new.ics", "", "new-uid", std::nullopt));
  s.entries.back().upload = PendingUpload{kC, gives_hash(kC)};
  s.entries.push_back(entry("/cal/lost.ics", "", "lost-uid", std::nullopt));
  s.entries.back().upload = PendingUpload{rec(1, 1, "Lost"), gives_hash(rec(1, 1, "Lost"))};
  ServerView v;
  // Both are read, and their text kept: found done, they may stand for records the file
  // changed since, whose change goes onto them.
  ServerView listing;
  listing.members = {{"/cal/0", "e-edited"}, {"/cal/new.ics", "e-new"}};
  const ToRead read = resources_to_read(&s, std::vector{kA, kB}, listing);
  EXPECT_EQ(read.keep, (std::set<std::string>{"/cal/0", "/cal/new.ics"}));
  EXPECT_EQ(read.hrefs.size(), 2u);
  server_has(v, "/cal/0", edited, "e-edited");
  v.fetched["/cal/0"].event.uid = "uid0";
  server_has(v, "/cal/new.ics", kC, "e-new");
  v.fetched["/cal/new.ics"].event.uid = "new-uid";
  EXPECT_EQ(settle_uploads(s, v), 2u);
  ASSERT_EQ(s.entries.size(), 3u) << "an upload the server does not have is forgotten";
  EXPECT_EQ(s.entries[0].record, edited);
  EXPECT_EQ(s.entries[0].etag, "e-edited");
  EXPECT_EQ(s.entries[2].record, kC);
  for (const StateEntry& e : s.entries) EXPECT_FALSE(e.upload);
  // And the next plan sees the file in step with them: nothing sent again.
  const SyncPlan p = plan_sync(&s, std::vector{edited, kB, kC}, v, Prefer::kBoth, href_for);
  EXPECT_EQ(p.uploads(), 0u);
  EXPECT_EQ(file_of(p), (std::vector{edited, kB, kC}));

  // Another client's change of the resource is not taken for the upload.
  SyncState other = state_of({kA});
  other.entries[0].upload = PendingUpload{edited, gives_hash(edited)};
  ServerView w;
  server_has(w, "/cal/0", rec(3, 1, "Anna other"), "e-other");
  w.fetched["/cal/0"].event.uid = "uid0";
  EXPECT_EQ(settle_uploads(other, w), 0u);
  EXPECT_EQ(other.entries[0].record, kA);
}

TEST(SyncPlan, ANewEventGetsTheExportsUidUnlessItIsTaken) {
  // The file's one record, and its UID taken by another resource: the next count is used.
  const std::vector<EventRecord> file = {kA};
  const LocalEvents events(file, 0);
  SyncState s;
  s.entries.push_back(entry("/cal/other.ics", "e", events.uid(0), std::nullopt));
  ServerView v;
  const SyncPlan p = plan_sync(&s, file, v, Prefer::kBoth, href_for);
  ASSERT_TRUE(p.records[0].upload);
  const std::string uid = p.records[0].upload->uid;
  EXPECT_NE(uid, events.uid(0));
  EXPECT_EQ(uid, events.uid(0).substr(0, events.uid(0).find('-')) + "-1@evconvert");
  EXPECT_EQ(p.records[0].upload->href, href_for(uid));
  EXPECT_NE(events.resource(0, uid).find("\r\nUID:" + uid + "\r\n"), std::string::npos);
}

TEST(SyncPlan, AnEventTheSyncMakesBeginsInTheYearOfTheFirstSync) {
  const std::vector<EventRecord> file = {kA, kC};
  const LocalEvents events(file, 0, 2027);
  EXPECT_NE(events.resource(0, "u").find("DTSTART;VALUE=DATE:20270103\r\n"), std::string::npos);
  EXPECT_NE(events.resource(1, "u").find("DTSTART;VALUE=DATE:20240229\r\n"), std::string::npos)
      << "29 February in the latest leap year at or before it";
}

// The guards count only what the sync maps, and tell a restored file from a deletion.
TEST(SyncPlan, TheGuardsStopAnEmptiedOrRestoredFile) {
  const EventRecord d = rec(5, 5, "Deleted by the last sync");
  const EventRecord b1 = rec(6, 6, "Brought 1");
  const EventRecord b2 = rec(7, 6, "Brought 2");
  SyncState s = state_of({kA, kB, b1, b2});
  s.entries.push_back(entry("/cal/meeting.ics", "e", "m", std::nullopt));
  s.deleted = {event_hash(d)};
  s.brought = {event_hash(b1), event_hash(b2)};
  const auto guard = [&](std::vector<EventRecord> file, bool exists = true) {
    return file_guard(&s, file, exists, "events.dat", "events.dat-sync");
  };
  EXPECT_FALSE(guard({kA, kB, b1, b2}));
  EXPECT_FALSE(guard({kA, kB, b2})) << "one record the last sync brought, deleted: a deletion";
  EXPECT_FALSE(guard({kA, kB, b1, b2, rec(1, 1, "new")}));
  const auto empty = guard({});
  ASSERT_TRUE(empty);
  EXPECT_NE(empty->find("events.dat is empty, but the last sync left 4 events"), std::string::npos)
      << *empty;
  EXPECT_NE(guard({}, false)->find("is missing"), std::string::npos);
  EXPECT_TRUE(guard({rec(30, 2, "no date")})) << "a record without a date is not synced";
  const auto restored = guard({kA, kB, d});
  ASSERT_TRUE(restored);
  EXPECT_NE(restored->find("restored"), std::string::npos);
  EXPECT_NE(restored->find("remove events.dat-sync"), std::string::npos);
  EXPECT_TRUE(guard({kA, kB})) << "lacks all that the last sync brought";
  EXPECT_FALSE(file_guard(nullptr, {}, false, "events.dat", "events.dat-sync"))
      << "a first sync deletes nothing";

  // Mass deletion: of the mapped records and events only.
  const SyncState many = state_of(
      {kA, kB, kC, rec(1, 2, "4"), rec(1, 3, "5"), rec(1, 4, "6"), rec(1, 5, "7"), rec(1, 6, "8")});
  ServerView v;
  for (std::size_t i = 0; i < 6; ++i) v.removed.insert("/cal/" + std::to_string(i));
  std::vector<EventRecord> file = {
      kA, kB, kC, rec(1, 2, "4"), rec(1, 3, "5"), rec(1, 4, "6"), rec(1, 5, "7"), rec(1, 6, "8")};
  const SyncPlan p = plan_sync(&many, file, v, Prefer::kBoth, href_for);
  EXPECT_EQ(p.local_deleted, 6u);
  EXPECT_TRUE(mass_deletion_guard(p, "events.dat"));
  file.push_back(rec(1, 7, "9"));
  file.push_back(rec(1, 8, "10"));
  file.push_back(rec(1, 9, "11"));
  file.push_back(rec(1, 10, "12"));
  EXPECT_FALSE(
      mass_deletion_guard(plan_sync(&many, file, v, Prefer::kBoth, href_for), "events.dat"));
  // One way, what the server gave counts, not the file's own records.
  const SyncPlan one =
      plan_sync(&many, file, v, Prefer::kBoth, href_for, PlanScope{Ways::kFromServer, {}});
  EXPECT_EQ(one.local_before, 8u);
  const auto why = mass_deletion_guard(one, "events.dat");
  ASSERT_TRUE(why);
  EXPECT_NE(why->find("6 of the 8 events that the server gave events.dat"), std::string::npos)
      << *why;
}

// A record that a sync deletes from the file and that the file holds after it (its event
// made anew on the server, at another href; the other of two alike) is no sign, at the next
// sync, of a file restored from before it.
TEST(SyncPlan, ARecordTheFileStillHoldsIsNoSignOfARestore) {
  struct Case {
    const char* what;
    std::vector<EventRecord> file;
    std::vector<std::string> gone;  // deleted on the server
    std::optional<EventRecord> anew;
  };
  const std::vector<Case> cases = {
      {"made anew", {kA, kB}, {"/cal/0"}, kA},
      {"one of two alike", {kA, kA, kB}, {"/cal/0"}, std::nullopt},
      {"gone for good", {kA, kB}, {"/cal/0"}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SyncState s = state_of(c.file);
    s.url = "https://example.org/cal/";
    ServerView v;
    for (const std::string& href : c.gone) v.removed.insert(href);
    if (c.anew) server_has(v, "/cal/anew.ics", *c.anew);
    for (const Ways ways : {Ways::kBoth, Ways::kFromServer}) {
      const SyncPlan p = plan_sync(&s, c.file, v, Prefer::kBoth, href_for, PlanScope{ways, {}});
      EXPECT_EQ(p.local_deleted, 1u);
      const SyncState after = p.state_after(s, "");
      const std::vector<EventRecord> file = p.file_records();
      const auto why = file_guard(&after, file, true, "events.dat", "events.dat-sync");
      EXPECT_FALSE(why) << *why;
      const bool still_held = std::find(file.begin(), file.end(), kA) != file.end();
      EXPECT_EQ(still_held, c.anew || c.file.size() == 3);
      if (!still_held) {
        // The file restored from before a deletion that took the record out for good is told.
        EXPECT_TRUE(file_guard(&after, c.file, true, "events.dat", "events.dat-sync"));
      }
    }
  }
}

// Records the last sync brought, all changed in the file since: the user's edits, which the
// sync sends, and the digest follows them, so that the syncs after it go on too.
TEST(SyncPlan, RecordsTheLastSyncBroughtChangedInTheFileAreNoSignOfARestore) {
  const EventRecord b1 = rec(6, 6, "Brought 1");
  const EventRecord b2 = rec(7, 6, "Brought 2");
  const EventRecord e1 = rec(6, 6, "Brought 1, edited");
  const EventRecord e2 = rec(8, 6, "Brought 2");
  SyncState s = state_of({kA, b1, b2});
  s.brought = {event_hash(b1), event_hash(b2)};
  const std::vector<EventRecord> file = {kA, e1, e2};
  EXPECT_FALSE(file_guard(&s, file, true, "events.dat", "events.dat-sync"));
  ServerView v;
  for (std::size_t i = 0; i < 3; ++i) {
    const std::string href = "/cal/" + std::to_string(i);
    server_has(v, href, std::vector{kA, b1, b2}[i], "e" + std::to_string(i));
  }
  for (const Ways ways : {Ways::kBoth, Ways::kFromServer}) {
    const SyncPlan p = plan_sync(&s, file, v, Prefer::kBoth, href_for, PlanScope{ways, {}});
    EXPECT_EQ(p.file_records(), file);
    const SyncState after = p.state_after(s, "");
    EXPECT_EQ(after.brought, (std::vector{event_hash(e1), event_hash(e2)}));
    EXPECT_FALSE(file_guard(&after, file, true, "events.dat", "events.dat-sync"));
    EXPECT_TRUE(file_guard(&after, std::vector{kA}, true, "events.dat", "events.dat-sync"))
        << "a file from before the last sync is still told";
  }
  // The records the last sync brought were the phone's changes of two records: a file from
  // before that sync, with the records as they were in their places, is told.
  ServerView changed;
  server_has(changed, "/cal/1", e1);
  server_has(changed, "/cal/2", e2);
  const SyncState last = state_of({kA, b1, b2});
  const SyncPlan p = plan_sync(&last, std::vector{kA, b1, b2}, changed, Prefer::kBoth, href_for);
  EXPECT_EQ(p.file_records(), file);
  const SyncState after = p.state_after(last, "");
  EXPECT_FALSE(file_guard(&after, file, true, "events.dat", "events.dat-sync"));
  const auto why = file_guard(&after, std::vector{kA, b1, b2}, true, "events.dat", "x");
  ASSERT_TRUE(why);
  EXPECT_NE(why->find("restored"), std::string::npos);
}

// A resource kept out of the file beside a record the file held already: it comes into the
// file once a sync takes that record out because its server deleted it (this target's, or
// another's), and stays out once the user deleted it.
TEST(SyncPlan, AResourceKeptBesideARecordComesInWhenASyncTakesThatOut) {
  struct Case {
    const char* what;
    std::vector<EventRecord> file;
    bool first_deleted_on_server;  // the resource that stands for kA, /cal/0
    std::set<std::uint64_t> deleted_elsewhere;
    bool comes_in;
    std::size_t removals;
  };
  const std::vector<Case> cases = {
      {"the other of two alike deleted on the server", {kA, kB}, true, {}, true, 0},
      {"the record deleted in the file", {kB}, false, {}, false, 1},
      {"another target's sync took it out", {kB}, false, {event_hash(kA)}, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SyncState s = state_of({kA, kB});
    if (!c.deleted_elsewhere.empty()) s.entries.erase(s.entries.begin());  // another's
    s.entries.push_back(entry("/cal/dup.ics", "d", "dup", std::nullopt));
    s.entries.back().gives = gives_hash(kA);
    s.entries.back().beside = kA;
    ServerView v;
    if (c.first_deleted_on_server) v.removed.insert("/cal/0");
    const SyncPlan p = plan_sync(&s, c.file, v, Prefer::kBoth, href_for,
                                 PlanScope{Ways::kBoth, {}, c.deleted_elsewhere});
    const std::vector<EventRecord> file = p.file_records();
    EXPECT_EQ(std::count(file.begin(), file.end(), kA), c.comes_in ? 1 : 0);
    const SyncState after = p.state_after(s, "");
    const auto dup =
        std::ranges::find(after.entries, std::string("/cal/dup.ics"), &StateEntry::href);
    ASSERT_NE(dup, after.entries.end());
    EXPECT_EQ(dup->record.has_value(), c.comes_in);
    EXPECT_FALSE(dup->beside) << "in the file, or let go";
    EXPECT_EQ(p.removals.size(), c.removals);
  }
}

}  // namespace
}  // namespace ev
