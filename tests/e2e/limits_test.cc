// The real programs under a file size limit (ulimit -f) and an address space limit (ulimit -v):
// every limit they meet ends in a report with its code, never in a signal; the terminal is
// given back and events.dat is as before (or, for a change that got through, as after).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <optional>
#include <string>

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
using test::TempDir;

using test::numbered_records;

Bytes without_first(Bytes b) {
  b.erase(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(kRecordSize));
  return b;
}

struct Ended {
  int code = -1;  // -1: a signal ended it
  int signal = 0;
  std::string err;
};

// A program run by sh in `dir` after `limit` (a ulimit command), its standard error kept.
Ended run_limited(const TempDir& dir, const std::string& limit, const std::string& command) {
  const std::string script =
      limit + "; exec " + command + " 2>" + shell_quote((dir.path() / "stderr.txt").string());
  RunOptions options;
  options.cwd = dir.path();
  options.env = {"LC_ALL=C.UTF-8", "TZ=UTC"};
  const RunResult r = run_command({"sh", "-c", script}, options);
  const Bytes err = test::read_file(dir.path() / "stderr.txt");
  return {r.exit_code, r.signal, std::string(err.begin(), err.end())};
}

std::string evconvert_in(const std::string& args) {
  return shell_quote(EVCONVERT_BIN) + " " + args;
}

const char* const kExports[] = {"export ics", "export calendar", "export remind", "export csv"};

void write_sources(const TempDir& dir, std::size_t n) {
  std::string csv = "day,month,text\n";
  std::string ics = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\n";
  for (std::size_t i = 0; i < n; ++i) {
    csv += std::to_string(i % 28 + 1) + ",3,imported " + std::to_string(i) + "\n";
    ics += "BEGIN:VEVENT\r\nUID:" + std::to_string(i) +
           "\r\nDTSTART;VALUE=DATE:20260314\r\nRRULE:FREQ=YEARLY\r\nSUMMARY:imported " +
           std::to_string(i) + "\r\nEND:VEVENT\r\n";
  }
  ics += "END:VCALENDAR\r\n";
  test::write_file(dir.path() / "in.csv", Bytes(csv.begin(), csv.end()));
  test::write_file(dir.path() / "in.ics", Bytes(ics.begin(), ics.end()));
}

TEST(LimitsTest, EvconvertUnderAFileSizeLimitReportsAndImportsNothing) {
  TempDir dir;
  const Bytes before = numbered_records(3000);
  dir.write_bytes(before);
  write_sources(dir, 3000);
  // 64 KiB: less than either the export or the file and its import.
  for (const char* exp : kExports) {
    SCOPED_TRACE(exp);
    const Ended e = run_limited(dir, "ulimit -f 64", evconvert_in(exp) + " >out.txt");
    EXPECT_EQ(e.code, 74) << e.err;
    EXPECT_EQ(e.err, "evconvert: standard output: File too large\n");
  }
  for (const char* imp : {"import csv in.csv", "import ics in.ics"}) {
    SCOPED_TRACE(imp);
    const Ended e = run_limited(dir, "ulimit -f 160", evconvert_in(imp));
    EXPECT_EQ(e.code, 101) << e.err;
    EXPECT_NE(e.err.find("evconvert: events.dat: File too large; nothing imported (Runtime "
                         "error 101 at "),
              std::string::npos)
        << e.err;
    EXPECT_EQ(dir.read_bytes(), before);
    EXPECT_FALSE(fs::exists(journal_path_for(dir.events())));
  }
}

