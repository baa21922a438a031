#include "sync/sync_plan.h"

#include <algorithm>
#include <deque>
#include <numeric>
#include <unordered_map>
#include <unordered_set>

#include "formats/calendar_date.h"
#include "formats/event_text.h"
#include "formats/import_rules.h"
#include "formats/uid_counts.h"

namespace ev {

namespace {

// What makes a record the same as another: day, month and the significant text.
std::string key_of(const EventRecord& r) {
  std::string k;
  k += static_cast<char>(r.day & 0xFF);
  k += static_cast<char>(r.day >> 8);
  k += static_cast<char>(r.month & 0xFF);
  k += static_cast<char>(r.month >> 8);
  k.append(reinterpret_cast<const char*>(r.text_bytes.data()),
           std::min<std::size_t>(r.text_length, kTextCapacity));
  return k;
}

// The keys of the records.
std::unordered_set<std::string> keys_of(std::span<const EventRecord> records) {
  std::unordered_set<std::string> keys;
  for (const EventRecord& r : records) keys.insert(key_of(r));
  return keys;
}

bool same_date(const EventRecord& a, const EventRecord& b) {
  return a.day == b.day && a.month == b.month;
}

bool same_text(const EventRecord& a, const EventRecord& b) {
  return key_of(a).substr(4) == key_of(b).substr(4);
}

// The entries of the state that have a record, in order.
std::vector<const StateEntry*> mapped_entries(const SyncState* state) {
  std::vector<const StateEntry*> mapped;
  if (state)
    for (const StateEntry& e : state->entries)
      if (e.record) mapped.push_back(&e);
  return mapped;
}

// How the server holds an entry of the last sync now.
struct ServerNow {
  ServerSide side = ServerSide::kUnchanged;
  const FetchedEvent* fetched = nullptr;  // read in this sync
  std::string etag;                       // the ETag to keep
  std::uint64_t gives = kGivesNothing;    // what it gives the file now
  bool exists = true;  // the resource is there (a kDeleted one: no yearly event now)
  // Unchanged, but read under new import rules, which give the file another record: the file
  // takes it, as no change of either side.
  bool read_anew = false;
};

ServerNow classify(const StateEntry& e, const ServerView& v) {
  ServerNow now{ServerSide::kUnchanged, nullptr, e.etag, e.gives, true};
  const auto f = v.fetched.find(e.href);
  if (f != v.fetched.end()) now.fetched = &f->second;
  const auto m = v.members.find(e.href);
  if (m == v.members.end() && !now.fetched && (v.complete || v.removed.contains(e.href))) {
    now.side = ServerSide::kDeleted;
    now.exists = false;
    return now;
  }
  const std::string& etag = now.fetched            ? now.fetched->etag
                            : m != v.members.end() ? m->second
                                                   : e.etag;
  const std::uint64_t gives = now.fetched ? now.fetched->gives : kGivesNothing;
  // Under other templates a record of the file that the resource gives another text now is
  // rewritten, whatever its ETag; what it gives is the same.
  const std::optional<EventRecord>& theirs =
      now.fetched ? now.fetched->event.record : std::optional<EventRecord>{};
  if (v.rewrite_texts && e.record && theirs && gives == e.gives &&
      key_of(*theirs) != key_of(*e.record)) {
    now.etag = etag;
    now.side = ServerSide::kChanged;
    return now;
  }
  if (!e.etag.empty() && etag == e.etag) {
    // The same event. Read again under new import rules, it keeps its place in the file;
    // the state takes what they give, and the file the record they make of it (an event
    // they make none of stays as it was). Under new templates the state takes what it gives.
    if (now.fetched && (v.rules_changed || v.rewrite_texts)) {
      now.read_anew = v.rules_changed && now.fetched->event.record && gives != e.gives &&
                      gives != gives_hash(e.record);
      now.gives = gives;
    }
    return now;
  }
  // Listed as changed but not read (the server gave it in a form that cannot be read): left
  // as it was, its ETag the old one, so that the next sync reads it again.
  if (!now.fetched) return now;
  now.etag = etag;
  now.gives = gives;
  if (gives == e.gives || gives == gives_hash(e.record)) {
    now.side = ServerSide::kEtagOnly;
  } else if (!theirs) {
    now.side = ServerSide::kDeleted;
  } else {
    now.side = ServerSide::kChanged;
  }
  return now;
}

class Planner {
 public:
  Planner(const SyncState* state, std::span<const EventRecord> local, const ServerView& server,
          Prefer prefer, const std::function<std::string(const std::string&)>& href_for_uid,
          const PlanScope& scope)
      : state_(state),
        local_(local),
        server_(server),
        prefer_(prefer),
        href_for_uid_(href_for_uid),
        scope_(scope),
        mapped_(mapped_entries(state)),
        match_(match_file(mapped_, local, scope.held.empty() ? nullptr : &scope.held)) {}

