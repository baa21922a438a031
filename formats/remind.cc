/*
 * Turns the lines of a remind file into events, and writes events as REM lines. lines_ calls
 * physical_line(), which joins lines that end in a backslash and hands the whole to line(), which
 * tells reminders from other commands. reminder() reads the date words up to the message, has
 * remind_text() reduce the text to plain characters, and gives the event to sink_. A line without
 * one fixed date is skipped with a note. finish() must follow the last bytes: it gives out a line
 * still being joined and refuses a file in which no command was found.
 */
#include "formats/remind.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "formats/calendar.h"
#include "formats/calendar_date.h"
#include "formats/digits.h"

namespace ev {

namespace {

constexpr std::array<std::string_view, 7> kWeekdays = {
    "monday", "tuesday", "wednesday", "thursday", "friday", "saturday", "sunday"};

// Changes ASCII letters alone, whatever the locale, so the bytes of other UTF-8 characters stay as
// they are.
std::string upper(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  });
  return out;
}

bool is_number(std::string_view s) {
  // Four digits at most keep number_of() far from overflow; it does not check its argument itself.
  return !s.empty() && s.size() <= 4 &&
         std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

int number_of(std::string_view s) {
  int v = 0;
  for (const char c : s) v = v * 10 + (c - '0');
  return v;
}

bool is_weekday(std::string_view word) {
  std::string w = upper(word);
  if (w.size() < 3) return false;
  return std::any_of(kWeekdays.begin(), kWeekdays.end(),
                     [&](std::string_view day) { return upper(day).starts_with(w); });
}

// The next word of `s` from `pos` (blanks before it passed over); empty at the end.
std::string_view next_word(std::string_view s, std::size_t& pos) {
  while (pos < s.size() && (s[pos] == ' ' || s[pos] == '\t')) ++pos;
  const std::size_t start = pos;
  while (pos < s.size() && s[pos] != ' ' && s[pos] != '\t') ++pos;
  // pos stops on the blank after the word, not past it: reminder() takes the message from there,
  // less one blank.
  return s.substr(start, pos - start);
}

// The words of a command hold MSG, MSF or CAL.
bool has_message(std::string_view rest) {
  std::size_t pos = 0;
  for (;;) {
    const std::string w = upper(next_word(rest, pos));
    if (w.empty()) return false;
    if (w == "MSG" || w == "MSF" || w == "CAL") return true;
  }
}

// Takes the word in capitals, as line() gives it. REM is not listed, and OMIT means the one
// without a message: line() takes those two before it asks here.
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

// Where the expression that opens at `open` ("[") closes, a "]" in a string inside it
// passed over; npos when it does not.
std::size_t expression_end(std::string_view s, std::size_t open) {
  // In ["a]b"] the first "]" stands between quotes and is passed over; the second closes the
  // expression.
  bool in_string = false;
  for (std::size_t i = open + 1; i < s.size(); ++i) {
    if (s[i] == '"') in_string = !in_string;
    if (s[i] == ']' && !in_string) return i;
  }
  return std::string_view::npos;
}

// An expression of the birthday idiom: a sum over a year of birth, as [_yr_num(1985)],
// [ord(year(trigdate())-1985)] or [ord($Ty-1985)] write the age: names, variables, brackets,
// signs and numbers, one of them a year.
bool is_age(std::string_view e) {
  bool letter = false, year = false;
  for (std::size_t i = 0; i < e.size();) {
    const char c = e[i];
    if (std::isdigit(static_cast<unsigned char>(c))) {
      std::size_t j = i;
      while (j < e.size() && std::isdigit(static_cast<unsigned char>(e[j]))) ++j;
      const bool in_name =
          i > 0 && (std::isalpha(static_cast<unsigned char>(e[i - 1])) || e[i - 1] == '_');
      // In _yr_num(1985) the digits follow a bracket, so they count as a year; in a name such as
      // x1985 they do not. A letter is needed too: [1985+1] is no age.
      if (!in_name && j - i == 4 && (e[i] == '1' || e[i] == '2')) year = true;
      i = j;
      continue;
    }
    if (std::isalpha(static_cast<unsigned char>(c)) || c == '_' || c == '$') {
      letter = true;
    } else if (std::string_view("()+-, ").find(c) == std::string_view::npos) {
      return false;
    }
    ++i;
  }
  return letter && year;
}

}  // namespace

