// Runs a program's body on a console and turns the ways it can end into an exit code:
// a run-time failure writes its report first; every end shows the final screen.
#pragma once

#include <functional>

#include "console/console.h"

namespace ev {

int run_program(Console& console, const std::function<void()>& body);

}  // namespace ev
