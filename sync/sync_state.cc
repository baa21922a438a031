/*
 * Keeps what a sync knows of its targets in a text file of one line per fact, with a log of single
 * steps beside it. save_sync_state writes all targets at once and returns the checksum of the
 * text; a StateLog made with that checksum then appends each step as it happens. load_sync_state
 * passes the file line by line to StateReader and, when the state is whole, lets fold_log apply a
 * log that names the same checksum. Both files share the escaping and field order of the helpers
 * at the top, so writer and reader must change together.
 */
#include "sync/sync_state.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <system_error>
#include <unordered_map>

#include "console/failure.h"
#include "formats/uid_counts.h"

namespace ev {

namespace {

// Version 1 had no hash, rules, year, options, uploads or digests; it is read as a state of
// rules version 0, whose next sync reads every event once more. Version 2 had one target, a
// calendar.
constexpr std::string_view kHeader = "evconvert-sync 3";
// Version 2 is read by the same line rules as version 3; version 1 alone needs a flag, for its
// shorter entry lines.
constexpr std::string_view kHeaderV2 = "evconvert-sync 2";
constexpr std::string_view kHeaderV1 = "evconvert-sync 1";
// Version 1 of the log named no target: it follows a state of one.
constexpr std::string_view kLogHeader = "evconvert-sync-log 2";
constexpr std::string_view kLogHeaderV1 = "evconvert-sync-log 1";
constexpr std::size_t kReadPiece = 65536;

// A field of a line: every byte outside printable ASCII, and blank and %, as %XX; the empty
// field as "-".
std::string field(std::string_view s) {
  // Escaping blanks and line breaks is what lets split_words and next_line cut at them without
  // looking further: "a b" becomes "a%20b" and "50%" becomes "50%25".
  if (s.empty()) return "-";
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    // A field that is just "-" is written as %2D, or it would come back from unfield as the empty
    // field.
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

// The reverse of field. On false, `out` may hold the part decoded so far, so callers must drop it.
bool unfield(std::string_view s, std::string& out) {
  out.clear();
  if (s == "-") return true;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    // Two digits must follow the %: in "%4" i is 0 and 0 + 2 reaches the size 2, so it is refused;
    // "%41" passes.
    if (i + 2 >= s.size()) return false;
    unsigned v = 0;
    const auto r = std::from_chars(s.data() + i + 1, s.data() + i + 3, v, 16);
    // The end pointer is checked too, since from_chars stops without an error at the first
    // character that is no digit: "%4G" would otherwise be read as 4.
    if (r.ec != std::errc() || r.ptr != s.data() + i + 3) return false;
    out += static_cast<char>(v);
    i += 2;
  }
  return true;
}

// Passing an earlier result as `h` goes on from there: fnv(b, fnv(a)) equals the hash of a and b
// joined. StateReader relies on this to get, line by line, the sum that save_sync_state takes over
// the whole text.
std::uint64_t fnv(std::string_view s, std::uint64_t h = kFnvBasis) {
  return fnv1a(s, h);
}

// Sixteen digits hold every 64-bit value, so to_chars cannot run out of room. Leading zeros are
// not written: 255 gives "ff".
std::string hex(std::uint64_t v) {
  char buf[16];
  const auto r = std::to_chars(buf, buf + sizeof buf, v, 16);
  return std::string(buf, r.ptr);
}

// Takes the whole word or nothing: an empty word, a stray character at the end or a value over 64
// bits gives false.
bool unhex(std::string_view s, std::uint64_t& v) {
  const auto r = std::from_chars(s.data(), s.data() + s.size(), v, 16);
  return !s.empty() && r.ec == std::errc() && r.ptr == s.data() + s.size();
}

// The words of a line, split at single blanks, into `out` (which keeps its room).
void split_words(std::string_view line, std::vector<std::string_view>& out) {
  // The words are views into `line` and last no longer than its bytes do.
  out.clear();
  std::size_t at = 0;
  // With <= an empty line still gives one empty word, so w[0] can be read after any split. Two
  // blanks in a row give an empty word between them, which changes the count the callers test.
  while (at <= line.size()) {
    const std::size_t blank = line.find(' ', at);
    const std::size_t end = blank == std::string_view::npos ? line.size() : blank;
    out.push_back(line.substr(at, end - at));
    at = end + 1;
  }
}

// Decimal, and the whole word must be used up; a value that does not fit T is refused, not cut.
template <typename T>
bool number(std::string_view s, T& v) {
  const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  return !s.empty() && r.ec == std::errc() && r.ptr == s.data() + s.size();
}

// Three words in either case, so that a line has the same number of words with and without a
// record: "24 12 Text", or "- - -" for none. A record with an empty text is "24 12 -", which the
// day tells from no record.
std::string record_fields(const std::optional<EventRecord>& r) {
  if (!r) return "- - -";
  // A length above the capacity is cut to it, which keeps the view within kTextCapacity bytes.
  const std::size_t n = std::min<std::size_t>(r->text_length, kTextCapacity);
  const std::string_view text(reinterpret_cast<const char*>(r->text_bytes.data()), n);
  return std::to_string(r->day) + ' ' + std::to_string(r->month) + ' ' + field(text);
}

// True with `out` empty means a well-formed "- - -". A caller that needs a record must test `out`
// as well, as upload and beside do.
bool parse_record(std::string_view day, std::string_view month, std::string_view text,
                  std::optional<EventRecord>& out) {
  out.reset();
  if (day == "-") return month == "-" && text == "-";
  EventRecord r;
  std::string bytes;
  if (!number(day, r.day) || !number(month, r.month) || !unfield(text, bytes) ||
      bytes.size() > kTextCapacity)
    return false;
  r.text_length = static_cast<std::uint8_t>(bytes.size());
  std::copy(bytes.begin(), bytes.end(), r.text_bytes.begin());
  out = r;
  return true;
}

std::string gives_field(std::uint64_t gives) {
  return gives == kGivesNothing ? "-" : hex(gives);
}

// The hash form of kGivesNothing is refused, so that nothing has the one spelling "-".
bool parse_gives(std::string_view s, std::uint64_t& gives) {
  gives = kGivesNothing;
  return s == "-" || (unhex(s, gives) && gives != kGivesNothing);
}

// Seven words, used both for the state's entry lines and for the log's in-step lines; parse_entry
// reads the two alike.
std::string entry_fields(const StateEntry& e) {
  return field(e.href) + ' ' + field(e.etag) + ' ' + field(e.uid) + ' ' + gives_field(e.gives) +
         ' ' + record_fields(e.record);
}

// "HREF ETAG UID GIVES DAY MONTH TEXT" from w[first].
bool parse_entry(const std::vector<std::string_view>& w, std::size_t first, StateEntry& e) {
  // The count is checked first, which makes the indexes after it valid. An empty href is refused
  // because the log finds entries by it.
  return w.size() == first + 7 && unfield(w[first], e.href) && !e.href.empty() &&
         unfield(w[first + 1], e.etag) && unfield(w[first + 2], e.uid) &&
         parse_gives(w[first + 3], e.gives) &&
         parse_record(w[first + 4], w[first + 5], w[first + 6], e.record);
}

// The next line of `text` from `at` (without its line break); false at the end.
bool next_line(std::string_view text, std::size_t& at, std::string_view& line) {
  // A last piece without a line break is returned as a line too; in the log its checksum decides
  // whether it counts. `at` then lies past the end, which stops the next call.
  if (at >= text.size()) return false;
  std::size_t end = text.find('\n', at);
  if (end == std::string_view::npos) end = text.size();
  line = text.substr(at, end - at);
  at = end + 1;
  return true;
}

// The state, read a line at a time.
class StateReader {
 public:
  // False once the lines are no state (the rest is then passed over).
  bool line(std::string_view line) {
    if (failed_) return false;
    failed_ = !take(line);
    return !failed_;
  }
  // The state, when the lines were one whole; its checksum, which a log names.
  std::optional<std::vector<SyncState>> finish(std::uint64_t& checksum) {
    // The targets are moved out, so this can be called once. Without an end line there is no
    // state, even if each line before it was well formed.
    if (failed_ || !ended_) return std::nullopt;
    checksum = sum_;
    return std::move(targets_);
  }

