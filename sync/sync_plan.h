// What a sync does, worked out before anything changes: from the state of the last sync, the
// records of the file now and what the server holds now, the file after the sync, the
// uploads and deletions on the server, the conflicts, and the state to keep.
//
// Each item is classified on each side first, then sync_table.h's one table decides.
// The file's records carry no UID: a record is known by its day, month and text. A record of
// the last sync that is still in the file is unchanged; one that is gone is deleted, unless a
// new record stands in its place (after the same unchanged record), which makes it changed.
// Every other new record was added. On the server a resource is known by its href; a new
// ETag is a change only when the event gives the file another day, month or text than the
// last sync's (its hash in the state).
//
// A change in the file goes onto the event as the server has it (read in this sync): only
// the part the file changed (the text, or the day and month) is sent; the rest of the event
// stays as it is. A first sync (no state) is the union: records and yearly events of the same
// day, month and text are paired, the others copied to the other side, nothing deleted. A new
// event on the server that is already in the file is not added again.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "store/event_record.h"
#include "sync/sync_ics.h"
#include "sync/sync_state.h"
#include "sync/sync_table.h"

namespace ev {

struct FetchedEvent {
  std::string etag;
  ServerEvent event;
  std::string data;  // the resource's text, kept for a resource whose record the file changed
  // What it gives the file, which a new ETag with the same hash does not change: the record's
  // hash, or for a contact's date what the record is made from (sync_vcard.h).
  std::uint64_t gives = gives_hash(event.record);
};

// What the server holds, as far as the sync read it.
struct ServerView {
  bool complete = false;                        // members lists every member
  std::map<std::string, std::string> members;   // href -> ETag: the new and changed ones
  std::set<std::string> removed;                // a listing of changes: the members gone
  std::map<std::string, FetchedEvent> fetched;  // the events read, by href
  bool rules_changed = false;  // the state's events were read by other import rules
  // The texts are made by other templates than the state's: a record that the resource gives
  // another text without a change of what it gives (its hash) is rewritten.
  bool rewrite_texts = false;
};

// Which records of the file another target of the state holds (an address book's birthdays
// for a calendar): by record of the file, true for those. A target leaves them as they are,
// neither sends them nor counts them as its own.
using Held = std::vector<bool>;
// What the targets `others` hold of `local`: each in turn, of the records the ones before
// did not take, those its state matches (match_file), where a record that any target's state
// holds unchanged (`self`'s too, the target synced, nothing before its first sync) is never
// another's changed one.
Held held_elsewhere(std::span<const SyncState* const> others, const SyncState* self,
                    std::span<const EventRecord> local);

// How a target is synced: both ways, or from the server to the file; the records of the
// file other targets hold; the records (event hashes) that the last syncs of the targets
// deleted from the file, in place of which a resource kept beside one of them
// (StateEntry::beside) comes into the file.
struct PlanScope {
  Ways ways = Ways::kBoth;
  Held held;
  std::set<std::uint64_t> deleted{};
};

// What the file did with each record of the last sync. `mapped` are the state's entries that
// have a record, in order.
struct FileMatch {
  std::vector<FileSide> sides;                       // by mapped entry: unchanged, changed, deleted
  std::vector<std::optional<std::size_t>> entry_of;  // by record of the file: its mapped entry
};
// The records `held` marks are passed over.
FileMatch match_file(std::span<const StateEntry* const> mapped, std::span<const EventRecord> local,
                     const Held* held = nullptr);

// The resources the sync reads: the members whose ETag is not the state's (every member when
// the rules changed), and those whose record the file changed, whose text `keep` names.
struct ToRead {
  std::vector<std::string> hrefs;
  std::set<std::string> keep;
};
ToRead resources_to_read(const SyncState* state, std::span<const EventRecord> local,
                         const ServerView& listing, const Held* held = nullptr);

// True when nothing changed on either side since the last sync: the listing shows no change,
// the file holds the state's records in order, no upload of a run cut short is pending and
// the rules are the same. That is what plan_sync would find, without its work: the sync then
// changes nothing and writes nothing.
// One way, the records of the file that the state does not hold do not count.
bool nothing_changed(const SyncState& state, std::span<const EventRecord> local,
                     const ServerView& server, const Held* held = nullptr, Ways ways = Ways::kBoth);
// The notes on the records of the file without a calendar date, which are not sent.
std::vector<std::string> undated_records(std::span<const EventRecord> local);

// An upload begun in a run cut short, found on the server with its UID and hash, becomes the
// state's entry of its resource; one not found is forgotten. Returns how many were found.
std::size_t settle_uploads(SyncState& state, const ServerView& server);

struct Upload {
  std::string href;
  std::string uid;
  std::optional<std::string> if_match;  // none: a new resource (If-None-Match: *)
  std::optional<StateEntry> before;     // the state to keep should the upload not be done
  // A change of the server's event: its text as read (in the ServerView) and the record it
  // gives; the upload sends it with what the file changed. None: a new event.
  const std::string* base = nullptr;
  EventRecord from;
  std::uint64_t gives = kGivesNothing;  // of the event sent; the run sets it
};

// A record of the file after the sync.
struct PlannedRecord {
  EventRecord record;
  std::optional<StateEntry> synced;  // its resource on the server, once in step
  std::optional<Upload> upload;
};

struct Removal {
  StateEntry entry;  // kept in the state should the deletion not be done
  bool done = false;
};

// One way, a record of the last sync that the file changed or deleted, and that stays so.
struct LetGo {
  EventRecord record;  // as the last sync left it
  bool deleted = false;
};

struct SyncPlan {
  std::vector<PlannedRecord> records;  // the file after the sync, in order
  std::vector<StateEntry> kept;        // resources the state keeps that are not in the file
  std::vector<Removal> removals;
  std::size_t local_added = 0;
  std::size_t local_replaced = 0;
  std::size_t local_deleted = 0;
  // Records of the file the sync maps: those with a date that no other target holds; one
  // way, those the server gave.
  std::size_t local_before = 0;
  std::size_t server_before = 0;  // events on the server the sync maps (yearly ones)
  std::vector<std::string> conflicts;
  std::vector<std::string> notes;
  std::vector<LetGo> let_go;
  Ways ways = Ways::kBoth;
  // The event hashes of the records this sync deletes from the file and brings into it (the
  // state keeps the first 64 of each).
  std::vector<std::uint64_t> deleted;
  std::vector<std::uint64_t> brought;
  // Records of the last sync that the file changed: the hash of each, and of the record in its
  // place after this sync, which the digest of what the last sync brought follows.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> followed;

