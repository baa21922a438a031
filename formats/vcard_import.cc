/*
 * Reads an address book from physical lines and sends its birthdays and anniversaries to the sink.
 * LineSplitter feeds physical_line, which joins continuations in logical_; content_line then
 * splits the joined line into a Property and stores names, labels and dates, and end_card turns
 * them into events at END:VCARD. A joined line is handled one step late, when the next physical
 * line proves it complete, so finish must be called after the last feed to handle the final one.
 */
#include "formats/vcard_import.h"

#include <algorithm>

#include "formats/content_lines.h"

namespace ev {

namespace {

// Returns a view into s, so a caller that passes a temporary must copy the result within the same
// statement.
std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// A property line: [group.]NAME[;PARAM...]:value.
struct Property {
  std::string group;  // upper case
  std::string name;   // upper case
  // Upper case as well, since it is cut from a parameter already put in capitals: "VALUE=text"
  // gives "TEXT".
  std::string value_type;
  bool quoted_printable = false;
  bool base64 = false;
  // A view into the line given to split_property, valid while that line is unchanged.
  std::string_view value;
};

// "item1.X-ABDATE;VALUE=date:1985-04-12" gives group "ITEM1", name "X-ABDATE", value_type "DATE"
// and value "1985-04-12". The result is nullopt when the name is empty, a quote stays open or no
// colon follows.
std::optional<Property> split_property(std::string_view line) {
  Property p;
  std::size_t pos = 0;
  const auto name_char = [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_';
  };
  while (pos < line.size() && name_char(line[pos])) ++pos;
  // What was scanned so far was the group, so the name is scanned again after the dot.
  if (pos < line.size() && line[pos] == '.') {
    p.group = ascii_upper(line.substr(0, pos));
    const std::size_t start = ++pos;
    while (pos < line.size() && name_char(line[pos])) ++pos;
    p.name = ascii_upper(line.substr(start, pos - start));
  } else {
    p.name = ascii_upper(line.substr(0, pos));
  }
  if (p.name.empty()) return std::nullopt;
  while (pos < line.size() && line[pos] == ';') {
    const std::size_t start = ++pos;
    bool in_quotes = false;
    // Inside quotes ";" and ":" belong to the parameter, so they neither end it nor begin the
    // value.
    while (pos < line.size() && (in_quotes || (line[pos] != ';' && line[pos] != ':'))) {
      if (line[pos] == '"') in_quotes = !in_quotes;
      ++pos;
    }
    if (in_quotes) return std::nullopt;
    const std::string param = ascii_upper(line.substr(start, pos - start));
    // vCard 2.1 allows the bare encoding name without "ENCODING=", so both forms are accepted.
    if (param == "QUOTED-PRINTABLE" || param == "ENCODING=QUOTED-PRINTABLE")
      p.quoted_printable = true;
    if (param == "BASE64" || param == "ENCODING=B" || param == "ENCODING=BASE64") p.base64 = true;
    if (param.starts_with("VALUE=")) p.value_type = param.substr(6);
  }
  // The end is tested first to keep the index in range. Another character here, such as the blank
  // in "FN x:y", also makes the line no property.
  if (pos == line.size() || line[pos] != ':') return std::nullopt;
  // Later colons stay in the value, as in the time 10:30:00.
  p.value = line.substr(pos + 1);
  return p;
}

// The -1 for other characters lets quoted_printable check both digits before it uses them.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = ascii_upper(c);
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string quoted_printable(std::string_view v) {
  std::string out;
  for (std::size_t i = 0; i < v.size(); ++i) {
    // Both digits must lie inside v: "=41" becomes 4 * 16 + 1 = 65, "A", while a final "=4" is
    // copied unchanged.
    if (v[i] == '=' && i + 2 < v.size() && hex_value(v[i + 1]) >= 0 && hex_value(v[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(v[i + 1]) * 16 + hex_value(v[i + 2])));
      i += 2;
    } else {
      out.push_back(v[i]);
    }
  }
  return out;
}

// A text value's escapes undone; with `split`, cut at every unescaped ";" (N's parts).
std::vector<std::string> unescaped(std::string_view v, bool split) {
  // One part exists from the start, so callers may read element 0 even for an empty value.
  std::vector<std::string> parts(1);
  for (std::size_t i = 0; i < v.size(); ++i) {
    const char c = v[i];
    if (c == '\\' && i + 1 < v.size()) {
      // Stepping over the escaped character keeps it from being read again: "a\;b" stays one part,
      // while in "a\\;b" the backslash is the escaped one and the ";" cuts.
      const char next = v[++i];
      parts.back().push_back(next == 'n' || next == 'N' ? '\n' : next);
    } else if (c == ';' && split) {
      parts.emplace_back();
    } else {
      parts.back().push_back(c);
    }
  }
  return parts;
}

// N is family;given;additional;prefixes;suffixes: "given additional family".
std::string name_of_parts(const std::vector<std::string>& parts) {
  std::string name;
  // The index order puts prefixes first and the family name after the given ones:
  // "Novak;Ana;Marija;;" gives "Ana Marija Novak".
  for (const std::size_t i : {3u, 1u, 2u, 0u, 4u}) {
    if (i >= parts.size()) continue;
    const std::string_view part = trimmed(parts[i]);
    if (part.empty()) continue;
    if (!name.empty()) name.push_back(' ');
    name.append(part);
  }
  return name;
}

constexpr std::string_view kAppleAnniversary = "_$!<ANNIVERSARY>!$_";

}  // namespace

// The callback holds this, so the reader must stay at its address while it is fed.
VcardReader::VcardReader(EventSink& sink, Diagnostics& notes, VcardTexts texts)
    : sink_(sink),
      notes_(notes),
      texts_(std::move(texts)),
      lines_([this](std::string_view line, std::uint64_t number, bool truncated) {
        physical_line(line, number, truncated);
      }) {}

void VcardReader::physical_line(std::string_view line, std::uint64_t number, bool truncated) {
  // Without a logical line to extend, a first line that begins with a blank starts one of its own.
  if (have_logical_ && !line.empty() && (line[0] == ' ' || line[0] == '\t')) {
    // Just one blank is the fold mark; further ones are text. "FN:Ana" and "  Novak" join as
    // "FN:Ana Novak".
    logical_.append(line.substr(1));
    logical_truncated_ |= truncated;
    return;
  }
  // vCard 2.1: a quoted-printable value goes on after a "=" at the end of the line.
  if (have_logical_ && !logical_.empty() && logical_.back() == '=') {
    // Searched only before the first colon, so a value that merely mentions QUOTED-PRINTABLE does
    // not swallow the next line.
    const std::size_t colon = logical_.find(':');
    if (colon != std::string::npos &&
        ascii_upper(std::string_view(logical_).substr(0, colon)).find("QUOTED-PRINTABLE") !=
            std::string::npos) {
      // The "=" is a soft break and goes. Joining comes before decoding, so "=C3=" and "=A9"
      // become "=C3=A9", one whole letter in UTF-8.
      logical_.pop_back();
      logical_.append(line);
      logical_truncated_ |= truncated;
      return;
    }
  }
  // The finished line must be handled before logical_ is overwritten below.
  if (have_logical_) content_line();
  logical_.assign(line);
  // The number of the first physical line, so notes on a folded property point at its start.
  logical_number_ = number;
  logical_truncated_ = truncated;
  have_logical_ = true;
}

void VcardReader::finish() {
  lines_.finish();
  // No further line will come to push out the last logical one, often the END:VCARD; in_card_ is
  // right only after this.
  if (have_logical_) content_line();
  have_logical_ = false;
  if (in_card_) {
    notes_.line_skip(card_line_,
                     "the contact has no END:VCARD before the end of the file: "
                     "its dates are skipped");
    in_card_ = false;
  }
  // An unfinished contact counts too, since cards_ grows at BEGIN.
  if (cards_ == 0) throw SourceError{1, "no BEGIN:VCARD: this is no vCard address book"};
}

void VcardReader::content_line() {
  // A view of logical_, and p.value below points into it as well, so logical_ must not change
  // during this call.
  const std::string_view line = logical_;
  const std::uint64_t at = logical_number_;
  if (trimmed(line).empty()) return;
  const auto property = split_property(line);
  if (!property) {
    if (in_card_) notes_.line_note(at, "the line " + quoted(line) + " is no property: passed over");
    return;
  }
  const Property& p = *property;
  if (p.name == "BEGIN" && ascii_upper(trimmed(p.value)) == "VCARD") {
    if (in_card_) {
      notes_.line_skip(card_line_,
                       "the contact has no END:VCARD before the next one: its "
                       "dates are skipped");
    }
    in_card_ = true;
    ++cards_;
    card_line_ = at;
    // Cleared at BEGIN so that no name, date or label passes from one contact to the next.
    formatted_name_.clear();
    structured_name_.clear();
    dates_.clear();
    labels_.clear();
    return;
  }
  if (!in_card_) return;
  if (p.name == "END" && ascii_upper(trimmed(p.value)) == "VCARD") {
    end_card();
    in_card_ = false;
    return;
  }
  // Decoded once for all the properties below, dates and labels included.
  const std::string value = p.quoted_printable ? quoted_printable(p.value) : std::string(p.value);
  if (p.name == "FN" && !p.base64) {
    // Without split there is exactly one part. The trimmed view points into a temporary vector
    // that lives to the end of the statement, so it is copied here.
    formatted_name_ = std::string(trimmed(unescaped(value, false)[0]));
  } else if (p.name == "N" && !p.base64) {
    structured_name_ = name_of_parts(unescaped(value, true));
  } else if (p.name == "X-ABLABEL" && !p.group.empty()) {
    labels_.emplace_back(p.group, ascii_upper(trimmed(value)));
  } else if (p.name == "BDAY" || p.name == "ANNIVERSARY" || p.name == "X-ANNIVERSARY" ||
             p.name == "X-EVOLUTION-ANNIVERSARY" || p.name == "X-MS-ANNIVERSARY" ||
             p.name == "X-WAB-WEDDING_ANNIVERSARY" || (p.name == "X-ABDATE" && !p.group.empty())) {
    Date d;
    // True for X-ABDATE too, though end_card still drops it unless its label agrees.
    d.anniversary = p.name != "BDAY";
    d.line = at;
    d.value = std::string(trimmed(value));
    d.as_text = p.value_type == "TEXT";
    // Other dates keep an empty group even when written with one, so "item1.BDAY" needs no label.
    if (p.name == "X-ABDATE") d.group = p.group;
    d.property = p.name;
    dates_.push_back(std::move(d));
  }
}

void VcardReader::end_card() {
  // Chosen at END, so FN wins over N whichever came first.
  const std::string& name = !formatted_name_.empty() ? formatted_name_ : structured_name_;
  for (const Date& d : dates_) {
    bool anniversary = d.anniversary;
    if (!d.group.empty()) {
      const auto label = std::find_if(labels_.begin(), labels_.end(),
                                      [&](const auto& l) { return l.first == d.group; });
      // The label is looked up now because it may follow its date in the contact. A group without
      // a label is skipped like one with another label.
      if (label == labels_.end() || label->second != kAppleAnniversary) {
        notes_.line_skip(d.line, "a date labelled " +
                                     (label == labels_.end() ? std::string("with nothing")
                                                             : quoted(label->second)) +
                                     " is no birthday or anniversary: skipped");
        continue;
      }
      anniversary = true;
    }
    const std::string what = d.property + " " + quoted(d.value);
    if (d.as_text) {
      notes_.line_skip(d.line, what + " is text (VALUE=text), not a date: skipped");
      continue;
    }
    const auto date = parse_contact_date(d.value);
    if (!date) {
      notes_.line_skip(d.line, what + " is no date (as 1985-04-12 or --04-12): skipped");
      continue;
    }
    // The last test, so a nameless contact gets this note just for dates that are otherwise good.
    if (name.empty()) {
      notes_.line_skip(d.line, what + " of a contact without a name (FN or N): skipped");
      continue;
    }
    const std::string text = with_name(anniversary ? texts_.anniversary : texts_.birthday, name);
    sink_.event(d.line, static_cast<std::uint16_t>(date->day),
                static_cast<std::uint16_t>(date->month), 0, text, false);
  }
}

}  // namespace ev
