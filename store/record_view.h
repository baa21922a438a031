// A record looked at where it lies in the file's bytes (the layout of event_record.h), for
// scans that examine every record and keep almost none: no copy, no allocation.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string_view>

#include "store/event_record.h"

namespace ev {

class RecordView {
 public:
  explicit RecordView(const std::uint8_t* bytes) : bytes_(bytes) {}

  std::uint16_t day() const { return static_cast<std::uint16_t>(bytes_[0] | (bytes_[1] << 8)); }
  std::uint16_t month() const { return static_cast<std::uint16_t>(bytes_[2] | (bytes_[3] << 8)); }
  // Month and day as one number, month in the high half: the record's first four bytes read
  // as one little-endian word, so a scan tells most records apart by one comparison.
  std::uint32_t date_key() const { return (std::uint32_t{month()} << 16) | day(); }
  // The significant text, as EventRecord::text() gives it: never more than 40 characters.
  std::string_view text() const {
    return {reinterpret_cast<const char*>(bytes_ + 5),
            std::min<std::size_t>(bytes_[4], kTextCapacity)};
  }

 private:
  const std::uint8_t* bytes_;
};

}  // namespace ev
