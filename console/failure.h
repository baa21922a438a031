// The two ways a program ends early: a run-time error with its report, and a plain exit.
// Both are thrown from wherever the end is decided and caught only by the program's main
// (run_program), which writes the report, restores the terminal and returns the code.
#pragma once

#include <cstdint>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>

namespace ev {

// Codes of the run-time error report (the numbers the original platform used).
namespace code {
inline constexpr int kFileNotFound = 2;
inline constexpr int kPathNotFound = 3;
inline constexpr int kTooManyOpenFiles = 4;
inline constexpr int kAccessDenied = 5;
inline constexpr int kInvalidHandle = 6;
inline constexpr int kNotEnoughMemory = 8;
inline constexpr int kDiskReadError = 100;
inline constexpr int kDiskWriteError = 101;
inline constexpr int kInvalidNumber = 106;
inline constexpr int kDriveNotReady = 152;
inline constexpr int kHardwareFailure = 162;
// The PC's heap overflow: here any allocation the system refuses (out of memory).
inline constexpr int kHeapOverflow = 203;
inline constexpr int kBreak = 255;
}  // namespace code

// What failed, the high byte of the report's location (see README, "Error reports").
enum class Operation : std::uint8_t {
  kNone = 0x00,
  kExists = 0x01,
  kCreateEmpty = 0x02,
  kReopen = 0x03,
  kAtEnd = 0x04,
  kReadRecord = 0x05,
  kWriteRecord = 0x06,
  kSeek = 0x07,
  kTruncateHere = 0x08,
  kReadNumber = 0x09,
};

// What a person needs beyond the report's code, for the line on standard error.
struct FailureDetail {
  std::string file;    // the file concerned as the user names it; empty when there is none
  std::string reason;  // a few words: "open in another editor", "No space left on device"
  // Said on standard error even when that is the terminal that shows the screen: the code
  // alone would not tell what happened.
  bool always = false;
};

// A run-time error: ends the program with "Runtime error CCC at SSSS:OOOO." and exit code CCC.
// The location is SSSS = operation (high byte) and source file of the caller (low byte),
// OOOO = the caller's line number.
struct RuntimeFailure {
  int code;
  std::uint16_t segment;
  std::uint16_t offset;
  std::optional<FailureDetail> detail;

  RuntimeFailure(int error_code, Operation op,
                 std::source_location where = std::source_location::current());
  RuntimeFailure(int error_code, Operation op, FailureDetail what,
                 std::source_location where = std::source_location::current());
};

// The line on standard error for a failure: "PROGRAM: FILE: reason (Runtime error CCC at
// SSSS:OOOO.)", without "FILE: " when no file is concerned; the reason is what the code
// stands for when the failure has no detail.
std::string failure_line(std::string_view program, const RuntimeFailure& failure);
// What a report code stands for, in a few words.
std::string_view code_meaning(int code);
// The report without its full stop: "Runtime error CCC at SSSS:OOOO".
std::string report_text(int code, std::uint16_t segment, std::uint16_t offset);

// Ends the program with the given exit code and no report (exit banner, empty reminder file,
// Ctrl-Break, keyboard input gone).
struct ProgramExit {
  int code;
};

// The source file table behind the location's low segment byte; unknown files give 0xFF.
std::uint8_t source_file_id(const char* path);

}  // namespace ev
