// evconvert: the events of events.dat to and from iCalendar, calendar(1), remind(1) and CSV.
#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

#include "evconvert/converter.h"

int main(int argc, char** argv) {
  ev::Converter converter(std::vector<std::string>(argv + 1, argv + argc), STDOUT_FILENO,
                          std::cerr);
  return converter.run();
}