 private:
  bool take(std::string_view line) {
    if (ended_) return false;  // nothing after the end line
    if (!header_) {
      header_ = true;
      v1_ = line == kHeaderV1;
      // The line comes without its break, so the break is hashed separately; the sum then covers
      // the same bytes as the one taken when saving.
      sum_ = fnv("\n", fnv(line));
      return line == kHeader || line == kHeaderV2 || v1_;
    }
    split_words(line, w_);
    // Handled before the sum is extended, because the end line carries the sum of what stands
    // before it. Its count is of the entries of all targets together.
    if (w_[0] == "end") {
      std::uint64_t count = 0;
      std::uint64_t check = 0;
      std::size_t entries = 0;
      for (const SyncState& t : targets_) entries += t.entries.size();
      ended_ = true;
      return w_.size() == 3 && number(w_[1], count) && count == entries && unhex(w_[2], check) &&
             check == sum_;
    }
    sum_ = fnv("\n", fnv(line, sum_));
    const std::string_view kind = w_[0];
    // Each target begins with its URL.
    if (kind == "url" && w_.size() == 2) {
      targets_.emplace_back();
      return unfield(w_[1], targets_.back().url);
    }
    if (targets_.empty()) return false;
    SyncState& state = targets_.back();
    if (kind == "entry") return entry();
    if (kind == "upload") return upload();
    if (kind == "beside") return beside();
    if ((kind == "deleted" || kind == "brought") && w_.size() == 2) {
      std::uint64_t h = 0;
      if (!unhex(w_[1], h)) return false;
      (kind == "deleted" ? state.deleted : state.brought).push_back(h);
      return true;
    }
    if (kind == "entries") {
      // How many entries follow: room for them at once.
      std::size_t n = 0;
      if (!number(w_[1], n)) return false;
      // The number just sets room aside, at most for 1,048,576 entries, so a wrong one cannot ask
      // for huge memory. More entries than that are still read.
      state.entries.reserve(std::min<std::size_t>(n, 1u << 20));
      return true;
    }
    if (kind == "texts") {
      VcardTexts texts;
      if (w_.size() != 3 || !unfield(w_[1], texts.birthday) || !unfield(w_[2], texts.anniversary))
        return false;
      state.texts = std::move(texts);
      return true;
    }
    // The kinds from here on take exactly one value.
    if (w_.size() != 2) return false;
    if (kind == "kind") {
      if (w_[1] != "calendar" && w_[1] != "address-book") return false;
      state.kind = w_[1] == "calendar" ? CollectionKind::kCalendar : CollectionKind::kAddressBook;
      return true;
    }
    if (kind == "read-only") {
      // Both "1" and "refused" mean read-only; any other word makes the whole state unreadable.
      state.read_only = true;
      state.refused = w_[1] == "refused";
      return w_[1] == "1" || state.refused;
    }
    if (kind == "token") return unfield(w_[1], state.token);
    if (kind == "rules") return number(w_[1], state.rules);
    if (kind == "year") return number(w_[1], state.year);
    if (kind == "timeout") {
      int seconds = 0;
      if (!number(w_[1], seconds)) return false;
      state.connection.timeout = seconds;
      return true;
    }
    // A kind that is not known ends here with a null pointer and fails the state, so a new kind of
    // line needs a new header for older readers to be told apart.
    std::optional<std::string>* option = kind == "user"      ? &state.connection.user
                                         : kind == "ca-file" ? &state.connection.ca_file
                                         : kind == "password-command"
                                             ? &state.connection.password_command
                                             : nullptr;
    if (!option || !unfield(w_[1], text_)) return false;
    *option = text_;
    return true;
  }

