/*
 * Reads calendar events out of CSV that arrives in pieces of any size, and writes events back as
 * CSV. Bytes are held until the separator can be chosen, then go through a state machine that
 * keeps its place between pieces; whole simple rows take a shortcut past it. The first row that is
 * not blank is the header, and decides whether later rows are read as day, month and text or as
 * contacts with birthdays and anniversaries. A bad header throws SourceError, while a bad row only
 * leaves a note and is skipped. end() must follow the last consume(), since a last row without a
 * line end is still pending until then.
 */
#include "formats/csv.h"

#include <algorithm>
#include <utility>

#include "formats/calendar_date.h"
#include "formats/digits.h"

namespace ev {

namespace {

// Only spaces and tabs go; the result is a view into the caller's bytes.
std::string_view trimmed(std::string_view s) {
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

// Where the first of the `wanted` bytes at or after `from` is in `s`, or s.size().
std::size_t find_any(std::string_view s, std::size_t from, char a, char b, char c) {
  while (from < s.size() && s[from] != a && s[from] != b && s[from] != c) ++from;
  return from;
}

// Changes ASCII letters only, so the bytes of UTF-8 characters pass through as they are, whatever
// the locale.
std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  });
  return out;
}

}  // namespace

void CsvImport::consume(std::string_view bytes) {
  if (separator_known_) {
    parse(bytes);
    return;
  }
  held_.append(bytes);
  // Looking in the new bytes is enough: a line end in an earlier piece would already have settled
  // the separator. The size limit keeps a source without line ends from being held whole.
  if (bytes.find_first_of("\r\n") == std::string_view::npos && held_.size() < kLineKept) return;
  choose_separator();
}

// A semicolon separates only if the first line has one and no comma: "day;month;text" gives ';',
// but "day;month,text" stays with ','. The held bytes are then parsed from their start, so nothing
// read while waiting is lost.
void CsvImport::choose_separator() {
  separator_known_ = true;
  const std::string held = std::exchange(held_, {});
  const std::string_view first_line = std::string_view(held).substr(0, held.find_first_of("\r\n"));
  if (first_line.find(',') == std::string_view::npos &&
      first_line.find(';') != std::string_view::npos)
    separator_ = ';';
  parse(held);
}

void CsvImport::keep(std::string_view bytes) {
  // The min keeps the subtraction from wrapping below zero when the field is already full. With 3
  // bytes of room and 5 given, 3 are kept and the field is marked truncated; parsing goes on, so
  // the row still ends where it should.
  const std::size_t room = kLineKept - std::min(kLineKept, field_.size());
  if (bytes.size() > room) field_truncated_ = true;
  field_.append(bytes.substr(0, room));
}

// Reads one whole row in a single pass, its fields as views into the piece, and returns its length
// with its line end. It returns 0 for whatever it can't settle alone: a row cut by the piece's
// end, a doubled quote, a lone CR, a wrong number of fields. No member is changed before the last
// of these checks, so parse() can read the same row again from its first byte.
std::size_t CsvImport::plain_row(std::string_view bytes, std::size_t at) {
  std::string_view day, month, text;
  std::size_t index = 0;
  std::size_t pos = at;
  const char separator = separator_;  // held in a register: the bytes may alias members
  // The LF left over from a CRLF whose CR was read byte by byte also stops here, so that parse()
  // can see from previous_cr_ that it is no new line. Contact rows need their fields in
  // row_fields_, which this path does not fill.
  if (bytes[pos] == '\r' || bytes[pos] == '\n' || google_) return 0;  // a blank row
  bool any = false;                                                   // a field that is not empty
  for (;;) {
    std::string_view field;
    if (bytes[pos] == '"') {
      // A line break inside the quotes counts as a line: read byte by byte.
      const std::size_t close = find_any(bytes, pos + 1, '"', '\r', '\n');
      if (close == bytes.size() || bytes[close] != '"') return 0;
      field = bytes.substr(pos + 1, close - pos - 1);
      // Quotes make a field count even with nothing between them, as field_quoted_ does in
      // end_field().
      any = true;
      pos = close + 1;
      if (pos == bytes.size()) return 0;
      // A doubled quote, or text after the closing one.
      if (bytes[pos] != separator && bytes[pos] != '\r' && bytes[pos] != '\n') return 0;
    } else {
      const std::size_t start = pos;
      pos = find_any(bytes, pos, separator, '\r', '\n');
      if (pos == bytes.size()) return 0;
      field = bytes.substr(start, pos - start);
    }
    // An overlong field is left to keep(), which cuts and marks it; add_row() can therefore be
    // told below that nothing was truncated.
    if (field.size() > kLineKept) return 0;
    any = any || !field.empty();
    if (index == day_column_) {
      day = field;
    } else if (index == month_column_) {
      month = field;
    } else if (index == text_column_) {
      text = field;
    }
    ++index;
    if (bytes[pos] != separator) break;
    if (++pos == bytes.size()) return 0;
  }
  // The row must end in LF or CRLF within this piece. For "1,2,3,x\r\n" the CR is at 7, pos moves
  // to the LF at 8, and the length returned is 9.
  if (bytes[pos] == '\r' && (pos + 1 == bytes.size() || bytes[++pos] != '\n')) return 0;
  if (index != columns_) return 0;
  row_line_ = line_;
  // A row of empty fields (a spreadsheet's ",,") is a blank line.
  if (any) add_row(day, month, text, false);
  ++line_;
  previous_cr_ = false;
  return pos + 1 - at;
}

