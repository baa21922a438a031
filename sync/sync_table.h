// What the sync does with one item, decided from how the item stands on each side since the
// last sync. An item is a record of the file with the resource it stands for on the server;
// each side is classified first (sync_plan.cc), and this one table says what happens.
#pragma once

#include <optional>

namespace ev {

enum class Prefer { kBoth, kLocal, kServer };

// Which ways a target is synced: both, or one way, from the server to the file (an address
// book, which is only read; a calendar the user may not change).
enum class Ways { kBoth, kFromServer };

// The file's side of an item.
enum class FileSide {
  kUnchanged,  // the record of the last sync is in the file
  kChanged,    // another record stands in its place
  kDeleted,    // it is gone
  kAdded,      // a record the last sync did not know
  kNone,       // the file has nothing for a resource new on the server
};

// The server's side of an item.
enum class ServerSide {
  kUnchanged,  // the same ETag
  kEtagOnly,   // a new ETag, and the event gives the file the same day, month and text
  kChanged,    // it gives the file another record
  kDeleted,    // gone, or no longer an event the file holds (not yearly)
  kAdded,      // a resource the last sync did not know
  kNone,       // the server has nothing for a record new in the file
};

enum class Action {
  kNothing,         // in step; the state takes the server's ETag
  kToFile,          // the server's record into the file: in the item's place, or added
  kDeleteInFile,    // the record goes from the file
  kToServer,        // the file's change onto the server's event (If-Match), or a new event
  kDeleteOnServer,  // DELETE with If-Match
  kKeepBoth,        // the file's record up as a new event, the server's into the file
  kForget,          // gone on both sides: the state forgets it
  // One way: the file's change or deletion is the user's and stays in the file alone; the
  // state keeps the resource as one the file does not hold, so that it comes back only when
  // the server changes it.
  kLetGo,
  kLetGoToFile,  // kLetGo, and the server's changed record into the file beside the user's
};

struct Decision {
  Action action;
  bool conflict = false;  // told to the user; the sync ends with 1
  bool operator==(const Decision&) const = default;
};

// Nothing for a pair that cannot arise: one side kNone and the other not kAdded, or an item
// of the last sync (unchanged, changed, deleted on one side) with kAdded or kNone.
// An item whose two sides changed to the same record is in step before the table is asked.
// One way, `prefer` does not count: nothing goes to the server.
std::optional<Decision> decide(FileSide file, ServerSide server, Prefer prefer,
                               Ways ways = Ways::kBoth);

}  // namespace ev
