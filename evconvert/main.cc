// evconvert: the events of events.dat to and from iCalendar, calendar(1), remind(1) and CSV.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <iostream>
#include <string>
#include <vector>

#include "console/program.h"
#include "evconvert/converter.h"

namespace {

// A descriptor 0-2 that the caller closed is opened on /dev/null, so that no file the program
// opens (events.dat) can take its place and receive what is meant for standard output.
void reopen_closed_standard_fds() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int null = open("/dev/null", O_RDWR);  // the lowest free descriptor: this one
    if (null >= 0 && null != fd) {
      dup2(null, fd);
      close(null);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  ev::keep_memory_for_reports();
  reopen_closed_standard_fds();
  // A file size limit then fails the write (reported as a full disk, the import undone)
  // instead of killing the program half-way.
  std::signal(SIGXFSZ, SIG_IGN);
  ev::Converter converter(std::vector<std::string>(argv + 1, argv + argc), STDOUT_FILENO,
                          std::cerr);
  return converter.run();
}