void CsvImport::parse(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    // The shortcut is tried only at the very start of a row after the header; a row begun in an
    // earlier piece has fields in the members and must be finished byte by byte.
    if (!row_started_ && header_done_ && state_ == State::kFieldStart) {
      if (const std::size_t length = plain_row(bytes, i)) {
        i += length;
        continue;
      }
    }
    // The inside of a field is taken a run at a time.
    if (state_ == State::kUnquoted || state_ == State::kQuoted) {
      const bool quoted = state_ == State::kQuoted;
      std::size_t end = i;
      if (quoted) {
        end = std::min(bytes.find('"', i), bytes.size());
      } else {
        while (end < bytes.size() && bytes[end] != separator_ && bytes[end] != '\r' &&
               bytes[end] != '\n')
          ++end;
      }
      // The run stops before the byte that matters to the state: a quote in a quoted field, a
      // separator or line end in an unquoted one. If the piece ends first, the state stays and the
      // next piece goes on with the same field.
      const std::string_view run = bytes.substr(i, end - i);
      keep(run);
      if (quoted && run.find_first_of("\r\n") != std::string_view::npos) {
        // Line breaks inside the quotes count as lines of the source.
        for (const char c : run) {
          // A CRLF counts once, at its CR. previous_cr_ outlives the piece, so a CRLF cut between
          // two pieces still counts as one line.
          if (c == '\r' || (c == '\n' && !previous_cr_)) ++line_;
          previous_cr_ = c == '\r';
        }
      } else if (!run.empty()) {
        previous_cr_ = false;
      }
      i = end;
      if (i == bytes.size()) break;
    }
    const char c = bytes[i++];
    const bool line_end = c == '\r' || c == '\n';
    if (!row_started_) {
      row_started_ = true;
      row_line_ = line_;
    }
    switch (state_) {
      case State::kFieldStart:
        if (c == '"') {
          state_ = State::kQuoted;
          field_quoted_ = true;
          quote_line_ = line_;
        } else if (c == separator_ || line_end) {
          end_field();
          if (line_end) end_row();
        } else {
          field_.push_back(c);
          state_ = State::kUnquoted;
        }
        break;
      case State::kUnquoted:  // at a separator or a line end
        end_field();
        if (line_end) end_row();
        break;
      case State::kQuoted:  // at a quote
        // This quote may close the field or be the first of a doubled one; the next byte tells,
        // perhaps in the next piece. So "a""b" in quotes gives a"b.
        state_ = State::kQuoteInQuoted;
        break;
      case State::kQuoteInQuoted:
        if (c == '"') {
          keep("\"");
          state_ = State::kQuoted;
        } else if (c == separator_ || line_end) {
          end_field();
          if (line_end) end_row();
        } else {
          // The row is skipped; the field goes on unquoted to the next separator.
          if (!row_fault_) row_fault_ = "a quoted field goes on after its closing quote";
          field_.push_back(c);
          state_ = State::kUnquoted;
        }
        break;
    }
    // The LF of a CRLF ends the row as a blank row, which counts for nothing.
    if (c == '\r' || (c == '\n' && !previous_cr_)) ++line_;
    previous_cr_ = c == '\r';
  }
}

// Stores the field by its place in the row and clears the way for the next. day_, month_ and text_
// may keep values of an earlier row, but end_row() uses them only if the row has as many fields as
// the header, and then each was set anew.
void CsvImport::end_field() {
  const std::size_t index = field_index_++;
  if (!field_.empty() || field_quoted_) row_blank_ = false;
  if (!header_done_) {
    header_names_.push_back(field_);
    header_field(lower(trimmed(field_)));
  } else if (google_) {
    if (row_fields_.size() <= index) row_fields_.resize(index + 1);
    // The swap hands the old string's memory to field_, which is cleared below.
    row_fields_[index].swap(field_);
  } else if (index == day_column_) {
    day_ = field_;
  } else if (index == month_column_) {
    month_ = field_;
  } else if (index == text_column_) {
    // The field's buffer becomes the text's, the text's the next field's.
    text_.swap(field_);
    text_truncated_ = field_truncated_;
  }
  field_.clear();
  field_truncated_ = false;
  field_quoted_ = false;
  state_ = State::kFieldStart;
}

