/*
 * Runs evconvert and other programs in a test's temporary directory under one fixed locale and
 * time zone, and moves files in and out of it as raw bytes.
 */
#include "tests/evconvert/tools/evconvert_run.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "tests/e2e/process.h"

namespace ev::test {

namespace {

e2e::RunOptions in(const TempDir& dir) {
  e2e::RunOptions options;
  options.cwd = dir.path();
  options.env = {"LC_ALL=C.UTF-8", "TZ=UTC"};
  return options;
}

}  // namespace

// exec puts evconvert in the shell's place, so the exit code is its own. Standard error goes
// through a file because run_command hands back a single output text.
ConvertRun run_evconvert(const TempDir& dir, const std::string& args, const std::string& redirect) {
  const std::string err = "evconvert.stderr";
  const auto r = e2e::run_command(
      {"sh", "-c",
       std::string("exec ") + EVCONVERT_BIN + " " + args + " 2>" + err + " " + redirect},
      in(dir));
  return {r.exit_code, r.output, read_file(dir, err)};
}

std::string output_of(const std::vector<std::string>& argv, const TempDir& dir) {
  const auto r = e2e::run_command(argv, in(dir));
  EXPECT_EQ(r.exit_code, 0) << argv[0];
  return r.output;
}

void write_file(const TempDir& dir, const std::string& name, const std::string& text) {
  std::ofstream(dir.path() / name, std::ios::binary) << text;
}

std::string read_file(const TempDir& dir, const std::string& name) {
  std::ifstream in(dir.path() / name, std::ios::binary);
  std::stringstream s;
  // An empty or missing file inserts nothing and only sets the stream's failbit, so the result is
  // "".
  s << in.rdbuf();
  return s.str();
}

}  // namespace ev::test
