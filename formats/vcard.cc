/*
 * Turns the content lines of an address book into yearly events. ContentLineReader passes its
 * lines to content_line, which gathers the name, labels and dates of the open contact, and
 * end_card then judges the dates and sends the good ones to the sink. Nothing is sent before
 * END:VCARD, because the name or a label may stand below the date it belongs to. After the last
 * feed, finish must be called: it flushes the reader, reports a contact left open and throws when
 * no contact was begun.
 */
#include "formats/vcard.h"

#include <algorithm>

#include "formats/content_lines.h"
#include "formats/event_text.h"

namespace ev {

namespace {

// The result is a view into s, so the string behind it must outlive it.
std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Takes both cases ('c' and 'C' give 12); -1 means no hex digit, which quoted_printable tests
// before it computes a byte.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = ascii_upper(c);
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Clears out before reading v, so v must not point into out.
void quoted_printable(std::string_view v, std::string& out) {
  out.clear();
  for (std::size_t i = 0; i < v.size(); ++i) {
    // "=4A" becomes 4 * 16 + 10 = 74, the letter J. A "=" without two hex digits after it, as in
    // "=4" at the end, is kept as written.
    if (v[i] == '=' && i + 2 < v.size() && hex_value(v[i + 1]) >= 0 && hex_value(v[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(v[i + 1]) * 16 + hex_value(v[i + 2])));
      i += 2;
    } else {
      out.push_back(v[i]);
    }
  }
}

// A text value's escapes undone; with `split`, cut at every unescaped ";" (N's parts).
std::vector<std::string> unescaped(std::string_view v, bool split) {
  // Starts with one empty part, so parts.back() is valid and even an empty value gives one part.
  std::vector<std::string> parts(1);
  for (std::size_t i = 0; i < v.size(); ++i) {
    const char c = v[i];
    if (c == '\\' && i + 1 < v.size()) {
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
  // Prefixes, given, additional, family, suffixes: "Doe;Ann;;Dr.;" gives "Dr. Ann Doe". Empty
  // parts add no second blank, and N may have fewer than five parts.
  for (const std::size_t i : {3u, 1u, 2u, 0u, 4u}) {
    if (i >= parts.size()) continue;
    const std::string_view part = trimmed(parts[i]);
    if (part.empty()) continue;
    if (!name.empty()) name.push_back(' ');
    name.append(part);
  }
  return name;
}

// The loop has no step of its own: next_utf8 moves at forward. An empty string counts as UTF-8.
bool is_utf8(std::string_view s) {
  for (std::size_t at = 0; at < s.size();)
    if (!next_utf8(s, at)) return false;
  return true;
}

// In capitals because labels are stored in upper case before they are compared with it.
constexpr std::string_view kAppleAnniversary = "_$!<ANNIVERSARY>!$_";

// The dates of a contact, by property name (in capitals): whether each is an anniversary.
struct DateProperty {
  std::string_view name;
  bool anniversary;
};
// X-ABDATE must stay the last entry: content_line recognises it by its position, not by its name.
constexpr DateProperty kDateProperties[] = {
    {"BDAY", false},
    {"ANNIVERSARY", true},
    {"X-ANNIVERSARY", true},
    {"X-EVOLUTION-ANNIVERSARY", true},
    {"X-KADDRESSBOOK-X-ANNIVERSARY", true},
    {"X-MS-ANNIVERSARY", true},
    {"X-WAB-WEDDING_ANNIVERSARY", true},
    {"X-ABDATE", true},  // an anniversary when its label says so
};

// The date property of that name, or nullptr; most names are told apart by their length.
const DateProperty* date_property(std::string_view name) {
  for (const DateProperty& p : kDateProperties)
    if (name.size() == p.name.size() && is_named(name, p.name)) return &p;
  return nullptr;
}

}  // namespace

VcardReader::VcardReader(EventSink& sink, Diagnostics& notes, VcardTexts texts)
    : sink_(sink),
      notes_(notes),
      texts_(std::move(texts)),
      lines_([this](const ContentLine& line) { content_line(line); },
             ContentLineReader::Options{.quoted_printable_breaks = true}) {}

void VcardReader::finish() {
  // Flushed before in_card_ is tested, since the last line still held by the reader can be the
  // END:VCARD.
  lines_.finish();
  if (in_card_) {
    notes_.line_skip(card_line_,
                     "the contact has no END:VCARD before the end of the file: "
                     "its dates are skipped");
    in_card_ = false;
  }
  // Counts BEGIN lines, so a source whose one contact is cut off gets the note above but does not
  // throw.
  if (cards_ == 0) throw SourceError{1, "no BEGIN:VCARD: this is no vCard address book"};
}

// Quoted-printable is undone first because the charset decoder needs the raw bytes: "=E8" in
// ISO-8859-2 becomes the byte E8, then "č".
void VcardReader::text_of(const ContentLine& l, std::string& out) {
  const ContentParameter* encoding = l.parameter("ENCODING");
  const bool qp = (encoding && is_named(encoding->value(), "QUOTED-PRINTABLE")) ||
                  l.parameter("QUOTED-PRINTABLE");
  if (qp) {
    quoted_printable(l.value, out);
  } else {
    out.assign(l.value);
  }
  const ContentParameter* charset = l.parameter("CHARSET");
  if (!charset || is_named(charset->value(), "UTF-8")) return;
  // Upper case makes "iso-8859-2" and "ISO-8859-2" share one decoder.
  const std::string name = ascii_upper(charset->value());
  auto& decoder = charsets_[name];
  if (!decoder) decoder = std::make_unique<CharsetDecoder>(name.c_str());
  // A decoder that failed to open stays in the map, so it is not made again, but the note is
  // repeated for each value that names the charset.
  if (!decoder->is_open()) {
    notes_.line_note(l.line, "the charset " + quoted(name) + " is unknown: read as UTF-8");
    return;
  }
  // A value in 8 bits that is UTF-8 whatever its CHARSET says is taken as it is: a server
  // that keeps a 2.1 card in UTF-8 keeps the parameter too (Radicale). Letters of a
  // single-byte charset beyond ASCII are next to never UTF-8.
  if (!qp && is_utf8(out)) return;
  // Built beside out, which decode is still reading; finish ends this value so that the kept
  // decoder can start on the next.
  std::string utf8(decoder->decode(out));
  utf8.append(decoder->finish());
  out = std::move(utf8);
}

void VcardReader::content_line(const ContentLine& l) {
  const std::uint64_t at = l.line;
  if (l.fault == ContentLine::Fault::kBlank) return;
  if (l.fault != ContentLine::Fault::kNone) {
    if (in_card_)
      notes_.line_note(at, "the line " + quoted(l.text) + " is no property: passed over");
    return;
  }
  if (l.is("BEGIN") && is_named(trimmed(l.value), "VCARD")) {
    // A BEGIN inside an open contact drops what was gathered and starts afresh; the note points at
    // the earlier BEGIN.
    if (in_card_) {
      notes_.line_skip(card_line_,
                       "the contact has no END:VCARD before the next one: its "
                       "dates are skipped");
    }
    in_card_ = true;
    ++cards_;
    card_line_ = at;
    formatted_name_.clear();
    structured_name_.clear();
    // The Date objects stay in dates_ for reuse. After a contact with five dates and one with two,
    // dates_ still holds five, so loops must stop at date_count_.
    date_count_ = 0;
    labels_.clear();
    return;
  }
  if (!in_card_) return;
  if (l.is("END") && is_named(trimmed(l.value), "VCARD")) {
    end_card();
    in_card_ = false;
    return;
  }
  // Base64 is not decoded: such an FN or N is passed over and leaves the name as it was.
  const auto base64 = [&] {
    const ContentParameter* encoding = l.parameter("ENCODING");
    return l.parameter("BASE64") || (encoding && (is_named(encoding->value(), "B") ||
                                                  is_named(encoding->value(), "BASE64")));
  };
  if (l.is("FN")) {
    if (base64()) return;
    // The name's escapes undone, its blanks at both ends dropped.
    text_of(l, value_);
    unescape_text(trimmed(value_), formatted_name_);
    formatted_name_.assign(trimmed(formatted_name_));
  } else if (l.is("N")) {
    // Put together only when the contact has no FN.
    if (!base64()) text_of(l, structured_name_);
  } else if (l.is("X-ABLABEL") && !l.group.empty()) {
    // Group and label are put in upper case here, as d.group is, so end_card can compare them with
    // plain ==.
    text_of(l, value_);
    labels_.emplace_back(ascii_upper(l.group), ascii_upper(trimmed(value_)));
  } else {
    const DateProperty* property = date_property(l.name);
    const bool abdate = property == &kDateProperties[std::size(kDateProperties) - 1];
    // Without a group no label can refer to an X-ABDATE, so it is dropped here without a note.
    if (!property || (abdate && l.group.empty())) return;
    if (dates_.size() == date_count_) dates_.emplace_back();
    Date& d = dates_[date_count_++];
    d.anniversary = property->anniversary;
    d.line = at;
    d.value.assign(trimmed(l.value));
    const ContentParameter* type = l.parameter("VALUE");
    d.as_text = type && is_named(type->value(), "TEXT");
    // The slot may be reused: a group left from an earlier X-ABDATE would make a BDAY wait for a
    // label.
    d.group.clear();
    if (abdate) d.group = ascii_upper(l.group);
    // A view of a literal in kDateProperties, so it stays valid after the line is gone.
    d.property = property->name;
  }
}

void VcardReader::end_card() {
  if (date_count_ == 0) return;
  // N is split and put together here, once per contact with dates, and just when FN is empty.
  const std::string name =
      !formatted_name_.empty() ? formatted_name_ : name_of_parts(unescaped(structured_name_, true));
  for (std::size_t k = 0; k < date_count_; ++k) {
    const Date& d = dates_[k];
    const auto what = [&] { return std::string(d.property) + " " + quoted(d.value); };
    if (!d.group.empty()) {
      // With several labels for one group, the first one decides.
      const auto label = std::find_if(labels_.begin(), labels_.end(),
                                      [&](const auto& l) { return l.first == d.group; });
      if (label == labels_.end() || label->second != kAppleAnniversary) {
        notes_.line_skip(d.line, "a date labelled " +
                                     (label == labels_.end() ? std::string("with nothing")
                                                             : quoted(label->second)) +
                                     " is no birthday or anniversary: skipped");
        continue;
      }
    }
    if (d.as_text) {
      notes_.line_skip(d.line, what() + " is text (VALUE=text), not a date: skipped");
      continue;
    }
    const auto date = parse_contact_date(d.value);
    if (!date) {
      notes_.line_skip(d.line, what() + " is no date (as 1985-04-12 or --04-12): skipped");
      continue;
    }
    // Tested for each date, so a nameless contact with two good dates gives two notes.
    if (name.empty()) {
      notes_.line_skip(d.line, what() + " of a contact without a name (FN or N): skipped");
      continue;
    }
    with_name(d.anniversary ? texts_.anniversary : texts_.birthday, name, text_);
    // An empty std::function throws when called, hence the test. The name is a view of a local
    // string; a watcher that keeps it must copy it.
    if (watcher_) watcher_(d.anniversary, name);
    // The year is not passed on: 1985-04-12 and --04-12 both arrive as day 12, month 4.
    sink_.event(d.line, static_cast<std::uint16_t>(date->day),
                static_cast<std::uint16_t>(date->month), 0, text_, false);
  }
}

}  // namespace ev
