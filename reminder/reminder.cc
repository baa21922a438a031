#include "reminder/reminder.h"

namespace ev {

// Filled in with the launch line, the next-event report and the alerts.
void ReminderMain(Reminder& /*rem*/) {}

}  // namespace ev
