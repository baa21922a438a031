// evconvert's run: the command line, the standard output, the notes on standard error, and
// the two conversions. Every way the run can end becomes its exit code here:
//   0   everything converted          64  wrong arguments
//   1   some events left out          65  the import's source is not valid
//   71  out of memory                 66  the import's source cannot be read
//   74  standard output failed        otherwise the events file failed, with the code evedit
//                                     reports for it (2, 5, 100, 101, ...)
#pragma once

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "evconvert/command_line.h"
#include "store/event_file.h"

namespace ev {

namespace exit_code {
inline constexpr int kSkipped = 1;
inline constexpr int kUsage = 64;
inline constexpr int kBadSource = 65;
inline constexpr int kNoSource = 66;
inline constexpr int kNoMemory = 71;
inline constexpr int kOutput = 74;
}  // namespace exit_code

class Converter {
 public:
  // `output` is the descriptor of standard output; notes and errors go to `errors`.
  Converter(std::vector<std::string> args, int output, std::ostream& errors);
  int run();

 private:
  int export_events();
  int import_events();
  void write_out(std::string_view text);
  // The events file: FILE as given, or events.dat here found as evedit finds it.
  std::filesystem::path events_path() const;
  std::string events_name() const;
  // The import's source as the notes name it.
  std::string source_name() const;
  // A line on standard error: "evconvert: WHERE: MESSAGE".
  void tell(const std::string& where, const std::string& message);
  // What the store has to say about the events file: an unfinished change undone, no locks.
  void tell_notices(const EventFile& events);

  std::vector<std::string> args_;
  int output_;
  std::ostream& errors_;
  Command command_;
};

}  // namespace ev
