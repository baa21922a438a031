/*
 * Turns remind source text into dated events, one logical line at a time. Bytes go through the
 * line splitter to physical_line, which glues continued lines together, then to line, which sorts
 * them by their first word. A REM goes on to reminder, which reads date words until the text
 * begins and hands the event to the sink; a REM or command that gives no event leaves a note. Two
 * counters record whether the source looked like remind, and finish, called after the last feed,
 * judges by them.
 */
#include "formats/remind_import.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "formats/calendar_date.h"
#include "formats/calendar_import.h"

namespace ev {

namespace {

constexpr std::array<std::string_view, 7> kWeekdays = {
    "monday", "tuesday", "wednesday", "thursday", "friday", "saturday", "sunday"};

// Changes ASCII letters only, so the bytes of UTF-8 letters pass through untouched and the locale
// has no say.
std::string upper(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  });
  return out;
}

// At most four digits, so number_of stays at 9999 or below and cannot overflow; a longer run of
// digits is treated as an unknown word.
bool is_number(std::string_view s) {
  return !s.empty() && s.size() <= 4 &&
         std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

int number_of(std::string_view s) {
  int v = 0;
  for (const char c : s) v = v * 10 + (c - '0');
  return v;
}

// Three letters or more that begin a day's name match: "Mon" and "THURS" do, "Mo" and "Mondays" do
// not.
bool is_weekday(std::string_view word) {
  std::string w = upper(word);
  if (w.size() < 3) return false;
  return std::any_of(kWeekdays.begin(), kWeekdays.end(),
                     [&](std::string_view day) { return upper(day).starts_with(w); });
}

// The next word of `s` from `pos` (blanks before it passed over); empty at the end.
std::string_view next_word(std::string_view s, std::size_t& pos) {
  while (pos < s.size() && (s[pos] == ' ' || s[pos] == '\t')) ++pos;
  // On return pos stands on the blank behind the word, not past it; reminder relies on that to
  // remove just one blank before the text.
  const std::size_t start = pos;
  while (pos < s.size() && s[pos] != ' ' && s[pos] != '\t') ++pos;
  return s.substr(start, pos - start);
}

// Compares whole words, which the caller has already put in upper case.
bool is_command(const std::string& w) {
  static constexpr std::string_view kCommands[] = {"SET",
                                                   "UNSET",
                                                   "FSET",
                                                   "FUNSET",
                                                   "OMIT",
                                                   "CLEAR-OMIT-CONTEXT",
                                                   "PUSH-OMIT-CONTEXT",
                                                   "POP-OMIT-CONTEXT",
                                                   "INCLUDE",
                                                   "INCLUDECMD",
                                                   "DO",
                                                   "SYSINCLUDE",
                                                   "IF",
                                                   "IFTRIG",
                                                   "ELSE",
                                                   "ENDIF",
                                                   "BANNER",
                                                   "ERRMSG",
                                                   "EXIT",
                                                   "FLUSH",
                                                   "PRESERVE",
                                                   "DEBUG",
                                                   "DUMPVARS",
                                                   "RUN",
                                                   "MSG",
                                                   "TRANSLATE",
                                                   "EXPR",
                                                   "FRENAME",
                                                   "RETURN"};
  return std::any_of(std::begin(kCommands), std::end(kCommands),
                     [&](std::string_view c) { return w == c; });
}

}  // namespace

