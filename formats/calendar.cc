/*
 * Reads calendar(1) text into yearly events and writes records out as such text. On the way in,
 * line() decodes a line, cuts its comments and sorts what is left into continuation, directive,
 * setting or entry; entry() works out the date and hands day, month and text to the sink. The
 * charset and the open-comment flag carry over between lines, so lines must come in file order.
 * Two counters track what was recognised, and finish() judges the source by them at the end. On
 * the way out, begin() gives the LANG line and write() one line a record.
 */
#include "formats/calendar.h"

#include <algorithm>
#include <array>

#include "formats/calendar_date.h"
#include "formats/content_lines.h"
#include "formats/digits.h"

namespace ev {

namespace {

constexpr std::array<std::string_view, 12> kMonths = {
    "january", "february", "march",     "april",   "may",      "june",
    "july",    "august",   "september", "october", "november", "december"};
constexpr std::array<std::string_view, 7> kWeekdays = {
    "monday", "tuesday", "wednesday", "thursday", "friday", "saturday", "sunday"};

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  });
  return out;
}

// One or two digits, so number_of() gets at most 99 and cannot overflow; "2024" is refused.
bool is_digits(std::string_view s) {
  return !s.empty() && s.size() <= 2 &&
         std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

int number_of(std::string_view s) {
  int v = 0;
  for (const char c : s) v = v * 10 + (c - '0');
  return v;
}

bool names_one_of(std::string_view word, auto const& names) {
  if (!word.empty() && word.back() == '.') word.remove_suffix(1);
  const std::string w = lower(word);
  if (w.size() < 3) return false;
  return std::any_of(names.begin(), names.end(),
                     [&](std::string_view name) { return name.starts_with(w); });
}

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The words of a date, split at blanks and "/".
std::vector<std::string_view> words_of(std::string_view s) {
  std::vector<std::string_view> words;
  std::size_t pos = 0;
  while (pos < s.size()) {
    while (pos < s.size() && (s[pos] == ' ' || s[pos] == '\t')) ++pos;
    const std::size_t start = pos;
    while (pos < s.size() && s[pos] != ' ' && s[pos] != '\t' && s[pos] != '/') ++pos;
    if (pos > start) words.push_back(s.substr(start, pos - start));
    // A "/" becomes a word of its own, so entry() can tell "6/15" (three words) from "6 15" (two).
    // Stepping over it here also keeps the outer loop moving, since the scan above stops at it.
    if (pos < s.size() && s[pos] == '/') words.push_back(s.substr(pos++, 1));
  }
  return words;
}

}  // namespace

int month_of_name(std::string_view word) {
  if (!word.empty() && word.back() == '.') word.remove_suffix(1);
  const std::string w = lower(word);
  // "Sept." has lost its dot, begins "september" at index 8 and gives 9. Three letters tell all
  // twelve months apart, while "ju" fits both June and July.
  if (w.size() < 3) return 0;
  for (std::size_t i = 0; i < kMonths.size(); ++i)
    if (kMonths[i].starts_with(w)) return static_cast<int>(i) + 1;
  return 0;
}

std::string without_word_joiners(std::string_view text) {
  static constexpr std::string_view kJoiner = "\u2060";
  std::string out;
  for (;;) {
    const std::size_t at = text.find(kJoiner);
    if (at == std::string_view::npos) break;
    out.append(text.substr(0, at));
    text.remove_prefix(at + kJoiner.size());
  }
  out.append(text);
  return out;
}

CalendarReader::CalendarReader(EventSink& sink, Diagnostics& notes)
    : sink_(sink),
      notes_(notes),
      lines_([this](std::string_view line, std::uint64_t number, bool truncated) {
        // The callback holds `this`, so the reader must stay at one address while lines come.
        this->line(line, number, truncated);
      }) {}

void CalendarReader::finish() {
  // First, so that a line the splitter hands over only now is counted before the check. A source
  // of nothing but blank lines and comments leaves both counters at 0 and passes.
  lines_.finish();
  if (placed_ == 0 && unplaced_ > 0)
    throw SourceError{first_unplaced_,
                      "not one line is a calendar(1) entry (a date, a tab and a text): this is "
                      "no calendar file"};
}

