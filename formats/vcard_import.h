// Address books (vCard 2.1, 3.0 and 4.0): every birthday and anniversary of every contact
// becomes an event that recurs every year, its text the contact's formatted name put into a
// template ("Rodjendan - {name}" for a birthday).
//
// Lines end in CRLF or LF and are unfolded (a line that begins with a blank goes on the one
// before; in vCard 2.1 also a quoted-printable value that ends in "="). A contact is
// BEGIN:VCARD ... END:VCARD; its name is FN, or else N put together (given names, then the
// family name). Its dates: BDAY; ANNIVERSARY (and the X-ANNIVERSARY, X-EVOLUTION-ANNIVERSARY,
// X-MS-ANNIVERSARY and X-WAB-WEDDING_ANNIVERSARY of older programs, and Apple's X-ABDATE
// labelled as an anniversary), in every form they take: 1985-04-12, 19850412, --04-12,
// --0412, each with or without a time. A date given as text (VALUE=text), one that is no
// date, a line that is no property, and a contact without a name or without its END are
// skipped with a note and their line.
// A source without any BEGIN:VCARD is no address book: a SourceError.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "formats/diagnostics.h"
#include "formats/source_lines.h"

namespace ev {

struct VcardTexts {
  std::string birthday = "Rodjendan - {name}";
  std::string anniversary = "Godisnjica - {name}";
};

class VcardReader {
 public:
  VcardReader(EventSink& sink, Diagnostics& notes, VcardTexts texts = {});
  void feed(std::string_view bytes) { lines_.feed(bytes); }
  void finish();

 private:
  struct Date {
    bool anniversary = false;
    std::uint64_t line = 0;
    std::string value;
    bool as_text = false;  // VALUE=text
    std::string group;     // X-ABDATE: its group, whose label says what it is
    std::string property;  // as the note names it
  };

  void physical_line(std::string_view line, std::uint64_t number, bool truncated);
  void content_line();
  void end_card();

  EventSink& sink_;
  Diagnostics& notes_;
  VcardTexts texts_;
  LineSplitter lines_;

  // Unfolding: the logical line so far.
  std::string logical_;
  std::uint64_t logical_number_ = 0;
  bool logical_truncated_ = false;
  bool have_logical_ = false;

  bool in_card_ = false;
  std::uint64_t card_line_ = 0;
  std::uint64_t cards_ = 0;
  std::string formatted_name_;
  std::string structured_name_;
  std::vector<Date> dates_;
  std::vector<std::pair<std::string, std::string>> labels_;  // group, X-ABLabel
};

}  // namespace ev
