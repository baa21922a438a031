// The readers of address books, calendar(1) files and remind files: what each line gives,
// and which lines are skipped with what reason.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "formats/calendar.h"
#include "formats/csv.h"
#include "formats/remind.h"
#include "formats/vcard.h"

namespace ev {
namespace {

using namespace std::string_view_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// Turns the events into plain strings, so that one ElementsAre checks line number, date, text and
// order together.
struct Found : EventSink {
  std::vector<std::string> events;  // "LINE: DAY.MONTH[.YEAR] text"
  // The truncated flag is left out of the string, so the expectations below compare only line,
  // date and text. The view is copied, since nothing here says how long its bytes live after the
  // call.
  void event(std::uint64_t line, std::uint16_t day, std::uint16_t month, std::int32_t year,
             std::string_view utf8, bool /*truncated*/) override {
    // Year 0 stands for no year and prints as nothing, but the dot after the month stays: day 12,
    // month 4, year 0 gives "12.4. text", while 1 January 2025 gives "1.1.2025 text".
    events.push_back(std::to_string(line) + ": " + std::to_string(day) + "." +
                     std::to_string(month) + "." + (year ? std::to_string(year) : "") + " " +
                     std::string(utf8));
  }
};

// What one run leaves behind, copied out so that it outlives the reader and the stream. An empty
// error means that the source was read to its end; otherwise events and notes hold what came
// before the throw.
struct Outcome {
  std::vector<std::string> events;
  std::string notes;
  std::uint64_t skipped = 0;
  std::optional<SourceError> error;
};

// Fed in pieces of `piece` bytes, to show that no line depends on where a read ends.
template <typename Reader, typename... Extra>
Outcome read(std::string_view source, std::size_t piece, Extra... extra) {
  // The sink, the stream and the notes are declared before the reader that is given them, so they
  // are destroyed after it.
  Found found;
  std::ostringstream out;
  Diagnostics notes(out, "src");
  // The extra arguments go on to the constructor: VcardTexts for the address books, nothing for
  // the calendar and remind readers.
  Reader reader(found, notes, extra...);
  Outcome o;
  try {
    // The piece must not be 0, or the loop would never move on. The last piece may be shorter: 20
    // bytes in pieces of 7 are fed as 7, 7 and 6. A piece larger than the source feeds it all at
    // once, and an empty source goes straight to finish().
    for (std::size_t at = 0; at < source.size(); at += piece) reader.feed(source.substr(at, piece));
    // Comes after the last feed and stays inside the try: some faults show only when the source is
    // over, such as a card still open at its end.
    reader.finish();
  } catch (const SourceError& e) {
    o.error = e;
  }
  // Filled in outside the try, so that a source that failed still shows the events and notes it
  // gave before.
  o.events = found.events;
  o.notes = out.str();
  o.skipped = notes.skipped();
  return o;
}

TEST(VcardReader, EveryVersionAndDateFormGivesItsEvents) {
  const std::string book =
      // vCard 2.1 from a phone: the name in quoted-printable, broken after "=".
      "BEGIN:VCARD\r\nVERSION:2.1\r\nN;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:M=C3=BCller;J=C3="
      "BCrgen\r\n"
      "FN;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:J=C3=BCrgen M=C3=BC=\r\nller\r\n"
      "BDAY:19850412\r\nEND:VCARD\r\n"
      // vCard 3.0: a folded name, escapes, a time after the date, a grouped anniversary.
      "BEGIN:VCARD\nVERSION:3.0\nFN:Ana\n  Horvat\\, dr.\nBDAY:1985-04-12T00:00:00Z\n"
      "item1.X-ABDATE;type=pref:2010-06-15\nitem1.X-ABLabel:_$!<Anniversary>!$_\n"
      "item2.X-ABDATE:2001-01-15\nitem2.X-ABLabel:First met\nEND:VCARD\n"
      // vCard 4.0: dates without a year, no FN but N.
      "BEGIN:VCARD\r\nVERSION:4.0\r\nN:Perreault;Simon;;;ing. jr\r\nBDAY:--0203\r\n"
      "ANNIVERSARY:--02-29\r\nEND:VCARD\r\n"
      // Dates that are none: skipped with their line.
      "BEGIN:VCARD\r\nVERSION:4.0\r\nFN:Mia\r\nBDAY;VALUE=text:circa 1800\r\n"
      "BDAY:1985-02-30\r\nX-EVOLUTION-ANNIVERSARY:1999-07-01\r\nEND:VCARD\r\n";
  // One byte at a time parts every CR from its LF and every escape from its digits; 7 cuts at
  // changing places within the lines; the full size is a single feed.
  for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, book.size()}) {
    const Outcome o = read<VcardReader>(book, piece, VcardTexts{});
    ASSERT_FALSE(o.error) << o.error->message;
    // N puts the family name first, so "Perreault;Simon;;;ing. jr" has to be reordered, and its
    // empty parts must leave no extra blanks. The years of the dates are dropped: 1985-04-12
    // becomes "12.4.", an event that recurs.
    EXPECT_THAT(
        o.events,
        ElementsAre("6: 12.4. Rodjendan - Jürgen Müller", "12: 12.4. Rodjendan - Ana Horvat, dr.",
                    "13: 15.6. Godisnjica - Ana Horvat, dr.",
                    "21: 3.2. Rodjendan - Simon Perreault ing. jr",
                    "22: 29.2. Godisnjica - Simon Perreault ing. jr", "29: 1.7. Godisnjica - Mia"))
        << piece;
    EXPECT_EQ(o.skipped, 3u);
    EXPECT_THAT(o.notes, HasSubstr("src:15: a date labelled \"FIRST MET\" is no birthday"));
    EXPECT_THAT(o.notes, HasSubstr("src:27: BDAY \"circa 1800\" is text (VALUE=text)"));
    EXPECT_THAT(o.notes, HasSubstr("src:28: BDAY \"1985-02-30\" is no date"));
  }
}