  bool changes_file() const { return local_added + local_replaced + local_deleted > 0; }
  std::size_t uploads() const;
  // The records of the file after the sync.
  std::vector<EventRecord> file_records() const;
  // The state to keep: `last`'s URL, kind, options, rules and year (and its digests unless this
  // sync changes the file) with the resources in step, and for an upload or deletion not
  // (yet) done the entry of before it, an upload with its pending record.
  SyncState state_after(const SyncState& last, const std::string& token) const;
};

// `state` is nothing for a first sync. `href_for_uid` names a new resource. One way, nothing
// goes to the server: a record that came from it and that the file changed or deleted is let
// go (sync_table.h).
SyncPlan plan_sync(const SyncState* state, std::span<const EventRecord> local,
                   const ServerView& server, Prefer prefer,
                   const std::function<std::string(const std::string&)>& href_for_uid,
                   const PlanScope& scope = {});

// Why the sync must stop before it changes anything, unless deletions are allowed: the file
// emptied or missing while the last sync left records in it, or a file that looks restored
// from before the last sync (it holds every record that sync deleted from it or replaced, or
// lacks all of the two or more it brought, neither there as they were nor changed in their
// places). `name` names the file, `state_name` the state file. Nothing
// when it may go ahead. What other targets hold (`held`) does not count.
std::optional<std::string> file_guard(const SyncState* state, std::span<const EventRecord> local,
                                      bool file_exists, const std::string& name,
                                      const std::string& state_name, const Held* held = nullptr);
// The same for a plan that deletes more than five records and more than half of those the
// sync maps on a side (one way, more than half of those the server gave the file).
std::optional<std::string> mass_deletion_guard(const SyncPlan& plan, const std::string& name);

// A record in words for the user: "24.12. Text".
std::string describe(const EventRecord& record);

}  // namespace ev