// Adds to dropped without resetting it, so the caller starts it at 0. A "%" that is the last
// character has nothing to escape and is kept as it is.
std::optional<std::string> remind_text(std::string_view body, std::size_t& dropped) {
  std::string out;
  for (std::size_t i = 0; i < body.size(); ++i) {
    const char c = body[i];
    if (c == '%' && i + 1 < body.size()) {
      // Steps over the second character too, so the "%%" of "100%%" gives one "%" and is not read
      // again as the start of another escape.
      const char next = body[++i];
      if (next == '%') {
        out.push_back('%');
      } else if (next == '_') {
        out.push_back(' ');
      } else if (next == '"') {
        // the quotes that mark the calendar's part of a text: not shown
      } else if (std::isalnum(static_cast<unsigned char>(next)) != 0 || next == '!' ||
                 next == '?' || next == '@' || next == '#' || next == '*') {
        ++dropped;  // a substitution: a date, a time, a word of remind's own
      } else {
        out.push_back(next);  // remind drops the % before any other character
      }
    } else if (c == '[') {
      // Only a string: ["..."] with no quote inside.
      if (i + 1 >= body.size() || body[i + 1] != '"') return std::nullopt;
      // For ["["] at i = 0 the closing quote is at 3, the one character at 2 is kept and i ends on
      // the "]" at 4. An empty [""] adds nothing. This undoes what the export writes.
      const std::size_t close = body.find('"', i + 2);
      if (close == std::string_view::npos || close + 1 >= body.size() || body[close + 1] != ']')
        return std::nullopt;
      out.append(body.substr(i + 2, close - i - 2));
      i = close + 1;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

RemindReader::RemindReader(EventSink& sink, Diagnostics& notes)
    : sink_(sink),
      notes_(notes),
      lines_([this](std::string_view line, std::uint64_t number, bool truncated) {
        // The callback holds this object's address, so the reader has to stay where it was built.
        physical_line(line, number, truncated);
      }) {}

void RemindReader::physical_line(std::string_view s, std::uint64_t number, bool truncated) {
  // Checked before anything is joined, so the error names the physical line. Events from earlier
  // lines have already gone to the sink by then.
  if (s.find('\0') != std::string_view::npos)
    throw SourceError{number, "a NUL byte: this is no text, no remind file"};
  if (!joining_) {
    joined_number_ = number;
    joined_.clear();
    joined_truncated_ = false;
  }
  joined_.append(s);
  joined_truncated_ |= truncated;
  // In a truncated line the last kept byte is not the line's real end, so a backslash there joins
  // nothing.
  joining_ = !joined_.empty() && joined_.back() == '\\' && !truncated;
  if (joining_) {
    joined_.pop_back();
    return;
  }
  line(joined_, joined_number_, joined_truncated_);
}

void RemindReader::finish() {
  // Has to come first: it may still deliver a last line without a line end, and that line can
  // complete or begin a joined one.
  lines_.finish();
  // A source whose last line ends in a backslash has no next line to complete it, so what was
  // collected is handled here instead of being lost.
  if (joining_) line(joined_, joined_number_, joined_truncated_);
  // With placed_ at 0 no REM was read, so the sink has received no event when this throws. A
  // source of blank lines and comments leaves both counters at 0 and passes.
  if (placed_ == 0 && unplaced_ > 0)
    throw SourceError{first_unplaced_,
                      "not one line is a REM or another remind command: this is no remind file"};
}

void RemindReader::line(std::string_view s, std::uint64_t number, bool truncated) {
  std::size_t pos = 0;
  while (pos < s.size() && (s[pos] == ' ' || s[pos] == '\t')) ++pos;
  if (pos == s.size() || s[pos] == '#' || s[pos] == ';') return;
  const std::string word = upper(next_word(s, pos));
  if (word == "REM") {
    // Counted before the REM is read, so a file whose REMs are all skipped still passes as a
    // remind file.
    ++placed_;
    reminder(s.substr(pos), number, truncated);
  } else if (is_command(word)) {
    ++placed_;
    notes_.line_skip(number, "the command " + word + " is passed over");
  } else {
    ++unplaced_;
    // Lines are numbered from 1, so 0 means none was found yet.
    if (!first_unplaced_) first_unplaced_ = number;
    notes_.line_skip(number, "the line " + quoted(s) + " is no REM line: skipped");
  }
}

// Takes the date words in whatever order they come, with 0 for a part not seen yet. Each word
// either fills a part, is passed over or ends the REM with a note, so an unknown word never leads
// to a guessed date.
void RemindReader::reminder(std::string_view rest, std::uint64_t number, bool truncated) {
  const auto skip = [&](const std::string& why) {
    notes_.line_skip(number, "the REM " + why + ": skipped");
  };
  int day = 0, month = 0, year = 0;
  std::size_t pos = 0;
  for (;;) {
    const std::string_view raw = next_word(rest, pos);
    if (raw.empty()) return skip("has no MSG, MSF or CAL with a text");
    const std::string w = upper(raw);
    if (w == "MSG" || w == "MSF" || w == "CAL") {
      // The text begins after one blank.
      std::string_view body = rest.substr(pos);
      if (!body.empty() && (body.front() == ' ' || body.front() == '\t')) body.remove_prefix(1);
      // The month is tested first: "REM 14 MSG" comes every month, "REM MSG" has neither part, and
      // "REM Mar MSG" gets as far as the next test.
      if (!month) return skip(day ? "comes every month" : "has no day and month");
      if (!day) return skip("has no day");
      // Without a year the leap year 2000 is the measure, so 29 Feb is accepted; 29 Feb 2023 is
      // refused, as that month has 28 days.
      if (day > (year ? days_in_month(month, year) : days_in_month(month, 2000)))
        return skip("names no date of the calendar");
      std::size_t dropped = 0;
      const auto text = remind_text(body, dropped);
      if (!text) return skip("has an expression ([...]) in its text");
      if (dropped)
        notes_.line_note(
            number, std::to_string(dropped) + " %-substitution(s) of remind taken out of the text");
      // A year still at 0 tells the sink that the event recurs every year.
      sink_.event(number, static_cast<std::uint16_t>(day), static_cast<std::uint16_t>(month), year,
                  *text, truncated);
      return;
    }
    if (w == "RUN" || w == "PS" || w == "PSFILE" || w == "SATISFY" || w == "SPECIAL")
      return skip("is of the kind " + w + ", not a message");
    if (is_number(w)) {
      const int n = number_of(w);
      // In "14 Mar 2024" the 14 becomes the day and 2024 the year. A second small number, a second
      // year, or a value such as 0 or 45 fits neither and ends the REM.
      if (n >= 1 && n <= 31 && !day) {
        day = n;
      } else if (n >= 1900 && !year) {
        year = n;
      } else {
        return skip("has the number " + w + " where a day or year was expected");
      }
    } else if (const int m = month_of_name(w); m && !month) {
      month = m;
    } else if (is_weekday(w)) {
      return skip("falls on a weekday (" + std::string(raw) + "), not on one date");
    } else if (w.starts_with('+')) {
      // An advance warning: the date stays.
    } else if (w.starts_with('-')) {
      return skip("counts back from the end of the month (" + std::string(raw) + ")");
    } else if (w.starts_with('*')) {
      return skip("repeats every " + std::string(raw.substr(1)) + " days");
    } else if (w == "AT") {
      // Left in place, a time such as 9:30 would be the next word and get the REM skipped.
      next_word(rest, pos);  // the time
    } else if (w == "PRIORITY" || w == "TAG" || w == "DURATION") {
      // The argument must go as well: the 5000 of "PRIORITY 5000" would otherwise be taken for the
      // year.
      next_word(rest, pos);
    } else if (w == "INFO") {
      // INFO "text": the quoted argument may hold blanks.
      while (pos < rest.size() && rest[pos] == ' ') ++pos;
      if (pos < rest.size() && rest[pos] == '"') {
        // A quote that is never closed uses up the rest, and the REM is then skipped for having no
        // MSG.
        const std::size_t close = rest.find('"', pos + 1);
        pos = close == std::string_view::npos ? rest.size() : close + 1;
      } else {
        next_word(rest, pos);
      }
    } else if (w.starts_with('[')) {
      return skip("has an expression (" + std::string(raw) + ") in its date");
    } else {
      return skip("has " + std::string(raw) + ", which sets no fixed date");
    }
  }
}

}  // namespace ev
