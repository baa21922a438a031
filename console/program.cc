#include "console/program.h"

#include "console/failure.h"

namespace ev {

int run_program(Console& console, const std::function<void()>& body,
                std::optional<RuntimeFailure>* failure_out) {
  int exit_code = 0;
  try {
    body();
  } catch (const RuntimeFailure& failure) {
    console.write_error_report(failure.code, failure.segment, failure.offset);
    exit_code = failure.code;
    if (failure_out) *failure_out = failure;
  } catch (const ProgramExit& end) {
    exit_code = end.code;
  }
  console.finish();
  return exit_code;
}

}  // namespace ev
