/*
 * Writes a program's last messages straight to the file descriptors. The destructor of EndingLines
 * prints the collected notices and the failure, judging by device and inode whether standard
 * output and standard error are the same file. end_out_of_memory serves the terminate handler: it
 * formats into fixed stack buffers and leaves through _Exit, so no destructor runs after it.
 */
#include "store/ending_lines.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>
#include <source_location>

namespace ev {

namespace {

// A closed descriptor makes fstat fail and counts as a different file, so the failure's line is
// then written.
bool same_file(int a, int b) {
  struct stat sa {};
  struct stat sb {};
  return fstat(a, &sa) == 0 && fstat(b, &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

void write_all(int fd, const char* text, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, text, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // nowhere left to say it
    text += n;
    size -= static_cast<std::size_t>(n);
  }
}

void write_line(const std::string& line) {
  const std::string text = line + "\n";
  write_all(STDERR_FILENO, text.data(), text.size());
}

bool ended_by_lack_of_memory() {
  if (!std::current_exception()) return true;  // the exception itself could not be made
  // Rethrowing the current exception lets the handlers below tell its type.
  try {
    throw;
  } catch (const std::bad_alloc&) {
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace

std::vector<std::string> EndingLines::lines(bool error_output_is_screen) const {
  std::vector<std::string> out;
  for (const std::string& notice : notices) out.push_back(program_ + ": " + notice);
  if (failure && (!error_output_is_screen || (failure->detail && failure->detail->always)))
    out.push_back(failure_line(program_, *failure));
  return out;
}

EndingLines::~EndingLines() {
  try {
    for (const std::string& line : lines(same_file(STDOUT_FILENO, STDERR_FILENO))) write_line(line);
  } catch (const std::bad_alloc&) {
    // Caught here because an exception leaving a destructor would end the program through
    // std::terminate.
    write_line("out of memory");
  }
}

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
  // snprintf returns the length the text needed, not what it stored: with a long program name n
  // could exceed the 160 bytes of line.
  if (n > 0) write_all(STDERR_FILENO, line, std::min(static_cast<std::size_t>(n), sizeof line - 1));
  std::_Exit(code);
}

}  // namespace ev
