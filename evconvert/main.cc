// evconvert: the events of events.dat to and from iCalendar, calendar(1), remind(1) and CSV.
#include <unistd.h>

#include <csignal>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "console/program.h"
#include "evconvert/converter.h"
#include "store/ending_lines.h"
#include "store/standard_descriptors.h"

int main(int argc, char** argv) {
  std::set_terminate([] { ev::end_out_of_memory("evconvert", 71, false); });
  ev::keep_memory_for_reports();
  // An export to a closed standard output fails on its first write (EBADF), as cat's does, and
  // an import from a closed standard input on its first read.
  ev::reopen_closed_standard_fds();
  // A file size limit then fails the append (reported as a full disk, the file put back)
  // instead of killing the import halfway.
  std::signal(SIGXFSZ, SIG_IGN);
  ev::Converter converter(std::vector<std::string>(argv + 1, argv + argc), STDOUT_FILENO,
                          std::cerr);
  return converter.run();
}
