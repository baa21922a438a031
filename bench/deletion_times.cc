// The cost of deleting the first record, side by side with a dd copy of the same file that
// syncs it as the deletion syncs its journal and the file (dd bs=1M conv=fsync, the same
// block size as the deletion's moves). Rounds alternate between the two; medians compared.
//   deletion_times EVEDIT RECORDS ROUNDS
// Two rows: the real evedit from the confirming key to "OBRISANO!" on its terminal (its
// pauses shortened by libfaketime when it is there: none of them falls in the measured
// stretch), and the deletion routine itself in this process (count, then close_gap).
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "store/event_file.h"
#include "tests/e2e/process.h"
#include "tests/e2e/pty_program.h"
#include "tests/support/harness.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// A fresh events.dat with the records, written out so that no earlier writing is paid for.
void fresh_file(const fs::path& dir, const std::vector<std::uint8_t>& bytes) {
  ev::test::write_file(dir / "events.dat", bytes);
  fs::remove(dir / "copy.dat");
  sync();
}

double dd_copy(const fs::path& dir) {
  const std::string in = "if=" + (dir / "events.dat").string();
  const std::string out = "of=" + (dir / "copy.dat").string();
  std::vector<std::string> args = {"/bin/dd", in, out, "bs=1M", "conv=fsync", "status=none"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const auto start = Clock::now();
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) std::exit(1);
  int status = 0;
  waitpid(pid, &status, 0);
  return ms_since(start);
}

double evedit_deletion(const std::string& evedit, const fs::path& dir) {
  std::vector<std::string> env;
  if (!ev::e2e::faketime_library().empty())
    env = {"LD_PRELOAD=" + ev::e2e::faketime_library(), "FAKETIME=+0 x10"};
  ev::e2e::PtyProgram p({evedit}, dir, env);
  if (!p.wait_for("choose...", 20s)) std::exit(1);
  p.send("\x1b[A\x1b[A\rb");  // the edit screen, the delete prompt
  if (!p.wait_quiet(300ms, 30s)) std::exit(1);
  const std::size_t from = p.output().size();
  const auto start = Clock::now();
  p.send("x");
  if (!p.wait_for("OBRISANO!", 60s, from)) std::exit(1);
  return ms_since(start);
}

double routine_deletion(const fs::path& dir) {
  ev::EventRecord buffer;
  ev::EventFile file(buffer, dir, ev::EventFile::Access::kEdit);
  const auto start = Clock::now();
  const std::uint32_t count = file.count_records();
  file.close_gap(0, count);
  return ms_since(start);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s EVEDIT RECORDS ROUNDS\n", argv[0]);
    return 2;
  }
  const std::string evedit = argv[1];
  const std::size_t records = std::strtoul(argv[2], nullptr, 10);
  const int rounds = std::atoi(argv[3]);
  std::vector<ev::test::Row> rows;
  for (std::size_t i = 0; i < records; ++i)
    rows.push_back({static_cast<std::uint16_t>(i % 28 + 1), static_cast<std::uint16_t>(i % 12 + 1),
                    "dogadjaj broj " + std::to_string(i)});
  const std::vector<std::uint8_t> bytes = ev::test::bytes_of(rows);
  ev::test::TempDir dir;
  std::vector<double> program, routine, dd;
  for (int round = 0; round < rounds; ++round) {
    fresh_file(dir.path(), bytes);
    program.push_back(evedit_deletion(evedit, dir.path()));
    fresh_file(dir.path(), bytes);
    dd.push_back(dd_copy(dir.path()));
    fresh_file(dir.path(), bytes);
    routine.push_back(routine_deletion(dir.path()));
    fresh_file(dir.path(), bytes);
    dd.push_back(dd_copy(dir.path()));
  }
  const double d = median(dd);
  std::printf("%zu records (%zu bytes), %d rounds, medians:\n", records, bytes.size(), rounds);
  std::printf("  dd bs=1M conv=fsync copy            %8.1f ms\n", d);
  std::printf("  evedit, key to \"OBRISANO!\"          %8.1f ms  %.2fx dd\n", median(program),
              median(program) / d);
  std::printf("  deletion routine (count, close_gap) %8.1f ms  %.2fx dd\n", median(routine),
              median(routine) / d);
  return median(program) / d <= 2.0 ? 0 : 1;
}
