#include "console/program.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <exception>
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

void write_all(int fd, const char* text, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, text, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text += n;
    size -= static_cast<std::size_t>(n);
  }
}

bool ended_by_lack_of_memory() {
  if (!std::current_exception()) return true;  // the exception itself could not be made
  try {
    throw;
  } catch (const std::bad_alloc&) {
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace

void end_out_of_memory(const char* program, int code, bool report) {
  if (!ended_by_lack_of_memory()) std::abort();
  char line[160];
  int n = 0;
  if (report) {
    // Its location is where main began, as no other can be known.
    const RuntimeFailure failure(code, Operation::kNone, std::source_location::current());
    char text[48];
    std::snprintf(text, sizeof text, "Runtime error %03d at %04X:%04X", failure.code,
                  failure.segment, failure.offset);
    n = std::snprintf(line, sizeof line, "%s.\n", text);
    write_all(STDOUT_FILENO, line, static_cast<std::size_t>(n));
    n = std::snprintf(line, sizeof line, "%s: out of memory (%s.)\n", program, text);
  } else {
    n = std::snprintf(line, sizeof line, "%s: out of memory\n", program);
  }
  if (n > 0) write_all(STDERR_FILENO, line, std::min(static_cast<std::size_t>(n), sizeof line - 1));
  std::_Exit(code);
}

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
