// Another program replaces, grows or cuts events.dat while a command of the edit screen (or
// the entry screen's confirmation) waits for the user: the change that follows writes
// nothing and ends with code 5, whichever command it is, the deletion included. The same
// when it rewrites the file in place at the same length and the record shown is no longer
// there (a command that adds touches no record, and adds).
#include <gtest/gtest.h>

#include <functional>

#include "console/program.h"
#include "editor/editor.h"
#include "tests/editor/screen_checks.h"

namespace ev::test {
namespace {

namespace fs = std::filesystem;

const std::vector<Row> kThree = {{1, 1, "prvi"}, {2, 2, "drugi"}, {3, 3, "treci"}};

struct Command {
  const char* name;
  std::vector<Row> rows;
  // The keys up to the wait at which the other program acts, then the rest.
  std::function<void(ScriptedTerminal&)> before;
  std::function<void(ScriptedTerminal&)> after;
  // Each command key uses up one wait: after "o" the text is awaited at wait 2, and after Down,
  // Down, "b" the confirmation at wait 4.
  int meddle_at;  // that key wait, from 1
};

struct Meddle {
  const char* name;
  bool same_length_in_place;
  // What the other program does to the file of these bytes.
  std::function<void(const TempDir&, const std::vector<std::uint8_t>&)> act;
};

TEST(ChangedUnderneathTest, EveryCommandWritesNothingToAFileThatIsNoLongerTheOneShown) {
  const std::vector<Command> commands = {
      {"text", kThree, [](ScriptedTerminal& t) { t.key('o'); },
       [](ScriptedTerminal& t) { t.text("novo\r"); }, 2},
      {"month", kThree, [](ScriptedTerminal& t) { t.key('m'); },
       [](ScriptedTerminal& t) { t.text("7\r"); }, 2},
      {"day", kThree, [](ScriptedTerminal& t) { t.key('d'); },
       [](ScriptedTerminal& t) { t.text("7\r"); }, 2},
      {"new event", kThree, [](ScriptedTerminal& t) { t.text("@novi\r4\r4\r"); },
       [](ScriptedTerminal& t) { t.enter(); }, 8},
      {"delete the first", kThree, [](ScriptedTerminal& t) { t.key('b'); },
       [](ScriptedTerminal& t) { t.enter(); }, 2},
      {"delete the last", kThree,
       [](ScriptedTerminal& t) {
         t.down();
         t.down();
         t.key('b');
       },
       [](ScriptedTerminal& t) { t.enter(); }, 4},
      {"delete the only",
       {kThree[0]},
       [](ScriptedTerminal& t) { t.key('b'); },
       [](ScriptedTerminal& t) { t.enter(); },
       2},
  };
  const std::vector<Meddle> meddles = {
      {"replaced by a file of the same length", false,
       [](const TempDir& dir, const std::vector<std::uint8_t>& bytes) {
         std::vector<std::uint8_t> other = bytes;
         for (std::size_t i = 0; i < other.size(); i += kRecordSize) other[i] ^= 0x40;
         dir.write_bytes(other, "events.new");
         fs::rename(dir.path() / "events.new", dir.events());
       }},
      {"rewritten in place at the same length (cp other.dat events.dat)", true,
       [](const TempDir& dir, std::vector<std::uint8_t> bytes) {
         for (std::size_t i = 0; i < bytes.size(); i += kRecordSize) bytes[i] ^= 0x40;
         dir.write_bytes(bytes);
       }},
      {"grown by a record", false,
       [](const TempDir& dir, std::vector<std::uint8_t> bytes) {
         const auto more = bytes_of({{9, 9, "theirs"}});
         bytes.insert(bytes.end(), more.begin(), more.end());
         dir.write_bytes(bytes);
       }},
      {"cut by a record", false,
       [](const TempDir& dir, const std::vector<std::uint8_t>& bytes) {
         fs::resize_file(dir.events(), bytes.size() - kRecordSize);
       }},
  };
  for (const Command& command : commands) {
    for (const Meddle& meddle : meddles) {
      if (meddle.same_length_in_place && command.name == std::string("new event")) continue;
      SCOPED_TRACE(std::string(command.name) + ", " + meddle.name);
      TempDir dir;
      const auto before = bytes_of(command.rows);
      dir.write_bytes(before);
      MeddlingTerminal term;
      Console con{term};
      Editor ed{con, dir.path()};
      std::vector<std::uint8_t> theirs;
      term.at_key_wait[command.meddle_at] = [&] {
        meddle.act(dir, before);
        theirs = dir.read_bytes();
      };
      command.before(term);
      command.after(term);
      std::optional<RuntimeFailure> failure;
      EXPECT_EQ(run_program(
                    con,
                    [&] {
                      con.set_background(0);
                      con.clear_window();
                      con.set_window(1, 3, 80, 24);
                      EditScreen(ed);
                    },
                    &failure),
                5);
      ASSERT_TRUE(failure && failure->detail);
      EXPECT_EQ(failure->detail->reason, "changed by another program; nothing written");
      ASSERT_FALSE(theirs.empty() && before.size() > kRecordSize) << "the other program acted";
      EXPECT_EQ(dir.read_bytes(), theirs) << "their file as they left it";
      EXPECT_FALSE(fs::exists(dir.path() / "events.dat-journal"));
    }
  }
}

}  // namespace
}  // namespace ev::test
