// What a sync is asked to do: the calendar, the file, and the options of its command line
// (evconvert/sync_arguments.cc reads them).
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "sync/sync_plan.h"

namespace ev {

struct SyncOptions {
  std::string url;
  std::optional<std::string> file;  // nothing: events.dat in the current directory
  bool list = false;
  bool dry_run = false;
  bool allow_deletes = false;
  Prefer prefer = Prefer::kBoth;
  std::optional<std::string> ca_file;
  std::optional<std::string> password_command;
  std::chrono::seconds timeout{30};
};

}  // namespace ev
