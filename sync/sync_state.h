// What the last sync of an events file with a calendar collection left: the collection's URL
// and sync token, and for every calendar resource the sync knows, its href, its ETag at the
// last sync, its UID and the record it stands for in the file (none for a resource that is
// not in the file: an event that is not yearly, or a duplicate). The records are in the
// file's order.
//
// Stored beside the events file as "events.dat-sync", a text file of one line per resource
// that ends in a line with the count and a checksum. It is written atomically: a new file
// beside it, synced, renamed over the old one, the directory synced. A file that is missing
// or does not read back whole gives no state: the next sync is a first one, which deletes
// nothing.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "store/event_record.h"

namespace ev {

struct StateEntry {
  std::string href;  // the path on the server, percent-decoded
  std::string etag;
  std::string uid;
  std::optional<EventRecord> record;
  bool operator==(const StateEntry&) const = default;
};

struct SyncState {
  std::string url;
  std::string token;
  std::vector<StateEntry> entries;
  bool operator==(const SyncState&) const = default;
};

// The state file of an events file: its name with "-sync".
std::filesystem::path state_path_for(const std::filesystem::path& events);

// Nothing when there is no file; `damaged` says when there was one that did not read back.
std::optional<SyncState> load_sync_state(const std::filesystem::path& path, bool& damaged);
// Throws std::filesystem::filesystem_error when it cannot be written; the old file then
// stays as it was. The new file is made as the temporary beside it, never through a link
// or over anything there, so only a program that holds the editor lock calls it (a sync
// holds it for its run), and it takes away a temporary in the way as below.
void save_sync_state(const std::filesystem::path& path, const SyncState& state);
// Takes away what is at the temporary's name ("events.dat-sync.new"): a file left by a sync
// that was cut off, or a link or anything else planted there, removed without following
// it. A directory there is never removed: RuntimeFailure with code 5 naming it. Only under
// the editor lock.
void remove_stale_temporary(const std::filesystem::path& state_path);

}  // namespace ev
