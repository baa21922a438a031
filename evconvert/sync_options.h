// The command line of `evconvert sync`:
//   evconvert sync [OPTION...] URL [FILE]
//   evconvert sync --list [OPTION...] URL
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "evconvert/sync_plan.h"

namespace ev {

struct SyncOptions {
  std::string url;
  bool list = false;
  bool dry_run = false;
  bool allow_deletes = false;
  Prefer prefer = Prefer::kBoth;
  std::optional<std::string> ca_file;
  std::optional<std::string> password_command;
  std::chrono::seconds timeout{30};
};

struct Command;
// The words after "sync"; throws UsageError.
void parse_sync_arguments(const std::vector<std::string>& words, Command& command);

}  // namespace ev
