#include "evconvert/import_format.h"

#include "evconvert/csv_import.h"
#include "evconvert/ics_import.h"

namespace ev {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

}  // namespace

void ImportFormat::feed(std::string_view bytes) {
  if (head_done_) {
    consume(bytes);
    return;
  }
  head_.append(bytes);
  if (head_.size() < kByteOrderMark.size() && kByteOrderMark.starts_with(head_)) return;
  head_done_ = true;
  const std::string head = std::move(head_);
  consume(std::string_view(head).substr(head.starts_with(kByteOrderMark) ? 3 : 0));
}

void ImportFormat::finish() {
  if (!head_done_) {
    head_done_ = true;
    if (head_ != kByteOrderMark) consume(head_);
  }
  end();
}

void ImportFormat::add_event(std::uint64_t line, std::uint16_t day, std::uint16_t month,
                             std::string_view utf8, bool truncated) {
  if (!texts_.import(utf8, truncated, text_))
    throw SourceError{line, "the text " + quoted(utf8) + " is not UTF-8"};
  if (!text_.replaced.empty()) {
    std::string note = "text " + quoted(utf8) + ":";
    for (std::size_t i = 0; i < text_.replaced.size(); ++i) {
      const char32_t c = text_.replaced[i];
      const bool control = c < 0x20 || (c >= 0x7F && c < 0xA0);
      note += (i ? ", " : " ") + describe_character(c) +
              (control ? " became a blank" : " has no stand-in in code page 437: became ?");
    }
    notes_.line_note(line, note);
  }
  if (!text_.cut_off.empty())
    notes_.line_note(line, "text cut to 40 characters, dropping " + quoted(text_.cut_off));
  if (records_.size() >= kMaxImportEvents)
    throw SourceError{line, "more than 10000000 events: too many for one import"};
  EventRecord r;
  r.day = day;
  r.month = month;
  r.set_text(text_.cp437);
  records_.push_back(r);
}

std::unique_ptr<ImportFormat> make_import_format(std::string_view name, Diagnostics& notes) {
  if (name == "ics") return std::make_unique<IcsImport>(notes);
  if (name == "csv") return std::make_unique<CsvImport>(notes);
  return nullptr;
}

}  // namespace ev
