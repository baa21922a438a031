// Random bytes as a server's WebDAV answer: the parser returns a multistatus or throws
// XmlError, never anything else, and the error test never throws.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "sync/webdav_xml.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view xml(reinterpret_cast<const char*>(data), size);
  try {
    const ev::Multistatus m = ev::parse_multistatus(xml);
    for (const ev::DavResponse& r : m.responses)
      if (r.status < 0 || r.status > 999) __builtin_trap();
  } catch (const ev::XmlError&) {
  }
  (void)ev::is_dav_error(xml, "valid-sync-token");
  return 0;
}
