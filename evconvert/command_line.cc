/*
 * Turns evconvert's arguments into a Command, or throws a UsageError that carries the message and
 * the command it concerns, and builds the help texts. Parsing first looks for the command's word
 * among the arguments, since options may stand before it. The words of sync go to
 * parse_sync_arguments; those of export and import go through one loop that takes the options and
 * collects the other words, which are then checked by position. Complaints about unknown options
 * wait until that loop has ended, so a later request for help or the version is still answered.
 */
#include "evconvert/command_line.h"

#include <algorithm>
#include <array>

namespace ev {

namespace {

// The format lists are used for look-up only. The messages in parse_command_line and the bodies in
// kHelp spell the names out again, so a new format has to be added there too.
constexpr std::array<std::string_view, 4> kExportFormats = {"ics", "calendar", "remind", "csv"};
constexpr std::array<std::string_view, 5> kImportFormats = {"ics", "csv", "vcard", "calendar",
                                                            "remind"};
constexpr std::array<std::string_view, 3> kCommands = {"export", "import", "sync"};

// The options of each command, for the message about one given to another command.
struct CommandOption {
  std::string_view name;
  std::string_view command;
  // Empty when a single command takes the option. The --text options name sync here, so the
  // message for export reads "is for import or sync, not export".
  std::string_view also = {};  // another command that takes it
};
// A row here does not make an option accepted: the loop in parse_command_line or
// parse_sync_arguments does that. The table serves the messages, and the rows of "import" also let
// export refuse the import options that the shared loop has already taken. An import option
// without a row would pass unnoticed with export.
constexpr std::array<CommandOption, 11> kCommandOptions = {{
    {"--year", "import"},
    {"--every-dated", "import"},
    {"--text", "import", "sync"},
    {"--anniversary-text", "import", "sync"},
    {"--list", "sync"},
    {"--dry-run", "sync"},
    {"--prefer", "sync"},
    {"--allow-deletes", "sync"},
    {"--ca-file", "sync"},
    {"--password-command", "sync"},
    {"--timeout", "sync"},
}};

bool one_of(std::string_view s, auto const& names) {
  return std::find(names.begin(), names.end(), s) != names.end();
}

// The option (given as --name or --name=value) in the table; nullptr for none.
const CommandOption* option_of(std::string_view option) {
  // Without a "=", find gives npos and substr keeps the whole option; "--year=2024" is looked up
  // as "--year".
  const std::string_view name = option.substr(0, option.find('='));
  for (const CommandOption& o : kCommandOptions)
    if (o.name == name) return &o;
  return nullptr;
}

// The command that takes an option first; empty for none.
std::string_view command_of(std::string_view option) {
  // For an option of two commands this is the first one: "--text" gives "import", although sync
  // takes it as well.
  const CommandOption* o = option_of(option);
  return o ? o->command : std::string_view{};
}

// One command's part of the help: its usage lines, what it does and its options, and its
// exit status.
struct CommandHelp {
  std::string_view name;
  // The last line needs its line end too, because help_text cuts the lines at them.
  std::string_view usage;  // lines after "Usage: " or its indent, each ending in a line end
  std::string_view body;
  // Continues the line after "Exit status: ", so it starts with a code and ends in a line end,
  // after which "See evconvert(1)." follows.
  std::string_view exit_status;
};

// The general help prints usage lines and bodies in this order. The names must match kCommands: a
// command without an entry here would get the general help instead of its own.
constexpr std::array<CommandHelp, 3> kHelp = {{
    {"export", "evconvert export FORMAT [FILE]\n",
     R"(  export FORMAT [FILE]  write the events to standard output as FORMAT:
                          ics       iCalendar, one all-day event a year each
                          calendar  lines for calendar(1)
                          remind    REM lines for remind(1)
                          csv       number,day,month,text
)",
     R"(0 every event written; 1 records without a calendar date left
out (standard error says which); 64 wrong arguments; 74 standard output cannot
be written; another code when FILE cannot be read: the code that evedit reports
(2 no such file, 5 access denied, 100 damaged, ...).
)"},
    {"import", "evconvert import [OPTION...] FORMAT SOURCE [FILE]\n",
     R"(  import FORMAT SOURCE [FILE]
                        append the events of SOURCE (- reads standard input)
                        to FILE, creating it: all of them or none. FORMAT:
                          ics       iCalendar
                          csv       number,day,month,text, or Google Contacts'
                                    export (birthdays and anniversaries)
                          vcard     an address book: birthdays, anniversaries
                          calendar  a calendar(1) file: its fixed dates
                          remind    a remind(1) file: REM lines of fixed dates
                        It adds yearly events only: those with a yearly rule,
                        and one record for each day and month of a text whose
                        dates fall on the same days and months in every year
                        the source covers; every other dated event is
                        skipped, with its reason. It adds no record equal in
                        day, month and text to one in FILE or one it added
                        before. An event it cannot read is skipped with its
                        line.
  --year YYYY           import: also the dated events of YYYY, on their dates
  --every-dated         import: every dated event, as a yearly one
  --text TEMPLATE       import of an address book: a birthday's text, {name}
                        the contact's name (default 'Rodjendan - {name}')
  --anniversary-text TEMPLATE
                        the same for an anniversary
                        (default 'Godisnjica - {name}')
)",
     R"(0 every event appended (or there already); 1 some events left
out (standard error says which); 64 wrong arguments; 65 SOURCE is no calendar
of its FORMAT; 66 SOURCE cannot be read; 71 out of memory; another code when
FILE cannot be read or written: the code that evedit reports (2 no such file,
5 access denied, 100 damaged, 101 disk full, ...); nothing was appended then.
)"},
    {"sync", "evconvert sync [OPTION...] [URL] [FILE]\nevconvert sync --list [OPTION...] URL\n",
     R"(  sync [URL] [FILE]     two-way sync of FILE with the CalDAV calendar at URL
                        (https://, or http:// to this machine only); with a
                        CardDAV address book (or a server with one), its
                        contacts' birthdays and anniversaries into FILE, the
                        address book only read. The user and password come
                        from ~/.netrc. Without URL: every calendar and
                        address book of the last syncs, with their options
  --list                sync: list the calendars and address books found at
                        URL (a server, a principal or a home) and end
  --dry-run             sync: say what it would do; change nothing
  --prefer local|server sync: an event changed on both sides keeps this
                        side's version only (by default both are kept)
  --allow-deletes       sync: delete more than half of a side if need be
  --ca-file FILE        sync: trust the certificate authority in FILE (PEM)
  --password-command CMD
                        sync: the password is the first line CMD writes
  --timeout SECONDS     sync: give up on a silent server after SECONDS (30)
                        (--ca-file, --password-command and --timeout are
                        kept for the next sync)
  --text TEMPLATE, --anniversary-text TEMPLATE
                        sync: the texts of an address book's dates, as for
                        import (kept for the next sync)
)",
     R"(0 in step; 1 in step, conflicts kept both versions; 64 wrong
arguments; 69 the server cannot be reached; 75 a temporary failure (run it
again); 76 the server refused an event or a deletion for a reason it names;
77 the credentials were refused or cannot be used; 78 stopped before
deleting too much (or a file emptied or restored); 129, 130, 143 ended by
SIGHUP, SIGINT, SIGTERM, what was done kept; another code when FILE cannot be
read or written: the code that evedit reports (2 no such file, 5 access denied,
100 damaged, ...).
)"},
}};

}  // namespace