// Address books as phones and old programs wrote them.
TEST(VcardReader, LineEndsByteOrderMarksAndCharsetsOfOldPhones) {
  // Puts the byte order mark FF FE first and a zero byte after each character: "A" becomes 41 00.
  // This is right for ASCII only, where the character is its own low byte.
  const auto utf16le = [](std::string_view ascii) {
    std::string out = "\xFF\xFE";
    for (const char c : ascii) out += std::string{c, '\0'};
    return out;
  };
  // The name serves only the failure messages; each book must give exactly the one event.
  struct Case {
    const char* name;
    std::string book;
    std::string event;
  };
  const Case cases[] = {
      {"CR CR LF (an iPhone export)",
       "BEGIN:VCARD\r\r\nFN:Ana\r\r\nBDAY:1985-04-12\r\r\nEND:VCARD\r\r\n",
       "3: 12.4. Rodjendan - Ana"},
      {"CR alone", "BEGIN:VCARD\rFN:Ana\rBDAY:1985-04-12\rEND:VCARD\r", "3: 12.4. Rodjendan - Ana"},
      {"UTF-16", utf16le("BEGIN:VCARD\r\nFN:Ana\r\nBDAY:1985-04-12\r\nEND:VCARD\r\n"),
       "3: 12.4. Rodjendan - Ana"},
      {"ISO-8859-2 in quoted-printable",
       "BEGIN:VCARD\r\nVERSION:2.1\r\nFN;CHARSET=ISO-8859-2;ENCODING=QUOTED-PRINTABLE:Ana "
       "=C8avi=E6\r\n"
       "BDAY:19850412\r\nEND:VCARD\r\n",
       "4: 12.4. Rodjendan - Ana \xC4\x8C"
       "avi\xC4\x87"},
      {"windows-1250 in 8 bits, N only",
       "BEGIN:VCARD\r\nVERSION:2.1\r\nN;CHARSET=WINDOWS-1250:\x8Aimi\xE6;Ivo\r\nBDAY:19850412\r\n"
       "END:VCARD\r\n",
       "4: 12.4. Rodjendan - Ivo \xC5\xA0imi\xC4\x87"},
      {"UTF-8 in 8 bits whatever its CHARSET says (a 2.1 card as Radicale keeps it)",
       "BEGIN:VCARD\r\nVERSION:2.1\r\nFN;CHARSET=ISO-8859-2:Stjepan \xC5\xA0"
       "ari\xC4\x87\r\n"
       "BDAY:19600920\r\nEND:VCARD\r\n",
       "4: 20.9. Rodjendan - Stjepan \xC5\xA0"
       "ari\xC4\x87"},
      {"KDE's anniversary",
       "BEGIN:VCARD\nFN:Ana\nX-KADDRESSBOOK-X-Anniversary:2001-06-02\nEND:VCARD\n",
       "3: 2.6. Godisnjica - Ana"},
  };
  for (const Case& c : cases) {
    // The odd size 5 also cuts UTF-16 units in half: after the two bytes of the mark come one
    // whole unit and the first byte of the next.
    for (const std::size_t piece : {std::size_t{1}, std::size_t{5}, c.book.size()}) {
      const Outcome o = read<VcardReader>(c.book, piece, VcardTexts{});
      ASSERT_FALSE(o.error) << c.name << ": " << o.error->message;
      EXPECT_THAT(o.events, ElementsAre(c.event)) << c.name << " " << piece << "\n" << o.notes;
      EXPECT_EQ(o.skipped, 0u) << c.name;
    }
  }
  const Outcome unknown = read<VcardReader>(
      "BEGIN:VCARD\nFN;CHARSET=X-NONE:Ana\nBDAY:1985-04-12\nEND:VCARD\n", 100, VcardTexts{});
  EXPECT_THAT(unknown.events, ElementsAre("3: 12.4. Rodjendan - Ana"));
  EXPECT_THAT(unknown.notes, HasSubstr("src:2: the charset \"X-NONE\" is unknown: read as UTF-8"));
}