  bool entry() {
    StateEntry e;
    // Six fields and no GIVES word, so the value is worked out from the record below.
    if (v1_) {
      // HREF ETAG UID DAY MONTH TEXT: what the event gave was the record.
      if (w_.size() != 7 || !unfield(w_[1], e.href) || e.href.empty() || !unfield(w_[2], e.etag) ||
          !unfield(w_[3], e.uid) || !parse_record(w_[4], w_[5], w_[6], e.record))
        return false;
      e.gives = gives_hash(e.record);
    } else if (!parse_entry(w_, 1, e)) {
      return false;
    }
    targets_.back().entries.push_back(std::move(e));
    return true;
  }

  // An upload begun, of the entry before it.
  bool upload() {
    std::vector<StateEntry>& entries = targets_.back().entries;
    // Lines of this kind belong to the entry read last, which is why the writer puts them right
    // after it. A second one for the same entry is refused.
    if (w_.size() != 5 || entries.empty() || entries.back().upload) return false;
    PendingUpload u;
    std::optional<EventRecord> r;
    if (!parse_gives(w_[1], u.gives) || !parse_record(w_[2], w_[3], w_[4], r) || !r) return false;
    u.record = *r;
    entries.back().upload = u;
    return true;
  }

  // The record the file held already, of the entry before it, which is out of the file.
  bool beside() {
    std::vector<StateEntry>& entries = targets_.back().entries;
    std::optional<EventRecord> r;
    if (w_.size() != 4 || entries.empty() || entries.back().record || entries.back().beside ||
        !parse_record(w_[1], w_[2], w_[3], r) || !r)
      return false;
    entries.back().beside = *r;
    return true;
  }

