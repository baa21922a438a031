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

int run_program(Console& console, const std::function<void()>& body,
                std::optional<RuntimeFailure>* failure = nullptr);

}  // namespace ev
