// What a sync does, worked out before anything changes: from the state of the last sync, the
// records of the file now and what the server holds now, the file after the sync, the
// uploads and deletions on the server, the conflicts, and the state to keep.
//
// The file's records carry no UID: a record is known by its day, month and text. A record of
// the last sync that is still in the file is unchanged; one that is gone is deleted, unless a
// new record stands in its place (after the same unchanged record), which makes it changed.
// Every other new record was added. On the server a resource is known by its href and
// changed when its ETag is.
//
// A first sync (no state) is the union: records and yearly events of the same day, month and
// text are paired, the others copied to the other side, nothing deleted. A new event on the
// server that is already in the file is not added again.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "store/event_record.h"
#include "sync/sync_ics.h"
#include "sync/sync_state.h"

namespace ev {

enum class Prefer { kBoth, kLocal, kServer };

struct FetchedEvent {
  std::string etag;
  ServerEvent event;
};

// What the server holds, as far as the sync read it.
struct ServerView {
  bool complete = false;                        // members lists every member
  std::map<std::string, std::string> members;   // href -> ETag: the new and changed ones
  std::set<std::string> removed;                // a listing of changes: the members gone
  std::map<std::string, FetchedEvent> fetched;  // the events read, by href
};

struct Upload {
  std::string href;
  std::string uid;
  std::optional<std::string> if_match;  // none: a new resource (If-None-Match: *)
  std::optional<StateEntry> before;     // the state to keep should the upload not be done
};

// A record of the file after the sync.
struct PlannedRecord {
  EventRecord record;
  std::optional<StateEntry> synced;  // its resource on the server, once in step
  std::optional<Upload> upload;
};

struct Removal {
  StateEntry entry;  // kept in the state should the deletion not be done
};

struct SyncPlan {
  std::vector<PlannedRecord> records;  // the file after the sync, in order
  std::vector<StateEntry> kept;        // resources the state keeps that are not in the file
  std::vector<Removal> removals;
  std::size_t local_added = 0;
  std::size_t local_replaced = 0;
  std::size_t local_deleted = 0;
  std::size_t local_before = 0;   // records in the file before
  std::size_t server_before = 0;  // resources the sync knew on the server before
  std::vector<std::string> conflicts;
  std::vector<std::string> notes;

  bool changes_file() const { return local_added + local_replaced + local_deleted > 0; }
  std::size_t uploads() const;
  // The records of the file after the sync.
  std::vector<EventRecord> file_records() const;
  // The state to keep: the resources in step, and for an upload or deletion not (yet) done
  // the entry of before it.
  SyncState state_after(const std::string& url, const std::string& token) const;
};

// `state` is nothing for a first sync. `href_for_uid` names a new resource.
SyncPlan plan_sync(const SyncState* state, std::span<const EventRecord> local,
                   const ServerView& server, Prefer prefer,
                   const std::function<std::string(const std::string&)>& href_for_uid);

// A record in words for the user: "24.12. Text".
std::string describe(const EventRecord& record);

}  // namespace ev
