/*
 * Reads the words of a sync command into its options, throwing UsageError on the first fault. One
 * pass handles the options and collects the plain words; these are sorted into URL and file
 * afterwards, when --list is known and the combination can be checked.
 */
#include <charconv>

#include "evconvert/command_line.h"

namespace ev {

void parse_sync_arguments(const std::vector<std::string>& words, Command& command) {
  command.action = Command::Action::kSync;
  SyncOptions& o = command.sync;
  std::vector<std::string> plain;
  bool options_end = false;
  for (std::size_t i = 0; i < words.size(); ++i) {
    // --name VALUE or --name=VALUE.
    const std::size_t equals = words[i].starts_with("--") ? words[i].find('=') : std::string::npos;
    const std::string w = words[i].substr(0, equals);
    std::string inline_value;
    if (equals != std::string::npos) inline_value = words[i].substr(equals + 1);
    // Gives the option's value from after the equals sign or from the next word. The second case
    // advances i, so the loop does not read that word again as an option; call it once per option.
    auto value = [&](const char* name) -> std::string {
      if (equals != std::string::npos) return inline_value;
      if (i + 1 >= words.size()) throw UsageError{std::string(name) + " needs a value"};
      return words[++i];
    };
    const bool flag = w == "--list" || w == "--dry-run" || w == "--allow-deletes";
    // After a bare --, a word such as --list=x is a file name, so this check must not refuse it.
    if (!options_end && flag && equals != std::string::npos)
      throw UsageError{w + " takes no value"};
    // A lone - is too short to be an option and counts as a plain word.
    if (options_end || words[i].size() < 2 || words[i][0] != '-') {
      plain.push_back(words[i]);
    } else if (w == "--") {
      options_end = true;
    } else if (w == "--help" || w == "-h") {
      command.action = Command::Action::kHelp;
      return;
    } else if (w == "--version" || w == "-V") {
      command.action = Command::Action::kVersion;
      return;
    } else if (w == "--list") {
      o.list = true;
    } else if (w == "--dry-run") {
      o.dry_run = true;
    } else if (w == "--allow-deletes") {
      o.allow_deletes = true;
    } else if (w == "--prefer") {
      const std::string side = value("--prefer");
      if (side == "local") {
        o.prefer = Prefer::kLocal;
      } else if (side == "server") {
        o.prefer = Prefer::kServer;
      } else {
        throw UsageError{"--prefer takes local or server, not " + side};
      }
    } else if (w == "--ca-file") {
      o.ca_file = value("--ca-file");
    } else if (w == "--password-command") {
      o.password_command = value("--password-command");
    } else if (w == "--text") {
      o.birthday_text = value("--text");
    } else if (w == "--anniversary-text") {
      o.anniversary_text = value("--anniversary-text");
    } else if (w == "--timeout") {
      const std::string t = value("--timeout");
      long seconds = 0;
      const auto r = std::from_chars(t.data(), t.data() + t.size(), seconds);
      // from_chars stops at the first character that is no digit, so 30s reads as 30; comparing
      // the end pointer is what refuses it.
      if (r.ec != std::errc() || r.ptr != t.data() + t.size() || seconds < 1 || seconds > 3600)
        throw UsageError{"--timeout takes a number of seconds from 1 to 3600, not " + t};
      o.timeout = std::chrono::seconds(seconds);
    } else if (w == "--password") {
      // w has lost any inline value, so --password=x ends up here too, and the message does not
      // repeat the password.
      throw UsageError{
          "no password on the command line (others can read it there): use "
          "~/.netrc or --password-command"};
    } else {
      throw unknown_option(words[i], "sync");
    }
  }
  // A word with "://" is the collection's URL; any other is the file. Without a URL the sync
  // is with every target of the last syncs (run_sync says when there is none).
  for (const std::string& w : plain) {
    const bool is_url = w.find("://") != std::string::npos;
    // Refuses a second word of the same kind, which would otherwise replace the first; one URL and
    // one file may come in either order.
    if (is_url ? !o.url.empty() : o.file.has_value())
      throw UsageError{o.list ? "sync --list takes one URL"
                              : "sync takes at most one URL and one FILE"};
    (is_url ? o.url : o.file.emplace()) = w;
  }
  if (o.list && (o.url.empty() || o.file))
    throw UsageError{"sync --list takes the URL of a server, a principal or a home"};
}

}  // namespace ev
