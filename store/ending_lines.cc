/*
 * The destructor gathers the notices, then the failure's line if it is due, and writes them in
 * that order straight to the descriptor, without stdio.
 */
#include "store/ending_lines.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <new>

namespace ev {

namespace {

// A descriptor that fstat rejects, such as a closed one, counts as different, so the failure's
// line is then included.
bool same_file(int a, int b) {
  struct stat sa {};
  struct stat sb {};
  return fstat(a, &sa) == 0 && fstat(b, &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

void write_line(const std::string& line) {
  const std::string text = line + "\n";
  std::size_t done = 0;
  while (done < text.size()) {
    // A short write resumes at the first unwritten byte.
    const ssize_t n = write(STDERR_FILENO, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // nowhere left to say it
    done += static_cast<std::size_t>(n);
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
  // An exception leaving a destructor would terminate the program.
  try {
    for (const std::string& line : lines(same_file(STDOUT_FILENO, STDERR_FILENO))) write_line(line);
  } catch (const std::bad_alloc&) {
    write_line("out of memory");
  }
}

}  // namespace ev