TEST(VcardReader, TemplatesAndFaults) {
  // The first template is for birthdays, the second for anniversaries, and {name} is replaced
  // wherever it occurs: "{name} ({name})" gives "Ivo (Ivo)".
  const Outcome named =
      read<VcardReader>("BEGIN:VCARD\nFN:Ivo\nBDAY:--1224\nANNIVERSARY:20000101\nEND:VCARD\n", 100,
                        VcardTexts{"{name} ({name})", "Wedding: {name}"});
  EXPECT_THAT(named.events, ElementsAre("3: 24.12. Ivo (Ivo)", "4: 1.1. Wedding: Ivo"));

  // Eva's and Lea's dates are good, yet neither becomes an event, because their cards never reach
  // END:VCARD. The notes give the line where the open card begins, 4 and 8. A bad line within a
  // card is noted by its own number, 6.
  const Outcome faults = read<VcardReader>(
      "BEGIN:VCARD\nBDAY:1990-01-01\nEND:VCARD\nBEGIN:VCARD\nFN:Eva\nbroken line\n"
      "BDAY:1990-05-05\nBEGIN:VCARD\nFN:Lea\nBDAY:1991-06-06\n",
      100);
  EXPECT_THAT(faults.events, IsEmpty());
  EXPECT_THAT(faults.notes, HasSubstr("src:2: BDAY \"1990-01-01\" of a contact without a name"));
  EXPECT_THAT(faults.notes, HasSubstr("src:6: the line \"broken line\" is no property"));
  EXPECT_THAT(faults.notes, HasSubstr("src:4: the contact has no END:VCARD before the next one"));
  EXPECT_THAT(faults.notes, HasSubstr("src:8: the contact has no END:VCARD before the end"));

  // A source without a single card is an error of the whole source, not a note on a line.
  const Outcome none = read<VcardReader>("BEGIN:VCALENDAR\nEND:VCALENDAR\n", 100);
  ASSERT_TRUE(none.error);
  EXPECT_THAT(none.error->message, HasSubstr("no BEGIN:VCARD"));
}

