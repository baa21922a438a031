// CSV import (RFC 4180, read leniently): rows end in CRLF, LF or CR; a field in double
// quotes may hold separators, quotes (doubled) and line breaks. The separator is "," or,
// when the first line has no comma but a semicolon (as spreadsheets write it in many
// countries), ";". The first row is the header: it must name the columns day, month and text
// (in any order and letter case; number and any other column are passed over), or be the
// header of Google Contacts' export (below), whose birthdays and anniversaries
// become events with the texts of an address book. Every other row is one event; blank lines
// and rows of empty fields (a spreadsheet's ",,") are passed over. A row with another number
// of fields than the header, a day or month that is no number, a pair that is no date of
// the calendar, or a quoted field with text after its closing quote is skipped with its
// line. A source without such a header is a SourceError.
//
// Google Contacts' CSV export, told by its header: a Birthday column beside the name's
// columns (Name, or Given Name / Family Name in the older export; First Name / Middle Name
// / Last Name in the newer one), and its "Event N - Type" (or "- Label") and "Event N -
// Value" pairs, of which those of type Anniversary count. A birthday is 1985-04-12, or
// --04-12 without a year.
//
// CSV export (RFC 4180): a header "number,day,month,text", then one row per record with
// its record number, day, month and text, the text always in double quotes (a quote inside
// doubled), so that its leading and trailing blanks stay visible. Lines end in CRLF.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "formats/export_format.h"
#include "formats/import_format.h"

namespace ev {

struct GoogleContactsColumns {
  std::optional<std::size_t> name;      // the whole name (the older export)
  std::vector<std::size_t> name_parts;  // given, middle, family, in that order
  std::size_t birthday = 0;
  std::vector<std::pair<std::size_t, std::size_t>> events;  // type column, value column
};

// The columns when `header` is Google Contacts' header; nothing otherwise.
std::optional<GoogleContactsColumns> google_contacts_columns(
    const std::vector<std::string>& header);

// A contact's dates from one row: whether each is an anniversary, and its value.
struct ContactRow {
  std::string name;
  std::vector<std::pair<bool, std::string>> dates;
};
ContactRow google_contact(const GoogleContactsColumns& columns,
                          const std::vector<std::string>& row);

class CsvImport : public ImportFormat {
 public:
  explicit CsvImport(Diagnostics& notes, VcardTexts texts = {})
      : ImportFormat(notes), texts_(std::move(texts)) {}

 private:
  enum class State { kFieldStart, kUnquoted, kQuoted, kQuoteInQuoted };

  void consume(std::string_view bytes) override;
  // A row with a short text ("14,3,Ana Horvat"), which most rows of a large file outgrow.
  std::size_t bytes_per_event() const override { return 16; }
  void end() override;
  void choose_separator();
  void parse(std::string_view bytes);
  // A row that lies whole in `bytes` from `at` and needs no more than a split: each field
  // plain, or quoted with no quote or line break inside; its end LF or CRLF. Read where it
  // lies; returns its length, or 0 when the row is to be read byte by byte.
  std::size_t plain_row(std::string_view bytes, std::size_t at);
  // Adds to the field, as far as a field is kept.
  void keep(std::string_view bytes);
  void end_field();
  void end_row();
  // The event of the row of `row_line_`.
  void add_row(std::string_view day, std::string_view month, std::string_view text, bool truncated);
  void header_field(const std::string& name);
  // A row of Google Contacts' export.
  void contact_row();

  // The bytes from the start, held until the first line has ended (or is longer than a line
  // is kept) and its separator is known.
  std::string held_;
  bool separator_known_ = false;
  char separator_ = ',';

  State state_ = State::kFieldStart;
  std::string field_;
  bool field_truncated_ = false;
  bool field_quoted_ = false;
  bool row_blank_ = true;         // one empty field so far, not quoted
  std::uint64_t quote_line_ = 0;  // where the open quoted field began
  std::size_t field_index_ = 0;   // fields of the row so far
  std::uint64_t line_ = 1;
  std::uint64_t row_line_ = 1;
  bool row_started_ = false;
  bool previous_cr_ = false;

  bool header_done_ = false;
  std::size_t columns_ = 0;
  std::optional<std::size_t> day_column_, month_column_, text_column_;
  std::string day_, month_, text_;
  bool text_truncated_ = false;
  std::optional<std::string> row_fault_;  // why the row at hand is no CSV row

  VcardTexts texts_;
  std::vector<std::string> header_names_;
  std::optional<GoogleContactsColumns> google_;  // the source is Google Contacts' export
  std::vector<std::string> row_fields_;          // its fields, by column
};

class CsvExport : public ExportFormat {
 public:
  void begin(std::string& out) override;
  char* write(char* out, std::uint64_t number, const EventRecord& record) override;

 private:
  const CodeTable table_ = code_table({{'"', "\"\""}});
};

}  // namespace ev
