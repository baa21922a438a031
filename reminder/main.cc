// evremind: the start-up reminder of the events in "events.dat" in the current directory.
#include "console/program.h"
#include "reminder/reminder.h"
#include "terminal/terminal_device.h"

int main() {
  ev::reopen_closed_standard_fds();
  ev::TerminalDevice device;
  ev::Console con(device);
  ev::Reminder reminder(con);
  return device.end(ev::run_program(con, [&] { ev::ReminderMain(reminder); }));
}