TEST(CalendarReader, FixedDatesInEveryFormAndWhyTheOthersAreSkipped) {
  const std::string file =
      "LANG=utf-8\n"                                 // 1
      "#include <calendar.holiday>\n"                // 2
      "/* a comment\n"                               // 3
      "   01/01\tnot an entry */\n"                  // 4
      "06/15\tJune 15\n"                             // 5
      "6/1\tone digit each\n"                        // 6
      "Jun. 15\tabbreviated\n"                       // 7
      "15 June\tday first\n"                         // 8
      "jul 4\tlower case\n"                          // 9
      "25/12\tday first with a slash\n"              // 10
      "\tgoes on the one before\n"                   // 11
      "May Sun+2\tMother's Day\n"                    // 12
      "Easter-2\tGood Friday\n"                      // 13
      "04/10*\tmoves\n"                              // 14
      "Thursday\tevery week\n"                       // 15
      "02/30\tno such day\n"                         // 16
      "03/14 no tab\n"                               // 17
      "01/0\u2060*\tjoiner\u2060 kept out \u2060\n"  // 18
      "hello world\tno date\n"                       // 19
      "02/29\tleap day /* comment */ after\n";       // 20
  for (const std::size_t piece : {std::size_t{3}, file.size()}) {
    const Outcome o = read<CalendarReader>(file, piece);
    ASSERT_FALSE(o.error) << o.error->message;
    EXPECT_THAT(o.events,
                ElementsAre("5: 15.6. June 15", "6: 1.6. one digit each", "7: 15.6. abbreviated",
                            "8: 15.6. day first", "9: 4.7. lower case",
                            "10: 25.12. day first with a slash", "20: 29.2. leap day  after"))
        << piece;
    EXPECT_EQ(o.skipped, 8u);
    EXPECT_THAT(o.notes, HasSubstr("src:2: \"#include <calendar.holiday>\" is for cpp"));
    EXPECT_THAT(o.notes, HasSubstr("src:11: goes on the text of line 10"));
    EXPECT_THAT(o.notes, HasSubstr("src:14: the entry \"04/10*\" is marked with \"*\""));
    EXPECT_THAT(o.notes, HasSubstr("src:16: the entry \"02/30\" is no date of the calendar"));
    EXPECT_THAT(o.notes, HasSubstr("src:17: the line \"03/14 no tab\" has no tab"));
    EXPECT_THAT(o.notes, HasSubstr("src:19: the entry \"hello world\" is no date"));
  }
  // Without the joiner "/" and "*" stand side by side. Joiners removed ahead of the comments would
  // thus make a comment opening out of text that has none.
  EXPECT_EQ(without_word_joiners("a/\u2060*b\u2060"), "a/*b");
  const Outcome settings = read<CalendarReader>("LANG=utf-8\nEaster=Ostern\n06/15\tx\n", 100);
  EXPECT_EQ(settings.notes, "evconvert: src:2: the setting \"Easter=Ostern\" is passed over\n");
  // A LANG= line sets the charset of the lines after it, until the next one.
  const Outcome charsets = read<CalendarReader>(
      "12/25\tBo\xC5\xBEi\xC4\x87\nLANG=hr_HR.ISO8859-2\n12/25\tBo\xBEi\xE6\n"
      "LANG=de_DE.UTF-8\n12/26\tStjepan \xC5\xA1\nLANG=xx.NO-SUCH\n01/01\tx\n",
      3);
  EXPECT_THAT(charsets.events,
              ElementsAre("1: 25.12. Bo\xC5\xBEi\xC4\x87", "3: 25.12. Bo\xC5\xBEi\xC4\x87",
                          "5: 26.12. Stjepan \xC5\xA1", "7: 1.1. x"));
  EXPECT_THAT(charsets.notes, HasSubstr("src:6: the charset of LANG=xx.NO-SUCH is unknown"));
  // The C locale's charset is ASCII, which UTF-8 holds: nothing to say.
  for (const char* c : {"LANG=C\n", "LANG=POSIX\n", "LANG=C.UTF-8\n"})
    EXPECT_EQ(read<CalendarReader>(std::string(c) + "01/01\tx\n", 100).notes, "") << c;

  const Outcome other = read<CalendarReader>("BEGIN:VCALENDAR\nVERSION:2.0\n", 100);
  ASSERT_TRUE(other.error);
  EXPECT_THAT(other.error->message, HasSubstr("no calendar file"));
  // The sv suffix keeps the zero byte in the source; a plain literal would end the view after "x".
  EXPECT_TRUE(read<CalendarReader>("x\0y\n"sv, 100).error);
}

