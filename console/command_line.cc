/*
 * Looks for the first option on the command line and settles it before the program proper runs.
 * answer_info_request drives the work: it steps past argv[0], has find_info_request classify what
 * it finds, then writes the matching text and hands back an exit code. An empty result tells the
 * caller to carry on.
 */
#include "console/command_line.h"

#include <cerrno>
#include <cstring>

#include "console/failure.h"

namespace ev {

namespace {

// The argument as it may be shown on a terminal: control bytes become '?'.
std::string printable(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  return out;
}

// Flushing here brings a failure of buffered output, such as a full disk, to light while an exit
// code can still report it.
bool write_all(const std::string& text, std::FILE* to) {
  return std::fwrite(text.data(), 1, text.size(), to) == text.size() && std::fflush(to) == 0 &&
         !std::ferror(to);
}

}  // namespace

// The option view in the result points into the caller's argument string, which must outlive it.
// For "-h --bad" the answer is help and "--bad" goes unseen.
std::optional<InfoRequest> find_info_request(std::span<const char* const> args) {
  for (const char* arg : args) {
    const std::string_view a = arg;
    if (a == "--") break;
    if (a == "--help" || a == "-h") return InfoRequest{InfoRequest::Kind::kHelp, {}};
    if (a == "--version" || a == "-V") return InfoRequest{InfoRequest::Kind::kVersion, {}};
    // "-" alone names standard input in Unix tools: an argument, not an option.
    if (a.size() > 1 && a[0] == '-') return InfoRequest{InfoRequest::Kind::kUnknownOption, a};
  }
  return std::nullopt;
}

std::string version_text(std::string_view program) {
  static constexpr std::string_view kLicence =
      "Copyright (C) 2026 Orvanhall Software\n"
      "License: MIT (Expat) <https://spdx.org/licenses/MIT.html>\n"
      "This is free software: you are free to change and redistribute it.\n"
      "There is NO WARRANTY, to the extent permitted by law.\n";
  return std::string(program) + " (Orvanhall events) " EV_VERSION "\n" + std::string(kLicence);
}

std::optional<int> answer_info_request(int argc, const char* const* argv, const ProgramInfo& info,
                                       std::FILE* out, std::FILE* err) {
  // With argc 0 there is no argv[0] to step past, so the span is empty and starts at argv itself.
  const std::span<const char* const> args(argv + (argc > 0 ? 1 : 0),
                                          argc > 1 ? static_cast<std::size_t>(argc - 1) : 0);
  const std::optional<InfoRequest> request = find_info_request(args);
  if (!request) return std::nullopt;
  const std::string name(info.name);
  if (request->kind == InfoRequest::Kind::kUnknownOption) {
    const std::string_view usage = info.help.substr(0, info.help.find('\n'));
    write_all(name + ": unknown option '" + printable(request->option) + "'\n" +
                  std::string(usage) + "\n",
              err);
    return kUsageExitCode;
  }
  const std::string text =
      request->kind == InfoRequest::Kind::kHelp ? std::string(info.help) : version_text(name);
  // Cleared first so that a value left by an earlier call is not given as the reason; if it is
  // still 0 after the failure, the message ends without one.
  errno = 0;
  if (write_all(text, out)) return 0;
  const int error = errno;
  std::fprintf(err, "%s: cannot write to standard output%s%s\n", name.c_str(), error ? ": " : "",
               error ? std::strerror(error) : "");
  return code::kDiskWriteError;
}

}  // namespace ev
