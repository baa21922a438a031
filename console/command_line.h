// The two requests a program answers before it starts: --help and --version. The answer goes
// to standard output and the program ends there, before the terminal or the event file is
// touched. Every other argument is ignored, as the programs have always done.
#pragma once

#include <cstdio>
#include <optional>
#include <span>
#include <string_view>

namespace ev {

struct ProgramInfo {
  std::string_view name;  // as on the command line: "evedit"
  std::string_view help;  // the --help text, ending in a line end
};

enum class InfoRequest { kHelp, kVersion };

// The first "--help" or "--version" among the arguments (argv without argv[0]).
std::optional<InfoRequest> find_info_request(std::span<const char* const> args);

// When the arguments ask for help or the version, writes it to `out` and returns the exit
// code: 0, or 101 (disk write error) with a line on `err` when `out` does not take it all.
// Returns nothing when the program is to run.
std::optional<int> answer_info_request(int argc, const char* const* argv, const ProgramInfo& info,
                                       std::FILE* out = stdout, std::FILE* err = stderr);

}  // namespace ev
