// The WebDAV answers a CalDAV and CardDAV client reads (RFC 4918 multistatus, with the
// properties of RFC 4791, RFC 6352, RFC 6578 and RFC 3744's current-user-privilege-set),
// parsed by expat with namespaces: an element counts by its namespace and name, whatever
// prefix the server gave it. Properties come only from a propstat whose status is 2xx.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ev {

// What a sync keeps in step with: a CalDAV calendar (RFC 4791) or a CardDAV address book
// (RFC 6352).
enum class CollectionKind { kCalendar, kAddressBook };

// An answer that is not well-formed XML, or not a multistatus.
struct XmlError {
  std::string message;
};

struct DavResponse {
  std::string href;  // as sent (percent-encoded)
  int status = 0;    // a status of the response itself (a removed member: 404), else 0
  std::string etag;
  std::string calendar_data;
  std::string address_data;  // a vCard (CardDAV's address-data)
  std::string display_name;
  bool is_collection = false;
  bool is_calendar = false;
  bool is_address_book = false;
  bool has_components = false;  // supported-calendar-component-set was given
  bool supports_vevent = false;
  bool supports_sync = false;  // supported-report-set names sync-collection
  std::string sync_token;      // the collection's DAV:sync-token property
  std::string current_user_principal;
  std::string calendar_home_set;
  std::string addressbook_home_set;
  // current-user-privilege-set: whether it was given, and whether it names a right to change
  // the collection's members (DAV:all, write, write-content or bind).
  bool has_privileges = false;
  bool may_write = false;
  // It holds bytes that are no XML text (invalid UTF-8, control characters): what was read of
  // it is not to be trusted.
  bool unreadable = false;
};

struct Multistatus {
  std::vector<DavResponse> responses;
  std::string sync_token;  // the multistatus's own, in a sync-collection answer
  bool damaged = false;    // bytes that are no XML text outside every response
};

// Throws XmlError. An answer that is well-formed but for bytes that are no XML text is read
// with those bytes replaced, and the responses that hold them are marked unreadable.
Multistatus parse_multistatus(std::string_view xml);

// The precondition a DAV:error names (RFC 4918 16), as the whole answer or within a response
// of a multistatus: its first element, and the first DAV:href inside that (the resource
// that holds a UID already).
struct DavError {
  std::string ns;
  std::string name;
  std::string href;
  bool need_privileges = false;  // it names DAV:need-privileges anywhere (RFC 3744 7.1.1)
};
// Nothing for a body that is no DAV:error, or names nothing.
std::optional<DavError> parse_dav_error(std::string_view xml);

// True when `xml` is a DAV:error naming the precondition `name` in the DAV: namespace (as
// "valid-sync-token"). False for anything else, including text that is no XML.
bool is_dav_error(std::string_view xml, std::string_view name);

// `text` with &, <, > and quotes written as XML entities, for an href in a request.
std::string xml_escaped(std::string_view text);

}  // namespace ev
