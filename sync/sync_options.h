// What a sync is asked to do: the calendar or address book, the file, and the options of its
// command line (evconvert/sync_arguments.cc reads them).
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "sync/sync_table.h"

namespace ev {

struct SyncOptions {
  // Empty: every target of the last syncs, which the state beside the file names, each with
  // the connection options its last sync was given (those given here take their place).
  std::string url;
  std::optional<std::string> file;  // nothing: events.dat in the current directory
  bool list = false;
  bool dry_run = false;
  bool allow_deletes = false;
  Prefer prefer = Prefer::kBoth;
  std::optional<std::string> ca_file;
  std::optional<std::string> password_command;
  std::optional<std::chrono::seconds> timeout;  // nothing: the last sync's, or 30 seconds
  // The templates of an address book's texts, as the import's --text and --anniversary-text;
  // nothing: the last sync's, or the import's.
  std::optional<std::string> birthday_text;
  std::optional<std::string> anniversary_text;
};

}  // namespace ev