// Limits of the address space from `from` KiB down in steps: each run ends well or with its
// out-of-memory code, never by a signal, down to where the program cannot be loaded; just
// above that (where even the C++ runtime's own reserve cannot be had) in steps of 20 KiB.
// Returns how many ended with that code.
template <typename Run>
int sweep_memory(int from, int to, int step, int out_of_memory_code, Run&& run) {
  int reported = 0;
  for (int kib = from; kib >= to; kib -= step) {
    SCOPED_TRACE("ulimit -v " + std::to_string(kib));
    const Ended e = run("ulimit -v " + std::to_string(kib));
    if (e.code == 127) {  // too little to load the program at all
      if (step > 20)
        return reported + sweep_memory(kib + step - 20, kib, 20, out_of_memory_code, run);
      return reported;
    }
    EXPECT_NE(e.code, -1) << "ended by signal " << e.signal << ": " << e.err;
    EXPECT_NE(e.code, 134) << e.err;
    if (e.code == out_of_memory_code) ++reported;
  }
  return reported;
}

// evconvert maps libical and ICU with its data (some 40 MB of address space, little of it
// read) at every start: the limits go from above that down.
TEST(LimitsTest, EvconvertOutOfMemoryIsReported) {
#ifdef EV_SANITIZED
  GTEST_SKIP() << "the sanitizers reserve more address space than any limit allows";
#endif
  TempDir dir;
  const Bytes before = numbered_records(30000);
  dir.write_bytes(before);
  write_sources(dir, 20000);
  for (const char* exp : kExports) {
    SCOPED_TRACE(exp);
    const int reported = sweep_memory(64000, 2000, 1000, 71, [&](const std::string& limit) {
      const Ended e = run_limited(dir, limit, evconvert_in(exp) + " >out.txt");
      if (e.code == 71) {
        EXPECT_EQ(e.err, "evconvert: out of memory\n");
      }
      return e;
    });
    EXPECT_GT(reported, 0);
  }
  for (const char* imp : {"import csv in.csv", "import ics in.ics"}) {
    SCOPED_TRACE(imp);
    const int reported = sweep_memory(64000, 2000, 1000, 71, [&](const std::string& limit) {
      dir.write_bytes(before);
      const Ended e = run_limited(dir, limit, evconvert_in(imp));
      if (e.code == 0) {
        EXPECT_EQ(dir.read_bytes().size(), before.size() + 20000 * kRecordSize);
      } else {
        EXPECT_EQ(dir.read_bytes(), before) << "nothing imported";
      }
      EXPECT_FALSE(fs::exists(journal_path_for(dir.events())));
      return e;
    });
    EXPECT_GT(reported, 0);
  }
}

// A port on 127.0.0.1 that nothing listens on.
int free_port() {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof addr;
  bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  getsockname(s, reinterpret_cast<sockaddr*>(&addr), &size);
  close(s);
  return ntohs(addr.sin_port);
}

