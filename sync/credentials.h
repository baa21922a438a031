// The user name and password for a server: ~/.netrc, which libcurl reads once the sync has
// checked that no one else may read it (the user from the URL or the netrc), or the first
// line a command writes (--password-command, the user from the URL). Never from the command
// line; never shown.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

namespace ev {

struct Credentials {
  std::string user;                            // from the URL
  std::optional<std::string> password;         // from the command
  std::optional<std::filesystem::path> netrc;  // for libcurl to read what is not given
};

// Throws SyncFailure (77) for a netrc that others can read, a command without a user in the
// URL, and a command that fails or does not end within `timeout` (it is stopped then, with
// what it started).
Credentials find_credentials(const std::string& url_user,
                             const std::optional<std::string>& password_command,
                             const std::filesystem::path& netrc, std::chrono::seconds timeout);

}  // namespace ev
