#include "evconvert/record_buffer.h"

#include <gtest/gtest.h>

#include <string>

namespace ev {
namespace {

EventRecord numbered(std::size_t i) {
  EventRecord r;
  r.day = static_cast<std::uint16_t>(i % 28 + 1);
  r.month = static_cast<std::uint16_t>(i % 12 + 1);
  r.set_text("event " + std::to_string(i));
  return r;
}

TEST(RecordBuffer, RecordsStayWhatTheyWereAsTheMappingGrowsAndMoves) {
  RecordBuffer buffer;
  EXPECT_TRUE(buffer.records().empty());
  // Far past the first mapping: it doubles (and may move) about ten times.
  constexpr std::size_t kCount = 300'000;
  for (std::size_t i = 0; i < kCount; ++i) buffer.push_back(numbered(i));
  ASSERT_EQ(buffer.size(), kCount);
  const auto records = buffer.records();
  ASSERT_EQ(records.size(), kCount);
  for (std::size_t i = 0; i < kCount; ++i) ASSERT_EQ(records[i], numbered(i)) << "record " << i;
}

}  // namespace
}  // namespace ev
