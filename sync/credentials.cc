#include "sync/credentials.h"

#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <vector>

#include "sync/caldav_client.h"

namespace ev {

namespace {

struct NetrcEntry {
  std::string login;
  std::string password;
};

std::vector<std::string> netrc_tokens(const std::string& text) {
  std::vector<std::string> tokens;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    if (i >= text.size()) break;
    std::string t;
    if (text[i] == '"') {
      for (++i; i < text.size() && text[i] != '"'; ++i) {
        if (text[i] == '\\' && i + 1 < text.size()) ++i;
        t += text[i];
      }
      ++i;
    } else {
      while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i]))) t += text[i++];
    }
    // A macro definition runs to the next empty line.
    if (t == "macdef") {
      const std::size_t end = text.find("\n\n", i);
      i = end == std::string::npos ? text.size() : end + 2;
      continue;
    }
    tokens.push_back(std::move(t));
  }
  return tokens;
}

std::optional<NetrcEntry> netrc_entry(const std::filesystem::path& path, const std::string& host) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && (st.st_mode & (S_IRWXG | S_IRWXO)) != 0)
    throw SyncFailure{sync_exit::kCredentials, path.string() +
                                                   " may be read by others: make it yours alone "
                                                   "(chmod 600 " +
                                                   path.string() + ")"};
  std::ostringstream text;
  text << in.rdbuf();
  const std::vector<std::string> t = netrc_tokens(text.str());
  std::optional<NetrcEntry> fallback;
  for (std::size_t i = 0; i < t.size();) {
    const bool is_default = t[i] == "default";
    if (t[i] != "machine" && !is_default) {
      ++i;
      continue;
    }
    std::string machine = is_default ? std::string() : (i + 1 < t.size() ? t[i + 1] : "");
    i += is_default ? 1 : 2;
    NetrcEntry e;
    while (i < t.size() && t[i] != "machine" && t[i] != "default") {
      if (i + 1 < t.size() && t[i] == "login") e.login = t[i + 1];
      if (i + 1 < t.size() && t[i] == "password") e.password = t[i + 1];
      i += 2;
    }
    if (!is_default && machine == host) return e;
    if (is_default && !fallback) fallback = e;
  }
  return fallback;
}

std::string command_password(const std::string& command) {
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) throw SyncFailure{sync_exit::kCredentials, "the password command cannot be started"};
  std::string line;
  int c = 0;
  while ((c = std::fgetc(pipe)) != EOF && c != '\n') line += static_cast<char>(c);
  // The rest is read and dropped, so that the command does not die of a closed pipe.
  while (c != EOF) c = std::fgetc(pipe);
  const int status = ::pclose(pipe);
  if (status != 0)
    throw SyncFailure{sync_exit::kCredentials,
                      "the password command failed (exit status " +
                          std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) + ")"};
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

}  // namespace

std::optional<Credentials> find_credentials(const std::string& host, const std::string& url_user,
                                            const std::optional<std::string>& password_command,
                                            const std::filesystem::path& netrc) {
  // Brackets of an IPv6 address are not part of a netrc's machine name.
  std::string machine = host;
  if (machine.size() > 2 && machine.front() == '[') machine = machine.substr(1, machine.size() - 2);
  const std::optional<NetrcEntry> entry = netrc_entry(netrc, machine);
  Credentials c;
  c.user = !url_user.empty() ? url_user : entry ? entry->login : std::string();
  if (password_command) {
    if (c.user.empty())
      throw SyncFailure{sync_exit::kCredentials,
                        "no user name for the password: give it in the URL "
                        "(https://NAME@host/...) or as login in ~/.netrc"};
    c.password = command_password(*password_command);
    return c;
  }
  if (!entry || (!url_user.empty() && entry->login != url_user)) {
    if (c.user.empty()) return std::nullopt;
    return c;  // a user without a password: the server says whether that will do
  }
  c.password = entry->password;
  return c;
}

}  // namespace ev