  SyncPlan plan() {
    plan_.ways = scope_.ways;
    plan_.local_before = 0;
    if (scope_.ways == Ways::kFromServer) {
      plan_.local_before = mapped_.size();
    } else {
      for (std::size_t i = 0; i < local_.size(); ++i)
        plan_.local_before += is_yearly_date(local_[i].day, local_[i].month) && !held(i);
    }
    if (state_) {
      plan_.server_before = mapped_.size();
      for (const StateEntry& e : state_->entries)
        if (server_.fetched.contains(e.href)) known_hrefs_.insert(e.href);
    } else {
      for (const auto& [href, f] : server_.fetched)
        plan_.server_before += f.event.record.has_value();
    }
    if (scope_.ways == Ways::kBoth) plan_.notes = undated_records(local_);
    for (std::size_t i = 0; i < local_.size(); ++i) file_record(i);
    for (std::size_t s = 0; s < mapped_.size(); ++s)
      if (match_.sides[s] == FileSide::kDeleted) deleted_entry(*mapped_[s]);
    if (state_)
      for (const StateEntry& e : state_->entries)
        if (!e.record) outside_entry(e);
    for (const auto& [href, fetched] : server_.fetched)
      if (!known_hrefs_.contains(href)) fresh_.push_back({href, &fetched, {}});
    into_file();
    name_new_resources();
    // A record deleted from the file that the file holds after the sync (its event made anew
    // on the server and brought in again, or the other of two alike) is no sign of a restore.
    if (!plan_.deleted.empty()) {
      std::unordered_set<std::uint64_t> after;
      for (const PlannedRecord& p : plan_.records) after.insert(event_hash(p.record));
      std::erase_if(plan_.deleted, [&](std::uint64_t h) { return after.contains(h); });
    }
    return std::move(plan_);
  }

 private:
  // An event of the server that comes into the file as a new record.
  struct Incoming {
    std::string href;
    const FetchedEvent* fetched;
    std::string uid;  // empty: the event's own
  };

  bool held(std::size_t i) const { return !scope_.held.empty() && scope_.held[i]; }

  Action decided(FileSide file, ServerSide server) {
    const std::optional<Decision> d = decide(file, server, prefer_, scope_.ways);
    if (d->conflict) conflict_ = true;
    return d->action;  // the pairs asked are all in the table
  }

  // A record of the file, in order.
  void file_record(std::size_t i) {
    const std::size_t at = plan_.records.size();
    place_record(i);
    const std::optional<std::size_t> s = match_.entry_of[i];
    if (s && match_.sides[*s] == FileSide::kChanged && plan_.records.size() > at)
      plan_.followed.emplace_back(event_hash(*mapped_[*s]->record),
                                  event_hash(plan_.records[at].record));
  }

  // What becomes of the record: its place in the file after the sync, its upload.
  void place_record(std::size_t i) {
    const EventRecord& now = local_[i];
    if (!is_yearly_date(now.day, now.month) || held(i)) {
      plan_.records.push_back({now, std::nullopt, std::nullopt});
      return;
    }
    if (!match_.entry_of[i]) {
      // New in the file: (kAdded, kNone), unless a new event of the server pairs with it
      // (one way, it stays in the file alone).
      const bool send = decided(FileSide::kAdded, ServerSide::kNone) == Action::kToServer;
      added_.push_back(plan_.records.size());
      plan_.records.push_back(send ? new_upload(now)
                                   : PlannedRecord{now, std::nullopt, std::nullopt});
      return;
    }
    const StateEntry& e = *mapped_[*match_.entry_of[i]];
    const FileSide file = match_.sides[*match_.entry_of[i]];
    const ServerNow server = classify(e, server_);
    // Changed on both sides to the same record: in step.
    if (file == FileSide::kChanged && server.side == ServerSide::kChanged &&
        key_of(*server.fetched->event.record) == key_of(now)) {
      plan_.records.push_back({now, in_step(e, server, now), std::nullopt});
      return;
    }
    if (file == FileSide::kUnchanged && server.read_anew) {
      const EventRecord& anew = *server.fetched->event.record;
      ++plan_.local_replaced;
      plan_.brought.push_back(event_hash(anew));
      plan_.records.push_back({anew, in_step(e, server, anew), std::nullopt});
      return;
    }
    conflict_ = false;
    const Action action = decided(file, server.side);
    const std::optional<EventRecord> theirs =
        server.fetched ? server.fetched->event.record : std::nullopt;
    switch (action) {
      case Action::kNothing:
        plan_.records.push_back({now, in_step(e, server, now), std::nullopt});
        break;
      case Action::kToFile:
        // The record replaced is one this sync deletes from the file.
        ++plan_.local_replaced;
        plan_.deleted.push_back(event_hash(now));
        plan_.brought.push_back(event_hash(*theirs));
        plan_.records.push_back({*theirs, in_step(e, server, *theirs), std::nullopt});
        break;
      case Action::kDeleteInFile:
        ++plan_.local_deleted;
        plan_.deleted.push_back(event_hash(now));
        keep_outside(e, server);
        break;
      case Action::kToServer:
        if (server.side == ServerSide::kDeleted) {
          if (conflict_)
            conflict("changed in the file, deleted on the server: " + describe(now) +
                     " kept and sent again");
          keep_outside(e, server);
          added_.push_back(plan_.records.size());
          plan_.records.push_back(new_upload(now));
        } else {
          change_on_server(e, server, now);
        }
        break;
      case Action::kKeepBoth:
        conflict("changed on both sides: " + describe(now) + " kept, and the server's " +
                 describe(*theirs) + " too");
        added_.push_back(plan_.records.size());
        plan_.records.push_back(new_upload(now));
        incoming_.push_back({e.href, server.fetched, uid_of(e, server)});
        break;
      case Action::kLetGo:
        plan_.let_go.push_back({*e.record, false});
        plan_.records.push_back({now, std::nullopt, std::nullopt});
        keep_outside(e, server);
        break;
      case Action::kLetGoToFile:
        plan_.let_go.push_back({*e.record, false});
        plan_.records.push_back({now, std::nullopt, std::nullopt});
        incoming_.push_back({e.href, server.fetched, uid_of(e, server)});
        break;
      case Action::kDeleteOnServer:
      case Action::kForget:
        break;  // not for a record in the file
    }
  }