  std::vector<SyncState> targets_;
  bool header_ = false;
  bool v1_ = false;
  bool ended_ = false;
  bool failed_ = false;
  // The checksum of the lines so far, the header included and the end line not.
  std::uint64_t sum_ = 0;
  // Views into the line being read, replaced at each line; kept as a member to reuse its room.
  std::vector<std::string_view> w_;
  std::string text_;
};

// Folds the log's changes into the state of its target; the target's URL, or nothing when
// the log is not of this state.
std::optional<std::string> fold_log(std::string_view log, std::uint64_t state_sum,
                                    std::vector<SyncState>& targets) {
  std::size_t at = 0;
  std::string_view line;
  if (!next_line(log, at, line) || targets.empty()) return std::nullopt;
  const std::string head = std::string(kLogHeader) + ' ' + hex(state_sum) + ' ';
  SyncState* target = nullptr;
  std::string url;
  // The older header has no URL, so its log goes to the first target.
  if (line == std::string(kLogHeaderV1) + ' ' + hex(state_sum)) {
    target = &targets.front();
  } else if (line.starts_with(head) && unfield(line.substr(head.size()), url)) {
    for (SyncState& t : targets)
      if (t.url == url) target = &t;
  }
  if (!target) return std::nullopt;
  SyncState& state = *target;
  // From href to place in `entries`. Entries gone are marked in `removed` and not erased at once,
  // because erasing would shift the places the index holds.
  std::unordered_map<std::string, std::size_t> index;
  for (std::size_t i = 0; i < state.entries.size(); ++i) index[state.entries[i].href] = i;
  std::vector<bool> removed(state.entries.size(), false);
  std::vector<std::string_view> w;
  std::string to;
  // Each line ends in the checksum of what comes before it; a line cut short by the end of
  // the run, and anything after it, is left out.
  while (next_line(log, at, line)) {
    const std::size_t blank = line.rfind(' ');
    std::uint64_t check = 0;
    if (blank == std::string_view::npos || !unhex(line.substr(blank + 1), check) ||
        check != fnv(line.substr(0, blank)))
      break;
    split_words(line.substr(0, blank), w);
    StateEntry e;
    if (w[0] == "in-step" && parse_entry(w, 1, e)) {
      // An href not seen yet gets the next place, and `removed` grows along with `entries`. A
      // known one is overwritten, and counts again if an earlier line had marked it gone.
      const auto [it, added] = index.try_emplace(e.href, state.entries.size());
      if (added) {
        state.entries.push_back(std::move(e));
        removed.push_back(false);
      } else {
        state.entries[it->second] = std::move(e);
        removed[it->second] = false;
      }
    } else if (w[0] == "gone" && w.size() == 2 && unfield(w[1], e.href)) {
      if (const auto it = index.find(e.href); it != index.end()) removed[it->second] = true;
    } else if (w[0] == "renamed" && w.size() == 4 && unfield(w[1], e.href) && unfield(w[2], to) &&
               !to.empty() && unfield(w[3], e.uid)) {
      if (const auto it = index.find(e.href); it != index.end()) {
        // The place is copied out before the erase, which makes `it` invalid. The entry stays
        // where it is and keeps its ETag and record; just its href and UID change.
        const std::size_t i = it->second;
        index.erase(it);
        state.entries[i].href = to;
        state.entries[i].uid = e.uid;
        index[to] = i;
      }
    } else {
      // A line that cannot be read ends the folding; the steps before it stay applied.
      break;
    }
  }
  // Closes the gaps in order. With A, B, C and B gone, A stays, C moves to place 1 and the size
  // becomes 2. The test on `kept` avoids moving an entry onto itself.
  std::size_t kept = 0;
  for (std::size_t i = 0; i < state.entries.size(); ++i) {
    if (removed[i]) continue;
    if (kept != i) state.entries[kept] = std::move(state.entries[i]);
    ++kept;
  }
  state.entries.resize(kept);
  return state.url;
}

void fail(const std::string& what, const std::filesystem::path& path, int err) {
  throw std::filesystem::filesystem_error(what, path,
                                          std::error_code(err, std::generic_category()));
}

// In the same directory as the state, so that the rename in save_sync_state stays within one file
// system.
std::filesystem::path temporary_for(const std::filesystem::path& path) {
  std::filesystem::path temporary = path;
  temporary += ".new";
  return temporary;
}

// A directory where the sync keeps `what` stops it before anything changes: it is never
// removed, and a state that cannot be written would make every run a first one again.
void refuse_directory(const std::filesystem::path& path, const struct stat& st,
                      const std::string& what) {
  // Callers fill `st` with lstat, so a link to a directory is not taken for one; it is a link, and
  // can be unlinked.
  if (!S_ISDIR(st.st_mode)) return;
  throw RuntimeFailure(code::kAccessDenied, Operation::kNone,
                       {path.string(),
                        "a directory, not " + what +
                            ": the sync cannot keep its state until it is moved away; "
                            "nothing changed",
                        true});
}

// A file made new at `path`, never through a link or into a file that is there: whatever is
// in the way (not a directory) goes first.
int open_new(const std::filesystem::path& path, int flags, const char* what) {
  // O_EXCL makes the open fail when the name is taken, be it by a link. The second try below keeps
  // the flag, so a file that appears in between is an error and is not written into. Mode 0600
  // leaves the file to its owner.
  flags |= O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  int fd = ::open(path.c_str(), flags, 0600);
  if (fd < 0 && errno == EEXIST) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) refuse_directory(path, st, std::string("the ") + what);
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
      fail(std::string("cannot write the ") + what, path, errno);
    fd = ::open(path.c_str(), flags, 0600);
  }
  if (fd < 0) fail(std::string("cannot write the ") + what, path, errno);
  return fd;
}

