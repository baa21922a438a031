/*
 * Turns a failure into the numbers and texts that report it. The RuntimeFailure constructor packs
 * the operation and the calling file's table index into segment and puts the line number in
 * offset. report_text prints both in hex, and failure_line sets that report behind the program
 * name, the file and a reason, falling back on code_meaning.
 */
#include "console/failure.h"

#include <array>
#include <cstdio>
#include <string_view>

namespace ev {

namespace {

// Low byte of a report location's segment: the source file that called the failed operation.
// Append new files at the end so that existing numbers stay.
constexpr std::array<std::string_view, 22> kSourceFiles = {
    "console/console.cc",             // 00
    "store/event_file.cc",            // 01
    "store/upcoming_walk.cc",         // 02
    "editor/main.cc",                 // 03
    "editor/main_menu.cc",            // 04
    "editor/entry_screen.cc",         // 05
    "editor/browse_screen.cc",        // 06
    "editor/edit_screen.cc",          // 07
    "editor/delete_record.cc",        // 08
    "editor/search_screen.cc",        // 09
    "editor/exit_banner.cc",          // 0A
    "reminder/main.cc",               // 0B
    "reminder/next_event_report.cc",  // 0C
    "reminder/alert_scan.cc",         // 0D
    "reminder/alert_screen.cc",       // 0E
    "editor/editor.cc",               // 0F
    "reminder/reminder.cc",           // 10
    "console/screen_idioms.cc",       // 11
    "console/program.cc",             // 12
    "tests/",                         // 13: any test source
    "evconvert/events_reader.cc",     // 14
    "evconvert/append_records.cc",    // 15
};

}  // namespace

std::uint8_t source_file_id(const char* path) {
  const std::string_view p(path);
  for (std::size_t i = 0; i < kSourceFiles.size(); ++i) {
    const std::string_view f = kSourceFiles[i];
    // An entry ending in a slash matches anywhere in the path; the others must be the whole path
    // or a tail that follows a slash. "/src/console/console.cc" gives 0, while
    // "myconsole/console.cc" does not match that entry.
    if (f.back() == '/' ? p.find(f) != std::string_view::npos
                        : (p.size() >= f.size() && p.substr(p.size() - f.size()) == f &&
                           (p.size() == f.size() || p[p.size() - f.size() - 1] == '/')))
      return static_cast<std::uint8_t>(i);
  }
  return 0xFF;
}

RuntimeFailure::RuntimeFailure(int error_code, Operation op, std::source_location where)
    : code(error_code),
      segment(static_cast<std::uint16_t>((static_cast<unsigned>(op) << 8) |
                                         source_file_id(where.file_name()))),
      offset(static_cast<std::uint16_t>(where.line())) {}

// Passes where on to the constructor above, so that the report names the caller's location and not
// this one.
RuntimeFailure::RuntimeFailure(int error_code, Operation op, FailureDetail what,
                               std::source_location where)
    : RuntimeFailure(error_code, op, where) {
  detail = std::move(what);
}

std::string_view code_meaning(int code) {
  switch (code) {
    case code::kFileNotFound:
      return "file not found";
    case code::kPathNotFound:
      return "path not found";
    case code::kTooManyOpenFiles:
      return "too many open files";
    case code::kAccessDenied:
      return "access denied";
    case code::kInvalidHandle:
      return "invalid file handle";
    case code::kNotEnoughMemory:
      return "not enough memory";
    case code::kDiskReadError:
      return "disk read error";
    case code::kDiskWriteError:
      return "disk write error";
    case code::kInvalidNumber:
      return "a typed number is not a number";
    case code::kDriveNotReady:
      return "drive not ready";
    case code::kHardwareFailure:
      return "hardware failure";
    case code::kHeapOverflow:
      return "out of memory";
    default:
      return "error";
  }
}

std::string failure_line(std::string_view program, const RuntimeFailure& failure) {
  std::string line(program);
  line += ": ";
  if (failure.detail && !failure.detail->file.empty()) {
    line += failure.detail->file;
    line += ": ";
  }
  // An empty reason counts as none, so the line still says something: code 101 then reads "disk
  // write error".
  line += failure.detail && !failure.detail->reason.empty()
              ? std::string_view(failure.detail->reason)
              : code_meaning(failure.code);
  line += " (" + report_text(failure.code, failure.segment, failure.offset) + ".)";
  return line;
}

std::string report_text(int code, std::uint16_t segment, std::uint16_t offset) {
  char report[48];
  // At most 38 characters come out, with 11 for the lowest int and 9 for the location, so 48 bytes
  // hold the text and its closing zero. Code 2 prints as 002.
  std::snprintf(report, sizeof report, "Runtime error %03d at %04X:%04X", code, segment, offset);
  return report;
}

}  // namespace ev
