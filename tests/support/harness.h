// Running a program body in-process against a scripted terminal, and event-file fixtures in
// a temporary directory.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "console/console.h"
#include "console/failure.h"
#include "store/event_record.h"
#include "tests/support/scripted_terminal.h"

namespace ev::test {

// Runs body as the program's main would; the exit code, or nothing when the script ran out
// while the program waited for a key.
std::optional<int> run_scripted(Console& con, const std::function<void()>& body);

// Runs op; the failure it ends with, or nothing when it does not fail.
std::optional<RuntimeFailure> failure_of(const std::function<void()>& op);

struct Row {
  std::uint16_t day;
  std::uint16_t month;
  std::string text;
};

EventRecord make_record(const Row& row);
std::vector<EventRecord> make_records(const std::vector<Row>& rows);

// A fresh temporary directory, removed with everything in it at the end of the test.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path events() const { return path_ / "events.dat"; }
  // Writes "events.dat" from rows (text bytes after the length are zeros).
  void write_events(const std::vector<Row>& rows) const;
  void write_bytes(const std::vector<std::uint8_t>& bytes,
                   const std::string& name = "events.dat") const;
  std::vector<std::uint8_t> read_bytes(const std::string& name = "events.dat") const;
  // The records of the file (whole records only).
  std::vector<EventRecord> read_events(const std::string& name = "events.dat") const;

 private:
  std::filesystem::path path_;
};

std::vector<std::uint8_t> bytes_of(const std::vector<Row>& rows);
// n records "event 0", "event 1", ... on days and months that cycle.
std::vector<std::uint8_t> numbered_records(std::size_t n);

// A whole file's bytes, written or read.
void write_file(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes);
std::vector<std::uint8_t> read_file(const std::filesystem::path& path);

}  // namespace ev::test
