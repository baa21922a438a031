#include "evconvert/remind_export.h"

#include "evconvert/digits.h"

namespace ev {

namespace {

constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

}  // namespace

void append_remind_text(std::string& out, std::string_view text) {
  for (const char c : text) {
    if (c == '%') {
      out.append("%%");
    } else if (c == '[') {
      out.append("[\"[\"]");
    } else {
      out.push_back(c);
    }
  }
  if (!text.empty() && text.back() == '\\') out.append("[\"\"]");
}

void RemindExport::add(std::string& out, std::uint64_t /*number*/, const EventRecord& record,
                       std::string_view text) {
  out.append("REM ");
  append_number(out, record.day);
  out.push_back(' ');
  out.append(kMonths[record.month - 1]);
  out.append(" MSG ");
  append_remind_text(out, text);
  out.push_back('\n');
}

}  // namespace ev
