#include <string>
#include <string_view>

#include "console/screen_idioms.h"
#include "editor/editor.h"
#include "store/record_view.h"
#include "store/upcoming_walk.h"

namespace ev {

namespace {

constexpr std::uint8_t kEsc = 27;
constexpr std::size_t kQueryCapacity = 255;
// The query that walks the coming events instead of searching a text.
constexpr std::string_view kUpcoming = "@";
// Record numbers take up to 10 digits; the field is blanked this wide so that a shorter number
// does not leave digits of the previous hit's behind it.
constexpr std::size_t kRecordNumberWidth = 11;

std::string blanks(std::size_t n) {
  return std::string(n, ' ');
}

// Draws the prompt and reads the query; leaves the work window, light grey on black, with the
// query in the highlighted field.
std::string read_query(Console& con) {
  con.set_window(1, 3, 80, 24);
  con.clear_window();
  con.set_foreground(15);
  con.put_text("                             [TRAZENJE PODATAKA]");
  con.new_line();
  con.set_foreground(7);
  con.new_line();
  con.put_text("                      Za koji dogadjaj trazite podatke?");
  con.new_line();
  con.new_line();
  con.go_to(15, 8);
  con.put_text("Upisite \"@\" ako zelite traziti najblizi dogadjaj");
  con.go_to(16, 10);
  con.put_text("(Ostavite prazno ako ne zelite vise traziti!)");
  set_highlight(con);
  field_sweep(con, 7, 3, 77, 20);
  const std::string query = con.read_line(kQueryCapacity);
  // Enter scrolled the one-row field blank; the query goes back into it.
  con.go_to(1, 1);
  con.put_text(query);
  con.set_window(1, 3, 80, 24);
  con.go_to(16, 10);
  con.set_background(0);
  con.put_text(blanks(45));
  con.set_foreground(7);
  return query;
}

void draw_frame(Console& con) {
  animated_frame(con, 9, 9, 77, 17, 16, 10, FrameClosing::kEdgeFirst);
}

// How a hit is laid over what the screen shows: a text match comes on a fresh prompt, a hit
// of the walk over the previous hit, whose longer values it has to wipe.
struct HitLayout {
  std::size_t hint_blanks;   // over the hint at (15, 8)
  std::size_t number_width;  // the record number padded with blanks to this, at least one
  bool over_previous_hit;    // wipe the previous text; two blanks after month and day
};
constexpr HitLayout kTextMatch{48, 0, false};
constexpr HitLayout kWalkHit{51, kRecordNumberWidth, true};

// The frame and the record in it.
void draw_hit(Editor& ed, const HitLayout& layout) {
  Console& con = ed.con;
  con.go_to(15, 8);
  con.put_text(blanks(layout.hint_blanks));
  draw_frame(con);
  con.go_to(30, 10);
  con.put_text("Podaci pod rednim brojem:");
  const std::string number = std::to_string(ed.file.position());
  con.put_text(number);
  con.put_text(
      blanks(number.size() < layout.number_width ? layout.number_width - number.size() : 1));
  con.new_line();
  if (layout.over_previous_hit) {
    con.go_to(20, 12);
    con.put_text(blanks(52));
  }
  const std::string_view pad = layout.over_previous_hit ? "  " : "";
  con.go_to(10, 12);
  con.put_text("Dogadjaj: ");
  con.put_text(ed.record.text());
  con.new_line();
  con.go_to(10, 14);
  con.put_text("Mjesec: ");
  con.put_number(ed.record.month);
  con.put_text(pad);
  con.new_line();
  con.go_to(10, 16);
  con.put_text("Dan: ");
  con.put_number(ed.record.day);
  con.put_text(pad);
  con.new_line();
}

// Shows the first record whose text is the query, or "NOT FOUND!"; true when the user leaves
// the match with ESC, which ends the search screen. The file is not empty.
bool text_search_ends_screen(Editor& ed, const std::string& query) {
  Console& con = ed.con;
  // Each record's text is compared where it lies; only the match lands in the buffer.
  const bool found = ed.file.read_until(
      [&](const std::uint8_t* bytes, std::uint32_t) { return RecordView(bytes).text() == query; });

  if (!found) {
    con.put_text(blanks(9));
    con.go_to(33, 10);
    con.set_foreground(15);
    con.put_text("NOT FOUND!");
    con.new_line();
    con.set_foreground(7);
    con.pause_ms(1000);
    return false;
  }
  draw_hit(ed, kTextMatch);
  con.go_to(31, 19);
  con.set_foreground(15);
  con.put_text("Stisni bilo koju tipku...");
  con.go_to(31, 19);
  return con.read_key() == kEsc;
}

// Shows one hit of the walk over the previous one; false when the user stops the walk.
bool show_upcoming(Editor& ed) {
  Console& con = ed.con;
  draw_hit(ed, kWalkHit);
  con.go_to(15, 19);
  con.set_foreground(15);
  con.put_text("Stisni bilo koju tipku za slijedeci ili ESC za prekid...");
  con.set_foreground(7);
  con.go_to(56, 19);
  return con.read_key() != kEsc;
}

}  // namespace

void SearchScreen(Editor& ed) {
  Console& con = ed.con;
  for (;;) {
    const std::string query = read_query(con);
    if (query.empty()) return;
    con.go_to(35, 10);
    con.set_foreground(23);
    con.put_text("TRAZIM...");
    con.set_foreground(7);
    con.go_to(35, 10);

    ed.file.reopen();
    if (ed.file.position() == 0 && ed.file.at_end()) {
      con.go_to(33, 10);
      con.set_foreground(23);
      con.put_text("NEMA PODATAKA!");
      con.set_foreground(7);
      con.pause_ms(3000);
      continue;
    }
    if (query == kUpcoming) {
      const Date today = con.today();
      UpcomingWalk(ed.file, static_cast<std::uint16_t>(today.month),
                   static_cast<std::uint16_t>(today.day), [&] { return show_upcoming(ed); });
    } else if (text_search_ends_screen(ed, query)) {
      return;
    }
  }
}

}  // namespace ev
