/*
 * Carries one evconvert command from its arguments to its exit code. run() parses them into
 * command_, which the naming helpers read from then on, and its handlers turn the exceptions named
 * there into a message on errors_ and a code. An export passes the events file slice by slice
 * through a format into an output sink. An import has its format parse the whole source first, and
 * only then opens the events file and chooses what to append in a callback that is given the
 * file's records. Both return kSkipped when an event was left out.
 */
#include "evconvert/converter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>

#include "console/command_line.h"
#include "console/failure.h"
#include "evconvert/append_records.h"
#include "evconvert/events_reader.h"
#include "evconvert/output_sink.h"
#include "formats/calendar_date.h"
#include "formats/diagnostics.h"
#include "formats/event_text.h"
#include "formats/export_format.h"
#include "formats/import_format.h"
#include "store/event_file.h"
#include "sync/sync.h"

namespace ev {

namespace {

// The source cannot be read: its errno value.
struct SourceUnreadable {
  int err;
};

std::string report_of(const RuntimeFailure& f) {
  return report_text(f.code, f.segment, f.offset);
}

// Owns the descriptor it opens, but only borrows standard input for "-". Copying is deleted
// because two owners would close the same descriptor twice.
class SourceFile {
 public:
  explicit SourceFile(const std::string& name) {
    fd_ = name == "-" ? STDIN_FILENO : ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    // errno is taken in the throw itself, before another call can change it.
    if (fd_ < 0) throw SourceUnreadable{errno};
  }
  ~SourceFile() {
    if (fd_ > STDIN_FILENO) ::close(fd_);
  }
  SourceFile(const SourceFile&) = delete;
  SourceFile& operator=(const SourceFile&) = delete;
  // The size of a regular file; 0 for anything else (a pipe).
  std::uint64_t size() const {
    struct stat st {};
    // A failed fstat gives 0 as well, so 0 does not mean an empty source. The size is only
    // announced to the format; the reading goes on until read() returns 0.
    return ::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode) ? static_cast<std::uint64_t>(st.st_size)
                                                         : 0;
  }
  // Reads up to size bytes; 0 at the end.
  std::size_t read(char* data, std::size_t size) {
    // A read interrupted by a signal before it got any data is tried again; any other error ends
    // the import.
    for (;;) {
      const ssize_t n = ::read(fd_, data, size);
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno != EINTR) throw SourceUnreadable{errno};
    }
  }

 private:
  int fd_;
};

}  // namespace

Converter::Converter(std::vector<std::string> args, int output, std::ostream& errors)
    : args_(std::move(args)), output_(output), errors_(errors) {}

std::filesystem::path Converter::events_path() const {
  if (command_.file) return *command_.file;
  EventRecord buffer;
  return EventFile(buffer, ".").resolve_name();
}

// FILE as the user typed it, otherwise the bare name found in the current directory, without the
// leading "./".
std::string Converter::events_name() const {
  return command_.file ? *command_.file : events_path().filename().string();
}

std::string Converter::source_name() const {
  return command_.source == "-" ? "standard input" : command_.source;
}

void Converter::tell(const std::string& where, const std::string& message) {
  // Both parts are sanitized before the line's own newline is added.
  const std::string line = "evconvert: " + sanitized(where) + ": " + sanitized(message) + '\n';
  errors_.write(line.data(), static_cast<std::streamsize>(line.size()));
}

void Converter::write_out(std::string_view text) {
  // Flushed before returning, while run()'s try block is still active, so that an OutputFailure
  // becomes kOutput.
  OutputSink out(output_);
  out.append(text);
  out.flush();
}

void Converter::tell_notices(const EventFile& events) {
  for (const std::string& notice : events.notices()) {
    const std::string line = "evconvert: " + sanitized(notice) + '\n';
    errors_.write(line.data(), static_cast<std::streamsize>(line.size()));
  }
}