TEST(RemindReader, FixedDatesAndWhyTheOtherRemindersAreSkipped) {
  const std::string file =
      "# a comment\n"                                       // 1
      "SET $Latitude \"45\"\n"                              // 2
      "REM 14 Mar MSG Ana's birthday\n"                     // 3
      "rem Mar 14 +3 msg 100%% sure %\"cal%\" [\"[\"]x]\n"  // 4
      "REM 1 January 2025 AT 10:00 MSG new year\n"          // 5
      "REM Mon MSG weekly\n"                                // 6
      "REM 15 MSG monthly\n"                                // 7
      "REM 14 Mar *7 MSG repeats\n"                         // 8
      "REM 14 Mar MSG in %b days\n"                         // 9
      "REM 14 Mar MSG [today()]\n"                          // 10
      "REM 29 Feb 2023 MSG no such day\n"                   // 11
      "REM 2 Feb PRIORITY 1000 TAG x MSG tagged\\\n"        // 12
      "  and joined back\\\n"                               // 13
      "\n"                                                  // 14
      "REM 3 Mar RUN rm -rf /\n"                            // 15
      "REM 4 Apr MSG trailing[\"\"]\n"                      // 16
      "REM 5 May MSG 50% off%, a%-b\n";                     // 17: as remind shows it
  for (const std::size_t piece : {std::size_t{5}, file.size()}) {
    const Outcome o = read<RemindReader>(file, piece);
    ASSERT_FALSE(o.error) << o.error->message;
    EXPECT_THAT(o.events,
                ElementsAre("3: 14.3. Ana's birthday", "4: 14.3. cal", "5: 1.1.2025 new year",
                            "9: 14.3. in  days", "12: 2.2. tagged  and joined back",
                            "16: 4.4. trailing", "17: 5.5. 50 off, a-b"))
        << piece;
    EXPECT_EQ(o.skipped, 7u);
    EXPECT_THAT(o.notes, HasSubstr("src:2: the command SET is passed over"));
    EXPECT_THAT(o.notes, HasSubstr("src:6: the REM falls on a weekday (Mon)"));
    EXPECT_THAT(o.notes, HasSubstr("src:7: the REM comes every month"));
    EXPECT_THAT(o.notes, HasSubstr("src:8: the REM repeats every 7 days"));
    EXPECT_THAT(o.notes, HasSubstr("src:9: 1 %-substitution(s)"));
    EXPECT_THAT(o.notes, HasSubstr("src:10: the REM has an expression ([...]) in its text"));
    EXPECT_THAT(o.notes, HasSubstr("src:11: the REM names no date of the calendar"));
    EXPECT_THAT(o.notes, HasSubstr("src:15: the REM is of the kind RUN"));
  }
  // A calendar(1) file must be refused as a whole rather than skipped line by line.
  const Outcome other = read<RemindReader>("06/15\tJune 15\nhello\n", 100);
  ASSERT_TRUE(other.error);
  EXPECT_THAT(other.error->message, HasSubstr("no remind file"));
}

// What remind's own files and people's write: the calendar's part of a text, the age of a
// birthday, and the holidays of remind's holiday files.
TEST(RemindReader, IdiomsOfBirthdaysAndHolidayFiles) {
  const std::string file =
      "FSET _yr_num(yr) ORD($Ty - yr)\n"                                   // 1
      "REM 12 Apr MSG Ana's [_yr_num(1985)] birthday\n"                    // 2
      "REM 1 Nov ++12 MSG %\"John's [_yr_num(1984)] birthday%\" is %b.\n"  // 3
      "REM 2 Feb MSG %\"Groundhog Day%\" %! %b.\n"                         // 4
      "REM 3 Mar MSG Ivo is [ord(year(trigdate())-1990)]\n"                // 5
      "REM 4 Apr MSG [ord($Ty-2001)] birthday of Mia\n"                    // 6
      "OMIT 25 Dec MSG Christmas\n"                                        // 7
      "OMIT 1 January 2026 MSG New Year\n"                                 // 8
      "OMIT [easterdate($Uy)] MSG Easter\n"                                // 9
      "OMIT Sat Sun\n"                                                     // 10
      "REM 5 May MSG [hebday($U)] is no age\n";                            // 11
  const Outcome o = read<RemindReader>(file, 3);
  ASSERT_FALSE(o.error) << o.error->message;
  EXPECT_THAT(o.events,
              ElementsAre("2: 12.4. Ana's birthday", "3: 1.11. John's birthday",
                          "4: 2.2. Groundhog Day", "5: 3.3. Ivo is", "6: 4.4. birthday of Mia",
                          "7: 25.12. Christmas", "8: 1.1.2026 New Year"));
  EXPECT_THAT(o.notes, HasSubstr("src:2: the age \"[_yr_num(1985)]\" taken out of the text"));
  EXPECT_THAT(o.notes, Not(HasSubstr("src:4: 2 %-substitution")));
  EXPECT_THAT(o.notes, HasSubstr("src:9: the OMIT has an expression ([easterdate($Uy)])"));
  EXPECT_THAT(o.notes, HasSubstr("src:10: the command OMIT is passed over"));
  EXPECT_THAT(o.notes, HasSubstr("src:11: the REM has an expression ([...]) in its text"));
}

