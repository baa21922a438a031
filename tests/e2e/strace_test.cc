// The real evedit with its system calls on events.dat, its journal and their directory made
// to fail one at a time by strace (-e inject): an append, a change of a month and the deletion
// of the first of 32,767 records. Each run ends with its report (or goes on where the call
// may fail), the terminal given back, and the file before or after once put back.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "store/event_file.h"
#include "store/journal.h"
#include "tests/e2e/process.h"
#include "tests/e2e/pty_program.h"
#include "tests/support/harness.h"

namespace ev::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using test::TempDir;

const std::string kEvedit = EVEDIT_BIN;

struct Flow {
  const char* name;
  std::size_t records;
  std::string keys;  // from the menu: the edit
  std::string rest;  // after it, to the end of the program
};

const std::vector<Flow> kFlows = {
    {"append", 3, std::string(kDown) + "\rNovi\r3\r14\r\r", std::string(kUp) + "\r"},
    {"change month", 3, std::string(kUp) + std::string(kUp) + "\rm11\r",
     "\x1b|" + std::string(kDown) + std::string(kDown) + "\r"},
    {"delete first", 32767, std::string(kUp) + std::string(kUp) + "\rbx",
     "\x1b|" + std::string(kDown) + std::string(kDown) + "\r"},
};

struct Injection {
  const char* syscall;
  const char* error;
};

const std::vector<Injection> kInjections = {
    {"openat", "EACCES"}, {"pwrite64", "ENOSPC"}, {"ftruncate", "EIO"}, {"fdatasync", "EIO"},
    {"fsync", "EIO"},     {"unlink", "EACCES"},   {"fcntl", "ENOLCK"},  {"pread64", "EIO"},
};

bool every_call() {
  const char* v = std::getenv("EV_STRACE_ALL");
  return v != nullptr && *v != '\0' && *v != '0';
}

Bytes records_of(std::size_t n) {
  std::vector<test::Row> rows;
  for (std::size_t i = 0; i < n; ++i)
    rows.push_back({static_cast<std::uint16_t>(i % 28 + 1), 3, "dogadjaj " + std::to_string(i)});
  return test::bytes_of(rows);
}

class StraceTest : public ::testing::Test {
 protected:
  void SetUp() override {
#ifdef EV_SANITIZED
    GTEST_SKIP() << "the leak checker cannot run under strace";
#endif
    if (!on_path("strace")) GTEST_SKIP() << "strace is not installed";
    if (faketime_library().empty()) GTEST_SKIP() << "libfaketime is not installed";
  }

  // Runs the flow under strace with `filter` (trace or inject); its exit status and the
  // terminal's local modes at the end.
  std::pair<int, bool> run(const Flow& flow, const Bytes& before, const std::string& filter,
                           const fs::path& trace) {
    test::write_file(dir.events(), before);
    fs::remove(journal_path_for(dir.events()));
    const std::string base = dir.path().string();
    // The paths as the program names them (relative) and as its descriptors lead to them.
    std::vector<std::string> argv = {"/usr/bin/strace", "-f", "-qq", "-o", trace.string()};
    for (const std::string& path :
         {std::string("events.dat"), std::string("events.dat-journal"), std::string("."),
          base + "/events.dat", base + "/events.dat-journal", base}) {
      argv.push_back("-P");
      argv.push_back(path);
    }
    argv.insert(argv.end(), {"-e", filter, kEvedit});
    PtyProgram p(argv, dir.path(), {"LD_PRELOAD=" + faketime_library(), "FAKETIME=+0 x10"});
    p.wait_for("choose...", 20s);
    p.send(flow.keys);
    p.wait_quiet(300ms, 20s);
    // "|" stands for the pause that keeps a lone ESC from starting a sequence.
    for (const char c : flow.rest) {
      if (c == '|') {
        std::this_thread::sleep_for(100ms);
        continue;
      }
      p.send(std::string(1, c));
    }
    const auto status = p.wait_exit(30s);
    EXPECT_TRUE(status) << flow.name << " " << filter;
    const bool restored =
        (p.modes().c_lflag & (ICANON | ECHO)) == (p.modes_at_start().c_lflag & (ICANON | ECHO));
    return {status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1, restored};
  }

  TempDir dir;
};

TEST_F(StraceTest, EachInjectedFailureEndsCleanly) {
  std::printf("%-13s %-10s %-7s %5s %5s %7s %15s %14s\n", "flow", "syscall", "errno", "calls",
              "tries", "went on", "report, before", "report, after");
  for (const Flow& flow : kFlows) {
    SCOPED_TRACE(flow.name);
    const Bytes before = records_of(flow.records);
    const fs::path trace = dir.path() / "trace";
    ASSERT_EQ(run(flow, before, "trace=all", trace).first, 0);
    const Bytes after = test::read_file(dir.events());
    ASSERT_NE(after, before);
    std::ifstream in(trace);
    std::map<std::string, int> calls;
    for (std::string line; std::getline(in, line);)
      for (const Injection& i : kInjections)
        if (line.find(std::string(" ") + i.syscall + "(") != std::string::npos) ++calls[i.syscall];
    for (const Injection& i : kInjections) {
      int went_on = 0, reported_before = 0, reported_after = 0;
      int tries = 0;
      for (int n = 1; n <= calls[i.syscall]; ++n) {
        // By default the first and the last call of each kind; EV_STRACE_ALL=1: every one.
        if (!every_call() && n != 1 && n != calls[i.syscall]) continue;
        ++tries;
        SCOPED_TRACE(std::string(i.syscall) + " #" + std::to_string(n));
        const std::string inject =
            std::string("inject=") + i.syscall + ":error=" + i.error + ":when=" + std::to_string(n);
        const auto [code, restored] = run(flow, before, inject, dir.path() / "trace-injected");
        EXPECT_TRUE(restored) << "the terminal is left raw";
        EventRecord buffer;
        EventFile next(buffer, dir.path(), EventFile::Access::kEdit);
        next.reopen();
        const Bytes kept = test::read_file(dir.events());
        EXPECT_TRUE(kept == before || kept == after) << "neither before nor after";
        if (code == 0) {
          EXPECT_EQ(kept, after) << "ended with 0 and the change is missing";
          ++went_on;
        } else {
          EXPECT_TRUE(code == 2 || code == 5 || code == 100 || code == 101) << "code " << code;
          (kept == before ? reported_before : reported_after)++;
        }
      }
      std::printf("%-13s %-10s %-7s %5d %5d %7d %15d %14d\n", flow.name, i.syscall, i.error,
                  calls[i.syscall], tries, went_on, reported_before, reported_after);
    }
  }
}

}  // namespace
}  // namespace ev::e2e