// Texts in a charset of their own (iconv loads its module) and in Cyrillic (ICU builds its
// transliterators) when the import first needs them, with little memory left: each import
// gives what it gives without a limit, or ends with 71 and imports nothing; none reads the
// charset as unknown or leaves the names as "?" for want of memory, and none crashes.
TEST(LimitsTest, AnImportShortOfMemoryForACharsetOrATransliteratorSaysSo) {
#ifdef EV_SANITIZED
  GTEST_SKIP() << "the sanitizers reserve more address space than any limit allows";
#endif
  TempDir dir;
  const Bytes before = numbered_records(3);
  // "Рождество" in KOI8-R, after a LANG= line that names it; and a vCard 2.1 in it.
  const std::string koi8 = "\xf2\xcf\xd6\xc4\xc5\xd3\xd4\xd7\xcf";
  const std::string calendar = "LANG=ru_RU.KOI8-R\n01/07\t" + koi8 + "\n";
  const std::string vcard = "BEGIN:VCARD\r\nVERSION:2.1\r\nFN;CHARSET=KOI8-R:" + koi8 +
                            "\r\nBDAY:19900501\r\nEND:VCARD\r\n";
  test::write_file(dir.path() / "in.txt", Bytes(calendar.begin(), calendar.end()));
  test::write_file(dir.path() / "in.vcf", Bytes(vcard.begin(), vcard.end()));
  for (const char* imp : {"import calendar in.txt", "import vcard in.vcf"}) {
    SCOPED_TRACE(imp);
    dir.write_bytes(before);
    const Ended unlimited = run_limited(dir, "ulimit -v unlimited", evconvert_in(imp));
    ASSERT_EQ(unlimited.code, 0) << unlimited.err;
    const Bytes after = dir.read_bytes();
    ASSERT_NE(unlimited.err.find("written in Latin letters"), std::string::npos) << unlimited.err;
    // Down to where the program cannot be loaded, then in small steps above that, where the
    // charset and the transliterators are first needed.
    int floor = 64000;
    while (floor > 2000 && run_limited(dir, "ulimit -v " + std::to_string(floor),
                                       evconvert_in("-V") + " >/dev/null")
                                   .code != 127)
      floor -= 1000;
    int reported = 0;
    int imported = 0;
    for (int kib = floor; kib <= floor + 6000; kib += 20) {
      SCOPED_TRACE("ulimit -v " + std::to_string(kib));
      dir.write_bytes(before);
      const Ended e = run_limited(dir, "ulimit -v " + std::to_string(kib), evconvert_in(imp));
      if (e.code == 127) continue;
      ASSERT_NE(e.code, -1) << "ended by signal " << e.signal << ": " << e.err;
      if (e.code == 71) {
        ++reported;
        EXPECT_EQ(dir.read_bytes(), before) << "nothing imported";
        continue;
      }
      ++imported;
      EXPECT_EQ(e.code, 0) << e.err;
      EXPECT_EQ(dir.read_bytes(), after) << e.err;
    }
    EXPECT_GT(reported, 0);
    EXPECT_GT(imported, 0) << "the sweep reached enough memory";
  }
}

// The sync loads libcurl when it starts: too little memory for it is out of memory, not a
// library that is missing. (evconvert itself maps some 45 MB with libical and ICU.)
TEST(LimitsTest, ASyncWithTooLittleMemoryForLibcurlIsOutOfMemory) {
#ifdef EV_SANITIZED
  GTEST_SKIP() << "the sanitizers reserve more address space than any limit allows";
#endif
  TempDir dir;
  dir.write_bytes(numbered_records(3));
  const std::string url = "http://127.0.0.1:" + std::to_string(free_port()) + "/cal/";
  int reached_the_server = 0;
  const int reported = sweep_memory(100000, 4000, 2000, 71, [&](const std::string& limit) {
    const Ended e = run_limited(dir, limit, evconvert_in("sync " + url) + " </dev/null");
    EXPECT_EQ(e.err.find("cannot be loaded"), std::string::npos) << e.err;
    reached_the_server += e.err.find("Couldn't connect") != std::string::npos;
    return e;
  });
  EXPECT_GT(reported, 0);
  EXPECT_GT(reached_the_server, 0) << "libcurl loaded with enough memory";
}

TEST(LimitsTest, EvremindUnderLimits) {
  TempDir dir;
  dir.write_bytes(numbered_records(30000));
  const std::string evremind = shell_quote(EVREMIND_BIN) + " </dev/null >out.txt";
  const Ended small_files =
      run_limited(dir, "ulimit -f 0", shell_quote(EVREMIND_BIN) + " </dev/null >/dev/null");
  EXPECT_EQ(small_files.code, 0) << "a reader writes no file: " << small_files.err;
  // Its own output into a file past the limit is a failed write, not SIGXFSZ (its line on
  // standard error meets the same limit there).
  const Ended into_file = run_limited(dir, "ulimit -f 0", evremind);
  EXPECT_EQ(into_file.code, 101) << "signal " << into_file.signal;
#ifndef EV_SANITIZED
  const int reported = sweep_memory(8000, 1000, 100, 203, [&](const std::string& limit) {
    const Ended e = run_limited(dir, limit, evremind);
    if (e.code == 203) {
      EXPECT_EQ(e.err.rfind("evremind: out of memory (Runtime error 203 at ", 0), 0u) << e.err;
    }
    return e;
  });
  EXPECT_GT(reported, 0);
#endif
}

