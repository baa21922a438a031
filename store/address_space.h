// Whether the address space (ulimit -v) is used up: a library that says only that it could not
// load a module or build a table may have failed for want of memory, which must then be
// reported as such.
#pragma once

#include <cstddef>

namespace ev {

// True when no mapping of `bytes` more can be had.
bool address_space_short_of(std::size_t bytes);

}  // namespace ev