  // The file's change onto the server's event as read in this sync: for each part (the
  // text; the day and month) the file changed since the last sync, the file's; for the
  // others, the server's. A part the file did not change is not sent, so a text the file
  // holds cut or transliterated never replaces the server's full one.
  void change_on_server(const StateEntry& e, const ServerNow& server, const EventRecord& now) {
    if (!server.fetched || server.fetched->data.empty()) {
      plan_.notes.push_back(e.href + ": the server's event could not be read: " + describe(now) +
                            " is sent by a later sync");
      plan_.records.push_back({now, e, std::nullopt});
      return;
    }
    const EventRecord from = server.fetched->event.record.value_or(*e.record);
    EventRecord target = now;
    if (same_date(now, *e.record)) {
      target.day = from.day;
      target.month = from.month;
    }
    if (same_text(now, *e.record)) {
      target.text_length = from.text_length;
      target.text_bytes = from.text_bytes;
    }
    if (!(target == now)) ++plan_.local_replaced;
    if (key_of(target) == key_of(from)) {
      // Nothing of the file's change is left to send (the server made the same change).
      plan_.records.push_back({target, in_step(e, server, target), std::nullopt});
      return;
    }
    Upload u;
    u.href = e.href;
    u.uid = uid_of(e, server);
    u.if_match = server.etag;
    u.before = e;
    u.base = &server.fetched->data;
    u.from = from;
    plan_.records.push_back({target, std::nullopt, std::move(u)});
  }

  // A record of the last sync that is gone from the file.
  void deleted_entry(const StateEntry& e) {
    const ServerNow server = classify(e, server_);
    conflict_ = false;
    switch (decided(FileSide::kDeleted, server.side)) {
      case Action::kDeleteOnServer: {
        StateEntry now = e;
        now.etag = server.etag;
        now.gives = server.gives;
        plan_.removals.push_back({std::move(now), false});
        break;
      }
      case Action::kToFile:
        if (conflict_)
          conflict("deleted in the file, changed on the server: " +
                   describe(*server.fetched->event.record) + " added again");
        incoming_.push_back({e.href, server.fetched, uid_of(e, server)});
        break;
      case Action::kLetGo:
        plan_.let_go.push_back({*e.record, true});
        keep_outside(e, server);
        break;
      case Action::kForget:
        keep_outside(e, server);
        break;
      default:
        break;  // the rest are not for a record gone from the file
    }
  }

