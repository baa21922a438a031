// The user name and password for a server: from ~/.netrc (which must not be readable by
// others), or the first line a command writes (--password-command), with the user from the
// URL or the netrc. Never from the command line; never shown.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace ev {

struct Credentials {
  std::string user;
  std::string password;
};

// Throws SyncFailure (77) for a netrc that others can read or a command that fails.
// Nothing when no user is known.
std::optional<Credentials> find_credentials(const std::string& host, const std::string& url_user,
                                            const std::optional<std::string>& password_command,
                                            const std::filesystem::path& netrc);

}  // namespace ev
