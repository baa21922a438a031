/*
 * Draws a five-item menu, moves the highlight with the arrow keys and on Enter runs one screen,
 * returning afterwards so that EditorMain's loop draws the menu again. Each redraw of the items
 * also yields the highlighted item's keyword, and the dispatch compares that keyword rather than
 * the number. The selection is kept in Editor, so the menu reopens on the item last chosen.
 */
#include <array>
#include <string_view>

#include "console/screen_idioms.h"
#include "editor/editor.h"

namespace ev {

namespace {

struct MenuItem {
  std::string_view label;
  std::string_view keyword;
};

// Each keyword must match a comparison at the end of MainMenu, or Enter on that item would open
// nothing.
constexpr std::array<MenuItem, 5> kItems = {{
    {"Unos podataka", "Unos"},
    {"Ispis podataka", "Ispis"},
    {"Editiranje podataka", "Edit"},
    {"Trazenje podataka", "Trazi"},
    {"Prekid rada", "Prekid"},
}};

constexpr std::uint8_t kExtended = 0;
constexpr std::uint8_t kEnter = 13;
constexpr std::uint8_t kScanUp = 72;
constexpr std::uint8_t kScanDown = 80;

void draw_menu(Console& con) {
  con.set_window(1, 3, 80, 24);
  con.clear_window();
  con.new_line();
  con.set_foreground(15);
  con.put_text("                              [GLAVNI IZBORNIK]");
  con.new_line();
  con.set_foreground(7);
  for (int i = 0; i < 3; ++i) con.new_line();
  for (const MenuItem& item : kItems) {
    con.put_text("                           ");
    con.put_text(item.label);
    con.new_line();
    con.new_line();
  }
  con.new_line();
  con.go_to(2, 20);
  con.set_foreground(15);
  con.put_text("Go ahead, choose...");
}

// Draws the five labels with the selected one highlighted; returns its keyword.
std::string_view draw_items(Console& con, std::int16_t selection) {
  std::string_view keyword = "nema";
  for (int i = 0; i < static_cast<int>(kItems.size()); ++i) {
    // Rows 6, 8, 10, 12 and 14 at column 28 fall exactly on the labels draw_menu wrote.
    con.go_to(28, 6 + 2 * i);
    if (i + 1 == selection) {
      set_highlight(con);
      con.put_text(kItems[i].label);
      keyword = kItems[i].keyword;
    } else {
      set_normal(con);
      con.put_text(kItems[i].label);
    }
  }
  con.go_to(20, 20);
  return keyword;
}

}  // namespace

void MainMenu(Editor& ed) {
  Console& con = ed.con;
  draw_menu(con);
  std::string_view keyword;
  for (bool enter = false; !enter;) {
    con.set_foreground(7);
    // Up from item 1 gives 0, which becomes 5; Down from item 5 gives 6, which becomes 1.
    if (ed.selection < 1) ed.selection = 5;
    if (ed.selection > 5) ed.selection = 1;
    keyword = draw_items(con, ed.selection);
    const std::uint8_t key = con.read_key();
    if (key == kExtended) {
      // The second code is read only after a 0, so a typed 'H' (72) does not act as Up here.
      const std::uint8_t scan = con.read_key();
      if (scan == kScanUp) --ed.selection;
      if (scan == kScanDown) ++ed.selection;
    } else if (key == kEnter) {
      enter = true;
    }
  }
  if (keyword == "Unos") EntryScreen(ed);
  if (keyword == "Ispis") BrowseScreen(ed);
  if (keyword == "Edit") EditScreen(ed);
  if (keyword == "Trazi") SearchScreen(ed);
  if (keyword == "Prekid") ExitBanner(ed);
}

}  // namespace ev
