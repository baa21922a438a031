#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <thread>

#include "editor/editor.h"
#include "store/journal.h"
#include "tests/editor/screen_checks.h"

namespace ev::test {
namespace {

const std::vector<Row> kFour = {{1, 1, "prvi"}, {2, 2, "drugi"}, {3, 3, "treci"}, {4, 4, "zadnji"}};

std::string number_row(int n) {
  return padded(std::string(24, ' ') + "Podaci pod rednim brojem: " + std::to_string(n));
}

// The file's bytes without record k (1-based).
std::vector<std::uint8_t> without(std::vector<std::uint8_t> bytes, std::size_t k) {
  const auto from = bytes.begin() + static_cast<std::ptrdiff_t>((k - 1) * kRecordSize);
  bytes.erase(from, from + static_cast<std::ptrdiff_t>(kRecordSize));
  return bytes;
}

// Runs the edit screen as the menu opens it, with the keys already scripted.
std::optional<int> edit(Editor& ed) {
  return run_scripted(ed.con, [&] {
    ed.con.set_background(0);
    ed.con.clear_window();
    ed.con.set_window(1, 3, 80, 24);
    EditScreen(ed);
  });
}

TEST(DeleteRecordTest, RemovesTheRecordAndClosesTheGapInOrder) {
  enum class Message { kObrisano, kNone, kNemaPodataka };
  struct Case {
    const char* name;
    std::size_t count;
    std::size_t k;
    Message message;
  };
  for (const Case& c : std::vector<Case>{{"first", 4, 1, Message::kObrisano},
                                         {"middle", 4, 3, Message::kObrisano},
                                         {"first of two", 2, 1, Message::kObrisano},
                                         {"last", 4, 4, Message::kNone},
                                         {"only", 1, 1, Message::kNemaPodataka}}) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::vector<Row> rows(kFour.begin(), kFour.begin() + static_cast<long>(c.count));
    const auto before = bytes_with_tail(rows, 0xEE);
    dir.write_bytes(before);
    ShotTerminal term;
    Console con{term};
    Editor ed{con, dir.path()};
    for (std::size_t i = 1; i < c.k; ++i) term.down();
    term.text("bx");

    const bool emptied = c.message == Message::kNemaPodataka;
    EXPECT_EQ(edit(ed), emptied ? std::optional<int>(0) : std::nullopt);
    EXPECT_EQ(dir.read_bytes(), without(before, c.k));
    EXPECT_EQ(std::filesystem::file_size(dir.events()), (c.count - 1) * kRecordSize);

    const std::vector<int> pauses = term.pauses();
    const std::vector<int> after_confirm(pauses.begin() + 146, pauses.end());
    switch (c.message) {
      case Message::kObrisano: {
        EXPECT_EQ(after_confirm, std::vector<int>{2000});
        // The old display and the prompt stay under the message.
        const ScreenCells& m = *term.at_pause(2000);
        EXPECT_EQ(span_of(m, 22, 1, 80), padded(std::string(34, ' ') + "OBRISANO!"));
        EXPECT_EQ(attr_of(m, 35, 22), 0x07);
        EXPECT_EQ(span_of(m, 13, 21, 56), "ENTER to confirm or ESC to cancel...");
        EXPECT_EQ(span_of(m, 5, 1, 80), number_row(static_cast<int>(c.k)));
        break;
      }
      case Message::kNone:
        EXPECT_EQ(after_confirm, std::vector<int>{});
        break;
      case Message::kNemaPodataka: {
        EXPECT_EQ(after_confirm, std::vector<int>{5000});
        const ScreenCells& m = *term.at_pause(5000);
        EXPECT_EQ(span_of(m, 22, 1, 80), padded(std::string(32, ' ') + "NEMA PODATAKA!"));
        EXPECT_EQ(attr_of(m, 33, 22), 0x87);
        EXPECT_EQ(span_of(m, 13, 21, 56), "ENTER to confirm or ESC to cancel...");
        break;
      }
    }
    if (!emptied) {
      // Record 1 is current and shown at once, without the prompt.
      EXPECT_EQ(term.row(5), number_row(1));
      EXPECT_EQ(term.row(7), padded("Dogadjaj: " + rows[c.k == 1 ? 1 : 0].text));
      EXPECT_EQ(term.row(13), padded(""));
      EXPECT_EQ(ed.file.position(), 1u);
    }
  }
}

TEST(DeleteRecordTest, EscCancelsAndEveryOtherKeyConfirms) {
  using Press = std::function<void(ScriptedTerminal&)>;
  struct Case {
    const char* name;
    Press press;
    bool deletes;
    int shown;  // record number at the end; after a delete the scan code of an extended key
                // is the next command
    std::string text;
  };
  const std::vector<Case> cases = {
      {"ESC", [](ScriptedTerminal& t) { t.esc(); }, false, 2, "drugi"},
      {"Enter", [](ScriptedTerminal& t) { t.enter(); }, true, 1, "prvi"},
      {"letter", [](ScriptedTerminal& t) { t.key('n'); }, true, 1, "prvi"},
      {"blank", [](ScriptedTerminal& t) { t.key(' '); }, true, 1, "prvi"},
      {"Down", [](ScriptedTerminal& t) { t.down(); }, true, 2, "treci"},
      {"Up", [](ScriptedTerminal& t) { t.up(); }, true, 1, "prvi"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const auto before = bytes_of(kFour);
    dir.write_bytes(before);
    ScriptedTerminal term;
    Console con{term};
    Editor ed{con, dir.path()};
    term.down();
    term.key('B');
    c.press(term);
    EXPECT_EQ(edit(ed), std::nullopt);
    EXPECT_EQ(dir.read_bytes(), c.deletes ? without(before, 2) : before);
    EXPECT_EQ(term.row(5), number_row(c.shown));
    EXPECT_EQ(term.row(7), padded("Dogadjaj: " + c.text));
    EXPECT_EQ(term.row(13), padded("")) << "the prompt vanishes with the new display";
    EXPECT_EQ(ed.file.position(), static_cast<std::uint32_t>(c.shown));
    EXPECT_EQ(term.pause_total(), 2920 + (c.deletes ? 2000 : 0));
  }
}

TEST(DeleteRecordTest, DeletingTheOnlyRecordLeavesAnEmptyFileAndTheMenu) {
  TempDir dir;
  dir.write_events({{9, 9, "jedini"}});
  ShotTerminal term;
  Console con{term};
  Editor ed{con, dir.path()};
  term.up();
  term.up();
  term.enter();  // Editiranje podataka
  term.text("bx");
  term.up();
  term.enter();  // Ispis podataka
  EXPECT_EQ(run_scripted(con, [&] { EditorMain(ed); }), std::nullopt);
  ASSERT_TRUE(std::filesystem::exists(dir.events()));
  EXPECT_EQ(std::filesystem::file_size(dir.events()), 0u);
  // The deletion's message, then the browse screen finds nothing, then the menu.
  ASSERT_EQ(term.shots.size(), 146u + 2u);
  EXPECT_EQ(span_of(term.shots[146].cells, 22, 33, 46), "NEMA PODATAKA!");
  EXPECT_EQ(span_of(term.shots[147].cells, 12, 33, 46), "NEMA PODATAKA!");
  EXPECT_EQ(term.span(4, 31, 47), "[GLAVNI IZBORNIK]");
  EXPECT_EQ(term.attr(28, 10), 0x70);
}

// A record whose fields tell its index, for large files.
Row indexed(std::uint32_t i) {
  return {static_cast<std::uint16_t>(i & 0xFFFF), static_cast<std::uint16_t>(i >> 16),
          "r" + std::to_string(i)};
}

std::vector<std::uint8_t> indexed_file(std::uint32_t count) {
  std::vector<Row> rows;
  rows.reserve(count);
  for (std::uint32_t i = 0; i < count; ++i) rows.push_back(indexed(i));
  return bytes_of(rows);
}

TEST(DeleteRecordTest, RecordNumbersBeyond32767DeleteTheRightRecord) {
  const auto before = indexed_file(40000);
  for (std::uint32_t k : {32768u, 33000u, 40000u}) {
    SCOPED_TRACE(k);
    TempDir dir;
    dir.write_bytes(before);
    ScriptedTerminal term;
    Console con{term};
    Editor ed{con, dir.path()};
    term.key('x');
    std::optional<DeleteOutcome> outcome;
    run_scripted(con, [&] {
      con.set_background(0);
      con.clear_window();
      con.set_window(1, 13, 80, 23);
      ed.file.reopen();
      ed.file.seek(k - 1);
      ed.file.read_record();
      outcome = DeleteRecord(ed);
    });
    EXPECT_EQ(outcome, DeleteOutcome::kDeleted);
    EXPECT_TRUE(dir.read_bytes() == without(before, k));
    EXPECT_EQ(ed.file.position(), 1u);
    EXPECT_EQ(ed.record, make_record(indexed(0)));
  }
}

constexpr std::uint32_t kMoveCount = 100000;

// A child deletes the first of kMoveCount records; once the change has begun (its journal
// stands beside the file), `sig` is sent. The child must still finish the deletion and leave
// a whole file. Tells whether the request came while the change was under way.
void delete_first_under_signal(int sig, const std::vector<std::uint8_t>& before,
                               bool* during_change) {
  TempDir dir;
  dir.write_bytes(before);
  const std::filesystem::path journal = journal_path_for(dir.events());
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Below the parent's priority, so that on a busy machine the parent, not the change, gets
    // the processor when both want it, and sees the change under way.
    setpriority(PRIO_PROCESS, 0, 19);
    ScriptedTerminal term;
    Console con{term};
    Editor ed{con, dir.path()};
    term.key('x');
    try {
      ed.file.reopen();
      ed.file.read_record();
      DeleteRecord(ed);
    } catch (...) {
      _exit(2);
    }
    _exit(0);
  }
  // The change shows as its journal while it runs; one that ran between two looks (on a fast
  // file system, a busy machine) shows as the shorter file.
  const auto ended = [&] { return std::filesystem::file_size(dir.events()) != before.size(); };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!std::filesystem::exists(journal) && !ended() &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::yield();
  const bool started = std::filesystem::exists(journal) || ended();
  ::kill(child, sig);
  // The journal still there after the request was sent: it came in the middle of the change.
  *during_change = started && std::filesystem::exists(journal);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(started) << "the change never started";
  // A request that came after the change may find the child already gone.
  if (*during_change) {
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
  }
  EXPECT_FALSE(std::filesystem::exists(journal)) << "the change was left unfinished";
  EXPECT_EQ(std::filesystem::file_size(dir.events()), (kMoveCount - 1) * kRecordSize);
  EXPECT_TRUE(dir.read_bytes() == without(before, 1)) << "records moved in order, none twice";
}

TEST(DeleteRecordTest, TerminationRequestsWaitUntilTheMovesAndTheCutAreDone) {
  const auto before = indexed_file(kMoveCount);
  for (int sig : {SIGTERM, SIGHUP, SIGINT}) {
    SCOPED_TRACE(strsignal(sig));
    // A busy machine may let the change finish before the request is sent: try again then.
    bool during_change = false;
    for (int attempt = 0; attempt < 10 && !during_change && !HasFailure(); ++attempt)
      delete_first_under_signal(sig, before, &during_change);
    EXPECT_TRUE(during_change) << "no request came during the change; make the file larger";
  }
}

}  // namespace
}  // namespace ev::test
