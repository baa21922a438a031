// What a program answers before it starts: -h/--help, -V/--version and a wrong option. The
// answer goes to standard output (help, version) or standard error (a wrong option), and the
// program ends there, before the terminal or the event file is touched. Arguments that do not
// begin with "-" are ignored, as the programs have always done; "--" ends the options.
#pragma once

#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace ev {

struct ProgramInfo {
  std::string_view name;  // as on the command line: "evedit"
  std::string_view help;  // the --help text, its first line the usage line, ending in a line end
};

struct InfoRequest {
  enum class Kind { kHelp, kVersion, kUnknownOption };
  Kind kind;
  std::string_view option;  // kUnknownOption: the argument as given
  bool operator==(const InfoRequest&) const = default;
};

// The first option among the arguments (argv without argv[0]), or nothing when there is none.
std::optional<InfoRequest> find_info_request(std::span<const char* const> args);

// The text of --version: the version line, then the copyright and licence lines.
std::string version_text(std::string_view program);

// Exit code for a wrong option (EX_USAGE).
inline constexpr int kUsageExitCode = 64;

// When the arguments hold an option, answers it and returns the exit code: 0 after help or the
// version (or 101, disk write error, with a line on `err` when `out` does not take it all), 64
// after a wrong option. Returns nothing when the program is to run.
std::optional<int> answer_info_request(int argc, const char* const* argv, const ProgramInfo& info,
                                       std::FILE* out = stdout, std::FILE* err = stderr);

}  // namespace ev