  // A resource the file does not hold: kept while it gives no record; one that now does
  // comes in as a new one.
  void outside_entry(const StateEntry& e) {
    const ServerNow server = classify(e, server_);
    // One way, a record the file let go does not come back by new rules alone.
    const bool anew = server.read_anew && (scope_.ways == Ways::kBoth || e.gives == kGivesNothing);
    if (server.side == ServerSide::kChanged || anew) {
      fresh_.push_back({e.href, server.fetched, {}});
      return;
    }
    if (!server.exists) return;
    StateEntry now = e;
    now.etag = server.etag;
    now.gives = server.gives;
    if (e.beside && (server.gives == kGivesNothing || !in_file(*e.beside))) {
      // The record it was kept beside is gone from the file. Taken out by a target's sync,
      // this one's too (its server deleted it), this resource's record comes in in its place;
      // taken out by the user, it was the user's deletion, and the resource stays out.
      now.beside.reset();
      const std::uint64_t h = event_hash(*e.beside);
      if (server.gives != kGivesNothing &&
          (scope_.deleted.contains(h) ||
           std::ranges::find(plan_.deleted, h) != plan_.deleted.end())) {
        if (server.fetched && server.fetched->event.record) {
          fresh_.push_back({e.href, server.fetched, {}});
        } else {
          // Unchanged since the last sync: it gives the record it was kept beside.
          stood_beside_.push_back({server.etag, ServerEvent{*e.beside, e.uid, {}}, {}, e.gives});
          fresh_.push_back({e.href, &stood_beside_.back(), e.uid});
        }
        return;
      }
    }
    plan_.kept.push_back(std::move(now));
  }

  // Whether the file after the sync holds `r`, as far as the records of the file decide it
  // (before the server's new events come in).
  bool in_file(const EventRecord& r) {
    if (!file_keys_) file_keys_ = keys_of(plan_.file_records());
    return file_keys_->contains(key_of(r));
  }

  // The events that come into the file as new records: each pairs with a record added in the
  // file alike (kAdded on both sides), else is added to the file unless it has the same
  // record already.
  void into_file() {
    for (const Incoming& f : fresh_) {
      const std::string& notes = f.fetched->event.notes;
      for (std::size_t start = 0; start < notes.size();) {
        const std::size_t end = notes.find('\n', start);
        plan_.notes.push_back(notes.substr(start, end - start));
        start = end == std::string::npos ? notes.size() : end + 1;
      }
      incoming_.push_back(f);
    }
    if (incoming_.empty()) return;
    std::unordered_map<std::string, std::vector<std::size_t>> unpaired;
    for (auto it = added_.rbegin(); it != added_.rend(); ++it)
      unpaired[key_of(plan_.records[*it].record)].push_back(*it);
    // The records of the file, which stay where they are while the set holds them.
    plan_.records.reserve(plan_.records.size() + incoming_.size());
    RecordSet in_file(plan_.records.size() + incoming_.size());
    for (const PlannedRecord& p : plan_.records) in_file.insert(p.record);
    for (const Incoming& f : incoming_) {
      const ServerEvent& event = f.fetched->event;
      const std::string uid = f.uid.empty() ? event.uid : f.uid;
      const std::uint64_t gives = f.fetched->gives;
      const StateEntry outside{f.href, f.fetched->etag, uid, std::nullopt, gives, std::nullopt};
      if (!event.record) {
        plan_.kept.push_back(outside);
        continue;
      }
      const EventRecord& r = *event.record;
      const StateEntry synced{f.href, f.fetched->etag, uid, r, gives, std::nullopt};
      const std::string key = key_of(r);
      auto pair = unpaired.find(key);
      if (pair != unpaired.end() && !pair->second.empty() &&
          decided(FileSide::kAdded, ServerSide::kAdded) == Action::kNothing) {
        PlannedRecord& p = plan_.records[pair->second.back()];
        pair->second.pop_back();
        p.upload.reset();
        p.synced = synced;
      } else if (in_file.find(r)) {
        plan_.kept.push_back(outside);
        plan_.kept.back().beside = r;
      } else if (decided(FileSide::kNone, ServerSide::kAdded) != Action::kToFile) {
        plan_.kept.push_back(outside);
      } else {
        ++plan_.local_added;
        plan_.brought.push_back(event_hash(r));
        plan_.records.push_back({r, synced, std::nullopt});
        in_file.insert(plan_.records.back().record);
      }
    }
  }