TEST(ContactDates, EveryFormAndWhatIsNone) {
  struct Case {
    const char* value;
    int year, month, day;  // month 0: none
  };
  // 29 February without a year is a date, since some years have it; with a year, that year
  // decides: 2000 has the day, 1985 does not. A time after "T" and blanks around the value are
  // passed over, but any other tail, as in "19850412x", makes the value no date.
  const Case cases[] = {
      {"1985-04-12", 1985, 4, 12},
      {"19850412", 1985, 4, 12},
      {"--0412", 0, 4, 12},
      {"--04-12", 0, 4, 12},
      {"1985-04-12T10:00:00Z", 1985, 4, 12},
      {" 2000-02-29 ", 2000, 2, 29},
      {"--0229", 0, 2, 29},
      {"1985-02-29", 0, 0, 0},
      {"1985-13-01", 0, 0, 0},
      {"1985-04", 0, 0, 0},
      {"---12", 0, 0, 0},
      {"12.04.1985", 0, 0, 0},
      {"19850412x", 0, 0, 0},
      {"", 0, 0, 0},
  };
  for (const Case& c : cases) {
    const auto d = parse_contact_date(c.value);
    // Month 0 marks the values that must be refused, because year 0 already means a date without a
    // year. The continue keeps the checks below from reading an empty result.
    if (c.month == 0) {
      EXPECT_FALSE(d) << c.value;
      continue;
    }
    ASSERT_TRUE(d) << c.value;
    EXPECT_EQ(d->year, c.year) << c.value;
    EXPECT_EQ(d->month, c.month) << c.value;
    EXPECT_EQ(d->day, c.day) << c.value;
  }
}

// Splits at commas only and knows no quotes, which is enough for the rows here. It starts with one
// field, so n commas give n + 1 fields and an empty row gives one empty field.
std::vector<std::string> split(std::string_view row) {
  std::vector<std::string> fields(1);
  for (const char c : row) {
    if (c == ',') {
      fields.emplace_back();
    } else {
      fields.back().push_back(c);
    }
  }
  return fields;
}

TEST(GoogleContacts, BothHeadersAndTheirDates) {
  // The older export (its header cut after the columns that matter here) and the newer one.
  const auto old_columns = google_contacts_columns(
      split("Name,Given Name,Additional Name,Family Name,Yomi Name,Birthday,Gender,"
            "Event 1 - Type,Event 1 - Value,Event 2 - Type,Event 2 - Value"));
  ASSERT_TRUE(old_columns);
  // The bool of a date is false for a birthday and true for an anniversary. Event 2 has the type
  // "Other" and is left out.
  const ContactRow ana =
      google_contact(*old_columns, split("Ana Horvat,Ana,,Horvat,,1985-04-12,,Anniversary,"
                                         "2010-06-15,Other,2001-01-01"));
  EXPECT_EQ(ana.name, "Ana Horvat");
  EXPECT_THAT(ana.dates, ElementsAre(std::pair{false, std::string("1985-04-12")},
                                     std::pair{true, std::string("2010-06-15")}));
  // The row ends after its sixth field while the header has eleven columns, so the event columns
  // lie past its end and must count as empty. With "Name" empty the name is put together from its
  // parts, and the blank before "--04-12" is dropped.
  const ContactRow parts = google_contact(*old_columns, split(",Ivo,Ante,Kovac,, --04-12"));
  EXPECT_EQ(parts.name, "Ivo Ante Kovac");
  EXPECT_THAT(parts.dates, ElementsAre(std::pair{false, std::string("--04-12")}));

  const auto new_columns = google_contacts_columns(split(
      "First Name,Middle Name,Last Name,Nickname,Birthday,Notes,Event 1 - Label,Event 1 - Value"));
  ASSERT_TRUE(new_columns);
  // This header has no column for the full name, so the parts make it, and the empty middle name
  // leaves no double blank. The label matches in lower case too, and an empty Birthday gives no
  // date.
  const ContactRow mia = google_contact(*new_columns, split("Mia,,Babic,,,x,anniversary,--07-01"));
  EXPECT_EQ(mia.name, "Mia Babic");
  EXPECT_THAT(mia.dates, ElementsAre(std::pair{true, std::string("--07-01")}));

  // The header decides whether the file is such an export. A Birthday column alone is not enough
  // when no column gives a name.
  EXPECT_FALSE(google_contacts_columns(split("number,day,month,text")));
  EXPECT_FALSE(google_contacts_columns(split("Birthday,Notes")));
}

}  // namespace
}  // namespace ev
