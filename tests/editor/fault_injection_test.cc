// Every editing operation, run from the menu, with each of its system calls failing in turn:
// the program ends with its report and that error's code (or goes on where a call may fail,
// such as a lock on a file system without locks), and the file is exactly as before or as
// after the operation, once the next open has put back what did not finish. Never an end
// without a report while the change is missing.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>

#include "editor/editor.h"
#include "store/journal.h"
#include "tests/editor/screen_checks.h"
#include "tests/support/failing_calls.h"

namespace ev::test {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

const std::vector<Row> kThree = {{24, 12, "Badnjak"}, {8, 3, "Dan zena"}, {1, 5, "Praznik rada"}};

struct Flow {
  const char* name;
  std::vector<Row> rows;
  std::function<void(ScriptedTerminal&)> keys;  // from the menu to the end of the program
};

// From the menu's "Prekid rada": into the edit screen, a command, back, and out.
std::function<void(ScriptedTerminal&)> in_edit_screen(int downs, std::string command) {
  return [downs, command](ScriptedTerminal& t) {
    t.up();
    t.up();
    t.enter();
    for (int i = 0; i < downs; ++i) t.down();
    t.text(command);
    t.esc();
    t.down();
    t.down();
    t.enter();
  };
}

const std::vector<Flow>& flows() {
  static const std::vector<Flow> all = {
      {"append", kThree,
       [](ScriptedTerminal& t) {
         t.down();
         t.enter();
         t.text("Novi dogadjaj\r3\r14\r\r");
         t.up();
         t.enter();
       }},
      {"change text", kThree, in_edit_screen(1, "oNovi tekst\r")},
      {"change month", kThree, in_edit_screen(1, "m11\r")},
      {"change day", kThree, in_edit_screen(2, "d21\r")},
      {"delete first", kThree, in_edit_screen(0, "bx")},
      {"delete middle", kThree, in_edit_screen(1, "bx")},
      {"delete last", kThree, in_edit_screen(2, "bx")},
      {"delete only",
       {kThree[0]},
       [](ScriptedTerminal& t) {
         t.up();
         t.up();
         t.enter();
         t.text("bx");
         t.down();
         t.down();
         t.enter();
       }},
  };
  return all;
}

// The errno each kind of call fails with.
int error_for(Call kind) {
  switch (kind) {
    case Call::kOpen:
    case Call::kUnlink:
      return EACCES;
    case Call::kWrite:
      return ENOSPC;
    case Call::kLock:
      return ENOLCK;
    default:
      return EIO;
  }
}

struct FlowRun {
  std::optional<int> code;
  std::string last_rows;  // the stream and the screen, where the report stands
  Bytes bytes;            // the file as the program left it
  Bytes recovered;        // after the next editor's open
  bool journal_left = false;
  bool injected = false;
};

FlowRun run_flow(const Flow& flow, FailingCalls& calls) {
  TempDir dir;
  dir.write_events(flow.rows);
  FlowRun run;
  {
    ShotTerminal term;
    Console con{term};
    Editor ed{con, dir.path(), calls};
    flow.keys(term);
    run.code = run_scripted(con, [&] { EditorMain(ed); });
    // Before the screen is taken the report goes to the plain stream.
    run.last_rows = term.stream();
    for (int r = 1; r <= kRows; ++r) run.last_rows += term.row(r);
  }
  run.injected = calls.failed();
  run.bytes = dir.read_bytes();
  run.journal_left = fs::exists(journal_path_for(dir.events()));
  EventRecord buffer;
  EventFile next(buffer, dir.path(), EventFile::Access::kEdit);
  next.reopen();
  run.recovered = dir.read_bytes();
  EXPECT_FALSE(fs::exists(journal_path_for(dir.events())));
  return run;
}

struct Tally {
  int tries = 0;
  int went_on = 0;  // no report, the change made
  int reported_before = 0;
  int reported_after = 0;
  std::map<int, int> codes;
};

TEST(FaultInjectionTest, EveryCallOfEveryEditFailsCleanly) {
  std::map<std::string, std::map<Call, Tally>> table;
  for (const Flow& flow : flows()) {
    SCOPED_TRACE(flow.name);
    FailingCalls counting;
    const FlowRun clean = run_flow(flow, counting);
    ASSERT_EQ(clean.code, 0) << "the flow ends at the exit banner";
    const Bytes before = bytes_of(flow.rows);
    const Bytes& after = clean.bytes;
    ASSERT_NE(after, before);
    for (int kind = 0; kind < kCallKinds; ++kind) {
      const auto call = static_cast<Call>(kind);
      Tally& tally = table[flow.name][call];
      for (int k = 1; k <= counting.count(call); ++k) {
        SCOPED_TRACE(std::string(call_name(call)) + " #" + std::to_string(k));
        FailingCalls failing;
        failing.fail_at(call, k, error_for(call));
        const FlowRun r = run_flow(flow, failing);
        ++tally.tries;
        EXPECT_TRUE(r.injected);
        ASSERT_TRUE(r.code.has_value()) << "the program waits for keys it was not given";
        EXPECT_TRUE(r.recovered == before || r.recovered == after) << "neither before nor after";
        if (*r.code == 0) {
          EXPECT_EQ(r.recovered, after) << "an end without a report, and the change is missing";
          EXPECT_FALSE(r.journal_left);
          ++tally.went_on;
          continue;
        }
        ++tally.codes[*r.code];
        EXPECT_NE(r.last_rows.find("Runtime error "), std::string::npos) << "no report shown";
        EXPECT_TRUE(*r.code == error_code_for_errno(error_for(call), Operation::kReadRecord) ||
                    *r.code == error_code_for_errno(error_for(call), Operation::kWriteRecord))
            << "code " << *r.code;
        (r.recovered == before ? tally.reported_before : tally.reported_after)++;
      }
    }
  }
  // The table of the closing note: edit x call, tries and outcomes.
  std::printf("%-14s %-9s %5s %7s %15s %14s  codes\n", "edit", "call", "tries", "went on",
              "report, before", "report, after");
  for (const auto& [edit, calls] : table)
    for (const auto& [call, t] : calls) {
      if (t.tries == 0) continue;
      std::string codes;
      for (const auto& [code, n] : t.codes)
        codes += std::to_string(code) + "x" + std::to_string(n) + " ";
      std::printf("%-14s %-9s %5d %7d %15d %14d  %s\n", edit.c_str(), call_name(call), t.tries,
                  t.went_on, t.reported_before, t.reported_after, codes.c_str());
    }
}

}  // namespace
}  // namespace ev::test
