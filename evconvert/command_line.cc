#include "evconvert/command_line.h"

#include <algorithm>
#include <array>

namespace ev {

namespace {

constexpr std::array<std::string_view, 4> kExportFormats = {"ics", "calendar", "remind", "csv"};
constexpr std::array<std::string_view, 5> kImportFormats = {"ics", "csv", "vcard", "calendar",
                                                            "remind"};

bool one_of(std::string_view s, auto const& names) {
  return std::find(names.begin(), names.end(), s) != names.end();
}

}  // namespace

std::string_view help_text() {
  return R"(Usage: evconvert export FORMAT [FILE]
       evconvert import [OPTIONS] FORMAT SOURCE [FILE]
       evconvert sync [OPTIONS] URL [FILE]
       evconvert sync --list [OPTIONS] URL
Converts the yearly events of FILE (by default events.dat in the current
directory) to and from other calendars, and keeps them in step with a CalDAV
calendar.

  export FORMAT [FILE]  write the events to standard output as FORMAT:
                          ics       iCalendar, one all-day event a year each
                          calendar  lines for calendar(1)
                          remind    REM lines for remind(1)
                          csv       number,day,month,text
  import FORMAT SOURCE [FILE]
                        append the events of SOURCE (- reads standard input)
                        to FILE, creating it: all of them or none. FORMAT:
                          ics       iCalendar
                          csv       number,day,month,text, or Google Contacts'
                                    export (birthdays and anniversaries)
                          vcard     an address book: birthdays, anniversaries
                          calendar  a calendar(1) file: its fixed dates
                          remind    a remind(1) file: REM lines of fixed dates
                        It adds yearly events only: those with a yearly rule,
                        and one record for single events with the same text
                        on the same day and month in two or more years; every
                        other single event is skipped, with its reason. It
                        adds no record equal in day, month and text to one in
                        FILE or one it added before. An event it cannot read
                        is skipped with its line.
  --year YYYY           import: also the single events of YYYY, on their dates
  --every-dated         import: every single event, as a yearly one
  --text TEMPLATE       import of an address book: a birthday's text, {name}
                        the contact's name (default 'Rodjendan - {name}')
  --anniversary-text TEMPLATE
                        the same for an anniversary
                        (default 'Godisnjica - {name}')
  sync URL [FILE]       two-way sync of FILE with the CalDAV calendar at URL
                        (https://, or http:// to this machine only); the user
                        and password come from ~/.netrc
  --list                sync: list the calendars found at URL (a server, a
                        principal or a calendar home) and end
  --dry-run             sync: say what it would do; change nothing
  --prefer local|server sync: an event changed on both sides keeps this
                        side's version only (by default both are kept)
  --allow-deletes       sync: delete more than half of a side if need be
  --ca-file FILE        sync: trust the certificate authority in FILE (PEM)
  --password-command CMD
                        sync: the password is the first line CMD writes
  --timeout SECONDS     sync: give up on a silent server after SECONDS (30)
  -h, --help            show this help and end
  -V, --version         show the version and its licence and end

Exit status: 0 when every event was converted (or was there already); 1 when
some were left out (standard error says which); 64 wrong arguments; 65 SOURCE
is no calendar of its FORMAT; 66 SOURCE cannot be read; 71 out of memory; 74
standard output cannot be written; another code when FILE cannot be read or
written: the code that evedit reports (2 no such file, 5 access denied, 100
damaged, 101 disk full, ...). sync: 0 in step; 1 in step, conflicts kept
both versions; 69 the server cannot be reached; 75 a temporary failure (run it
again); 77 the credentials were refused or cannot be used; 78 stopped before
deleting too much. See evconvert(1).
)";
}

Command parse_command_line(const std::vector<std::string>& args) {
  std::vector<std::string> words;
  bool options_end = false;
  bool year_given = false, every_given = false, text_given = false;
  Command command;
  // sync has options of its own.
  if (!args.empty() && args[0] == "sync") {
    parse_sync_arguments({args.begin() + 1, args.end()}, command);
    if (command.sync.file && command.sync.file->empty()) throw UsageError{"FILE is empty"};
    return command;
  }
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // --name VALUE or --name=VALUE.
    const auto value_of = [&](std::string_view name, std::string& value) {
      if (a == name) {
        if (i + 1 == args.size()) throw UsageError{std::string(name) + " needs a value"};
        value = args[++i];
        return true;
      }
      if (a.size() > name.size() && a.starts_with(name) && a[name.size()] == '=') {
        value = a.substr(name.size() + 1);
        return true;
      }
      return false;
    };
    std::string value;
    if (!options_end && a == "--") {
      options_end = true;
    } else if (!options_end && (a == "--help" || a == "-h")) {
      command.action = Command::Action::kHelp;
      return command;
    } else if (!options_end && (a == "--version" || a == "-V")) {
      command.action = Command::Action::kVersion;
      return command;
    } else if (!options_end && value_of("--year", value)) {
      const bool number =
          !value.empty() && value.size() <= 4 &&
          std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; });
      if (!number || std::stoi(value) < 1)
        throw UsageError{"--year " + value + " is no year: give it as YYYY, 1 to 9999"};
      command.rules.dated = ImportRules::Dated::kOfYear;
      command.rules.year = std::stoi(value);
      year_given = true;
    } else if (!options_end && a == "--every-dated") {
      command.rules.dated = ImportRules::Dated::kEvery;
      every_given = true;
    } else if (!options_end && value_of("--text", value)) {
      command.texts.birthday = value;
      text_given = true;
    } else if (!options_end && value_of("--anniversary-text", value)) {
      command.texts.anniversary = value;
      text_given = true;
    } else if (!options_end && a.size() > 1 && a[0] == '-') {
      throw UsageError{"unknown option " + a};
    } else {
      words.push_back(a);
    }
  }
  if (year_given && every_given) throw UsageError{"--year and --every-dated: choose one"};
  if (words.empty()) throw UsageError{"say export, import or sync"};
  const std::string& verb = words[0];
  if (verb == "export") {
    command.action = Command::Action::kExport;
    if (year_given || every_given || text_given)
      throw UsageError{"--year, --every-dated and the texts are for an import"};
    if (words.size() < 2) throw UsageError{"export needs a FORMAT: ics, calendar, remind or csv"};
    if (words.size() > 3) throw UsageError{"export takes a FORMAT and at most one FILE"};
    command.format = words[1];
    if (!one_of(command.format, kExportFormats))
      throw UsageError{"no export format " + command.format + ": ics, calendar, remind or csv"};
    if (words.size() == 3) command.file = words[2];
  } else if (verb == "import") {
    command.action = Command::Action::kImport;
    if (words.size() < 3)
      throw UsageError{"import needs a FORMAT (ics, csv, vcard, calendar or remind) and a SOURCE"};
    if (words.size() > 4) throw UsageError{"import takes a FORMAT, a SOURCE and at most one FILE"};
    command.format = words[1];
    if (!one_of(command.format, kImportFormats))
      throw UsageError{"no import format " + command.format +
                       ": ics, csv, vcard, calendar or remind"};
    if (text_given && command.format != "vcard" && command.format != "csv")
      throw UsageError{
          "--text and --anniversary-text are for an address book: import vcard, or "
          "csv of Google Contacts"};
    command.source = words[2];
    if (words.size() == 4) command.file = words[3];
  } else {
    throw UsageError{"unknown command " + verb + ": export, import or sync"};
  }
  if (command.file && command.file->empty()) throw UsageError{"FILE is empty"};
  if (command.action == Command::Action::kImport && command.source.empty())
    throw UsageError{"SOURCE is empty"};
  return command;
}

}  // namespace ev
