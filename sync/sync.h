// `evconvert sync`: the sync of an events file with each of its targets (a CalDAV calendar
// both ways; a CardDAV address book, or a calendar the user may not change, one way into the
// file), and `--list`. The order of the steps keeps every fault harmless:
//  1. the editor lock on the file (no evedit changes it meanwhile), its records read; the
//     guards of every target the state knows; then for each target in turn:
//  2. the state of its last sync, what changed on the server since, the changed events read;
//  3. the plan (sync/sync_plan.h); the mass-deletion guard; --dry-run ends here;
//  4. the file's changes as one change of the store; the state saved;
//  5. the uploads and deletions on the server, each with its precondition; the state saved
//     as they go and at the end.
// A run cut short anywhere leaves a state that is true: what it left undone, the next run
// finds again and does, and what it did twice it recognises by the records' contents.
#pragma once

#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>

#include "sync/sync_options.h"

namespace ev {

// Returns the exit code; a failure of the events file throws the store's RuntimeFailure.
// `out` writes to standard output; notes go to `errors`.
int run_sync(const SyncOptions& options, const std::function<void(std::string_view)>& out,
             std::ostream& errors);

}  // namespace ev
