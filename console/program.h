// Runs a program's body on a console and turns the ways it can end into an exit code:
// a run-time failure writes its report first (and is handed to `failure` when given, for the
// line on standard error); every end shows the final screen.
#pragma once

#include <functional>
#include <optional>

#include "console/console.h"
#include "console/failure.h"

namespace ev {

int run_program(Console& console, const std::function<void()>& body,
                std::optional<RuntimeFailure>* failure = nullptr);

}  // namespace ev
