// Random bytes as content lines: read whole and in pieces whose sizes the first byte sets,
// with and without vCard 2.1's quoted-printable breaks, the lines must be the same (number,
// text, name, parameters, value, fault); read whole, their raw bytes one after the other must
// be the source after its byte order mark (a UTF-8 one; a UTF-16 source is converted).
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "formats/content_lines.h"

namespace {

struct Line {
  std::uint64_t number;
  std::string text, group, name, value, parameters;
  int fault;
  bool truncated;
  bool operator==(const Line&) const = default;
};

Line line_of(const ev::ContentLine& l) {
  Line out{l.line,
           std::string(l.text),
           std::string(l.group),
           std::string(l.name),
           std::string(l.value),
           {},
           static_cast<int>(l.fault),
           l.truncated};
  for (const ev::ContentParameter& p : l.parameters) {
    out.parameters += std::string(p.name) + (p.bare ? ";" : "=");
    for (const std::string_view v : p.values) out.parameters += std::string(v) + ",";
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::size_t piece = size ? 1 + data[0] % 13 : 1;
  for (const bool qp : {false, true}) {
    const ev::ContentLineReader::Options options{.quoted_printable_breaks = qp};
    std::vector<Line> whole, pieces;
    std::string raw;
    ev::read_content_lines(
        bytes,
        [&](const ev::ContentLine& l) {
          whole.push_back(line_of(l));
          raw += l.raw;
        },
        options);
    ev::ContentLineReader reader([&](const ev::ContentLine& l) { pieces.push_back(line_of(l)); },
                                 options);
    for (std::size_t at = 0; at < size; at += piece) reader.feed(bytes.substr(at, piece));
    reader.finish();
    if (whole != pieces) std::abort();
    const bool utf16 = bytes.starts_with("\xFF\xFE") || bytes.starts_with("\xFE\xFF");
    const std::string_view source = bytes.starts_with("\xEF\xBB\xBF") ? bytes.substr(3) : bytes;
    if (!utf16 && raw != source) std::abort();
  }
  return 0;
}
