// The editor's program-wide state and its screens. Every screen receives the one Editor of
// the run: the console, the event file with its record buffer, and the menu selection.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "console/console.h"
#include "store/event_file.h"

namespace ev {

struct Editor {
  Console& con;
  EventRecord record;
  EventFile file;
  // The highlighted menu item, 1-5 after the wrap rule; 0 at start, so item 5 comes first.
  std::int16_t selection = 0;

  explicit Editor(Console& console, std::filesystem::path directory = ".",
                  SystemCalls& system = SystemCalls::real())
      : con(console), file(record, std::move(directory), EventFile::Access::kEdit, system) {}
};

// Texts of the title line, the trademark line and the exit banner.
inline constexpr std::string_view kAuthorCredit = "by Orvanhall Software";
inline constexpr std::string_view kAuthorEmail = "events@orvanhall.example";
inline constexpr std::string_view kWebAddress = "www.orvanhall.example";
inline constexpr std::string_view kTrademark = "Orvanhall is a trademark of Orvanhall Software.";

// Start-up, header and the main menu loop; ends only by throwing (exit banner, failure).
void EditorMain(Editor& ed);
// The menu: full drawing, key loop, dispatch; returns after the chosen screen returns.
void MainMenu(Editor& ed);
// Clears the screen, draws the closing banner and ends the program with exit code 0.
[[noreturn]] void ExitBanner(Editor& ed);

// The screens the menu opens; each returns to the menu.
void EntryScreen(Editor& ed);   // "Unos podataka": appends one event
void BrowseScreen(Editor& ed);  // "Ispis podataka": pages through the events
void EditScreen(Editor& ed);    // "Editiranje podataka": changes, adds, deletes
void SearchScreen(Editor& ed);  // "Trazenje podataka": by text, or the coming events with "@"

// The edit screen's delete command on its current record.
enum class DeleteOutcome { kCancelled, kDeleted, kEmptied };
DeleteOutcome DeleteRecord(Editor& ed);

}  // namespace ev
