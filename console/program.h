// Runs a program's body on a console and turns the ways it can end into an exit code:
// a run-time failure writes its report first (and is handed to `failure` when given, for the
// line on standard error); every end shows the final screen.
#pragma once

#include <functional>
#include <optional>

#include "console/console.h"
#include "console/failure.h"

namespace ev {

// Sets aside a little memory that the first allocation to fail gets back, so that what follows
// a lack of memory (the exception, the report, giving the terminal back) still has some. Called
// first by each main.
void keep_memory_for_reports();

// For std::set_terminate, first in each main: with too little memory the C++ runtime cannot
// even make the exception of a failed allocation (it could not have its own emergency
// reserve either) and ends the program; then, and for a failed allocation that nothing
// caught, the program ends with its out-of-memory code instead of an abort: "PROGRAM: out of
// memory" on standard error, and with `report` the run-time error report on standard output
// and its location in that line. Any other end of that kind aborts as before. Allocates
// nothing.
[[noreturn]] void end_out_of_memory(const char* program, int code, bool report);

int run_program(Console& console, const std::function<void()>& body,
                std::optional<RuntimeFailure>* failure = nullptr);

}  // namespace ev
