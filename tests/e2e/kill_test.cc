// The real evedit killed at random moments of each kind of edit, on files of 32,767 and
// 1,000,000 records: afterwards a reader sees the file exactly as before or after the edit,
// and the next editor's open leaves it so. SIGTERM, SIGHUP, SIGINT and SIGQUIT at the same
// moments let the change finish (or come before it), end the program with a non-zero status
// and give the terminal back.
//
// EV_KILL_RUNS sets the runs of each edit, size and signal (the figures of the closing note
// come from EV_KILL_RUNS=16); without it, one SIGKILL for each edit and size, and the other
// signals once at the deletion of the first record. A line per cell gives the outcomes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <thread>

#include "store/event_file.h"
#include "store/journal.h"
#include "tests/e2e/process.h"
#include "tests/e2e/pty_program.h"
#include "tests/support/crash_points.h"
#include "tests/support/harness.h"

namespace ev::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;
using test::TempDir;

const std::string kEvedit = EVEDIT_BIN;

int runs_per_cell() {
  const char* v = std::getenv("EV_KILL_RUNS");
  return v != nullptr && std::atoi(v) > 0 ? std::atoi(v) : 0;
}

Bytes numbered_records(std::size_t n) {
  Bytes bytes(n * kRecordSize);
  for (std::size_t i = 0; i < n; ++i) {
    EventRecord r;
    r.day = static_cast<std::uint16_t>(i % 31 + 1);
    r.month = static_cast<std::uint16_t>(i % 12 + 1);
    r.set_text("event " + std::to_string(i));
    const auto b = r.to_bytes();
    std::copy(b.begin(), b.end(), bytes.begin() + static_cast<std::ptrdiff_t>(i * kRecordSize));
  }
  return bytes;
}

struct Edit {
  std::string name;
  std::size_t records;
  // The keys from the menu to the moment before the confirming key, a word then on the
  // screen, and the confirming key.
  std::string keys;
  std::string shown;
  std::string confirm;
  std::function<Bytes(const Bytes&)> after;
};

EventRecord record_at(const Bytes& b, std::size_t i) {
  return EventRecord::from_bytes(b.data() + i * kRecordSize);
}

Bytes replaced(Bytes b, std::size_t i, const EventRecord& r) {
  const auto rb = r.to_bytes();
  std::copy(rb.begin(), rb.end(), b.begin() + static_cast<std::ptrdiff_t>(i * kRecordSize));
  return b;
}

Bytes removed(Bytes b, std::size_t i) {
  const auto at = b.begin() + static_cast<std::ptrdiff_t>(i * kRecordSize);
  b.erase(at, at + static_cast<std::ptrdiff_t>(kRecordSize));
  return b;
}

const std::string kToEdit = std::string(kUp) + std::string(kUp) + "\r";

std::vector<Edit> edits_for(std::size_t n) {
  const std::string third = kToEdit + std::string(kDown) + std::string(kDown);
  std::vector<Edit> e = {
      {"append", n, std::string(kDown) + "\rKill test\r3\r14\r", "confirm", "\r",
       [](const Bytes& b) {
         EventRecord r;
         r.day = 14;
         r.month = 3;
         r.set_text("Kill test");
         Bytes out = b;
         const auto rb = r.to_bytes();
         out.insert(out.end(), rb.begin(), rb.end());
         return out;
       }},
      {"change text", n, kToEdit + "oNovi tekst", "Gotovo", "\r",
       [](const Bytes& b) {
         EventRecord r = record_at(b, 0);
         r.set_text("Novi tekst");
         return replaced(b, 0, r);
       }},
      {"change month", n, kToEdit + "m11", "Gotovo", "\r",
       [](const Bytes& b) {
         EventRecord r = record_at(b, 0);
         r.month = 11;
         return replaced(b, 0, r);
       }},
      {"change day", n, kToEdit + "d21", "Gotovo", "\r",
       [](const Bytes& b) {
         EventRecord r = record_at(b, 0);
         r.day = 21;
         return replaced(b, 0, r);
       }},
      {"delete first", n, kToEdit + "b", "confirm", "x",
       [](const Bytes& b) { return removed(b, 0); }},
      {"delete third", n, third + "b", "confirm", "x",
       [](const Bytes& b) { return removed(b, 2); }},
  };
  return e;
}

// The last record and the only one can be reached on small files only.
std::vector<Edit> small_edits() {
  return {
      {"delete last", 3, kToEdit + std::string(kDown) + std::string(kDown) + "b", "confirm", "x",
       [](const Bytes& b) { return removed(b, 2); }},
      {"delete only", 1, kToEdit + "b", "confirm", "x", [](const Bytes&) { return Bytes{}; }},
  };
}

// The file as a reader sees it, then as the next editor's open leaves it.
std::pair<Bytes, Bytes> views_after(const fs::path& dir) {
  return {test::reader_view(dir / "events.dat"), test::after_recovery(dir / "events.dat")};
}

struct Cell {
  int runs = 0, before = 0, after = 0, other = 0, journals = 0;
};

class KillTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (faketime_library().empty()) GTEST_SKIP() << "libfaketime is not installed";
  }

  // Starts evedit on a fresh copy of `before`, brings it to the confirming key and returns it
  // ready; the time the confirming key takes to show its effect, when measured.
  std::unique_ptr<PtyProgram> ready(const Edit& edit, const Bytes& before) {
    test::write_file(dir.events(), before);
    fs::remove(journal_path_for(dir.events()));
    sync();  // the edit's own syncs then carry no writing of ours
    auto p = std::make_unique<PtyProgram>(
        std::vector<std::string>{kEvedit}, dir.path(),
        std::vector<std::string>{"LD_PRELOAD=" + faketime_library(), "FAKETIME=+0 x10"});
    EXPECT_TRUE(p->wait_for("choose...", 10s)) << p->output();
    const std::size_t from = p->output().size();
    // Keys typed ahead are taken in order: the program is at the confirming key once it
    // waits for a key again.
    p->send(edit.keys);
    EXPECT_TRUE(p->wait_quiet(300ms, 20s)) << edit.name << ": still busy";
    EXPECT_NE(p->output().find(edit.shown, from), std::string::npos)
        << edit.name << ": no \"" << edit.shown << "\"";
    return p;
  }

  // How long the confirmed change takes: until the file's length or time has changed and
  // its journal is gone (looked at with stat alone, which takes no time worth counting).
  Clock::duration measure(const Edit& edit, const Bytes& before) {
    auto p = ready(edit, before);
    struct stat at_start {};
    stat(dir.events().c_str(), &at_start);
    const fs::path journal = journal_path_for(dir.events());
    const auto start = Clock::now();
    p->send(edit.confirm);
    for (;;) {
      struct stat now {};
      stat(dir.events().c_str(), &now);
      const bool changed = now.st_size != at_start.st_size ||
                           now.st_mtim.tv_sec != at_start.st_mtim.tv_sec ||
                           now.st_mtim.tv_nsec != at_start.st_mtim.tv_nsec;
      if ((changed && !fs::exists(journal)) || Clock::now() - start > 30s) break;
    }
    return Clock::now() - start;
  }

  TempDir dir;
  std::mt19937 random{20260315};
};

TEST_F(KillTest, EveryEditIsBeforeOrAfterWhateverEndsTheProgram) {
  std::vector<std::pair<std::size_t, std::vector<Edit>>> groups = {
      {32767, edits_for(32767)}, {1000000, edits_for(1000000)}, {0, small_edits()}};
#ifdef EV_SANITIZED
  groups.erase(groups.begin() + 1);  // a sanitized program takes minutes for the large file
#endif
  // Without EV_KILL_RUNS: one SIGKILL for every edit, the other signals at the longest edit.
  const bool full = runs_per_cell() > 0;
  const int runs = full ? runs_per_cell() : 1;
  for (auto& [size, edits] : groups) {
    for (const Edit& edit : edits) {
      SCOPED_TRACE(edit.name + " of " + std::to_string(edit.records));
      const Bytes before = numbered_records(edit.records);
      const Bytes after = edit.after(before);
      // Kills fall anywhere from the confirming key to a little past the change's end.
      const auto window = measure(edit, before) * 3 / 2 + 1ms;
      for (const int sig : {SIGKILL, SIGTERM, SIGHUP, SIGINT, SIGQUIT}) {
        if (!full && sig != SIGKILL && edit.name != "delete first") continue;
        Cell cell;
        for (int run = 0; run < runs; ++run) {
          auto p = ready(edit, before);
          const auto delay = std::uniform_int_distribution<long>(
              0, std::chrono::duration_cast<std::chrono::microseconds>(window).count())(random);
          p->send(edit.confirm);
          std::this_thread::sleep_for(std::chrono::microseconds(delay));
          p->signal(sig);
          const auto status = p->wait_exit(30s);
          ASSERT_TRUE(status) << "the program did not end";
          if (sig != SIGKILL) {
            // Ended by the signal after giving the terminal back, or by the break (code 255).
            EXPECT_TRUE(WIFSIGNALED(*status) || WEXITSTATUS(*status) != 0)
                << "ended with 0 after " << strsignal(sig);
            const termios now = p->modes();
            EXPECT_EQ(now.c_lflag & (ICANON | ECHO), p->modes_at_start().c_lflag & (ICANON | ECHO))
                << "the terminal is left raw after " << strsignal(sig);
          }
          cell.journals += fs::exists(journal_path_for(dir.events()));
          const auto [seen, kept] = views_after(dir.path());
          ++cell.runs;
          if (seen == before && kept == before) {
            ++cell.before;
          } else if (seen == after && kept == after) {
            ++cell.after;
          } else {
            ++cell.other;
            ADD_FAILURE() << strsignal(sig) << " after " << delay
                          << " us: neither before nor after";
          }
        }
        std::printf(
            "%-13s %8zu records  %-5s runs %3d  before %3d  after %3d  other %d  (%d left a "
            "journal; kills within %.1f ms of the key)\n",
            edit.name.c_str(), edit.records, sigabbrev_np(sig), cell.runs, cell.before, cell.after,
            cell.other, cell.journals, std::chrono::duration<double, std::milli>(window).count());
      }
    }
  }
}

}  // namespace
}  // namespace ev::e2e
