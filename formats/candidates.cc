/*
 * Turns each event of a source into a candidate: the text goes through the importer, what it lost
 * becomes notes on the event's line, and the record is added with its line and year. An event
 * whose text fails to import is dropped before the limit is tested.
 */
#include "formats/candidates.h"

#include "formats/source_error.h"

namespace ev {

void CandidateCollector::event(std::uint64_t line, std::uint16_t day, std::uint16_t month,
                               std::int32_t year, std::string_view utf8, bool truncated) {
  if (!texts_.import(utf8, truncated, text_)) {
    notes_.line_skip(line, "the text " + quoted(utf8) + " is not UTF-8: skipped");
    return;
  }
  if (!text_.latin.empty())
    notes_.line_note(line,
                     "text " + quoted(utf8) + " written in Latin letters: " + quoted(text_.latin));
  if (!text_.replaced.empty()) {
    std::string note = "text " + quoted(utf8) + ":";
    for (std::size_t i = 0; i < text_.replaced.size(); ++i) {
      const char32_t c = text_.replaced[i];
      // DEL and U+0080 to U+009F count as controls too, beside those below U+0020.
      const bool control = c < 0x20 || (c >= 0x7F && c < 0xA0);
      note += (i ? ", " : " ") + describe_character(c) +
              (control ? " became a blank" : " has no stand-in in code page 437: became ?");
    }
    notes_.line_note(line, note);
  }
  if (!text_.cut_off.empty())
    notes_.line_note(line, "text cut to 40 characters, dropping " + quoted(text_.cut_off));
  // Tested before the add, so the event that would pass the limit is not stored.
  if (candidates_.size() >= kMaxImportEvents)
    throw SourceError{line, "more than 10000000 events: too many for one import"};
  Candidate c;
  c.record.day = day;
  c.record.month = month;
  c.record.set_text(text_.cp437);
  c.line = line;
  c.year = year;
  candidates_.add(c);
}

}  // namespace ev