  // UIDs and hrefs for the new resources: the export's UID of the record in the file after
  // the sync, unless another resource has it.
  void name_new_resources() {
    std::unordered_set<std::string> uids;
    std::unordered_set<std::string> hrefs;
    auto take = [&](const StateEntry& e) {
      uids.insert(e.uid);
      hrefs.insert(e.href);
    };
    bool any_new = false;
    for (const PlannedRecord& p : plan_.records) {
      if (p.synced) take(*p.synced);
      if (p.upload && p.upload->before) take(*p.upload->before);
      if (p.upload && !p.upload->href.empty()) hrefs.insert(p.upload->href);
      any_new |= p.upload && p.upload->href.empty();
    }
    if (!any_new) return;
    for (const StateEntry& e : plan_.kept) take(e);
    for (const Removal& r : plan_.removals) take(r.entry);
    for (const auto& [href, etag] : server_.members) hrefs.insert(href);
    for (const auto& [href, fetched] : server_.fetched) uids.insert(fetched.event.uid);
    const std::vector<EventRecord> after = plan_.file_records();
    const LocalEvents events(after, 0);
    struct Taken {
      const std::unordered_set<std::string>& set;
      bool contains(const std::string& s) const { return set.contains(s); }
    };
    for (std::size_t i = 0; i < plan_.records.size(); ++i) {
      PlannedRecord& p = plan_.records[i];
      if (!p.upload || !p.upload->href.empty()) continue;
      std::string uid = events.uid(i);
      for (;;) {
        uid = free_uid(uid, Taken{uids});
        if (!hrefs.contains(href_for_uid_(uid))) break;
        uids.insert(uid);
      }
      uids.insert(uid);
      p.upload->uid = uid;
      p.upload->href = href_for_uid_(uid);
      hrefs.insert(p.upload->href);
    }
  }

  static PlannedRecord new_upload(const EventRecord& r) { return {r, std::nullopt, Upload{}}; }

  static std::string uid_of(const StateEntry& e, const ServerNow& server) {
    return server.fetched && !server.fetched->event.uid.empty() ? server.fetched->event.uid : e.uid;
  }

  // The entry in step with the server as it is now, standing for `record`.
  static StateEntry in_step(const StateEntry& e, const ServerNow& server,
                            const EventRecord& record) {
    return StateEntry{e.href, server.etag, uid_of(e, server), record, server.gives, std::nullopt};
  }

  // A resource that stays on the server but not in the file (an event no longer yearly).
  void keep_outside(const StateEntry& e, const ServerNow& server) {
    if (!server.exists) return;
    plan_.kept.push_back(StateEntry{e.href, server.etag, uid_of(e, server), std::nullopt,
                                    server.gives, std::nullopt});
  }

  void conflict(std::string what) { plan_.conflicts.push_back(std::move(what)); }

