// evconvert: the events of events.dat to and from iCalendar, calendar(1), remind(1) and CSV.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "console/program.h"
#include "evconvert/converter.h"
#include "store/ending_lines.h"

namespace {

bool is_closed(int fd) {
  return ::fcntl(fd, F_GETFD) == -1 && errno == EBADF;
}

// A closed standard descriptor gets /dev/null, so that no file opened later (events.dat
// above all) takes its number and receives what is meant for standard output or error.
void fill_closed_standard_fds() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (!is_closed(fd)) continue;
    const int null = ::open("/dev/null", O_RDWR);  // the lowest free descriptor: this one
    if (null >= 0 && null != fd) {
      ::dup2(null, fd);
      ::close(null);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::set_terminate([] { ev::end_out_of_memory("evconvert", 71, false); });
  ev::keep_memory_for_reports();
  // An export to a closed standard output fails on its first write (EBADF), as cat's does.
  const int output = is_closed(STDOUT_FILENO) ? -1 : STDOUT_FILENO;
  fill_closed_standard_fds();
  // A file size limit then fails the append (reported as a full disk, the file put back)
  // instead of killing the import halfway.
  std::signal(SIGXFSZ, SIG_IGN);
  ev::Converter converter(std::vector<std::string>(argv + 1, argv + argc), output, std::cerr);
  return converter.run();
}
