/*
 * Converts an event between its fields and its 45 bytes on disk, one byte at a time with shifts,
 * so neither the host's byte order nor struct padding reaches the file.
 */
#include "store/event_record.h"

#include <algorithm>

namespace ev {

std::string EventRecord::text() const {
  // from_bytes keeps the length byte as read, up to 255; the clamp keeps the read inside the
  // array.
  const std::size_t n = std::min<std::size_t>(text_length, kTextCapacity);
  return std::string(reinterpret_cast<const char*>(text_bytes.data()), n);
}

void EventRecord::set_text(std::string_view t) {
  const std::size_t n = std::min(t.size(), kTextCapacity);
  // Without this, the tail of a longer old text would survive into to_bytes and operator==.
  text_bytes.fill(0);
  std::copy_n(reinterpret_cast<const std::uint8_t*>(t.data()), n, text_bytes.begin());
  text_length = static_cast<std::uint8_t>(n);
}

std::array<std::uint8_t, kRecordSize> EventRecord::to_bytes() const {
  std::array<std::uint8_t, kRecordSize> b{};
  b[0] = static_cast<std::uint8_t>(day & 0xFF);
  // High byte second: 300 (0x012C) becomes 2C 01.
  b[1] = static_cast<std::uint8_t>(day >> 8);
  b[2] = static_cast<std::uint8_t>(month & 0xFF);
  b[3] = static_cast<std::uint8_t>(month >> 8);
  b[4] = text_length;
  std::copy(text_bytes.begin(), text_bytes.end(), b.begin() + 5);
  return b;
}

EventRecord EventRecord::from_bytes(const std::uint8_t* bytes) {
  EventRecord r;
  r.day = static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8));
  r.month = static_cast<std::uint16_t>(bytes[2] | (bytes[3] << 8));
  r.text_length = bytes[4];
  std::copy_n(bytes + 5, kTextCapacity, r.text_bytes.begin());
  return r;
}

}  // namespace ev