// The bytes of the open file, a piece at a time, to `take`; then the file is closed.
template <typename Take>
void read_pieces(int fd, Take&& take) {
  std::string buf(kReadPiece, '\0');  // on the heap: no large frame on the stack
  for (;;) {
    const ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    // A read error ends the loop as the end of the file does. The state then lacks its end line
    // and counts as damaged; a log is folded up to its last whole line.
    if (n <= 0) break;
    take(std::string_view(buf.data(), static_cast<std::size_t>(n)));
  }
  ::close(fd);
}

// The whole content of the file, or nothing when it cannot be opened.
std::optional<std::string> read_whole(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string content;
  read_pieces(fd, [&](std::string_view piece) { content.append(piece); });
  return content;
}

void write_all(int fd, std::string_view data, const std::filesystem::path& path) {
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A write may take part of the data, hence the loop; one that takes nothing without an error
    // is reported as a full disk.
    if (n <= 0) fail("cannot write the sync state", path, n < 0 ? errno : ENOSPC);
    done += static_cast<std::size_t>(n);
  }
}

// Makes a new or renamed name last through a crash, which syncing the file itself need not do.
// Failures are passed over. A bare file name has no parent path, so "." is used.
void sync_directory(const std::filesystem::path& file) {
  std::filesystem::path dir = file.parent_path();
  if (dir.empty()) dir = ".";
  const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
}

}  // namespace

