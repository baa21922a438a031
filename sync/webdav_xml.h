// The WebDAV answers a CalDAV client reads (RFC 4918 multistatus, with the properties of
// RFC 4791 and RFC 6578), parsed by expat with namespaces: an element counts by its
// namespace and name, whatever prefix the server gave it. Properties come only from a
// propstat whose status is 2xx.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ev {

// An answer that is not well-formed XML, or not a multistatus.
struct XmlError {
  std::string message;
};

struct DavResponse {
  std::string href;  // as sent (percent-encoded)
  int status = 0;    // a status of the response itself (a removed member: 404), else 0
  std::string etag;
  std::string calendar_data;
  std::string display_name;
  bool is_collection = false;
  bool is_calendar = false;
  bool has_components = false;  // supported-calendar-component-set was given
  bool supports_vevent = false;
  bool supports_sync = false;  // supported-report-set names sync-collection
  std::string sync_token;      // the collection's DAV:sync-token property
  std::string current_user_principal;
  std::string calendar_home_set;
};

struct Multistatus {
  std::vector<DavResponse> responses;
  std::string sync_token;  // the multistatus's own, in a sync-collection answer
};

// Throws XmlError.
Multistatus parse_multistatus(std::string_view xml);

// True when `xml` is a DAV:error naming the precondition `name` in the DAV: namespace (as
// "valid-sync-token"). False for anything else, including text that is no XML.
bool is_dav_error(std::string_view xml, std::string_view name);

// `text` with &, <, > and quotes written as XML entities, for an href in a request.
std::string xml_escaped(std::string_view text);

}  // namespace ev
