// Which entry of the directory the event file is: "events.dat", or its one variant in other
// letter case; and whether it exists.
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

#include "store/event_file.h"
#include "store/event_file_private.h"

namespace ev {

using namespace event_file;

namespace {

bool same_name_ignoring_case(const std::string& a, const char* b) {
  const std::size_t n = std::strlen(b);
  if (a.size() != n) return false;
  for (std::size_t i = 0; i < n; ++i) {
    // std::tolower is undefined for negative values, which a plain char above 127 can be.
    const auto x = static_cast<unsigned char>(a[i]);
    const auto y = static_cast<unsigned char>(b[i]);
    if (std::tolower(x) != std::tolower(y)) return false;
  }
  return true;
}

}  // namespace

std::filesystem::path EventFile::in_directory(const std::filesystem::path& name) const {
  // In the current directory the bare name stays, without a leading "./".
  return directory_ == "." ? name : directory_ / name;
}

std::string EventFile::display_name() const {
  // While path_ is empty the name is resolved afresh on each call, which can scan the directory.
  return (path_.empty() ? resolve_candidates().path : path_).string();
}

std::filesystem::path EventFile::resolve_name() const {
  return resolve_candidates().path;
}

EventFile::Resolved EventFile::resolve_candidates() const {
  const std::filesystem::path exact = in_directory(name_);
  struct stat st {};
  // The exact name wins if lstat finds any entry, even a dangling link. Errors other than ENOENT
  // keep it too, so variants are sought only when it is known to be absent.
  if (exact_name_ || sys_.lstat(exact.c_str(), &st) == 0 || errno != ENOENT) return {exact, {}};
  std::error_code ec;
  std::vector<std::filesystem::path> matches;
  for (const auto& entry : std::filesystem::directory_iterator(directory_, ec)) {
    if (same_name_ignoring_case(entry.path().filename().string(), kFileName))
      matches.push_back(in_directory(entry.path().filename()));
  }
  // A single variant is used as it is. With none, the exact name comes back; with several, it
  // comes back with `others` filled, which is how callers recognise an ambiguous name.
  if (matches.size() == 1) return {matches.front(), {}};
  Resolved resolved{exact, {}};
  if (matches.size() > 1) {
    for (const auto& m : matches) resolved.others.push_back(m.filename().string());
    // Directory order is unspecified; sorting gives the message a stable order.
    std::sort(resolved.others.begin(), resolved.others.end());
  }
  return resolved;
}

void EventFile::require_one_name(Where where) const {
  resolve_or_fail(Operation::kReopen, where);
}

std::filesystem::path EventFile::resolve_or_fail(Operation op, Where where) const {
  Resolved resolved = resolve_candidates();
  if (resolved.others.empty()) return resolved.path;
  std::string names;
  for (std::size_t i = 0; i < resolved.others.size(); ++i) {
    // Two names read "A and B", three "A, B and C".
    if (i > 0) names += i + 1 == resolved.others.size() ? " and " : ", ";
    names += resolved.others[i];
  }
  throw RuntimeFailure(
      code::kFileNotFound, op,
      {display_name(), "not found, but " + names + " are: rename the one to use to " + kFileName,
       true},
      where);
}

bool EventFile::exists(Where where) {
  struct stat st {};
  const Resolved resolved = resolve_candidates();
  // Several variants count as no file here; resolve_or_fail is what reports them.
  if (!resolved.others.empty()) return false;
  // Unlike the lstat above, stat follows links, so a dangling link ends as ENOENT and false. A
  // directory is no event file either.
  if (sys_.stat(resolved.path.c_str(), &st) == 0) return !S_ISDIR(st.st_mode);
  // Only a name that leads to nothing is no file: a failing disk must not pass for a missing
  // file, which start-up would then create.
  if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP) return false;
  fail(errno, Operation::kExists, where);
}

}  // namespace ev