// The cast keeps the result the same whether char is signed or not. The value is stored in the
// state and the log, so a change here would make saved files fail their checksums.
std::uint64_t fnv1a(std::string_view s, std::uint64_t h) {
  for (const char c : s) h = (h ^ static_cast<unsigned char>(c)) * 0x100000001b3ULL;
  return h;
}

// kGivesNothing is reserved for no record: a record whose hash happens to equal it gets 1.
std::uint64_t gives_hash(const std::optional<EventRecord>& record) {
  if (!record) return kGivesNothing;
  const std::uint64_t h = event_hash(*record);
  return h == kGivesNothing ? 1 : h;
}

// += adds to the name itself and puts in no separator: "events" gives "events-sync", its log
// "events-sync-log" and its temporary "events-sync.new".
std::filesystem::path state_path_for(const std::filesystem::path& events) {
  std::filesystem::path p = events;
  p += "-sync";
  return p;
}

// Looks at all three names the sync writes, so that one it cannot use stops the run early, and
// clears away a temporary that a run cut short left behind.
void remove_stale_temporary(const std::filesystem::path& state_path) {
  struct stat st {};
  for (const std::filesystem::path& kept : {state_path, log_path_for(state_path)})
    if (::lstat(kept.c_str(), &st) == 0) refuse_directory(kept, st, "the sync state");
  const std::filesystem::path temporary = temporary_for(state_path);
  if (::lstat(temporary.c_str(), &st) != 0) {
    if (errno == ENOENT) return;
    fail("cannot write the sync state", temporary, errno);
  }
  refuse_directory(temporary, st, "the sync state's temporary");
  if (::unlink(temporary.c_str()) != 0 && errno != ENOENT)
    fail("cannot write the sync state", temporary, errno);
}

std::filesystem::path log_path_for(const std::filesystem::path& state) {
  std::filesystem::path p = state;
  p += "-log";
  return p;
}

LoadedState load_sync_state(const std::filesystem::path& path) {
  LoadedState loaded;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  // A file that cannot be opened is returned without targets and is not marked damaged; that mark
  // is for a file that was opened and is no whole state.
  if (fd < 0) return loaded;
  struct stat st {};
  ::fstat(fd, &st);
  // Taken from the open file and not from its path, so it describes the very file read below.
  // Write permission counts, read permission does not: 0644 passes, 0664 does not.
  loaded.owners_alone = st.st_uid == ::geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
  // A line at a time, through one buffer: the state is not held twice.
  StateReader reader;
  // The start of a line whose end lies in a later piece. A line that lies within one piece goes to
  // the reader without being copied.
  std::string partial;
  read_pieces(fd, [&](std::string_view piece) {
    for (std::size_t nl; (nl = piece.find('\n')) != std::string_view::npos;) {
      if (partial.empty()) {
        reader.line(piece.substr(0, nl));
      } else {
        partial.append(piece.substr(0, nl));
        reader.line(partial);
        partial.clear();
      }
      piece.remove_prefix(nl + 1);
    }
    partial.append(piece);
  });
  // A last line without its line break: cut short.
  if (!partial.empty()) reader.line("-");
  std::uint64_t sum = 0;
  loaded.targets = reader.finish(sum);
  loaded.damaged = !loaded.targets;
  if (loaded.targets) {
    if (const std::optional<std::string> log = read_whole(log_path_for(path)))
      loaded.folded_log = fold_log(*log, sum, *loaded.targets).value_or("");
  }
  return loaded;
}

