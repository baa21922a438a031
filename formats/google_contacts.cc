/*
 * Finds the columns of a contacts header once, then reads rows by those column numbers.
 * google_contacts_columns makes the GoogleContactsColumns that google_contact needs for each row.
 * Neither keeps state between calls, and dates pass on as trimmed text, not checked here.
 */
#include "formats/google_contacts.h"

#include <algorithm>

namespace ev {

namespace {

std::string lower_trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  });
  return out;
}

// A row shorter than the header gives an empty field. The view points into `row`, so it must not
// outlive it.
std::string_view field(const std::vector<std::string>& row, std::size_t i) {
  std::string_view s = i < row.size() ? std::string_view(row[i]) : std::string_view();
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

std::optional<GoogleContactsColumns> google_contacts_columns(
    const std::vector<std::string>& header) {
  GoogleContactsColumns columns;
  std::optional<std::size_t> birthday;
  std::optional<std::size_t> given, middle, family;
  for (std::size_t i = 0; i < header.size(); ++i) {
    const std::string h = lower_trimmed(header[i]);
    if (h == "birthday") birthday = i;
    if (h == "name") columns.name = i;
    if (h == "given name" || h == "first name") given = i;
    if (h == "additional name" || h == "middle name") middle = i;
    if (h == "family name" || h == "last name") family = i;
    // "event 1 - type" / "event 1 - label", then its "event 1 - value".
    if (h.starts_with("event ") && (h.ends_with(" - type") || h.ends_with(" - label"))) {
      // The number stays in the key, so "event 2 - label" pairs only with "event 2 - value". The
      // whole header is searched, as the value may stand on either side of its type.
      const std::string value = h.substr(0, h.rfind(" - ")) + " - value";
      for (std::size_t k = 0; k < header.size(); ++k)
        if (lower_trimmed(header[k]) == value) columns.events.emplace_back(i, k);
    }
  }
  if (!birthday || (!columns.name && !given && !family)) return std::nullopt;
  columns.birthday = *birthday;
  // Fixes the order of the name's parts, whatever order the columns have.
  for (const auto& part : {given, middle, family})
    if (part) columns.name_parts.push_back(*part);
  return columns;
}

ContactRow google_contact(const GoogleContactsColumns& columns,
                          const std::vector<std::string>& row) {
  ContactRow contact;
  if (columns.name) contact.name = field(row, *columns.name);
  // The parts serve when there is no whole name or it is blank; empty ones are passed over, so no
  // double space arises.
  if (contact.name.empty()) {
    for (const std::size_t part : columns.name_parts) {
      const std::string_view p = field(row, part);
      if (p.empty()) continue;
      if (!contact.name.empty()) contact.name.push_back(' ');
      contact.name.append(p);
    }
  }
  if (const std::string_view b = field(row, columns.birthday); !b.empty())
    contact.dates.emplace_back(false, std::string(b));
  for (const auto& [type, value] : columns.events) {
    const std::string_view v = field(row, value);
    // A search within the type, so "Wedding Anniversary" counts too.
    if (!v.empty() && lower_trimmed(field(row, type)).find("anniversary") != std::string::npos)
      contact.dates.emplace_back(true, std::string(v));
  }
  return contact;
}

}  // namespace ev