// evedit on a pseudo-terminal after `limit`, brought to the confirming key of `keys`.
struct LimitedEditor {
  LimitedEditor(const TempDir& dir, const std::string& limit)
      : program({"/bin/sh", "-c", limit + "; exec " + shell_quote(EVEDIT_BIN)}, dir.path()) {}
  PtyProgram program;
};

// What became of an editor run: its exit code (-1 for a signal, -2 while it still runs).
int ended_code(PtyProgram& p) {
  const auto status = p.wait_exit(10s);
  if (!status) return -2;
  return WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
}

TEST(LimitsTest, EveditUnderAFileSizeLimitReportsAFullDisk) {
  TempDir dir;
  const Bytes before = numbered_records(30000);  // 1,350,000 bytes
  dir.write_bytes(before);
  // 1318 KiB: the file fits, a record more does not.
  LimitedEditor ed(dir, "ulimit -f 1318");
  PtyProgram& p = ed.program;
  ASSERT_TRUE(p.wait_for("choose...", 10s)) << p.output();
  p.send(std::string(kDown) + "\rnovi\r3\r14\r");
  ASSERT_TRUE(p.wait_for("confirm", 10s)) << p.output();
  p.send("\r");
  EXPECT_EQ(ended_code(p), 101) << p.output();
  EXPECT_NE(p.output().find("Runtime error 101 at "), std::string::npos);
  EXPECT_EQ(p.modes().c_lflag, p.modes_at_start().c_lflag) << "terminal given back";
  EXPECT_EQ(dir.read_bytes(), before);
  EXPECT_FALSE(fs::exists(journal_path_for(dir.events())));
}

// Started with too little memory, down to where it cannot be loaded: the report, never an
// abort (with no keyboard it ends with 255 once it is running).
TEST(LimitsTest, EveditStartingWithTooLittleMemoryReportsIt) {
#ifdef EV_SANITIZED
  GTEST_SKIP() << "the sanitizers reserve more address space than any limit allows";
#endif
  TempDir dir;
  dir.write_bytes(numbered_records(3));
  const int reported = sweep_memory(9000, 1000, 500, 203, [&](const std::string& limit) {
    const Ended e = run_limited(dir, limit, shell_quote(EVEDIT_BIN) + " </dev/null >out.txt");
    if (e.code == 203) {
      EXPECT_EQ(e.err.rfind("evedit: out of memory (Runtime error 203 at ", 0), 0u) << e.err;
    }
    return e;
  });
  EXPECT_GT(reported, 0);
}

// A file larger than the limit: a deletion would write past it, and so would its undoing;
// it is refused before anything is written.
TEST(LimitsTest, EveditDeletesNothingInAFileLargerThanTheSizeLimit) {
  TempDir dir;
  const Bytes before = numbered_records(30000);  // 1,350,000 bytes
  dir.write_bytes(before);
  LimitedEditor ed(dir, "ulimit -f 1000");
  PtyProgram& p = ed.program;
  ASSERT_TRUE(p.wait_for("choose...", 10s)) << p.output();
  p.send(std::string(kUp) + std::string(kUp) + "\rb");
  ASSERT_TRUE(p.wait_for("confirm", 10s)) << p.output();
  p.send("x");
  EXPECT_EQ(ended_code(p), 101) << p.output();
  EXPECT_NE(p.output().find("Runtime error 101 at "), std::string::npos) << p.output();
  EXPECT_EQ(dir.read_bytes(), before);
  EXPECT_FALSE(fs::exists(journal_path_for(dir.events())));
}