// Builds the whole text first, then puts it in place in one step: temporary, fsync, rename,
// directory. Up to the rename a failure leaves the old state and its log as they were, and the
// temporary is removed.
std::uint64_t save_sync_state(const std::filesystem::path& path,
                              const std::vector<SyncState>& targets) {
  std::string out;
  std::size_t entries = 0;
  for (const SyncState& state : targets) {
    entries += state.entries.size();
    out.reserve(out.size() + 256 + state.entries.size() * 160 +
                (state.deleted.size() + state.brought.size()) * 26);
  }
  out += kHeader;
  out += '\n';
  for (const SyncState& state : targets) {
    out += "url " + field(state.url) + '\n';
    if (state.kind == CollectionKind::kAddressBook) out += "kind address-book\n";
    if (state.read_only) out += state.refused ? "read-only refused\n" : "read-only 1\n";
    if (state.texts)
      out += "texts " + field(state.texts->birthday) + ' ' + field(state.texts->anniversary) + '\n';
    out += "token " + field(state.token) + '\n';
    out += "rules " + std::to_string(state.rules) + '\n';
    out += "year " + std::to_string(state.year) + '\n';
    out += "entries " + std::to_string(state.entries.size()) + '\n';
    if (state.connection.user) out += "user " + field(*state.connection.user) + '\n';
    if (state.connection.ca_file) out += "ca-file " + field(*state.connection.ca_file) + '\n';
    if (state.connection.password_command)
      out += "password-command " + field(*state.connection.password_command) + '\n';
    if (state.connection.timeout)
      out += "timeout " + std::to_string(*state.connection.timeout) + '\n';
    // The order matters to the reader: beside and upload lines are attached to the entry line
    // above them.
    for (const StateEntry& e : state.entries) {
      out += "entry ";
      out += entry_fields(e);
      out += '\n';
      if (e.beside) out += "beside " + record_fields(*e.beside) + '\n';
      if (e.upload) {
        out += "upload " + gives_field(e.upload->gives) + ' ' + record_fields(e.upload->record);
        out += '\n';
      }
    }
    for (const std::uint64_t h : state.deleted) out += "deleted " + hex(h) + '\n';
    for (const std::uint64_t h : state.brought) out += "brought " + hex(h) + '\n';
  }
  const std::uint64_t sum = fnv(out);
  out += "end " + std::to_string(entries) + ' ' + hex(sum) + '\n';

  const std::filesystem::path temporary = temporary_for(path);
  const int fd = open_new(temporary, 0, "sync state's temporary");
  try {
    write_all(fd, out, temporary);
    // Before the rename, so that after a crash the state's name does not stand for content that
    // had not reached the disk.
    if (::fsync(fd) != 0) fail("cannot write the sync state", temporary, errno);
  } catch (...) {
    ::close(fd);
    ::unlink(temporary.c_str());
    throw;
  }
  if (::close(fd) != 0) {
    // Saved first, since the unlink may set errno anew.
    const int err = errno;
    ::unlink(temporary.c_str());
    fail("cannot write the sync state", temporary, err);
  }
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    const int err = errno;
    ::unlink(temporary.c_str());
    fail("cannot write the sync state", path, err);
  }
  // Done before the log is removed: while the rename might still be lost, the old state would need
  // that log.
  sync_directory(path);
  // The state holds what the log said; a log left would name another checksum.
  ::unlink(log_path_for(path).c_str());
  return sum;
}

// Opens nothing. `saved` must be what save_sync_state returned for the state now on disk, or
// fold_log will not take the log.
StateLog::StateLog(const std::filesystem::path& state_path, std::uint64_t saved, std::string url)
    : path_(log_path_for(state_path)), base_(saved), url_(std::move(url)) {}

StateLog::~StateLog() {
  if (fd_ >= 0) ::close(fd_);
}

void StateLog::in_step(const StateEntry& entry) {
  append("in-step " + entry_fields(entry));
}

void StateLog::gone(const std::string& href) {
  append("gone " + field(href));
}

void StateLog::renamed(const std::string& href, const std::string& to, const std::string& uid) {
  append("renamed " + field(href) + ' ' + field(to) + ' ' + field(uid));
}

// The file is made at the first step, so a run without steps leaves no log. Each line is synced
// before the call returns, so a step reported here outlasts a crash right after it.
void StateLog::append(std::string line) {
  if (fd_ < 0) {
    fd_ = open_new(path_, O_APPEND, "sync state's log");
    write_all(fd_, std::string(kLogHeader) + ' ' + hex(base_) + ' ' + field(url_) + '\n', path_);
    if (::fsync(fd_) != 0) fail("cannot write the sync state's log", path_, errno);
    sync_directory(path_);
  }
  // The sum is taken of the line as passed, before the blank is added, which is the part fold_log
  // checks.
  line += ' ' + hex(fnv(line)) + '\n';
  write_all(fd_, line, path_);
  if (::fdatasync(fd_) != 0) fail("cannot write the sync state's log", path_, errno);
}

}  // namespace ev