// Finds the marked part first, then copies it character by character. When expression is set the
// text is left half made, so a caller must look at that flag before it uses the text.
RemindText remind_text(std::string_view body) {
  RemindText out;
  // The calendar's part of a text, between %" and %": the text, when it is marked.
  std::size_t marks[2];
  std::size_t found = 0;
  // The character after a % is stepped over with it, so that the quote in %%" makes no mark, and
  // neither does one inside an expression. An unclosed "[" ends the search; the copying below then
  // reports it.
  for (std::size_t i = 0; i < body.size() && found < 2; ++i) {
    if (body[i] == '%' && i + 1 < body.size()) {
      if (body[i + 1] == '"') marks[found++] = i;
      ++i;
    } else if (body[i] == '[') {
      const std::size_t close = expression_end(body, i);
      if (close == std::string_view::npos) break;
      i = close;
    }
  }
  // In %"Ann%" is %b the marks are at 0 and 5, which leaves the 3 characters from 2: "Ann".
  if (found == 2) body = body.substr(marks[0] + 2, marks[1] - marks[0] - 2);
  std::string& text = out.text;
  bool taken_out = false;
  for (std::size_t i = 0; i < body.size(); ++i) {
    const char c = body[i];
    if (c == '%' && i + 1 < body.size()) {
      const char next = body[++i];
      if (next == '%') {
        text.push_back('%');
      } else if (next == '_') {
        text.push_back(' ');
      } else if (next == '"') {
        // the mark of the calendar's part of a text, alone: not shown
      } else if (std::isalnum(static_cast<unsigned char>(next)) != 0 || next == '!' ||
                 next == '?' || next == '@' || next == '#' || next == '*') {
        ++out.dropped;  // a substitution: a date, a time, a word of remind's own
      } else {
        text.push_back(next);  // remind drops the % before any other character
      }
    } else if (c == '[') {
      const std::size_t close = expression_end(body, i);
      if (close == std::string_view::npos) {
        out.expression = true;
        return out;
      }
      const std::string_view e = body.substr(i + 1, close - i - 1);
      i = close;
      // A string: its text. An age: taken out, with one blank of the two beside it.
      if (e.size() >= 2 && e.front() == '"' && e.back() == '"' && e.find('"', 1) == e.size() - 1) {
        text.append(e.substr(1, e.size() - 2));
      } else if (is_age(e)) {
        out.ages.push_back("[" + std::string(e) + "]");
        taken_out = true;
        // "Ann [ord($Ty-1985)] today" has a blank on both sides of the age; skipping the second
        // gives "Ann today".
        if ((text.empty() || text.back() == ' ') && i + 1 < body.size() && body[i + 1] == ' ') ++i;
      } else {
        out.expression = true;
        return out;
      }
    } else {
      text.push_back(c);
    }
  }
  // An age at either end leaves its blank behind, as in "Ann " from "Ann [ord($Ty-1985)]". A text
  // that lost no age keeps its outer blanks.
  if (taken_out) {
    while (!text.empty() && text.back() == ' ') text.pop_back();
    while (!text.empty() && text.front() == ' ') text.erase(0, 1);
  }
  return out;
}

// The callback holds this object's address, so the reader must stay where it was made.
RemindReader::RemindReader(EventSink& sink, Diagnostics& notes)
    : sink_(sink),
      notes_(notes),
      lines_([this](std::string_view line, std::uint64_t number, bool truncated) {
        physical_line(line, number, truncated);
      }) {}

void RemindReader::physical_line(std::string_view s, std::uint64_t number, bool truncated) {
  if (s.find('\0') != std::string_view::npos)
    throw SourceError{number, "a NUL byte: this is no text, no remind file"};
  if (!joining_) {
    joined_number_ = number;
    joined_.clear();
    joined_truncated_ = false;
  }
  joined_.append(s);
  joined_truncated_ |= truncated;
  // In a truncated line the last character is only where the cut fell, so a backslash there joins
  // nothing.
  joining_ = !joined_.empty() && joined_.back() == '\\' && !truncated;
  if (joining_) {
    joined_.pop_back();
    return;
  }
  line(joined_, joined_number_, joined_truncated_);
}

