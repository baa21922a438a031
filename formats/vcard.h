// Address books (vCard 2.1, 3.0 and 4.0): every birthday and anniversary of every contact
// becomes an event that recurs every year, its text the contact's formatted name put into a
// template ("Rodjendan - {name}" for a birthday).
//
// The content lines are read as content_lines.h reads them: any line end (the CR CR LF of
// iPhone exports too), a byte order mark of UTF-8 or UTF-16, folds, and in vCard 2.1 a
// quoted-printable value that goes on after a "=" at the end of a line. A value in
// quoted-printable or in 8 bits is read in the charset its CHARSET parameter names
// (ISO-8859-x, windows-125x, ... through iconv), and else as UTF-8; a value in 8 bits that
// is UTF-8 as it stands is taken so whatever its CHARSET says (a server's copy of a 2.1 card).
//
// A contact is BEGIN:VCARD ... END:VCARD; its name is FN, or else N put together (given
// names, then the family name). Its dates: BDAY; ANNIVERSARY (and the X-ANNIVERSARY,
// X-EVOLUTION-ANNIVERSARY, X-KADDRESSBOOK-X-ANNIVERSARY, X-MS-ANNIVERSARY and
// X-WAB-WEDDING_ANNIVERSARY of older programs, and Apple's X-ABDATE labelled as an
// anniversary), in every form they take: 1985-04-12, 19850412, --04-12, --0412, each with or
// without a time. A date given as text (VALUE=text), one that is no date, a line that is no
// property, and a contact without a name or without its END are skipped with a note and
// their line. A source without any BEGIN:VCARD is no address book: a SourceError.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "formats/content_lines.h"
#include "formats/diagnostics.h"
#include "formats/source_lines.h"

namespace ev {

struct VcardTexts {
  std::string birthday = "Rodjendan - {name}";
  std::string anniversary = "Godisnjica - {name}";
  bool operator==(const VcardTexts&) const = default;
};

class VcardReader {
 public:
  VcardReader(EventSink& sink, Diagnostics& notes, VcardTexts texts = {});
  void feed(std::string_view bytes) { lines_.feed(bytes); }
  void finish();
  // Told of each date just before its event goes to the sink: whether it is an anniversary,
  // and the contact's name as read (UTF-8), which the text is made of. The sync knows a
  // contact's dates by them.
  using DateWatcher = std::function<void(bool anniversary, std::string_view name)>;
  void watch_dates(DateWatcher watcher) { watcher_ = std::move(watcher); }

 private:
  struct Date {
    bool anniversary = false;
    std::uint64_t line = 0;
    std::string value;
    bool as_text = false;       // VALUE=text
    std::string group;          // X-ABDATE: its group (upper case), whose label says what it is
    std::string_view property;  // as the note names it
  };

  void content_line(const ContentLine& line);
  // The value of a text property as UTF-8, its quoted-printable and its charset undone.
  void text_of(const ContentLine& line, std::string& out);
  void end_card();

  EventSink& sink_;
  Diagnostics& notes_;
  VcardTexts texts_;
  DateWatcher watcher_;
  ContentLineReader lines_;
  // The charsets met so far, each opened once.
  std::map<std::string, std::unique_ptr<CharsetDecoder>> charsets_;

  bool in_card_ = false;
  std::uint64_t card_line_ = 0;
  std::uint64_t cards_ = 0;
  std::string formatted_name_;
  std::string structured_name_;  // N as written, its charset undone
  std::vector<Date> dates_;      // the first date_count_, whose strings stay for the next contact
  std::size_t date_count_ = 0;
  std::string value_;                                        // a value being read
  std::string text_;                                         // an event's text
  std::vector<std::pair<std::string, std::string>> labels_;  // group, X-ABLabel (upper case)
};

}  // namespace ev
