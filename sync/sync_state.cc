#include "sync/sync_state.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <fstream>
#include <sstream>
#include <system_error>

#include "console/failure.h"

namespace ev {

namespace {

constexpr std::string_view kHeader = "evconvert-sync 1";

// A field of a line: every byte outside printable ASCII, and blank and %, as %XX; the empty
// field as "-".
std::string field(std::string_view s) {
  if (s.empty()) return "-";
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (c <= 0x20 || c >= 0x7F || c == '%' || (c == '-' && s.size() == 1)) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += ch;
    }
  }
  return out;
}

bool unfield(std::string_view s, std::string& out) {
  out.clear();
  if (s == "-") return true;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    if (i + 2 >= s.size()) return false;
    unsigned v = 0;
    const auto r = std::from_chars(s.data() + i + 1, s.data() + i + 3, v, 16);
    if (r.ec != std::errc() || r.ptr != s.data() + i + 3) return false;
    out += static_cast<char>(v);
    i += 2;
  }
  return true;
}

std::uint64_t fnv(std::string_view s, std::uint64_t h = 0xcbf29ce484222325ULL) {
  for (const char c : s) h = (h ^ static_cast<unsigned char>(c)) * 0x100000001b3ULL;
  return h;
}

std::vector<std::string_view> words(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t at = 0;
  while (at <= line.size()) {
    const std::size_t blank = line.find(' ', at);
    const std::size_t end = blank == std::string_view::npos ? line.size() : blank;
    out.push_back(line.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

template <typename T>
bool number(std::string_view s, T& v) {
  const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

std::string record_fields(const std::optional<EventRecord>& r) {
  if (!r) return "- - -";
  std::string text;
  const std::size_t n = std::min<std::size_t>(r->text_length, kTextCapacity);
  text.assign(reinterpret_cast<const char*>(r->text_bytes.data()), n);
  return std::to_string(r->day) + ' ' + std::to_string(r->month) + ' ' + field(text);
}

std::optional<SyncState> parse(const std::string& content) {
  SyncState state;
  std::istringstream in(content);
  std::string line;
  std::uint64_t sum = fnv("");
  if (!std::getline(in, line) || line != kHeader) return std::nullopt;
  sum = fnv(line + '\n', sum);
  while (std::getline(in, line)) {
    const auto w = words(line);
    if (w[0] == "end") {
      std::uint64_t count = 0;
      std::uint64_t check = 0;
      if (w.size() != 3 || !number(w[1], count) || count != state.entries.size()) return {};
      const auto r = std::from_chars(w[2].data(), w[2].data() + w[2].size(), check, 16);
      if (r.ec != std::errc() || check != sum) return std::nullopt;
      std::string rest;
      if (std::getline(in, rest)) return std::nullopt;
      return state;
    }
    sum = fnv(line + '\n', sum);
    if (w[0] == "url" && w.size() == 2) {
      if (!unfield(w[1], state.url)) return std::nullopt;
    } else if (w[0] == "token" && w.size() == 2) {
      if (!unfield(w[1], state.token)) return std::nullopt;
    } else if (w[0] == "entry" && w.size() == 7) {
      StateEntry e;
      std::string text;
      if (!unfield(w[1], e.href) || !unfield(w[2], e.etag) || !unfield(w[3], e.uid) ||
          e.href.empty())
        return std::nullopt;
      if (w[4] != "-") {
        EventRecord r;
        if (!number(w[4], r.day) || !number(w[5], r.month) || !unfield(w[6], text) ||
            text.size() > kTextCapacity)
          return std::nullopt;
        r.text_length = static_cast<std::uint8_t>(text.size());
        std::copy(text.begin(), text.end(), r.text_bytes.begin());
        e.record = r;
      }
      state.entries.push_back(std::move(e));
    } else {
      return std::nullopt;
    }
  }
  return std::nullopt;  // no end line: cut short
}

void fail(const std::string& what, const std::filesystem::path& path, int err) {
  throw std::filesystem::filesystem_error(what, path,
                                          std::error_code(err, std::generic_category()));
}

std::filesystem::path temporary_for(const std::filesystem::path& path) {
  std::filesystem::path temporary = path;
  temporary += ".new";
  return temporary;
}

}  // namespace

std::filesystem::path state_path_for(const std::filesystem::path& events) {
  std::filesystem::path p = events;
  p += "-sync";
  return p;
}

std::optional<SyncState> load_sync_state(const std::filesystem::path& path, bool& damaged) {
  damaged = false;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream content;
  content << in.rdbuf();
  auto state = parse(content.str());
  damaged = !state.has_value();
  return state;
}

void remove_stale_temporary(const std::filesystem::path& state_path) {
  const std::filesystem::path temporary = temporary_for(state_path);
  struct stat st {};
  if (::lstat(temporary.c_str(), &st) != 0) {
    if (errno == ENOENT) return;
    fail("cannot write the sync state", temporary, errno);
  }
  if (S_ISDIR(st.st_mode))
    throw RuntimeFailure(code::kAccessDenied, Operation::kNone,
                         {temporary.string(),
                          "a directory, not the sync state's temporary: the sync cannot keep "
                          "its state until it is moved away; nothing changed",
                          true});
  if (::unlink(temporary.c_str()) != 0 && errno != ENOENT)
    fail("cannot write the sync state", temporary, errno);
}

void save_sync_state(const std::filesystem::path& path, const SyncState& state) {
  std::string out;
  out.reserve(64 + state.entries.size() * 120);
  out += kHeader;
  out += '\n';
  out += "url " + field(state.url) + '\n';
  out += "token " + field(state.token) + '\n';
  for (const StateEntry& e : state.entries)
    out += "entry " + field(e.href) + ' ' + field(e.etag) + ' ' + field(e.uid) + ' ' +
           record_fields(e.record) + '\n';
  char check[17];
  const auto r = std::to_chars(check, check + 16, fnv(out), 16);
  out += "end " + std::to_string(state.entries.size()) + ' ' + std::string(check, r.ptr) + '\n';

  const std::filesystem::path temporary = temporary_for(path);
  // Made new, never through a link or into a file that is there: whatever is in the way goes.
  constexpr int kFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  int fd = ::open(temporary.c_str(), kFlags, 0600);
  if (fd < 0 && errno == EEXIST) {
    remove_stale_temporary(path);
    fd = ::open(temporary.c_str(), kFlags, 0600);
  }
  if (fd < 0) fail("cannot write the sync state", temporary, errno);
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = ::write(fd, out.data() + done, out.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int err = n < 0 ? errno : ENOSPC;
      ::close(fd);
      ::unlink(temporary.c_str());
      fail("cannot write the sync state", temporary, err);
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    const int err = errno;
    ::unlink(temporary.c_str());
    fail("cannot write the sync state", temporary, err);
  }
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    const int err = errno;
    ::unlink(temporary.c_str());
    fail("cannot write the sync state", path, err);
  }
  std::filesystem::path dir = path.parent_path();
  if (dir.empty()) dir = ".";
  const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
}

}  // namespace ev
