/*
 * Feeds word lists to parse_command_line and compares the Command it returns, or the UsageError it
 * throws, for `sync`. No sync is run, so the URLs and file names need not exist. Accepted lines
 * come first, then lines that must be refused, and last an option of sync given to another
 * command.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "evconvert/command_line.h"

namespace ev {
namespace {

TEST(SyncCommandLine, OptionsAndTheirMistakes) {
  const Command c = parse_command_line({"sync", "--prefer", "server", "--dry-run", "--timeout", "5",
                                        "--ca-file", "ca.pem", "https://h/c/", "my.dat"});
  EXPECT_EQ(c.action, Command::Action::kSync);
  EXPECT_EQ(c.sync.prefer, Prefer::kServer);
  EXPECT_TRUE(c.sync.dry_run);
  EXPECT_FALSE(c.sync.allow_deletes);
  // timeout is an optional, so `->` needs a value in it: the words above must keep their
  // --timeout.
  EXPECT_EQ(c.sync.timeout->count(), 5);
  EXPECT_EQ(c.sync.ca_file, "ca.pem");
  EXPECT_EQ(c.sync.url, "https://h/c/");
  EXPECT_EQ(c.sync.file, "my.dat");
  EXPECT_FALSE(c.sync.birthday_text);
  // The value after "=" too; an address book's templates as the import takes them.
  const Command t = parse_command_line(
      {"sync", "--text={name} slavi", "--anniversary-text", "Brak: {name}", "--timeout=7"});
  EXPECT_EQ(t.sync.birthday_text, "{name} slavi");
  EXPECT_EQ(t.sync.anniversary_text, "Brak: {name}");
  EXPECT_EQ(t.sync.timeout->count(), 7);
  // A word with "://" is the URL, any other the file; with neither, the last sync's calendar.
  for (const auto& [words, url, file] :
       std::vector<std::tuple<std::vector<std::string>, std::string, std::optional<std::string>>>{
           {{"sync"}, "", std::nullopt},
           {{"sync", "my.dat"}, "", "my.dat"},
           {{"sync", "my.dat", "https://h/c/"}, "https://h/c/", "my.dat"},
           {{"sync", "--", "-my.dat"}, "", "-my.dat"}}) {
    // In the last row `--` ends the options, so `-my.dat` is the file in spite of its dash.
    const Command s = parse_command_line(words);
    EXPECT_EQ(s.sync.url, url);
    EXPECT_EQ(s.sync.file, file);
    // No row gives --timeout, and the parser leaves it unset instead of filling in a default.
    EXPECT_FALSE(s.sync.timeout);
  }
  // Refused here are a second URL or file, a --prefer value outside the choices, a timeout of 0 or
  // with a unit, a value for a plain switch, a missing value, an empty word and options sync does
  // not take.
  for (const std::vector<std::string>& bad :
       std::vector<std::vector<std::string>>{{"sync", "--list"},
                                             {"sync", "https://h/c/", "http://other/"},
                                             {"sync", "a.dat", "b.dat"},
                                             {"sync", "--prefer", "both", "https://h/c/"},
                                             {"sync", "--timeout", "0", "https://h/c/"},
                                             {"sync", "--timeout", "5s", "https://h/c/"},
                                             {"sync", "--password", "pw", "https://h/c/"},
                                             {"sync", "--password=pw", "https://h/c/"},
                                             {"sync", "--dry-run=yes", "https://h/c/"},
                                             {"sync", "--text"},
                                             {"sync", "--list", "https://h/", "file"},
                                             {"sync", "https://h/c/", "a", "b"},
                                             {"sync", "https://h/c/", ""},
                                             {"sync", "--ca-file"}}) {
    EXPECT_THROW(parse_command_line(bad), UsageError) << bad.size();
  }
  // EXPECT_THROW would not show the message, so the exception is caught by hand; ADD_FAILURE is
  // reached only when the call returns.
  try {
    parse_command_line({"export", "--text", "x", "ics"});
    ADD_FAILURE() << "export takes no --text";
  } catch (const UsageError& e) {
    EXPECT_EQ(e.message, "option '--text' is for import or sync, not export");
  }
}

}  // namespace
}  // namespace ev
