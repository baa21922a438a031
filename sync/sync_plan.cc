#include "sync/sync_plan.h"

#include <unordered_map>
#include <unordered_set>

#include "formats/calendar_date.h"
#include "formats/event_text.h"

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

bool same(const EventRecord& a, const EventRecord& b) {
  return key_of(a) == key_of(b);
}

enum class Remote { kSame, kChanged, kGone };

// The local state of each record entry of the last sync.
enum class Local { kUnchanged, kChanged, kDeleted };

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

SyncState SyncPlan::state_after(const std::string& url, const std::string& token) const {
  SyncState s;
  s.url = url;
  s.token = token;
  for (const PlannedRecord& r : records) {
    if (r.upload) {
      if (r.upload->before) s.entries.push_back(*r.upload->before);
    } else if (r.synced) {
      s.entries.push_back(*r.synced);
    }
  }
  for (const StateEntry& e : kept) s.entries.push_back(e);
  for (const Removal& r : removals) s.entries.push_back(r.entry);
  return s;
}

SyncPlan plan_sync(const SyncState* state, std::span<const EventRecord> local,
                   const ServerView& server, Prefer prefer,
                   const std::function<std::string(const std::string&)>& href_for_uid) {
  SyncPlan plan;
  plan.local_before = local.size();

  // The entries of the last sync: those with a record in the file's order, and the others.
  std::vector<const StateEntry*> entries;
  std::vector<const StateEntry*> outside;
  std::unordered_set<std::string> known_hrefs;
  if (state) {
    for (const StateEntry& e : state->entries) {
      (e.record ? entries : outside).push_back(&e);
      known_hrefs.insert(e.href);
    }
    plan.server_before = state->entries.size();
  } else {
    plan.server_before = server.members.size();
  }

  auto remote_of = [&](const StateEntry& e, const FetchedEvent*& fetched) {
    fetched = nullptr;
    const auto m = server.members.find(e.href);
    if (m == server.members.end()) {
      if (server.complete || server.removed.contains(e.href)) return Remote::kGone;
      return Remote::kSame;
    }
    if (!e.etag.empty() && m->second == e.etag) return Remote::kSame;
    const auto f = server.fetched.find(e.href);
    if (f == server.fetched.end()) return Remote::kGone;  // gone before it could be read
    if (!e.etag.empty() && f->second.etag == e.etag) return Remote::kSame;
    fetched = &f->second;
    return Remote::kChanged;
  };

  // Which record of the file each entry is now: the same record, taken in order among equal
  // ones; then a new record straight after the record that came before the entry stands in
  // its place.
  std::vector<Local> local_state(entries.size(), Local::kDeleted);
  std::vector<std::optional<std::size_t>> entry_of(local.size());
  {
    std::unordered_map<std::string, std::vector<std::size_t>> by_key;
    for (std::size_t s = entries.size(); s-- > 0;) by_key[key_of(*entries[s]->record)].push_back(s);
    for (std::size_t i = 0; i < local.size(); ++i) {
      auto it = by_key.find(key_of(local[i]));
      if (it == by_key.end() || it->second.empty()) continue;
      entry_of[i] = it->second.back();
      it->second.pop_back();
      local_state[*entry_of[i]] = Local::kUnchanged;
    }
    std::size_t candidate = 0;
    for (std::size_t i = 0; i < local.size(); ++i) {
      if (!is_yearly_date(local[i].day, local[i].month)) continue;
      if (entry_of[i] && local_state[*entry_of[i]] == Local::kUnchanged) {
        candidate = *entry_of[i] + 1;
      } else if (candidate < entries.size() && local_state[candidate] == Local::kDeleted) {
        entry_of[i] = candidate;
        local_state[candidate] = Local::kChanged;
        ++candidate;
      } else {
        candidate = entries.size();
      }
    }
  }

  auto synced = [](const std::string& href, const std::string& etag, const std::string& uid,
                   const EventRecord& r) {
    return StateEntry{href, etag, uid, r};
  };
  auto outside_entry = [](const std::string& href, const std::string& etag,
                          const std::string& uid) {
    return StateEntry{href, etag, uid, std::nullopt};
  };
  auto new_upload = [](const EventRecord& r) {
    PlannedRecord p{r, std::nullopt, Upload{}};
    return p;
  };
  auto conflict = [&](const std::string& what) { plan.conflicts.push_back(what); };
  // Records appended at the end: server events that come into the file.
  std::vector<PlannedRecord> appended;
  std::vector<std::size_t> added_locally;  // indexes into plan.records of new local records

  for (std::size_t i = 0; i < local.size(); ++i) {
    const EventRecord& now = local[i];
    if (!is_yearly_date(now.day, now.month)) {
      // Like the export, a record without a calendar date stays in the file alone.
      plan.notes.push_back("record " + std::to_string(i + 1) + ": day " + std::to_string(now.day) +
                           " of month " + std::to_string(now.month) +
                           " is no date of the calendar: not sent");
      plan.records.push_back({now, std::nullopt, std::nullopt});
      continue;
    }
    if (!entry_of[i]) {
      added_locally.push_back(plan.records.size());
      plan.records.push_back(new_upload(now));
      continue;
    }
    const StateEntry& e = *entries[*entry_of[i]];
    const FetchedEvent* f = nullptr;
    const Remote remote = remote_of(e, f);
    const std::optional<EventRecord> theirs = f ? f->event.record : std::nullopt;
    const std::string uid = f && !f->event.uid.empty() ? f->event.uid : e.uid;
    if (local_state[*entry_of[i]] == Local::kUnchanged) {
      if (remote == Remote::kSame) {
        plan.records.push_back({now, e, std::nullopt});
      } else if (remote == Remote::kChanged && theirs) {
        if (!same(*theirs, now)) ++plan.local_replaced;
        plan.records.push_back({*theirs, synced(e.href, f->etag, uid, *theirs), std::nullopt});
      } else {
        // Deleted on the server, or no longer a yearly event there.
        ++plan.local_deleted;
        if (remote == Remote::kChanged) plan.kept.push_back(outside_entry(e.href, f->etag, uid));
      }
      continue;
    }
    // Changed in the file since the last sync.
    if (remote == Remote::kSame) {
      plan.records.push_back({now, std::nullopt, Upload{e.href, e.uid, e.etag, e}});
    } else if (remote == Remote::kChanged) {
      if (theirs && same(*theirs, now)) {
        plan.records.push_back({now, synced(e.href, f->etag, uid, now), std::nullopt});
      } else if (prefer == Prefer::kLocal) {
        plan.records.push_back({now, std::nullopt, Upload{e.href, uid, f->etag, e}});
      } else if (prefer == Prefer::kServer) {
        if (theirs) {
          ++plan.local_replaced;
          plan.records.push_back({*theirs, synced(e.href, f->etag, uid, *theirs), std::nullopt});
        } else {
          ++plan.local_deleted;
          plan.kept.push_back(outside_entry(e.href, f->etag, uid));
        }
      } else {
        conflict("changed on both sides: " + describe(now) + " kept, and the server's " +
                 (theirs ? describe(*theirs) : e.href) + " too");
        added_locally.push_back(plan.records.size());
        plan.records.push_back(new_upload(now));
        if (theirs) {
          ++plan.local_added;
          appended.push_back({*theirs, synced(e.href, f->etag, uid, *theirs), std::nullopt});
        } else {
          plan.kept.push_back(outside_entry(e.href, f->etag, uid));
        }
      }
    } else {
      // Changed here, deleted on the server.
      if (prefer == Prefer::kServer) {
        ++plan.local_deleted;
      } else {
        if (prefer == Prefer::kBoth)
          conflict("changed in the file, deleted on the server: " + describe(now) +
                   " kept and sent again");
        added_locally.push_back(plan.records.size());
        plan.records.push_back(new_upload(now));
      }
    }
  }

  // Entries whose record left the file.
  for (std::size_t s = 0; s < entries.size(); ++s) {
    if (local_state[s] != Local::kDeleted) continue;
    const StateEntry& e = *entries[s];
    const FetchedEvent* f = nullptr;
    const Remote remote = remote_of(e, f);
    if (remote == Remote::kSame) {
      plan.removals.push_back({e});
    } else if (remote == Remote::kChanged) {
      const std::optional<EventRecord> theirs = f->event.record;
      const std::string uid = !f->event.uid.empty() ? f->event.uid : e.uid;
      if (prefer == Prefer::kLocal) {
        plan.removals.push_back({StateEntry{e.href, f->etag, uid, e.record}});
      } else if (theirs) {
        if (prefer == Prefer::kBoth)
          conflict("deleted in the file, changed on the server: " + describe(*theirs) +
                   " added again");
        ++plan.local_added;
        appended.push_back({*theirs, synced(e.href, f->etag, uid, *theirs), std::nullopt});
      } else {
        plan.kept.push_back(outside_entry(e.href, f->etag, uid));
      }
    }
  }

  // Resources that are not in the file: kept while unchanged; a changed one is looked at as
  // a new one.
  std::vector<std::string> fresh;
  for (const StateEntry* e : outside) {
    const FetchedEvent* f = nullptr;
    const Remote remote = remote_of(*e, f);
    if (remote == Remote::kSame) plan.kept.push_back(*e);
    if (remote == Remote::kChanged) fresh.push_back(e->href);
  }
  for (const auto& [href, fetched] : server.fetched)
    if (!known_hrefs.contains(href)) fresh.push_back(href);

  for (PlannedRecord& p : appended) plan.records.push_back(std::move(p));

  // New events of the server: paired with a record added in the file alike, else added to
  // the file unless it has the same record already.
  std::unordered_map<std::string, std::vector<std::size_t>> unpaired;
  for (auto it = added_locally.rbegin(); it != added_locally.rend(); ++it)
    unpaired[key_of(plan.records[*it].record)].push_back(*it);
  std::unordered_set<std::string> in_file;
  for (const PlannedRecord& p : plan.records) in_file.insert(key_of(p.record));
  for (const std::string& href : fresh) {
    const FetchedEvent& f = server.fetched.at(href);
    for (std::size_t start = 0; start < f.event.notes.size();) {
      const std::size_t end = f.event.notes.find('\n', start);
      plan.notes.push_back(f.event.notes.substr(start, end - start));
      start = end == std::string::npos ? f.event.notes.size() : end + 1;
    }
    if (!f.event.record) {
      plan.kept.push_back(outside_entry(href, f.etag, f.event.uid));
      continue;
    }
    const EventRecord& r = *f.event.record;
    const std::string key = key_of(r);
    auto pair = unpaired.find(key);
    if (pair != unpaired.end() && !pair->second.empty()) {
      PlannedRecord& p = plan.records[pair->second.back()];
      pair->second.pop_back();
      p.upload.reset();
      p.synced = synced(href, f.etag, f.event.uid, r);
    } else if (in_file.contains(key)) {
      plan.kept.push_back(outside_entry(href, f.etag, f.event.uid));
    } else {
      ++plan.local_added;
      in_file.insert(key);
      plan.records.push_back({r, synced(href, f.etag, f.event.uid, r), std::nullopt});
    }
  }

  // UIDs and hrefs for the new resources: the export's UID of the record in the file after
  // the sync, unless another resource has it.
  std::unordered_set<std::string> uids;
  std::unordered_set<std::string> hrefs;
  auto take = [&](const StateEntry& e) {
    uids.insert(e.uid);
    hrefs.insert(e.href);
  };
  for (const PlannedRecord& p : plan.records) {
    if (p.synced) take(*p.synced);
    if (p.upload && p.upload->before) take(*p.upload->before);
    if (p.upload && !p.upload->href.empty()) hrefs.insert(p.upload->href);
  }
  for (const StateEntry& e : plan.kept) take(e);
  for (const Removal& r : plan.removals) take(r.entry);
  for (const auto& [href, etag] : server.members) hrefs.insert(href);
  bool any_new = false;
  for (const PlannedRecord& p : plan.records) any_new |= p.upload && p.upload->href.empty();
  if (any_new) {
    const std::vector<EventRecord> after = plan.file_records();
    const LocalEvents events(after, 0);
    struct Taken {
      const std::unordered_set<std::string>& set;
      bool contains(const std::string& s) const { return set.contains(s); }
    };
    for (std::size_t i = 0; i < plan.records.size(); ++i) {
      PlannedRecord& p = plan.records[i];
      if (!p.upload || !p.upload->href.empty()) continue;
      std::string uid = events.uid(i);
      for (;;) {
        uid = free_uid(uid, Taken{uids});
        if (!hrefs.contains(href_for_uid(uid))) break;
        uids.insert(uid);
      }
      uids.insert(uid);
      p.upload->uid = uid;
      p.upload->href = href_for_uid(uid);
      hrefs.insert(p.upload->href);
    }
  }
  return plan;
}

}  // namespace ev
