// The notes of one conversion on standard error, each naming where it arose, and the count of
// what was left out (which makes the program end with 1). Every note is sanitized.
//   evconvert: NAME:LINE: text          a line of an imported source
//   evconvert: NAME: record N: text     a record of events.dat
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

namespace ev {

class Diagnostics {
 public:
  Diagnostics(std::ostream& out, std::string name) : out_(out), name_(std::move(name)) {}

  void line_note(std::uint64_t line, std::string_view text);
  void record_note(std::uint64_t number, std::string_view text);
  // A note about something left out.
  void line_skip(std::uint64_t line, std::string_view text);
  void record_skip(std::uint64_t number, std::string_view text);

  std::uint64_t skipped() const { return skipped_; }
  const std::string& name() const { return name_; }

 private:
  std::ostream& out_;
  std::string name_;
  std::uint64_t skipped_ = 0;
};

// `text` with "?" for every control character and every byte that is no UTF-8: a note must
// not carry a terminal's escape sequence from a hostile source to the user's terminal.
std::string sanitized(std::string_view text);
// `text` in double quotes for a note, its end left off past `limit` bytes.
std::string quoted(std::string_view text, std::size_t limit = 60);

}  // namespace ev