// With the name of a command, returns that command's help alone; with an empty or other name,
// falls through the loop to the general help, which joins the parts of all the commands.
std::string help_text(std::string_view command) {
  // Puts "Usage: " before the first line and seven blanks, the same width, before the others, so
  // that the two usage lines of sync stand under each other.
  const auto usage_lines = [](std::string_view lines, bool first) {
    std::string out;
    while (!lines.empty()) {
      // Counts the line end in. A last line without one would make this npos + 1, which is 0, and
      // the loop would never get shorter.
      const std::size_t end = lines.find('\n') + 1;
      out += (first ? "Usage: " : "       ") + std::string(lines.substr(0, end));
      lines.remove_prefix(end);
      first = false;
    }
    return out;
  };
  for (const CommandHelp& h : kHelp) {
    if (h.name != command) continue;
    return usage_lines(h.usage, true) +
           "FILE is by default events.dat in the current directory.\n\n" + std::string(h.body) +
           "  -h, --help            show this help and end\n\nExit status: " +
           std::string(h.exit_status) + "See evconvert(1).\n";
  }
  std::string text;
  // The text is empty for the first command only, so "Usage: " appears once and the later commands
  // are indented under it.
  for (const CommandHelp& h : kHelp) text += usage_lines(h.usage, text.empty());
  text += usage_lines("evconvert help [COMMAND]\n", false);
  text += R"(Converts the yearly events of FILE (by default events.dat in the current
directory) to and from other calendars, and keeps them in step with a CalDAV
calendar. "evconvert COMMAND --help" shows one command's help alone.

)";
  for (const CommandHelp& h : kHelp) text += h.body;
  // These exit codes are written out separately from the exit_status of each command, so a changed
  // code has to be changed in both places.
  text += R"(  -h, --help            show this help and end
  -V, --version         show the version and its licence and end

