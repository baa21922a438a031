#include "formats/diagnostics.h"

#include "formats/event_text.h"

namespace ev {

// Each note goes out in one piece, so that notes of two programs on one terminal do not mix.
void Diagnostics::line_note(std::uint64_t line, std::string_view text) {
  const std::string note =
      "evconvert: " + sanitized(name_) + ':' + std::to_string(line) + ": " + sanitized(text) + '\n';
  out_.write(note.data(), static_cast<std::streamsize>(note.size()));
}

void Diagnostics::record_note(std::uint64_t number, std::string_view text) {
  const std::string note = "evconvert: " + sanitized(name_) + ": record " + std::to_string(number) +
                           ": " + sanitized(text) + '\n';
  out_.write(note.data(), static_cast<std::streamsize>(note.size()));
}

void Diagnostics::line_skip(std::uint64_t line, std::string_view text) {
  ++skipped_;
  line_note(line, text);
}

void Diagnostics::record_skip(std::uint64_t number, std::string_view text) {
  ++skipped_;
  record_note(number, text);
}

std::string sanitized(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t start = pos;
    const auto c = next_utf8(text, pos);
    if (!c) {
      ++pos;
      out += '?';
    } else if (*c < 0x20 || (*c >= 0x7F && *c < 0xA0)) {
      out += '?';
    } else {
      out.append(text.substr(start, pos - start));
    }
  }
  return out;
}

std::string quoted(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return '"' + std::string(text) + '"';
  // Cut at a character's start, so that a character is not split.
  std::size_t end = 0;
  for (std::size_t pos = 0; pos <= limit;) {
    end = pos;
    if (!next_utf8(text, pos)) ++pos;
  }
  return '"' + std::string(text.substr(0, end)) + "\"...";
}

}  // namespace ev