// Columns may stand in any order, and names other than these three, such as "number", are passed
// over.
void CsvImport::header_field(const std::string& name) {
  // end_field() has already counted this field, so its own index is one less.
  const std::size_t index = field_index_ - 1;
  for (auto [label, column] : {std::pair{"day", &day_column_}, std::pair{"month", &month_column_},
                               std::pair{"text", &text_column_}}) {
    if (name != label) continue;
    if (*column) throw SourceError{row_line_, "the header names the column " + name + " twice"};
    *column = index;
  }
}

void CsvImport::end_row() {
  // The row's state is reset before any return, so a skipped row leaves no count or fault to the
  // next one.
  const std::size_t fields = std::exchange(field_index_, 0);
  const bool blank = std::exchange(row_blank_, true);
  const std::optional<std::string> fault = std::exchange(row_fault_, std::nullopt);
  row_started_ = false;
  if (blank && !fault) return;  // a blank line (or a row of empty fields) holds no event
  if (!header_done_) {
    if (fault) throw SourceError{row_line_, "the header: " + *fault};
    for (auto [label, column] : {std::pair{"day", day_column_}, std::pair{"month", month_column_},
                                 std::pair{"text", text_column_}}) {
      if (column) continue;
      // Contact columns are tried only when day, month or text is missing; a header that names all
      // three is read as plain events, whatever else it holds.
      google_ = google_contacts_columns(header_names_);
      if (google_) break;
      throw SourceError{row_line_, std::string("the header names no ") + label +
                                       " column: the first line must name the columns, "
                                       "as number,day,month,text (or be Google Contacts' "
                                       "header)"};
    }
    header_names_.clear();
    header_done_ = true;
    columns_ = fields;
    return;
  }
  const auto skip = [&](const std::string& why) {
    notes().line_skip(row_line_, "the row " + why + ": skipped");
  };
  if (fault) return skip("is no CSV: " + *fault);
  // Under number,day,month,text, the row "7,1,5" has 3 fields against 4 and is skipped, since its
  // values could belong to other columns.
  if (fields != columns_)
    return skip("has " + std::to_string(fields) + " fields, the header " +
                std::to_string(columns_));
  if (google_) return contact_row();
  add_row(day_, month_, text_, text_truncated_);
}

// One row can give several events, all under the same line number. A date that can't be read costs
// only that event, not the contact's others.
void CsvImport::contact_row() {
  const ContactRow contact = google_contact(*google_, row_fields_);
  for (std::string& field : row_fields_) field.clear();
  for (const auto& [anniversary, value] : contact.dates) {
    const char* what = anniversary ? "anniversary" : "birthday";
    const auto date = parse_contact_date(value);
    if (!date) {
      notes().line_skip(row_line_, std::string("the ") + what + " " + quoted(value) +
                                       " is no date (as 1985-04-12 or --04-12): skipped");
    } else if (contact.name.empty()) {
      notes().line_skip(row_line_, std::string("the ") + what + " " + quoted(value) +
                                       " of a contact without a name: skipped");
    } else {
      add_event(row_line_, static_cast<std::uint16_t>(date->day),
                static_cast<std::uint16_t>(date->month),
                with_name(anniversary ? texts_.anniversary : texts_.birthday, contact.name), false);
    }
  }
}

void CsvImport::add_row(std::string_view day_field, std::string_view month_field,
                        std::string_view text, bool truncated) {
  const auto number = [&](std::string_view field) {
    const std::string_view s = trimmed(field);
    // Five digits at most keep the sum below within an int. The limit counts leading zeros too, so
    // "000012" is refused.
    if (s.empty() || s.size() > 5 ||
        !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return std::optional<int>();
    int v = 0;
    for (const char c : s) v = v * 10 + (c - '0');
    return std::optional<int>(v);
  };
  const auto day = number(day_field);
  const auto month = number(month_field);
  if (!day || !month) {
    notes().line_skip(row_line_, std::string("the ") + (day ? "month " : "day ") +
                                     quoted(day ? month_field : day_field) +
                                     " is no number: the row is skipped");
    return;
  }
  // The ranges are checked before the casts to 16 bits, where 65537 would turn into 1 and pass for
  // a day.
  if (*month > 12 || *day > 31 ||
      !is_yearly_date(static_cast<std::uint16_t>(*day), static_cast<std::uint16_t>(*month))) {
    notes().line_skip(row_line_, "day " + std::to_string(*day) + " of month " +
                                     std::to_string(*month) +
                                     " is no date of the calendar: the row is skipped");
    return;
  }
  add_event(row_line_, static_cast<std::uint16_t>(*day), static_cast<std::uint16_t>(*month), text,
            truncated);
}

// Settles what was waiting for more bytes. The order matters: a short source without a line end is
// still in held_ and must be parsed before the state says whether a quote is open.
void CsvImport::end() {
  if (!separator_known_) choose_separator();
  if (state_ == State::kQuoted) {
    if (!header_done_) throw SourceError{quote_line_, "a quoted field is never closed"};
    // The rest of the source went into the field: that row is skipped.
    if (!row_fault_)
      row_fault_ = "a quoted field of line " + std::to_string(quote_line_) + " is never closed";
    // The note then names the line where the quote opened, which can be later than the row's first
    // line.
    row_line_ = quote_line_;
  }
  // A last row without a line end is finished here; after a line end no row is open and nothing is
  // added.
  if (row_started_) {
    end_field();
    end_row();
  }
  // Reached by an empty source or one of blank lines only.
  if (!header_done_)
    throw SourceError{1,
                      "no header: the first line must name the columns, as "
                      "number,day,month,text"};
}

}  // namespace ev

