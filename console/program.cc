#include "console/program.h"

#include "console/failure.h"

namespace ev {

int run_program(Console& console, const std::function<void()>& body) {
  int exit_code = 0;
  try {
    body();
  } catch (const RuntimeFailure& failure) {
    console.write_error_report(failure.code, failure.segment, failure.offset);
    exit_code = failure.code;
  } catch (const ProgramExit& end) {
    exit_code = end.code;
  }
  console.finish();
  return exit_code;
}

}  // namespace ev
