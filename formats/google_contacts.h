// Google Contacts' CSV export, told by its header: a Birthday column beside the name's
// columns (Name, or Given Name / Family Name in the older export; First Name / Middle Name
// / Last Name in the newer one), and its "Event N - Type" (or "- Label") and "Event N -
// Value" pairs, of which those of type Anniversary count. A birthday is 1985-04-12, or
// --04-12 without a year.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ev {

struct GoogleContactsColumns {
  std::optional<std::size_t> name;      // the whole name (the older export)
  std::vector<std::size_t> name_parts;  // given, middle, family, in that order
  std::size_t birthday = 0;
  std::vector<std::pair<std::size_t, std::size_t>> events;  // type column, value column
};

// The columns when `header` is Google Contacts' header; nothing otherwise.
std::optional<GoogleContactsColumns> google_contacts_columns(
    const std::vector<std::string>& header);

// A contact's dates from one row: whether each is an anniversary, and its value.
struct ContactRow {
  std::string name;
  std::vector<std::pair<bool, std::string>> dates;
};
ContactRow google_contact(const GoogleContactsColumns& columns,
                          const std::vector<std::string>& row);

}  // namespace ev
