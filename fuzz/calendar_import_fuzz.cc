// Random bytes as a calendar(1) file: see import_fuzz.h for what must hold.
#include "fuzz/import_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return ev::fuzz_import("calendar", data, size);
}