void CalendarReader::language(std::string_view locale, std::uint64_t number) {
  // The charset of a locale (hr_HR.ISO8859-2, as the files name it), or the name alone.
  std::string_view charset = locale.substr(0, locale.find('@'));
  if (const std::size_t dot = charset.find('.'); dot != std::string_view::npos)
    charset.remove_prefix(dot + 1);
  const std::string name = lower(charset);
  // The C locale (LANG=C, LANG=POSIX) is ASCII, which UTF-8 holds.
  if (name == "utf-8" || name == "utf8" || name.empty() || name == "c" || name == "posix") {
    charset_.reset();
    return;
  }
  // "hr_HR.ISO8859-2" has become "ISO8859-2" here. The decoder stays local until it is known to be
  // open, so charset_ holds an open one or none.
  auto decoder = std::make_unique<CharsetDecoder>(std::string(charset).c_str());
  if (!decoder->is_open()) {
    notes_.line_note(number, "the charset of LANG=" + std::string(locale) +
                                 " is unknown: the texts after it are read as UTF-8");
    charset_.reset();
    return;
  }
  charset_ = std::move(decoder);
}

void CalendarReader::line(std::string_view raw, std::uint64_t number, bool truncated) {
  if (raw.find('\0') != std::string_view::npos)
    throw SourceError{number, "a NUL byte: this is no text, no calendar file"};
  // After a LANG= of another charset, its lines in UTF-8.
  std::string converted;
  if (charset_) {
    // decode() and finish() return views of one buffer that each call clears, so the first result
    // is copied before the second call. finish() turns a character cut off at the line's end into
    // U+FFFD; without it, those bytes would be joined to the next line.
    converted = charset_->decode(raw);
    converted += charset_->finish();
    raw = converted;
  }
  // Comments go first: what is left of the line is read as if they were not there.
  std::string kept;
  std::string_view rest = raw;
  while (!rest.empty()) {
    if (in_comment_) {
      const std::size_t end = rest.find("*/");
      // The comment goes on: the rest of this line is dropped, and in_comment_ stays set for the
      // next.
      if (end == std::string_view::npos) break;
      rest.remove_prefix(end + 2);
      in_comment_ = false;
    } else {
      const std::size_t start = rest.find("/*");
      kept.append(rest.substr(0, start));
      if (start == std::string_view::npos) break;
      rest.remove_prefix(start + 2);
      in_comment_ = true;
    }
  }
  const std::string_view s = kept;
  if (trimmed(s).empty()) return;
  if (s.front() == '\t') {
    ++placed_;
    notes_.line_note(number, last_entry_
                                 ? "goes on the text of line " + std::to_string(last_entry_) +
                                       ": passed over (a text has one line)"
                                 : std::string("goes on a text before it: passed over"));
    return;
  }
  if (s.front() == '#') {
    ++placed_;
    notes_.line_note(number, quoted(trimmed(s)) + " is for cpp: passed over" +
                                 (trimmed(s).starts_with("#include")
                                      ? std::string(" (an included file is not read)")
                                      : std::string()));
    return;
  }
  const std::size_t tab = s.find('\t');
  const std::string_view head = trimmed(s.substr(0, tab));
  const std::size_t eq = head.find('=');
  // The missing tab is part of the test: a line with a tab goes on to entry() even if a "=" stands
  // before it.
  if (tab == std::string_view::npos && eq != std::string_view::npos && eq > 0 &&
      head.find(' ') == std::string_view::npos) {
    ++placed_;
    // The 5 is the length of "lang=". The new charset holds from the next line on, as this one is
    // already decoded.
    if (lower(head).starts_with("lang=")) return language(head.substr(5), number);
    notes_.line_note(number, "the setting " + quoted(head) + " is passed over");
    return;
  }
  if (tab == std::string_view::npos) {
    // A line that reads as a date still counts as calendar(1)'s, which shows none of it.
    const auto words = words_of(head);
    const bool dated = !words.empty() && (is_digits(words[0]) || month_of_name(words[0]));
    dated ? ++placed_ : (++unplaced_, first_unplaced_ = first_unplaced_ ? first_unplaced_ : number);
    notes_.line_skip(number, "the line " + quoted(s) +
                                 " has no tab before its text, so calendar(1) shows nothing of "
                                 "it: skipped");
    return;
  }
  // Files line their texts up with more tabs; a text of evconvert's own holds none.
  std::string_view text = s.substr(tab + 1);
  while (!text.empty() && text.front() == '\t') text.remove_prefix(1);
  entry(head, text, number, truncated);
}

