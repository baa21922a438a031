// evconvert's command line:
//   evconvert export FORMAT [FILE]
//   evconvert import [--year YYYY | --every-dated] [--text T] [--anniversary-text T]
//                    FORMAT SOURCE [FILE]
//   evconvert sync [OPTION...] URL [FILE]   (evconvert/sync_arguments.cc)
//   evconvert help [COMMAND] | COMMAND --help | -h | --help | -V | --version
// FORMAT is ics, calendar, remind or csv (import: also vcard); SOURCE "-" is standard input;
// the options may stand anywhere before "--", which ends them, so that a file may be named
// like one. An option takes its value as the next word or after "=".
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "formats/import_rules.h"
#include "formats/vcard.h"
#include "sync/sync_options.h"

namespace ev {

struct Command {
  enum class Action { kHelp, kVersion, kExport, kImport, kSync };
  Action action = Action::kHelp;
  std::string help_topic;  // help: the command whose help is asked for; empty: all
  std::string format;
  std::string source;               // import only
  std::optional<std::string> file;  // nothing: events.dat in the current directory
  ImportRules rules;                // import only
  VcardTexts texts;                 // import only: of an address book's dates
  SyncOptions sync;                 // sync only
};

// Wrong arguments, in words for the user, and the command they were given to (empty when
// none is known), whose help the message points to.
struct UsageError {
  std::string message;
  std::string command = {};
};

// An option that `command` does not take: which command takes it, when another one does
// ("option '--dry-run' is for sync, not export"), or that none does.
UsageError unknown_option(std::string_view option, std::string_view command);

Command parse_command_line(const std::vector<std::string>& args);

// The words after "sync" (evconvert/sync_arguments.cc); throws UsageError.
void parse_sync_arguments(const std::vector<std::string>& words, Command& command);

// The text of --help: of every command, or of the one named (export, import or sync).
std::string help_text(std::string_view command = {});

}  // namespace ev