Exit status: 0 when every event was converted (or was there already); 1 when
some were left out (standard error says which); 64 wrong arguments; 65 SOURCE
is no calendar of its FORMAT; 66 SOURCE cannot be read; 71 out of memory; 74
standard output cannot be written; another code when FILE cannot be read or
written: the code that evedit reports (2 no such file, 5 access denied, 100
damaged, 101 disk full, ...). sync: 0 in step; 1 in step, conflicts kept
both versions; 69 the server cannot be reached; 75 a temporary failure (run it
again); 76 the server refused an event or a deletion for a reason it names;
77 the credentials were refused or cannot be used; 78 stopped before
deleting too much (or a file emptied or restored); 129, 130, 143 ended by
SIGHUP, SIGINT, SIGTERM, what was done kept. See evconvert(1).
)";
  return text;
}

// Builds the error without throwing it; the callers throw. An option that belongs to another
// command gets a message naming that command, and the error carries the option's command instead
// of the one given: "--list" with export gives "option '--list' is for sync, not export" and the
// command sync.
UsageError unknown_option(std::string_view option, std::string_view command) {
  const CommandOption* o = option_of(option);
  if (o && o->command != command && o->also != command)
    return UsageError{"option '" + std::string(option.substr(0, option.find('='))) + "' is for " +
                          std::string(o->command) +
                          (o->also.empty() ? "" : " or " + std::string(o->also)) +
                          (command.empty() ? "" : ", not " + std::string(command)),
                      std::string(o->command)};
  return UsageError{"unknown option '" + std::string(option) + "'", std::string(command)};
}

