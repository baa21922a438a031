// The comparator of the terminal benchmark: a minimal ncurses program that draws evedit's main
// menu (same texts, colours and cursor) and waits for a key, drawing it again on a resize.
#include <curses.h>

#include <clocale>

namespace {

void draw() {
  bkgdset(' ' | COLOR_PAIR(1));
  erase();
  attrset(COLOR_PAIR(1));
  mvaddstr(0, 16, "Orvanhal event update utility v1.1 by Orvanhall Software");
  attrset(COLOR_PAIR(2));
  mvaddstr(3, 30, "[GLAVNI IZBORNIK]");
  attrset(COLOR_PAIR(1));
  mvaddstr(7, 27, "Unos podataka");
  mvaddstr(9, 27, "Ispis podataka");
  mvaddstr(11, 27, "Editiranje podataka");
  mvaddstr(13, 27, "Trazenje podataka");
  attrset(COLOR_PAIR(3));
  mvaddstr(15, 27, "Prekid rada");
  attrset(COLOR_PAIR(1));
  mvaddstr(24, 17, "Orvanhall is a trademark of Orvanhall Software.");
  attrset(COLOR_PAIR(2));
  mvaddstr(21, 1, "Go ahead, choose...");
  move(21, 19);  // where evedit leaves its cursor
  refresh();
}

}  // namespace

int main() {
  std::setlocale(LC_ALL, "");
  initscr();
  cbreak();
  noecho();
  keypad(stdscr, TRUE);
  start_color();
  init_pair(1, COLOR_WHITE, COLOR_BLACK);
  init_pair(2, COLORS >= 16 ? 15 : COLOR_WHITE, COLOR_BLACK);
  init_pair(3, COLOR_BLACK, COLOR_WHITE);
  draw();
  while (getch() == KEY_RESIZE) draw();
  endwin();
  return 0;
}