int Converter::run() {
  try {
    // Parsed inside the try block so that a UsageError is reported below. If it throws, command_
    // keeps its defaults.
    command_ = parse_command_line(args_);
    switch (command_.action) {
      case Command::Action::kHelp:
        write_out(help_text(command_.help_topic));
        return 0;
      case Command::Action::kVersion:
        write_out(version_text("evconvert"));
        return 0;
      case Command::Action::kExport:
        return export_events();
      case Command::Action::kImport:
        return import_events();
      case Command::Action::kSync: {
        // What the sync says is collected and written only once run_sync has returned; if it
        // throws, none of this text reaches standard output.
        std::string said;
        const int code = run_sync(
            command_.sync, [&](std::string_view text) { said.append(text); }, errors_);
        if (!said.empty()) write_out(said);
        return code;
      }
    }
  } catch (const UsageError& e) {
    // With the command "export" the second line reads "Try 'evconvert export --help'."; with none
    // it reads "Try 'evconvert --help'."
    const std::string text = "evconvert: " + sanitized(e.message) + "\nTry 'evconvert " +
                             (e.command.empty() ? "" : e.command + " ") + "--help'.\n";
    errors_.write(text.data(), static_cast<std::streamsize>(text.size()));
    return exit_code::kUsage;
  } catch (const EventsFailure& e) {
    tell(events_name(), e.reason + " (" + report_of(e.failure) + ")");
    return e.failure.code;
  } catch (const RuntimeFailure& f) {
    // Starts from the events file's name and the general meaning of the code; the failure's
    // detail, where it has one, replaces either of them or both.
    std::string where = events_name();
    std::string reason(code_meaning(f.code));
    if (f.detail && !f.detail->file.empty()) where = f.detail->file;
    if (f.detail && !f.detail->reason.empty()) reason = f.detail->reason;
    // A failed import leaves the file as it was; most reasons of the store say so already.
    if (command_.action == Command::Action::kImport && reason.find("nothing") == std::string::npos)
      reason += "; nothing imported";
    tell(where, reason + " (" + report_of(f) + ")");
    return f.code;
  } catch (const SourceError& e) {
    // The place is the source and its line, as in "standard input:12".
    tell(source_name() + ':' + std::to_string(e.line), e.message + "; nothing imported");
    return exit_code::kBadSource;
  } catch (const SourceUnreadable& e) {
    tell(source_name(), std::string(std::strerror(e.err)) + "; nothing imported");
    return exit_code::kNoSource;
  } catch (const OutputFailure& e) {
    tell("standard output", std::strerror(e.err));
    return exit_code::kOutput;
  } catch (const std::bad_alloc&) {
    // Memory has just run out, so no string is put together here as tell() would do.
    errors_ << "evconvert: out of memory\n";
    return exit_code::kNoMemory;
  }
  // Reached only with an action outside the enumeration, as each case above returns.
  return 0;
}

int Converter::export_events() {
  if (!command_.file) {
    // Several names in other letter cases: say which, as the other programs do.
    EventRecord buffer;
    EventFile(buffer, ".").require_one_name();
  }
  const std::filesystem::path path = events_path();
  EventsReader reader(path);
  // Like cat: an export into the events file itself would read what it writes.
  struct stat out {};
  // Device and inode are compared, not names, so another path or a link to the same file is caught
  // too. This comes before the sink exists, so nothing has been written yet.
  if (::fstat(output_, &out) == 0 && S_ISREG(out.st_mode) && out.st_dev == reader.device() &&
      out.st_ino == reader.inode())
    throw UsageError{"standard output is " + events_name() + " itself"};

  Diagnostics notes(errors_, events_name());
  const auto format = make_export_format(command_.format, reader.modified(), reader.count());
  OutputSink sink(output_);
  std::string head;
  format->begin(head);
  sink.append(head);
  // A format writes a record through a bare pointer into the sink's room, with no check of its own
  // as it goes. The build stops here if a record could need more than the sink can offer.
  static_assert(ExportFormat::kRecordRoom <= OutputSink::kMostRoom);
  std::uint64_t number = 0;
  reader.for_each_slice([&](std::span<const EventRecord> slice) {
    for (const EventRecord& record : slice) {
      // Skipped records are counted too, so the number stays the record's place in the file: when
      // record 2 is skipped, the next one is still written as 3.
      ++number;
      if (!is_yearly_date(record.day, record.month)) {
        notes.record_skip(number, "day " + std::to_string(record.day) + " of month " +
                                      std::to_string(record.month) +
                                      " is no date of the calendar: skipped");
        continue;
      }
      // This note and the next do not leave the record out; it is still written below.
      if (const std::size_t zeros = zero_codes(record))
        notes.record_note(number, std::to_string(zeros) +
                                      " character(s) of code 0 (shown as "
                                      "blanks) written as spaces");
      if (record.text_length > kTextCapacity)
        notes.record_note(number, "text length " + std::to_string(record.text_length) +
                                      " is above 40: its first 40 characters written");
      // write() returns the end of what it wrote, and commit() takes that end.
      sink.commit(format->write(sink.room(), number, record));
    }
  });
  std::string tail;
  format->end(tail);
  sink.append(tail);
  // Flushed before the notices and the exit code, so that failed output cannot end as a finished
  // export.
  sink.flush();
  for (const std::string& notice : reader.notices()) {
    const std::string line = "evconvert: " + sanitized(notice) + '\n';
    errors_.write(line.data(), static_cast<std::streamsize>(line.size()));
  }
  return notes.skipped() ? exit_code::kSkipped : 0;
}

