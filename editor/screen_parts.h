// Pieces of drawing that several editor screens share.
#pragma once

#include <cstdint>
#include <string_view>

#include "console/console.h"
#include "store/event_record.h"

namespace ev {

// "NEMA PODATAKA!" blinking at (33, 10) of the window, then a line end and the pause.
void show_no_events(Console& con, int pause_ms);

// The two stepping hints on a window row: "↓ - Slijedeci dogadjaj" at column 13 and
// "↑ - Prethodni dogadjaj" at column 45, arrows in white; leaves light grey.
void put_step_hints(Console& con, int row);

// The record block of the browse and edit screens, from the window's top: `title` in white,
// a blank line, "Podaci pod rednim brojem: N" after `number_indent`, then the record's text,
// month and day after `field_indent`, a blank line between each; leaves light grey on the
// line after the day.
void put_record_block(Console& con, std::string_view title, std::string_view number_indent,
                      std::string_view field_indent, std::uint32_t number,
                      const EventRecord& record);

}  // namespace ev
