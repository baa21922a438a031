// XXH64, the 64-bit xxHash of a byte range: the journal's check that a record was written
// whole. Fast enough to run over a deletion's saved bytes at memory speed.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ev {

std::uint64_t checksum64(const void* data, std::size_t size, std::uint64_t seed = 0);

}  // namespace ev