void CalendarReader::entry(std::string_view date, std::string_view text, std::uint64_t number,
                           bool truncated) {
  const auto skip = [&](const std::string& why) {
    notes_.line_skip(number, "the entry " + quoted(date) + " " + why + ": skipped");
  };
  const auto words = words_of(date);
  int month = 0;
  int day = 0;
  bool moves = false;
  bool recognised = true;
  std::vector<std::string_view> w = words;
  // "6/15*" loses the star from its last word, "Jun 15 *" loses a whole word. A "*" that is the
  // only word stays and ends up among the unrecognised dates below.
  if (!w.empty() && w.back().size() > 1 && w.back().back() == '*') {
    w.back().remove_suffix(1);
    moves = true;
  } else if (!w.empty() && w.back() == "*" && w.size() > 1) {
    w.pop_back();
    moves = true;
  }
  if (w.size() == 3 && w[1] == "/" && is_digits(w[0]) && is_digits(w[2])) {
    const int a = number_of(w[0]), b = number_of(w[2]);
    // Month first wherever that is possible: 6/7 is 7 June. There is no month 15, so 15/6 is read
    // the other way, as 15 June; 13/14 fits neither and leaves month at 0.
    if (a >= 1 && a <= 12) {
      month = a, day = b;
    } else if (b >= 1 && b <= 12) {
      month = b, day = a;
    }
    if (!month) return skip("is no month and day");
  } else if (w.size() == 1 && month_of_name(w[0]) && !moves) {
    month = month_of_name(w[0]), day = 1;  // a month alone is its first day
  } else if (w.size() == 2 && month_of_name(w[0]) && is_digits(w[1])) {
    month = month_of_name(w[0]), day = number_of(w[1]);
  } else if (w.size() == 2 && is_digits(w[0]) && month_of_name(w[1])) {
    month = month_of_name(w[1]), day = number_of(w[0]);
  } else if (w.size() == 3 && w[1] == "/" && is_digits(w[2]) && month_of_name(w[0])) {
    month = month_of_name(w[0]), day = number_of(w[2]);
  } else {
    recognised = false;
  }
  const std::string lowered = lower(date);
  if (!recognised) {
    const bool known =
        lowered.find('*') != std::string::npos || lowered.starts_with("easter") ||
        lowered.starts_with("paskha") ||
        std::any_of(words.begin(), words.end(), [](std::string_view word) {
          return month_of_name(word) || names_one_of(word, kWeekdays) || is_digits(word);
        });
    // "Monday" or a lone "15" gets here. Such dates count as placed although they are skipped, so
    // a file made up of them is still a calendar file to finish().
    if (known) {
      ++placed_;
      return skip("moves from year to year or comes more often than once a year");
    }
    ++unplaced_;
    if (!first_unplaced_) first_unplaced_ = number;
    return skip("is no date that calendar(1) reads");
  }
  ++placed_;
  if (moves) return skip("is marked with \"*\" as a date that moves from year to year");
  // 2000 is a leap year, so 29 February passes while 30 February is skipped.
  if (day < 1 || day > days_in_month(month, 2000)) return skip("is no date of the calendar");
  last_entry_ = number;
  // The sink takes the day before the month, and 0 as the year, since these dates name none.
  sink_.event(number, static_cast<std::uint16_t>(day), static_cast<std::uint16_t>(month), 0,
              without_word_joiners(text), truncated);
}

}  // namespace ev

namespace ev {

namespace {

bool is_identifier_code(std::uint8_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

char* write_word_joiner(char* out) {
  return write_literal(out, "\u2060");
}

}  // namespace

void CalendarExport::begin(std::string& out) {
  out.append("LANG=utf-8\n");
}

char* CalendarExport::write(char* out, std::uint64_t /*number*/, const EventRecord& record) {
  out = write_two_digits(out, record.month);
  *out++ = '/';
  out = write_two_digits(out, record.day);
  *out++ = '\t';
  const auto& codes = record.text_bytes;
  const std::size_t n = text_size(record);
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t c = codes[i];
    // Eight bytes are copied whatever the code's length, and `out` moves on by the real size, so
    // the next write covers the excess. The buffer therefore needs room for all eight even at the
    // last code.
    std::memcpy(out, &table_.text[c], 8);
    out += table_.size[c];
    // A joiner between "/" and "*", and after an underscore that starts a word (the codes
    // outside ASCII are no identifier characters).
    if (c == '/' || c == '_') [[unlikely]] {
      const bool comment = c == '/' && i + 1 < n && codes[i + 1] == '*';
      // "__LINE__" gets a joiner after its first underscore alone: the later ones have an
      // identifier character before them, as has the one in "a_b".
      const bool macro = c == '_' && (i == 0 || !is_identifier_code(codes[i - 1]));
      if (comment || macro) out = write_word_joiner(out);
    }
  }
  // At the end, a backslash would join the next line to this one, and calendar drops blanks
  // (code 0 is written as one) and lists no event whose text is empty.
  if (n == 0 || codes[n - 1] == ' ' || codes[n - 1] == 0 || codes[n - 1] == '\\')
    out = write_word_joiner(out);
  *out++ = '\n';
  return out;
}

}  // namespace ev
