// evconvert's command line:
//   evconvert export FORMAT [FILE]
//   evconvert import FORMAT SOURCE [FILE]
//   evconvert -h | --help | -V | --version
// FORMAT is ics, calendar, remind or csv (import: ics or csv); SOURCE "-" is standard input;
// "--" ends the options, so that a file may be named like one.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ev {

struct Command {
  enum class Action { kHelp, kVersion, kExport, kImport };
  Action action = Action::kHelp;
  std::string format;
  std::string source;               // import only
  std::optional<std::string> file;  // nothing: events.dat in the current directory
};

// Wrong arguments, in words for the user.
struct UsageError {
  std::string message;
};

Command parse_command_line(const std::vector<std::string>& args);

// The text of --help.
std::string_view help_text();

}  // namespace ev