int Converter::import_events() {
  Diagnostics notes(errors_, source_name());
  // The year in the rules counts only with kOfYear; under the other choices the format is given 0.
  const int year = command_.rules.dated == ImportRules::Dated::kOfYear ? command_.rules.year : 0;
  const auto format =
      make_import_format(command_.format, notes, ImportOptions{command_.texts, year});
  {
    // This block closes the source and frees the buffer before the events file is opened.
    SourceFile source(command_.source);
    format->expect_bytes(source.size());
    // Aligned to a page: the kernel copies into a buffer that is not aligned to a cache
    // line several times slower on some processors.
    struct alignas(4096) Chunk {
      char bytes[1 << 20];
    };
    // Left uninitialized: only the n bytes just read are passed on, so clearing a mebibyte first
    // would be wasted.
    const auto chunk = std::make_unique_for_overwrite<Chunk>();
    // A piece may end in the middle of a line or a character, and the next read overwrites it, so
    // a format has to keep for itself whatever it still needs.
    while (const std::size_t n = source.read(chunk->bytes, sizeof chunk->bytes))
      format->feed(std::string_view(chunk->bytes, n));
  }
  // Only now can the format know that no more text follows, so this comes before its candidates
  // are taken. A SourceError thrown up to here leaves the events file unopened.
  format->finish();
  Candidates candidates = std::move(format->candidates());
  // Noted now, because the candidates are moved away below and the summary still asks.
  const bool any_single = !candidates.singles.empty();
  EventRecord buffer;
  EventFile events(buffer, ".", EventFile::Access::kEdit);
  if (command_.file) events.bind_name(*command_.file);
  ImportPlan plan;
  std::uint64_t appended = 0;
  try {
    // What to append is chosen under the editor lock, against the records of the file.
    append_chosen_records(events, [&](std::span<const EventRecord> in_file) {
      // The candidates are moved into the plan, so this callback can do its work only once.
      plan = plan_import(std::move(candidates), in_file, command_.rules);
      for (const ImportPlan::Skip& skip : plan.skips) notes.line_skip(skip.line, skip.reason);
      // Counted before the records are moved out of the plan in the return.
      appended = plan.records.size();
      return std::move(plan.records);
    });
  } catch (...) {
    // The notices are told on failure too, ahead of the error that run() reports for the rethrown
    // exception.
    tell_notices(events);
    throw;
  }
  tell_notices(events);
  // Counts of zero are left out after the first, as in "3 events appended to events.dat, 2 already
  // there, 1 skipped".
  std::string summary = std::to_string(appended) + (appended == 1 ? " event" : " events") +
                        " appended to " + events_name();
  if (plan.already_there) summary += ", " + std::to_string(plan.already_there) + " already there";
  if (plan.repeated) summary += ", " + std::to_string(plan.repeated) + " repeated in the source";
  if (notes.skipped()) summary += ", " + std::to_string(notes.skipped()) + " skipped";
  // The choice for single events, where the source has any or the user made one.
  if (any_single || command_.rules.dated != ImportRules::Dated::kRecurringOnly)
    summary += " (" + command_.rules.describe() + ")";
  tell(source_name(), summary);
  return notes.skipped() ? exit_code::kSkipped : 0;
}

}  // namespace ev
