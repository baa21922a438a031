/*
 * Tries an inaccessible mapping of the size and releases it at once; only ENOMEM counts as short.
 */
#include "store/address_space.h"

#include <sys/mman.h>

#include <cerrno>

namespace ev {

bool address_space_short_of(std::size_t bytes) {
  void* room =
      ::mmap(nullptr, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (room == MAP_FAILED) return errno == ENOMEM;
  ::munmap(room, bytes);
  return false;
}

}  // namespace ev
