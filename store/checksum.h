// XXH64, the 64-bit xxHash of a byte range: the journal's check that a record was written
// whole. Fast enough to run over a deletion's saved bytes at memory speed.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace ev {

std::uint64_t checksum64(const void* data, std::size_t size, std::uint64_t seed = 0);

// A checksum of bytes fed in pieces of any size, the same for the same bytes however they
// are cut: what a program read of a file, to be compared with what the file holds later.
class RunningChecksum {
 public:
  void add(const void* data, std::size_t size);
  // Of the bytes so far, their number included.
  std::uint64_t value() const;
  std::uint64_t size() const { return size_; }

 private:
  static constexpr std::size_t kPiece = 4096;
  std::array<std::uint8_t, kPiece> piece_{};
  std::size_t filled_ = 0;
  std::uint64_t chained_ = 0;  // of the whole pieces so far
  std::uint64_t size_ = 0;
};

}  // namespace ev