namespace ev {

namespace {

std::string lower_trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  });
  return out;
}

// A column past the row's end reads as empty.
std::string_view field(const std::vector<std::string>& row, std::size_t i) {
  std::string_view s = i < row.size() ? std::string_view(row[i]) : std::string_view();
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

// Recognises a contacts header, in any letter case, by a birthday column together with a full,
// given or family name; a middle name alone is not enough. If a name occurs twice, the last column
// counts.
std::optional<GoogleContactsColumns> google_contacts_columns(
    const std::vector<std::string>& header) {
  GoogleContactsColumns columns;
  std::optional<std::size_t> birthday;
  std::optional<std::size_t> given, middle, family;
  for (std::size_t i = 0; i < header.size(); ++i) {
    const std::string h = lower_trimmed(header[i]);
    if (h == "birthday") birthday = i;
    if (h == "name") columns.name = i;
    if (h == "given name" || h == "first name") given = i;
    if (h == "additional name" || h == "middle name") middle = i;
    if (h == "family name" || h == "last name") family = i;
    // "event 1 - type" / "event 1 - label", then its "event 1 - value".
    if (h.starts_with("event ") && (h.ends_with(" - type") || h.ends_with(" - label"))) {
      // "event 1 - label" is cut at its last " - " to "event 1", which gives "event 1 - value".
      // The whole header is searched, so the value column may stand before or after its label.
      const std::string value = h.substr(0, h.rfind(" - ")) + " - value";
      for (std::size_t k = 0; k < header.size(); ++k)
        if (lower_trimmed(header[k]) == value) columns.events.emplace_back(i, k);
    }
  }
  if (!birthday || (!columns.name && !given && !family)) return std::nullopt;
  columns.birthday = *birthday;
  // Parts are listed in the order a name is put together, not in the header's order.
  for (const auto& part : {given, middle, family})
    if (part) columns.name_parts.push_back(*part);
  return columns;
}

ContactRow google_contact(const GoogleContactsColumns& columns,
                          const std::vector<std::string>& row) {
  ContactRow contact;
  if (columns.name) contact.name = field(row, *columns.name);
  // The parts serve only when the full name is absent or empty. Empty parts add no space: "Ann",
  // "" and "Lee" give "Ann Lee".
  if (contact.name.empty()) {
    for (const std::size_t part : columns.name_parts) {
      const std::string_view p = field(row, part);
      if (p.empty()) continue;
      if (!contact.name.empty()) contact.name.push_back(' ');
      contact.name.append(p);
    }
  }
  if (const std::string_view b = field(row, columns.birthday); !b.empty())
    contact.dates.emplace_back(false, std::string(b));
  for (const auto& [type, value] : columns.events) {
    const std::string_view v = field(row, value);
    // The label need only contain the word, in any case; events with other labels are dropped.
    if (!v.empty() && lower_trimmed(field(row, type)).find("anniversary") != std::string::npos)
      contact.dates.emplace_back(true, std::string(v));
  }
  return contact;
}

}  // namespace ev

namespace ev {

// These names are ones the importer looks for, apart from "number", which it ignores.
void CsvExport::begin(std::string& out) {
  out.append("number,day,month,text\r\n");
}

// Writes one row at `out` and returns the end of what it wrote. Nothing here checks for room, so
// the caller must provide enough for the whole row.
char* CsvExport::write(char* out, std::uint64_t number, const EventRecord& record) {
  out = write_number(out, number);
  *out++ = ',';
  out = write_number(out, record.day);
  *out++ = ',';
  out = write_number(out, record.month);
  // The text is quoted in every row, so a comma in it does not start a new field.
  out = write_literal(out, ",\"");
  out = write_text(out, record, table_);
  return write_literal(out, "\"\r\n");
}

}  // namespace ev
