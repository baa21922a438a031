// Running the real evconvert in a test's directory: its exit code, standard output and
// standard error, apart.
#pragma once

#include <string>

#include "tests/support/harness.h"

namespace ev::test {

struct ConvertRun {
  int exit_code;
  std::string out;
  std::string err;
};

// `args` and `redirect` are shell words: "export ics", "> out.ics". The locale is C.UTF-8, the
// time zone UTC.
ConvertRun run_evconvert(const TempDir& dir, const std::string& args,
                         const std::string& redirect = "");

// The standard output of another program run in `dir` (which must end with 0).
std::string output_of(const std::vector<std::string>& argv, const TempDir& dir);

void write_file(const TempDir& dir, const std::string& name, const std::string& text);
std::string read_file(const TempDir& dir, const std::string& name);

}  // namespace ev::test
