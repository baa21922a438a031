// The lines a program writes on standard error as it ends, once the terminal is handed back:
// the notices of its event file, and the file and the reason of the failure that ended it.
// Made in main before the terminal device, so that it goes, and writes, after the device.
//
// A failure's line is written when standard error is not where the screen went (so the
// report on the screen would not be seen there), and always for a failure whose code alone
// does not tell what happened (the file open in another editor, changed underneath, ...).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "console/failure.h"

namespace ev {

class EndingLines {
 public:
  explicit EndingLines(std::string_view program) : program_(program) {}
  ~EndingLines();
  EndingLines(const EndingLines&) = delete;
  EndingLines& operator=(const EndingLines&) = delete;

  std::optional<RuntimeFailure> failure;
  std::vector<std::string> notices;

  // The lines as written, given whether standard error shows the same as standard output.
  std::vector<std::string> lines(bool error_output_is_screen) const;

 private:
  std::string program_;
};

// For std::set_terminate, first in each main: with too little memory the C++ runtime cannot
// even make the exception of a failed allocation (it could not have its own emergency
// reserve either) and ends the program; then, and for a failed allocation that nothing
// caught, the program ends with its out-of-memory code instead of an abort: "PROGRAM: out of
// memory" on standard error, and with `report` the run-time error report on standard output
// and its location in that line. Any other end of that kind aborts as before. Allocates
// nothing.
[[noreturn]] void end_out_of_memory(const char* program, int code, bool report);

}  // namespace ev
