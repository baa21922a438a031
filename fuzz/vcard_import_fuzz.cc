// Random bytes as a vCard address book: see import_fuzz.h for what must hold.
#include "fuzz/import_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return ev::fuzz_import("vcard", data, size);
}
