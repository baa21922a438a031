#include "console/program.h"

#include <cstddef>
#include <cstdlib>
#include <new>
#include <source_location>

#include "console/failure.h"

namespace ev {

namespace {

constexpr std::size_t kReserve = 64 * 1024;

// The memory kept back, for the process (an allocation's failure is the process's). The
// first failure gives it up and throws, so that the program ends with what it leaves.
void* reserve = nullptr;

void give_up_reserve() {
  std::free(reserve);
  reserve = nullptr;
  std::set_new_handler(nullptr);
  throw std::bad_alloc();
}

}  // namespace

void keep_memory_for_reports() {
  // malloc, not new: with too little memory even the exception of a failed new cannot be made.
  reserve = std::malloc(kReserve);
  if (reserve == nullptr) return;
  std::set_new_handler(give_up_reserve);
}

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
  } catch (const std::bad_alloc&) {
    // Whatever was being changed has been put back on the way here; the report follows.
    const RuntimeFailure failure(code::kHeapOverflow, Operation::kNone, {"", "out of memory", true},
                                 std::source_location::current());
    console.write_error_report(failure.code, failure.segment, failure.offset);
    exit_code = failure.code;
    if (failure_out) *failure_out = failure;
  }
  console.finish();
  return exit_code;
}

}  // namespace ev
