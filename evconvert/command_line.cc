#include "evconvert/command_line.h"

#include <algorithm>
#include <array>

namespace ev {

namespace {

constexpr std::array<std::string_view, 4> kExportFormats = {"ics", "calendar", "remind", "csv"};
constexpr std::array<std::string_view, 2> kImportFormats = {"ics", "csv"};

bool one_of(std::string_view s, auto const& names) {
  return std::find(names.begin(), names.end(), s) != names.end();
}

}  // namespace

std::string_view help_text() {
  return R"(Usage: evconvert export FORMAT [FILE]
       evconvert import FORMAT SOURCE [FILE]
Converts the yearly events of FILE (by default events.dat in the current directory)
to and from other calendars.

  export FORMAT [FILE]         write the events to standard output as FORMAT:
                                 ics       iCalendar, one all-day event a year each
                                 calendar  lines for calendar(1)
                                 remind    REM lines for remind(1)
                                 csv       number,day,month,text
  import FORMAT SOURCE [FILE]  append the events of SOURCE (ics or csv; - reads standard
                               input) to FILE, creating it: all of them or none
  -h, --help                   show this help and end
  -V, --version                show the version and its licence and end

Exit status: 0 when every event was converted; 1 when some were left out (standard
error says which); 64 wrong arguments; 65 SOURCE is not valid; 66 SOURCE cannot be
read; 71 out of memory; 74 standard output cannot be written; another code when FILE
cannot be read or written: the code that evedit reports (2 no such file, 5 access
denied, 100 damaged, 101 disk full, ...). See evconvert(1).
)";
}

Command parse_command_line(const std::vector<std::string>& args) {
  std::vector<std::string> words;
  bool options_end = false;
  Command command;
  for (const std::string& a : args) {
    if (!options_end && a == "--") {
      options_end = true;
    } else if (!options_end && (a == "--help" || a == "-h")) {
      command.action = Command::Action::kHelp;
      return command;
    } else if (!options_end && (a == "--version" || a == "-V")) {
      command.action = Command::Action::kVersion;
      return command;
    } else if (!options_end && a.size() > 1 && a[0] == '-') {
      throw UsageError{"unknown option " + a};
    } else {
      words.push_back(a);
    }
  }
  if (words.empty()) throw UsageError{"say export or import"};
  const std::string& verb = words[0];
  if (verb == "export") {
    command.action = Command::Action::kExport;
    if (words.size() < 2) throw UsageError{"export needs a FORMAT: ics, calendar, remind or csv"};
    if (words.size() > 3) throw UsageError{"export takes a FORMAT and at most one FILE"};
    command.format = words[1];
    if (!one_of(command.format, kExportFormats))
      throw UsageError{"no export format " + command.format + ": ics, calendar, remind or csv"};
    if (words.size() == 3) command.file = words[2];
  } else if (verb == "import") {
    command.action = Command::Action::kImport;
    if (words.size() < 3) throw UsageError{"import needs a FORMAT (ics or csv) and a SOURCE"};
    if (words.size() > 4) throw UsageError{"import takes a FORMAT, a SOURCE and at most one FILE"};
    command.format = words[1];
    if (!one_of(command.format, kImportFormats))
      throw UsageError{"no import format " + command.format + ": ics or csv"};
    command.source = words[2];
    if (words.size() == 4) command.file = words[3];
  } else {
    throw UsageError{"unknown command " + verb + ": export or import"};
  }
  if (command.file && command.file->empty()) throw UsageError{"FILE is empty"};
  if (command.action == Command::Action::kImport && command.source.empty())
    throw UsageError{"SOURCE is empty"};
  return command;
}

}  // namespace ev
