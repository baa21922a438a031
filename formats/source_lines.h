// The pieces shared by the line-based import readers (vCard, calendar(1), remind): a source
// fed in pieces of any size cut into its lines, and where the events they find go.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "formats/source_error.h"

namespace ev {

// Where a reader hands each event it finds, its text in UTF-8 (`truncated`: the text is the
// start of a longer one). `year` is the year of its one date, 0 for an event that recurs
// every year.
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void event(std::uint64_t line, std::uint16_t day, std::uint16_t month, std::int32_t year,
                     std::string_view utf8, bool truncated) = 0;
};

// Cuts bytes into lines that end in LF or CRLF (the CR goes), numbered from 1; a line keeps
// its first 64 KiB. The last line needs no line end.
class LineSplitter {
 public:
  using Line = std::function<void(std::string_view line, std::uint64_t number, bool truncated)>;
  explicit LineSplitter(Line line) : line_(std::move(line)) {}

  void feed(std::string_view bytes) {
    while (!bytes.empty()) {
      const std::size_t end = bytes.find('\n');
      const std::string_view piece = bytes.substr(0, end);
      const std::size_t room = kLineKept - std::min(kLineKept, held_.size());
      if (piece.size() > room) truncated_ = true;
      held_.append(piece.substr(0, room));
      pending_ = true;
      if (end == std::string_view::npos) return;
      emit();
      bytes.remove_prefix(end + 1);
    }
  }
  void finish() {
    if (pending_) emit();
  }

 private:
  void emit() {
    if (!held_.empty() && held_.back() == '\r' && !truncated_) held_.pop_back();
    line_(held_, ++number_, truncated_);
    held_.clear();
    truncated_ = pending_ = false;
  }

  Line line_;
  std::string held_;
  bool truncated_ = false;
  bool pending_ = false;
  std::uint64_t number_ = 0;
};

// A date as address books and the like write it: YYYY-MM-DD, YYYYMMDD, --MM-DD or --MMDD,
// each maybe followed by a time ("T..."). The year is 0 when the date has none.
struct ContactDate {
  int year = 0;
  int month = 0;
  int day = 0;
};
// Nothing for a value that is none of them, or no date of the calendar (29 February counts
// without a year, and with a leap year).
std::optional<ContactDate> parse_contact_date(std::string_view value);

// `format` with every "{name}" replaced by `name`, into `out`.
void with_name(std::string_view format, std::string_view name, std::string& out);
inline std::string with_name(std::string_view format, std::string_view name) {
  std::string out;
  with_name(format, name, out);
  return out;
}

}  // namespace ev
