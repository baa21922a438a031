// Numbers written into the exported text.
#pragma once

#include <cstdint>
#include <string>

namespace ev {

// The decimal digits of `v`.
void append_number(std::string& out, std::uint64_t v);
// `v` (below 100) as two digits, with a leading zero.
void append_two_digits(std::string& out, unsigned v);

}  // namespace ev