Command parse_command_line(const std::vector<std::string>& args) {
  std::vector<std::string> words;
  bool options_end = false;
  Command command;
  // Only the first argument counts as the help command; in "export help" the word is taken for a
  // format and refused. Without a COMMAND the help topic is left as it was.
  if (!args.empty() && args[0] == "help") {
    command.action = Command::Action::kHelp;
    if (args.size() > 2) throw UsageError{"help takes at most one COMMAND"};
    if (args.size() == 2) {
      if (!one_of(args[1], kCommands))
        throw UsageError{"no command " + args[1] + ": export, import or sync"};
      command.help_topic = args[1];
    }
    return command;
  }
  // The command, for the help and the messages: the first of the words that names one (the
  // options may come before it).
  std::string verb;
  auto verb_at = args.end();
  // The search ends at "--", since what follows it are plain words and no longer options.
  for (auto a = args.begin(); a != args.end() && *a != "--"; ++a) {
    if (one_of(*a, kCommands)) {
      verb = *a;
      verb_at = a;
      break;
    }
  }
  // sync has options of its own.
  if (verb == "sync") {
    // The arguments without the word sync itself, in their order: "--dry-run sync URL" becomes
    // "--dry-run URL".
    std::vector<std::string> words(args.begin(), verb_at);
    words.insert(words.end(), verb_at + 1, args.end());
    try {
      parse_sync_arguments(words, command);
    } catch (UsageError& e) {
      // An error that names no command yet gets sync. It is caught by reference, so the rethrow
      // passes on the changed error.
      if (e.command.empty()) e.command = "sync";
      throw;
    }
    if (command.action == Command::Action::kHelp) command.help_topic = "sync";
    if (command.sync.file && command.sync.file->empty()) throw UsageError{"FILE is empty", "sync"};
    return command;
  }
  // Each keeps the first option of its kind until the loop has ended: one that nothing here takes,
  // and one of import's, which is wrong only if the command proves to be export.
  std::string wrong_option, import_option;
  bool year_given = false, every_given = false, text_given = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // --name VALUE or --name=VALUE.
    const auto value_of = [&](std::string_view name, std::string& value) {
      // The next argument is taken whatever it looks like, even with a leading "-", and stepping i
      // keeps the loop from reading it again as an option or a word.
      if (a == name) {
        if (i + 1 == args.size()) throw UsageError{std::string(name) + " needs a value", verb};
        value = args[++i];
        return true;
      }
      // The "=" must follow the name directly, so "--texts" does not pass for "--text". "--year="
      // gives an empty value, which the year check refuses.
      if (a.size() > name.size() && a.starts_with(name) && a[name.size()] == '=') {
        value = a.substr(name.size() + 1);
        return true;
      }
      return false;
    };
    std::string value;
    // Noted before the branches below, which may step past the option's value.
    if (!options_end && import_option.empty() && command_of(a) == "import") import_option = a;
    if (!options_end && a == "--") {
      options_end = true;
    } else if (!options_end && (a == "--help" || a == "-h")) {
      // Returns at once, so an unknown option before it goes unreported; a bad --year before it
      // has already thrown.
      command.action = Command::Action::kHelp;
      command.help_topic = verb;
      return command;
    } else if (!options_end && (a == "--version" || a == "-V")) {
      command.action = Command::Action::kVersion;
      return command;
    } else if (!options_end && value_of("--year", value)) {
      // At most four digits, and nothing else, keep std::stoi from throwing below; a sign or a
      // blank is refused.
      const bool number =
          !value.empty() && value.size() <= 4 &&
          std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; });
      // Catches "0" and "0000", which are all digits but no year.
      if (!number || std::stoi(value) < 1)
        throw UsageError{"--year " + value + " is no year: give it as YYYY, 1 to 9999", verb};
      command.rules.dated = ImportRules::Dated::kOfYear;
      command.rules.year = std::stoi(value);
      // Both options set rules.dated and the later would win, so these flags are what shows that
      // both were given.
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
      if (wrong_option.empty()) wrong_option = a;
    } else {
      words.push_back(a);
    }
  }
  if (!wrong_option.empty()) throw unknown_option(wrong_option, verb);
  if (year_given && every_given) throw UsageError{"--year and --every-dated: choose one", verb};
  if (words.empty()) throw UsageError{"say export, import or sync"};
  // The first word decides here, not the verb found above: "foo export ics" is refused as unknown
  // command foo.
  if (words[0] == "export") {
    command.action = Command::Action::kExport;
    // For example "--year=2024 export ics" ends here with "option '--year' is for import, not
    // export".
    if (!import_option.empty()) throw unknown_option(import_option, "export");
    // The counts include the command itself: two words are export and its FORMAT, a third is FILE.
    if (words.size() < 2)
      throw UsageError{"export needs a FORMAT: ics, calendar, remind or csv", "export"};
    if (words.size() > 3) throw UsageError{"export takes a FORMAT and at most one FILE", "export"};
    command.format = words[1];
    if (!one_of(command.format, kExportFormats))
      throw UsageError{"no export format " + command.format + ": ics, calendar, remind or csv",
                       "export"};
    if (words.size() == 3) command.file = words[2];
  } else if (words[0] == "import") {
    command.action = Command::Action::kImport;
    if (words.size() < 3)
      throw UsageError{"import needs a FORMAT (ics, csv, vcard, calendar or remind) and a SOURCE",
                       "import"};
    // Three words are import, FORMAT and SOURCE; a fourth is FILE.
    if (words.size() > 4)
      throw UsageError{"import takes a FORMAT, a SOURCE and at most one FILE", "import"};
    command.format = words[1];
    if (!one_of(command.format, kImportFormats))
      throw UsageError{
          "no import format " + command.format + ": ics, csv, vcard, calendar or remind", "import"};
    // Every csv passes, because the format's name does not tell Google Contacts' export from the
    // number,day,month,text layout.
    if (text_given && command.format != "vcard" && command.format != "csv")
      throw UsageError{
          "--text and --anniversary-text are for an address book: import vcard, or "
          "csv of Google Contacts",
          "import"};
    command.source = words[2];
    if (words.size() == 4) command.file = words[3];
  } else {
    throw UsageError{"unknown command " + words[0] + ": export, import or sync"};
  }
  // A FILE given as "" is an error, unlike one left out, for which command.file stays unset.
  if (command.file && command.file->empty()) throw UsageError{"FILE is empty", verb};
  if (command.action == Command::Action::kImport && command.source.empty())
    throw UsageError{"SOURCE is empty", "import"};
  return command;
}

}  // namespace ev