// A change that did not finish, in a file larger than the limit: it cannot be undone under
// the limit, and each run there says why and leaves it; the first run without the limit
// undoes it.
TEST(LimitsTest, AnUnfinishedChangeWaitsForARunWithoutTheSizeLimit) {
  TempDir dir;
  const Bytes before = numbered_records(30000);
  const test::ChangeRun deletion = [&](SystemCalls& calls) {
    EventRecord buffer;
    EventFile file(buffer, dir.path(), EventFile::Access::kEdit, calls);
    file.count_records();
    file.close_gap(0, 30000);
  };
  dir.write_bytes(before);
  const int total = test::calls_made(deletion);
  dir.write_bytes(before);
  ASSERT_TRUE(test::ends_at_call(total - 8, deletion));  // in the middle of the moves
  ASSERT_TRUE(fs::exists(journal_path_for(dir.events())));
  const Bytes killed = dir.read_bytes();
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE("run " + std::to_string(run + 1) + " under the limit");
    LimitedEditor ed(dir, "ulimit -f 1000");
    EXPECT_EQ(ended_code(ed.program), 101) << ed.program.output();
    EXPECT_NE(ed.program.output().find("the file size limit (ulimit -f) keeps the change that "
                                       "did not finish from being undone"),
              std::string::npos)
        << ed.program.output();
    EXPECT_TRUE(fs::exists(journal_path_for(dir.events())));
    EXPECT_EQ(dir.read_bytes(), killed);
  }
  const Ended reader =
      run_limited(dir, "ulimit -f 1000", shell_quote(EVCONVERT_BIN) + " export csv >/dev/null");
  EXPECT_EQ(reader.code, 0) << "a reader reads it as it was: " << reader.err;
  LimitedEditor unlimited(dir, "ulimit -f unlimited");
  ASSERT_TRUE(unlimited.program.wait_for("choose...", 10s)) << unlimited.program.output();
  EXPECT_EQ(dir.read_bytes(), before);
  EXPECT_FALSE(fs::exists(journal_path_for(dir.events())));
}

TEST(LimitsTest, EvEditOutOfMemoryIsReportedWithItsCode) {
#ifdef EV_SANITIZED
  GTEST_SKIP() << "the sanitizers reserve more address space than any limit allows";
#endif
  TempDir dir;
  const Bytes before = numbered_records(30000);
  int reported = 0;
  int deleted = 0;
  // From enough to delete down to little more than it takes to start.
  for (int kib = 9000; kib >= 6400; kib -= 400) {
    SCOPED_TRACE("ulimit -v " + std::to_string(kib));
    dir.write_bytes(before);
    LimitedEditor ed(dir, "ulimit -v " + std::to_string(kib));
    PtyProgram& p = ed.program;
    if (!p.wait_for("choose...", 10s)) {
      // Too little to start (a machine whose libraries take more): the loader's refusal or
      // the report; the sweep ends here.
      const auto status = p.wait_exit(10s);
      ASSERT_TRUE(status);
      const bool loader = WIFEXITED(*status) && WEXITSTATUS(*status) == 127;
      const bool report = WIFEXITED(*status) && WEXITSTATUS(*status) == 203;
      EXPECT_TRUE(loader || report) << p.output();
      break;
    }
    p.send(std::string(kUp) + std::string(kUp) + "\rb");
    if (p.wait_for("confirm", 10s)) {
      const std::size_t from = p.output().size();
      p.send("x");
      if (p.wait_for("OBRISANO", 10s, from)) {
        EXPECT_EQ(dir.read_bytes(), without_first(before));
        ++deleted;
        continue;  // ends with the test
      }
    }
    // The edit screen or the deletion ran out of memory.
    EXPECT_EQ(ended_code(p), 203) << p.output();
    EXPECT_NE(p.output().find("Runtime error 203 at "), std::string::npos) << p.output();
    EXPECT_NE(p.output().find("evedit: out of memory (Runtime error 203 at "), std::string::npos);
    EXPECT_EQ(p.modes().c_lflag, p.modes_at_start().c_lflag) << "terminal given back";
    EXPECT_EQ(dir.read_bytes(), before) << "the file as before";
    EXPECT_FALSE(fs::exists(journal_path_for(dir.events())));
    ++reported;
  }
  std::printf("evedit deleting under ulimit -v: %d deleted, %d reported\n", deleted, reported);
  EXPECT_GT(reported, 0);
  EXPECT_GT(deleted, 0);
}

}  // namespace
}  // namespace ev::e2e
