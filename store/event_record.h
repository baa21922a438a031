// One event as stored on disk: 45 bytes, little-endian, no gaps.
//   offset 0  u16 day
//   offset 2  u16 month
//   offset 4  u8  text length (0-40; readers show at most 40)
//   offset 5  40 bytes of code-page-437 text, not terminated; bytes past the length are
//             not significant
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace ev {

inline constexpr std::size_t kRecordSize = 45;
inline constexpr std::size_t kTextCapacity = 40;

struct EventRecord {
  std::uint16_t day = 0;
  std::uint16_t month = 0;
  std::uint8_t text_length = 0;
  std::array<std::uint8_t, kTextCapacity> text_bytes{};

  // The significant text, never more than 40 characters.
  std::string text() const;
  // Stores the first 40 characters of `t`; the bytes after it become zeros.
  void set_text(std::string_view t);

  std::array<std::uint8_t, kRecordSize> to_bytes() const;
  static EventRecord from_bytes(const std::uint8_t* bytes);

  bool operator==(const EventRecord&) const = default;
};

}  // namespace ev
