// The reminder's program-wide state: the console, the event file and its record buffer.
#pragma once

#include <filesystem>

#include "console/console.h"
#include "store/event_file.h"

namespace ev {

struct Reminder {
  Console& con;
  EventRecord record;
  EventFile file;

  explicit Reminder(Console& console, std::filesystem::path directory = ".")
      : con(console), file(record, std::move(directory)) {}
};

// The main sequence; ends by returning (exit code 0) or by throwing.
void ReminderMain(Reminder& rem);

}  // namespace ev
