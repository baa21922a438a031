#include <charconv>

#include "evconvert/command_line.h"

namespace ev {

void parse_sync_arguments(const std::vector<std::string>& words, Command& command) {
  command.action = Command::Action::kSync;
  SyncOptions& o = command.sync;
  std::vector<std::string> plain;
  bool options_end = false;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& w = words[i];
    auto value = [&](const char* name) -> const std::string& {
      if (i + 1 >= words.size()) throw UsageError{std::string(name) + " needs a value"};
      return words[++i];
    };
    if (options_end || w.size() < 2 || w[0] != '-') {
      plain.push_back(w);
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
      const std::string& side = value("--prefer");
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
    } else if (w == "--timeout") {
      const std::string& t = value("--timeout");
      long seconds = 0;
      const auto r = std::from_chars(t.data(), t.data() + t.size(), seconds);
      if (r.ec != std::errc() || r.ptr != t.data() + t.size() || seconds < 1 || seconds > 3600)
        throw UsageError{"--timeout takes a number of seconds from 1 to 3600, not " + t};
      o.timeout = std::chrono::seconds(seconds);
    } else if (w == "--password" || w.starts_with("--password=")) {
      throw UsageError{
          "no password on the command line (others can read it there): use "
          "~/.netrc or --password-command"};
    } else {
      throw unknown_option(w, "sync");
    }
  }
  // A word with "://" is the calendar's URL; any other is the file. Without a URL the sync
  // is with the calendar of the last sync (run_sync says when there is none).
  for (const std::string& w : plain) {
    const bool is_url = w.find("://") != std::string::npos;
    if (is_url ? !o.url.empty() : o.file.has_value())
      throw UsageError{o.list ? "sync --list takes one URL"
                              : "sync takes at most one URL and one FILE"};
    (is_url ? o.url : o.file.emplace()) = w;
  }
  if (o.list && (o.url.empty() || o.file))
    throw UsageError{"sync --list takes the URL of a server, a principal or a calendar home"};
}

}  // namespace ev