  const SyncState* state_;
  std::span<const EventRecord> local_;
  const ServerView& server_;
  Prefer prefer_;
  const std::function<std::string(const std::string&)>& href_for_uid_;
  const PlanScope& scope_;
  std::vector<const StateEntry*> mapped_;
  FileMatch match_;
  SyncPlan plan_;
  std::unordered_set<std::string> known_hrefs_;  // of the events read, those the state knows
  std::vector<std::size_t> added_;         // indexes into plan_.records of records new in the file
  std::vector<Incoming> fresh_;            // events new to the sync
  std::vector<Incoming> incoming_;         // events that come into the file as new records
  bool conflict_ = false;                  // the last decision was a conflict
  std::deque<FetchedEvent> stood_beside_;  // unread resources that come in by their beside
  std::optional<std::unordered_set<std::string>> file_keys_;  // of plan_.records, once asked
};

}  // namespace

std::string describe(const EventRecord& record) {
  std::string text;
  const auto& utf8 = utf8_of_codes();
  const std::size_t n = std::min<std::size_t>(record.text_length, kTextCapacity);
  for (std::size_t i = 0; i < n; ++i) {
    const CodeUtf8& c = utf8[record.text_bytes[i]];
    text.append(c.bytes.data(), c.size);
  }
  return std::to_string(record.day) + '.' + std::to_string(record.month) + ". " + text;
}

namespace {

// The first step of match_file: the entries whose record is in the file as it was, taken in
// order among equal ones. The records `skip` marks are passed over.
FileMatch match_unchanged(std::span<const StateEntry* const> mapped,
                          std::span<const EventRecord> local, const Held* skip) {
  FileMatch m;
  m.sides.assign(mapped.size(), FileSide::kDeleted);
  m.entry_of.resize(local.size());
  // The entries by their record's hash, in order among equal ones; next[p] leads past the
  // positions taken.
  std::vector<std::pair<std::uint64_t, std::uint32_t>> by_hash(mapped.size());
  for (std::size_t s = 0; s < mapped.size(); ++s)
    by_hash[s] = {event_hash(*mapped[s]->record), static_cast<std::uint32_t>(s)};
  std::sort(by_hash.begin(), by_hash.end());
  std::vector<std::uint32_t> next(by_hash.size() + 1);
  std::iota(next.begin(), next.end(), 0u);
  const auto untaken = [&](std::uint32_t p) {
    while (next[p] != p) p = next[p] = next[next[p]];
    return p;
  };
  for (std::size_t i = 0; i < local.size(); ++i) {
    if (skip && (*skip)[i]) continue;
    const std::uint64_t h = event_hash(local[i]);
    const auto first = std::lower_bound(by_hash.begin(), by_hash.end(), std::pair{h, 0u});
    for (std::uint32_t p = untaken(static_cast<std::uint32_t>(first - by_hash.begin()));
         p < by_hash.size() && by_hash[p].first == h; p = untaken(p + 1)) {
      const std::uint32_t s = by_hash[p].second;
      if (key_of(*mapped[s]->record) != key_of(local[i])) continue;  // another with its hash
      m.entry_of[i] = s;
      m.sides[s] = FileSide::kUnchanged;
      next[p] = p + 1;
      break;
    }
  }
  return m;
}

// The second: a new record straight after the record that came before an entry stands in its
// place. The records `skip` marks (other than the unchanged ones of `m`) are passed over, as if
// they were not in the file.
void match_changed(std::span<const StateEntry* const> mapped, std::span<const EventRecord> local,
                   const Held* skip, FileMatch& m) {
  std::size_t candidate = 0;
  for (std::size_t i = 0; i < local.size(); ++i) {
    if (!is_yearly_date(local[i].day, local[i].month)) continue;
    if (m.entry_of[i] && m.sides[*m.entry_of[i]] == FileSide::kUnchanged) {
      candidate = *m.entry_of[i] + 1;
    } else if (skip && (*skip)[i]) {
      continue;
    } else if (candidate < mapped.size() && m.sides[candidate] == FileSide::kDeleted) {
      m.entry_of[i] = candidate;
      m.sides[candidate] = FileSide::kChanged;
      ++candidate;
    } else {
      candidate = mapped.size();
    }
  }
}

}  // namespace

FileMatch match_file(std::span<const StateEntry* const> mapped, std::span<const EventRecord> local,
                     const Held* held) {
  // Which record of the file each entry is now: the same record, taken in order among equal
  // ones; then a new record straight after the record that came before the entry stands in
  // its place.
  FileMatch m = match_unchanged(mapped, local, held);
  match_changed(mapped, local, held, m);
  return m;
}

ToRead resources_to_read(const SyncState* state, std::span<const EventRecord> local,
                         const ServerView& listing, const Held* held) {
  ToRead read;
  // The members listed with the ETag the state has for them: not read (unless the rules
  // changed).
  std::set<std::string_view> same;
  if (state && !listing.rules_changed)
    for (const StateEntry& e : state->entries) {
      const auto m = listing.members.find(e.href);
      if (m != listing.members.end() && !e.etag.empty() && m->second == e.etag)
        same.insert(m->first);
    }
  for (const auto& [href, etag] : listing.members)
    if (!same.contains(href)) read.hrefs.push_back(href);
  // The events whose record the file changed, as the base of the change; and those of the
  // uploads begun, which may be found done and then stand for a record the file changed since.
  if (state)
    for (const StateEntry& e : state->entries)
      if (e.is_new_upload() && listing.members.contains(e.href)) read.keep.insert(e.href);
  const std::vector<const StateEntry*> mapped = mapped_entries(state);
  const FileMatch match = match_file(mapped, local, held);
  for (std::size_t s = 0; s < mapped.size(); ++s) {
    const std::string& href = mapped[s]->href;
    const bool changed = match.sides[s] == FileSide::kChanged || mapped[s]->upload;
    const bool listed = listing.members.contains(href);
    const bool gone = listing.removed.contains(href) || (listing.complete && !listed);
    if (!changed || gone || !read.keep.insert(href).second) continue;
    if (!listed || same.contains(href)) read.hrefs.push_back(href);
  }
  return read;
}

bool nothing_changed(const SyncState& state, std::span<const EventRecord> local,
                     const ServerView& server, const Held* held, Ways ways) {
  if (server.rules_changed || server.rewrite_texts || !server.fetched.empty() ||
      !server.removed.empty())
    return false;
  // The server: nothing in a listing of changes; in a whole listing, each member with the
  // state's ETag.
  if (server.complete ? server.members.size() != state.entries.size() : !server.members.empty())
    return false;
  std::optional<std::unordered_set<std::string>> keys;  // of the file, once a beside asks
  for (const StateEntry& e : state.entries) {
    if (e.upload || e.etag.empty()) return false;
    if (e.beside) {
      if (!keys) keys = keys_of(local);
      // The record it was kept beside is gone: the plan decides what comes in.
      if (!keys->contains(key_of(*e.beside))) return false;
    }
    if (server.complete) {
      const auto m = server.members.find(e.href);
      if (m == server.members.end() || m->second != e.etag) return false;
    }
  }
  // The file: its dated records are the state's, in order; one way, the file's own records
  // (which it does not send) may stand between them.
  std::size_t s = 0;
  for (std::size_t i = 0; i < local.size(); ++i) {
    const EventRecord& r = local[i];
    if (!is_yearly_date(r.day, r.month) || (held && (*held)[i])) continue;
    while (s < state.entries.size() && !state.entries[s].record) ++s;
    const bool next = s < state.entries.size() && key_of(*state.entries[s].record) == key_of(r);
    if (next) {
      ++s;
    } else if (ways == Ways::kBoth) {
      return false;
    }
  }
  while (s < state.entries.size() && !state.entries[s].record) ++s;
  return s == state.entries.size();
}

std::vector<std::string> undated_records(std::span<const EventRecord> local) {
  std::vector<std::string> notes;
  for (std::size_t i = 0; i < local.size(); ++i) {
    const EventRecord& r = local[i];
    if (is_yearly_date(r.day, r.month)) continue;
    // Like the export, a record without a calendar date stays in the file alone.
    notes.push_back("record " + std::to_string(i + 1) + ": day " + std::to_string(r.day) +
                    " of month " + std::to_string(r.month) +
                    " is no date of the calendar: not sent");
  }
  return notes;
}

std::size_t settle_uploads(SyncState& state, const ServerView& server) {
  std::size_t found = 0;
  std::erase_if(state.entries, [&](StateEntry& e) {
    if (!e.upload) return false;
    const auto f = server.fetched.find(e.href);
    const bool done = f != server.fetched.end() && f->second.etag != e.etag &&
                      f->second.event.uid == e.uid &&
                      gives_hash(f->second.event.record) == e.upload->gives;
    if (done) {
      e.etag = f->second.etag;
      e.record = e.upload->record;
      e.gives = e.upload->gives;
      ++found;
    }
    const bool forget = !done && !e.record;
    e.upload.reset();
    return forget;
  });
  return found;
}

std::size_t SyncPlan::uploads() const {
  std::size_t n = 0;
  for (const PlannedRecord& r : records) n += r.upload.has_value();
  return n;
}

std::vector<EventRecord> SyncPlan::file_records() const {
  std::vector<EventRecord> out;
  out.reserve(records.size());
  for (const PlannedRecord& r : records) out.push_back(r.record);
  return out;
}

SyncState SyncPlan::state_after(const SyncState& last, const std::string& token) const {
  SyncState s;
  s.url = last.url;
  s.kind = last.kind;
  s.token = token;
  s.connection = last.connection;
  s.read_only = last.read_only;
  s.refused = last.refused;
  s.texts = last.texts;
  s.rules = last.rules;
  s.year = last.year;
  // Of the records deleted and brought, the first few tell a restored file well enough.
  static constexpr std::size_t kDigest = 64;
  const auto first = [](const std::vector<std::uint64_t>& v) {
    return std::vector<std::uint64_t>(v.begin(), v.begin() + std::min(v.size(), kDigest));
  };
  s.deleted = changes_file() ? first(deleted) : last.deleted;
  s.brought = changes_file() ? first(brought) : last.brought;
  for (const auto& [from, to] : followed)
    std::replace(s.brought.begin(), s.brought.end(), from, to);
  s.entries.reserve(records.size() + kept.size() + removals.size());
  for (const PlannedRecord& r : records) {
    if (r.upload) {
      StateEntry e = r.upload->before.value_or(
          StateEntry{r.upload->href, {}, r.upload->uid, std::nullopt, kGivesNothing, std::nullopt});
      e.upload = PendingUpload{r.record, r.upload->gives};
      s.entries.push_back(std::move(e));
    } else if (r.synced) {
      s.entries.push_back(*r.synced);
    }
  }
  for (const StateEntry& e : kept) s.entries.push_back(e);
  for (const Removal& r : removals)
    if (!r.done) s.entries.push_back(r.entry);
  return s;
}

SyncPlan plan_sync(const SyncState* state, std::span<const EventRecord> local,
                   const ServerView& server, Prefer prefer,
                   const std::function<std::string(const std::string&)>& href_for_uid,
                   const PlanScope& scope) {
  return Planner(state, local, server, prefer, href_for_uid, scope).plan();
}

Held held_elsewhere(std::span<const SyncState* const> others, const SyncState* self,
                    std::span<const EventRecord> local) {
  // Every target's records that the file holds as they were come first (the others' in turn,
  // then this target's own): a record that one target holds unchanged is never taken for one
  // that another target's record became.
  Held unchanged(local.size(), false);
  std::vector<std::vector<const StateEntry*>> mapped;
  std::vector<FileMatch> matches;
  const auto take = [&](const FileMatch& m, Held& into) {
    for (std::size_t i = 0; i < local.size(); ++i)
      if (m.entry_of[i]) into[i] = true;
  };
  for (const SyncState* other : others) {
    mapped.push_back(mapped_entries(other));
    matches.push_back(match_unchanged(mapped.back(), local, &unchanged));
    take(matches.back(), unchanged);
  }
  Held held(local.size(), false);
  for (const FileMatch& m : matches) take(m, held);
  if (self) take(match_unchanged(mapped_entries(self), local, &unchanged), unchanged);
  // Then the others' records that the file changed, each in turn, among the rest.
  for (std::size_t k = 0; k < matches.size(); ++k) {
    match_changed(mapped[k], local, &unchanged, matches[k]);
    take(matches[k], held);
    take(matches[k], unchanged);
  }
  return held;
}

std::optional<std::string> file_guard(const SyncState* state, std::span<const EventRecord> local,
                                      bool file_exists, const std::string& name,
                                      const std::string& state_name, const Held* held) {
  if (!state) return std::nullopt;  // a first sync deletes nothing
  const auto counts = [&](std::size_t i) { return !held || !(*held)[i]; };
  const std::size_t mapped = mapped_entries(state).size();
  std::size_t dated = 0;
  std::size_t others = 0;
  for (std::size_t i = 0; i < local.size(); ++i) {
    dated += is_yearly_date(local[i].day, local[i].month) && counts(i);
    others += !counts(i);
  }
  const bool contacts = state->kind == CollectionKind::kAddressBook;
  const std::string merge = std::string("to merge it with the ") +
                            (contacts ? "address book" : "calendar") + " instead, remove " +
                            state_name +
                            " (the next sync is then a first one, which deletes nothing)";
  const std::string events = std::to_string(mapped) + (mapped == 1 ? " event" : " events");
  if (mapped > 0 && dated == 0)
    return name +
           (!file_exists  ? " is missing, but the last sync left " + events + " in it"
            : others == 0 ? " is empty, but the last sync left " + events + " in it"
                          : " holds none of the " + events + " that the last sync with " +
                                state->url + " left in it") +
           ": nothing changed; " + merge +
           (contacts ? "; to let them go from the file, --allow-deletes"
                     : "; to delete them on the server too, --allow-deletes");
  std::unordered_set<std::uint64_t> in_file;
  for (std::size_t i = 0; i < local.size(); ++i)
    if (counts(i)) in_file.insert(event_hash(local[i]));
  const auto held_now = [&](const std::vector<std::uint64_t>& hashes) {
    std::size_t n = 0;
    for (const std::uint64_t h : hashes) n += in_file.contains(h);
    return n;
  };
  const bool holds_deleted =
      !state->deleted.empty() && held_now(state->deleted) == state->deleted.size();
  // The records the last sync brought, each changed in the file since (a record stands in its
  // place), are held, changed. (A file from before that sync that has records in their places
  // holds what that sync deleted or replaced, which is told above.)
  const auto changed_since = [&] {
    const std::vector<const StateEntry*> entries = mapped_entries(state);
    const FileMatch m = match_file(entries, local, held);
    std::unordered_set<std::uint64_t> changed;
    for (std::size_t s = 0; s < entries.size(); ++s)
      if (m.sides[s] == FileSide::kChanged) changed.insert(event_hash(*entries[s]->record));
    return std::all_of(state->brought.begin(), state->brought.end(),
                       [&](std::uint64_t h) { return changed.contains(h); });
  };
  const bool lacks_brought =
      state->brought.size() > 1 && held_now(state->brought) == 0 && !changed_since();
  if (!holds_deleted && !lacks_brought) return std::nullopt;
  const std::size_t n = holds_deleted ? state->deleted.size() : state->brought.size();
  const std::string what =
      holds_deleted
          ? " holds " + (n == 1 ? std::string("the event") : std::to_string(n) + " events") +
                " that the last sync deleted from it"
          : " lacks the events that the last sync brought into it (" + std::to_string(n) +
                " looked for)";
  return name + what + ": it looks restored from a copy made before that sync; nothing changed; " +
         merge +
         (contacts
              ? "; to sync it as it is, --allow-deletes"
              : "; to sync it as it is (deleting on the server what it lacks), --allow-deletes");
}

std::optional<std::string> mass_deletion_guard(const SyncPlan& plan, const std::string& name) {
  constexpr std::size_t kFewDeletions = 5;
  const auto too_many = [&](std::size_t deletions, std::size_t total) {
    return deletions > kFewDeletions && 2 * deletions > total;
  };
  if (too_many(plan.local_deleted, plan.local_before))
    return "the sync would delete " + std::to_string(plan.local_deleted) + " of the " +
           std::to_string(plan.local_before) +
           (plan.ways == Ways::kFromServer ? " events that the server gave " : " events of ") +
           name + ": nothing changed (--allow-deletes lets it)";
  if (too_many(plan.removals.size(), plan.server_before))
    return "the sync would delete " + std::to_string(plan.removals.size()) + " of the " +
           std::to_string(plan.server_before) +
           " events on the server: nothing changed (--allow-deletes lets it)";
  return std::nullopt;
}

}  // namespace ev
