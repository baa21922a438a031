// Random bytes as an iCalendar source: see import_fuzz.h for what must hold.
#include "fuzz/import_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return ev::fuzz_import("ics", data, size);
}
