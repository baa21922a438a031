// A journal found at an open: a change that did not finish. An editor puts it back into the
// file; a reader reads the file as it was before that change.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "store/event_file.h"
#include "store/event_file_private.h"
#include "store/file_lock.h"

namespace ev {

using namespace event_file;

namespace {

constexpr const char* kDamagedHeader = "its header is damaged";

// What stands at the journal's name when it is no regular file: nothing of it is read, and
// it is never written through.
std::string kind_of_entry(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISLNK(mode)) return "a symbolic link";
  return "not a regular file";
}

}  // namespace

std::string EventFile::not_a_journal(mode_t mode) const {
  return journal_path_.string() + " is " + kind_of_entry(mode) + ", not a journal" +
         (S_ISDIR(mode) ? ": the file cannot be changed until it is moved away"
                        : "; the next change removes it");
}

// Puts back a change that did not finish, under the data lock: a change in progress holds it,
// so a journal found with the lock is one whose writer has gone.
void EventFile::recover_unfinished_change(int fd, Where where, bool holding_lock) {
  const Operation op = Operation::kReopen;
  struct stat st {};
  if (sys_.lstat(journal_path_.c_str(), &st) != 0) {
    if (errno == ENOENT) return;
    fail(errno, op, where, journal_path_.string(), "read the journal");
  }
  // A directory is never removed; anything else that is no file goes below, unfollowed.
  if (S_ISDIR(st.st_mode)) refuse(code::kAccessDenied, op, where, not_a_journal(st.st_mode));
  const bool locked =
      !holding_lock && take_lock(fd, LockByte::kData, LockKind::kExclusive, writer_wait_, op, where,
                                 "being changed by another program; try again");
  try {
    const auto journal = HotJournal::open(sys_, journal_path_);
    const auto why = !journal             ? std::nullopt
                     : journal->damaged() ? std::optional<std::string>(kDamagedHeader)
                     : journal->whole()   ? journal->mismatch(fd, path_.string())
                                          : std::nullopt;
    if (why) {
      note(set_aside(*why));
    } else if (journal && journal->whole()) {
      // Nothing is put back that could not be put back whole.
      if (beyond_size_limit(journal->old_length())) throw SystemFailure{EFBIG, path_.string(), ""};
      journal->roll_back(fd, path_.string());
      note(display_name() + ": a change that did not finish was undone");
      remove_journal(sys_, journal_path_);
    } else if (journal) {
      remove_journal(sys_, journal_path_);
    }
    if (fd == fd_.get()) {
      struct stat now {};
      if (sys_.fstat(fd, &now) != 0) throw SystemFailure{errno, path_.string(), ""};
      length_ = static_cast<std::uint64_t>(now.st_size);
      forget_read_ahead();
    }
  } catch (const SystemFailure& f) {
    if (locked) unlock(sys_, fd, LockByte::kData);
    if (f.err == EFBIG && f.file == path_.string())
      refuse(code::kDiskWriteError, op, where,
             "the file size limit (ulimit -f) keeps the change that did not finish from being "
             "undone; " +
                 journal_path_.string() + " keeps it until a run without that limit");
    fail(f, op, where);
  }
  if (locked) unlock(sys_, fd, LockByte::kData);
}

// A reader, under its lock: a journal that fits the file is a change that did not finish, and
// the reader sees the file as it was before it.
void EventFile::view_before_unfinished_change(Operation op, Where where) {
  struct stat st {};
  if (sys_.lstat(journal_path_.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    note(display_name() + ": " + not_a_journal(st.st_mode));
    return;
  }
  try {
    auto journal = HotJournal::open(sys_, journal_path_);
    if (!journal || !(journal->whole() || journal->damaged())) return;
    if (const auto why = journal->damaged() ? std::optional<std::string>(kDamagedHeader)
                                            : journal->mismatch(fd_.get(), path_.string())) {
      try {
        note(set_aside(*why));
      } catch (const SystemFailure&) {
        // A reader that cannot move it still applies nothing.
        note(display_name() + ": " + journal_path_.string() + " not applied: " + *why);
      }
      return;
    }
    before_change_ = std::move(journal);
    note(display_name() + ": shown as it was before a change that did not finish (" +
         journal_path_.string() + ")");
  } catch (const SystemFailure& f) {
    fail(f, op, where);
  }
}

std::string EventFile::set_aside(const std::string& why) {
  const std::filesystem::path aside = set_journal_aside(sys_, journal_path_);
  return display_name() + ": " + journal_path_.string() + " not applied: " + why +
         "; set aside as " + aside.string();
}

void EventFile::note(std::string line) {
  if (std::find(notices_.begin(), notices_.end(), line) == notices_.end())
    notices_.push_back(std::move(line));
}

}  // namespace ev
