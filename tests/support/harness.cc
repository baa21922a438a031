/*
 * Runs a program body in-process and builds event files as fixtures. Rows become records, records
 * become their byte form, and write_file puts those bytes in the test's own directory; reading
 * goes the reverse way through read_file and from_bytes. The two runners turn an exception into a
 * value that a test can compare, and a TempDir owns its directory from constructor to destructor.
 */
#include "tests/support/harness.h"

#include <stdlib.h>

#include <fstream>
#include <stdexcept>

#include "console/program.h"

namespace ev::test {

std::optional<int> run_scripted(Console& con, const std::function<void()>& body) {
  try {
    return run_program(con, body);
  } catch (const ScriptEnded&) {
    // ScriptEnded has no base class, so a handler for std::exception lets it through to here.
    return std::nullopt;
  }
}

std::optional<RuntimeFailure> failure_of(const std::function<void()>& op) {
  try {
    op();
  } catch (const RuntimeFailure& f) {
    // The copy outlives the exception; an exception of another type goes on to the caller.
    return f;
  }
  return std::nullopt;
}

EventRecord make_record(const Row& row) {
  EventRecord r;
  r.day = row.day;
  r.month = row.month;
  r.set_text(row.text);
  return r;
}

std::vector<EventRecord> make_records(const std::vector<Row>& rows) {
  std::vector<EventRecord> out;
  for (const Row& row : rows) out.push_back(make_record(row));
  return out;
}

std::vector<std::uint8_t> bytes_of(const std::vector<Row>& rows) {
  std::vector<std::uint8_t> out;
  for (const Row& row : rows) {
    const auto b = make_record(row).to_bytes();
    out.insert(out.end(), b.begin(), b.end());
  }
  return out;
}

std::vector<std::uint8_t> numbered_records(std::size_t n) {
  std::vector<std::uint8_t> bytes;
  for (std::size_t i = 0; i < n; ++i) {
    EventRecord r;
    // Days stay within 28, so they exist in every month: record 28 has day 1 and month 5, and the
    // pair repeats after 84 records.
    r.day = static_cast<std::uint16_t>(i % 28 + 1);
    r.month = static_cast<std::uint16_t>(i % 12 + 1);
    r.set_text("event " + std::to_string(i));
    const auto b = r.to_bytes();
    bytes.insert(bytes.end(), b.begin(), b.end());
  }
  return bytes;
}

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "evtest.XXXXXX").string();
  // mkdtemp replaces the X's in place, so it needs the string's own writable buffer.
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  // Errors go into ec because a destructor must not throw; a failed step is passed over.
  std::error_code ec;
  // Give back write permission to anything a test made read-only, then remove it all.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
    std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path_, ec);
}

void TempDir::write_events(const std::vector<Row>& rows) const {
  write_bytes(bytes_of(rows));
}

void write_file(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

std::vector<std::uint8_t> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return {};
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(in.tellg()));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  return bytes;
}

void TempDir::write_bytes(const std::vector<std::uint8_t>& bytes, const std::string& name) const {
  write_file(path_ / name, bytes);
}

std::vector<std::uint8_t> TempDir::read_bytes(const std::string& name) const {
  return read_file(path_ / name);
}

std::vector<EventRecord> TempDir::read_events(const std::string& name) const {
  const auto bytes = read_bytes(name);
  std::vector<EventRecord> out;
  // A tail shorter than a record is left out: two and a half records give two.
  for (std::size_t i = 0; i + kRecordSize <= bytes.size(); i += kRecordSize)
    out.push_back(EventRecord::from_bytes(bytes.data() + i));
  return out;
}

}  // namespace ev::test