void RemindReader::finish() {
  lines_.finish();
  // The file ended on a backslash: what was joined so far still counts as a line, and must be read
  // before the counts are compared.
  if (joining_) line(joined_, joined_number_, joined_truncated_);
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
    // Counted before the rest is read: even a REM that is then skipped shows that this is a remind
    // file.
    ++placed_;
    reminder(s.substr(pos), number, truncated, "REM");
  } else if (word == "OMIT" && has_message(s.substr(pos))) {
    // A holiday file's "OMIT 25 Dec MSG Christmas": a date with its text, as a REM.
    ++placed_;
    reminder(s.substr(pos), number, truncated, "OMIT");
  } else if (is_command(word)) {
    ++placed_;
    notes_.line_skip(number, "the command " + word + " is passed over");
  } else {
    ++unplaced_;
    if (!first_unplaced_) first_unplaced_ = number;
    notes_.line_skip(number, "the line " + quoted(s) + " is no REM line: skipped");
  }
}

void RemindReader::reminder(std::string_view rest, std::uint64_t number, bool truncated,
                            std::string_view command) {
  const auto skip = [&](const std::string& why) {
    notes_.line_skip(number, "the " + std::string(command) + " " + why + ": skipped");
  };
  // 0 means not given yet. The words may come in any order before the message: "25 Dec 2024" and
  // "Dec 25 2024" both give day 25, month 12, year 2024. Without a year the event goes out with
  // year 0, as one that recurs every year.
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
      if (!month) return skip(day ? "comes every month" : "has no day and month");
      if (!day) return skip("has no day");
      // Without a year the day is checked against 2000, a leap year, so a yearly 29 Feb stands
      // while 29 Feb 2023 is refused.
      if (day > (year ? days_in_month(month, year) : days_in_month(month, 2000)))
        return skip("names no date of the calendar");
      const RemindText text = remind_text(body);
      if (text.expression) return skip("has an expression ([...]) in its text");
      if (text.dropped)
        notes_.line_note(number, std::to_string(text.dropped) +
                                     " %-substitution(s) of remind taken out of the text");
      for (const std::string& age : text.ages)
        notes_.line_note(number, "the age " + quoted(age) + " taken out of the text");
      sink_.event(number, static_cast<std::uint16_t>(day), static_cast<std::uint16_t>(month), year,
                  text.text, truncated);
      return;
    }
    if (w == "RUN" || w == "PS" || w == "PSFILE" || w == "SATISFY" || w == "SPECIAL")
      return skip("is of the kind " + w + ", not a message");
    if (is_number(w)) {
      const int n = number_of(w);
      // A day is set once: in "25 Dec 30" the 30 finds the day taken and is too small for a year,
      // so the line is skipped.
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
      next_word(rest, pos);  // the time
    } else if (w == "PRIORITY" || w == "TAG" || w == "DURATION") {
      // The argument must be taken along with its word, or the 20 of "PRIORITY 20" would be read
      // as the day.
      next_word(rest, pos);
    } else if (w == "INFO") {
      // INFO "text": the quoted argument may hold blanks.
      while (pos < rest.size() && rest[pos] == ' ') ++pos;
      if (pos < rest.size() && rest[pos] == '"') {
        const std::size_t close = rest.find('"', pos + 1);
        // An unclosed quote takes the rest of the line, so the next turn finds no word and skips
        // the reminder.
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

namespace ev {

namespace {

constexpr const char kMonths[] = "JanFebMarAprMayJunJulAugSepOctNovDec";

}  // namespace

// Writes a line such as "REM 25 Dec MSG Christmas", without a year, and returns the position after
// its newline. Room is not checked here: the buffer must hold the whole line.
char* RemindExport::write(char* out, std::uint64_t /*number*/, const EventRecord& record) {
  out = write_literal(out, "REM ");
  out = write_number(out, record.day);
  *out++ = ' ';
  // The month must be 1 to 12: 12 gives offset 33, where "Dec" begins.
  const char* month = kMonths + 3 * (record.month - 1);
  out[0] = month[0], out[1] = month[1], out[2] = month[2];
  out = write_literal(out + 3, " MSG ");
  out = write_text(out, record, table_);
  // A backslash at the end would join the next line.
  const std::size_t n = text_size(record);
  // The empty string expression shows nothing, and remind_text() reads it back as no text.
  if (n > 0 && record.text_bytes[n - 1] == '\\') out = write_literal(out, "[\"\"]");
  *out++ = '\n';
  return out;
}

}  // namespace ev
