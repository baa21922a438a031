#include "console/command_line.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "console/failure.h"

namespace ev {

std::optional<InfoRequest> find_info_request(std::span<const char* const> args) {
  for (const char* arg : args) {
    const std::string_view a = arg;
    if (a == "--help") return InfoRequest::kHelp;
    if (a == "--version") return InfoRequest::kVersion;
  }
  return std::nullopt;
}

std::optional<int> answer_info_request(int argc, const char* const* argv, const ProgramInfo& info,
                                       std::FILE* out, std::FILE* err) {
  const std::span<const char* const> args(argv + (argc > 0 ? 1 : 0),
                                          argc > 1 ? static_cast<std::size_t>(argc - 1) : 0);
  const std::optional<InfoRequest> request = find_info_request(args);
  if (!request) return std::nullopt;
  const std::string text = *request == InfoRequest::kHelp
                               ? std::string(info.help)
                               : std::string(info.name) + " (Orvanhall events) " EV_VERSION "\n";
  errno = 0;
  const bool written = std::fwrite(text.data(), 1, text.size(), out) == text.size() &&
                       std::fflush(out) == 0 && !std::ferror(out);
  if (written) return 0;
  const int error = errno;
  std::fprintf(err, "%.*s: cannot write to standard output%s%s\n",
               static_cast<int>(info.name.size()), info.name.data(), error ? ": " : "",
               error ? std::strerror(error) : "");
  return code::kDiskWriteError;
}

}  // namespace ev
