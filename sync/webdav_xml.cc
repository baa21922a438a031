/*
 * Reads the XML answers of a WebDAV server with expat, and escapes text for XML. parse() drives
 * either of two readers through the same start, characters and end calls: MultistatusReader
 * collects the responses of a multistatus, ErrorReader the first DAV:error. When an answer does
 * not parse because of bytes that are no XML text, parse_multistatus replaces them and parses once
 * more, handing their offsets to the reader so that only the responses holding them are marked
 * unreadable. The readers depend on `at` being set before start and end, and on calls coming in
 * document order.
 */
#include "sync/webdav_xml.h"

#include <expat.h>
#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <span>

namespace ev {

namespace {

// Expat joins a namespace and a local name with this character. It cannot occur in an XML name, so
// the last one in a string is the boundary, whatever the namespace holds.
constexpr char kSep = '|';
constexpr std::string_view kDav = "DAV:";
constexpr std::string_view kCaldav = "urn:ietf:params:xml:ns:caldav";
constexpr std::string_view kCarddav = "urn:ietf:params:xml:ns:carddav";

struct Name {
  std::string ns;
  std::string local;
  bool is(std::string_view n, std::string_view l) const { return ns == n && local == l; }
  bool dav(std::string_view l) const { return is(kDav, l); }
  bool caldav(std::string_view l) const { return is(kCaldav, l); }
  bool carddav(std::string_view l) const { return is(kCarddav, l); }
};

// "DAV:|href" becomes the namespace "DAV:" and the local name "href". An element in no namespace
// comes without the separator and gets an empty ns, so it matches none of the dav, caldav and
// carddav tests.
Name split(const char* expat_name) {
  const std::string_view s(expat_name);
  const std::size_t bar = s.rfind(kSep);
  if (bar == std::string_view::npos) return {"", std::string(s)};
  return {std::string(s.substr(0, bar)), std::string(s.substr(bar + 1))};
}

// Gives 0 for a line without three digits after its first space. As 0 lies outside 200 to 299, a
// propstat with such a status is not merged.
int status_code(std::string_view line) {
  // "HTTP/1.1 200 OK"
  const std::size_t space = line.find(' ');
  if (space == std::string_view::npos || line.size() < space + 4) return 0;
  int code = 0;
  for (const char c : line.substr(space + 1, 3)) {
    if (c < '0' || c > '9') return 0;
    code = code * 10 + (c - '0');
  }
  return code;
}

std::string trimmed(const std::string& s) {
  const std::size_t a = s.find_first_not_of(" \t\r\n");
  if (a == std::string::npos) return {};
  const std::size_t b = s.find_last_not_of(" \t\r\n");
  return s.substr(a, b - a + 1);
}

// Keeps the open elements on a stack, since what an element means depends on its ancestors.
// Properties gather in props_ and reach response_ only when their propstat ends, because the
// status that decides whether they count may come after them.
class MultistatusReader {
 public:
  // `bad` holds byte offsets in ascending order, as take_bad walks them once from front to back.
  // The span does not own them, so they must outlive the reader.
  explicit MultistatusReader(std::span<const std::size_t> bad = {}) : bad_(bad) {}

  std::size_t at = 0;  // the byte offset of the element being started or ended

  void start(const char* name, const char** attributes) {
    stack_.push_back(split(name));
    // Text is kept only since the last tag, so the white space between elements does not run into
    // a value.
    text_.clear();
    const Name& n = stack_.back();
    if (n.dav("response")) {
      response_ = DavResponse{};
      in_response_ = true;
      response_at_ = at;
    } else if (n.dav("propstat")) {
      props_ = DavResponse{};
      propstat_status_ = 0;
      in_propstat_ = true;
    } else if (in_propstat_ && n.dav("collection") && parent_is("resourcetype")) {
      props_.is_collection = true;
    } else if (in_propstat_ && n.caldav("calendar") && parent_is("resourcetype")) {
      props_.is_calendar = true;
    } else if (in_propstat_ && n.carddav("addressbook") && parent_is("resourcetype")) {
      props_.is_address_book = true;
    } else if (in_propstat_ && n.dav("current-user-privilege-set")) {
      // Set by the element itself, even an empty one: a server that names no rights differs from
      // one that does not answer the question.
      props_.has_privileges = true;
    } else if (in_propstat_ && parent_is("privilege") && within("current-user-privilege-set") &&
               (n.dav("all") || n.dav("write") || n.dav("write-content") || n.dav("bind"))) {
      props_.may_write = true;
    } else if (in_propstat_ && n.caldav("comp")) {
      // Expat passes attributes as name and value pairs ended by a null pointer, hence the step of
      // two.
      for (const char** a = attributes; a && *a; a += 2)
        if (split(a[0]).local == "name" && std::string_view(a[1]) == "VEVENT")
          props_.supports_vevent = true;
    } else if (in_propstat_ && n.dav("sync-collection") && within("supported-report-set")) {
      props_.supports_sync = true;
    } else if (in_propstat_ && n.caldav("supported-calendar-component-set")) {
      props_.has_components = true;
    }
    if (n.dav("multistatus")) seen_multistatus_ = true;
  }

  void end() {
    const Name n = stack_.back();
    stack_.pop_back();
    const std::string text = text_;
    text_.clear();
    const Name* parent = stack_.empty() ? nullptr : &stack_.back();
    if (n.dav("href") && parent) {
      // Only the first href directly in the response names it. An href inside a property has
      // another parent and is sorted out by the branches below.
      if (parent->dav("response") && in_response_ && response_.href.empty()) {
        response_.href = trimmed(text);
      } else if (in_propstat_ && parent->dav("current-user-principal")) {
        props_.current_user_principal = trimmed(text);
      } else if (in_propstat_ && parent->caldav("calendar-home-set") &&
                 props_.calendar_home_set.empty()) {
        props_.calendar_home_set = trimmed(text);
      } else if (in_propstat_ && parent->carddav("addressbook-home-set") &&
                 props_.addressbook_home_set.empty()) {
        props_.addressbook_home_set = trimmed(text);
      }
    } else if (n.dav("status") && parent) {
      // The parent tells the two apart: a status in a propstat covers its properties, one directly
      // in the response covers the whole resource.
      if (parent->dav("propstat")) propstat_status_ = status_code(trimmed(text));
      if (parent->dav("response")) response_.status = status_code(trimmed(text));
    } else if (in_propstat_ && n.dav("getetag")) {
      props_.etag = trimmed(text);
    } else if (in_propstat_ && n.caldav("calendar-data")) {
      // Calendar and contact data are kept untrimmed, unlike the other values.
      props_.calendar_data = text;
    } else if (in_propstat_ && n.carddav("address-data")) {
      props_.address_data = text;
    } else if (in_propstat_ && n.dav("displayname")) {
      props_.display_name = trimmed(text);
    } else if (in_propstat_ && n.dav("sync-token")) {
      // The same element has two meanings: inside a propstat it is the collection's property,
      // directly under the multistatus it is the token of the whole answer. The propstat case has
      // to be tested first.
      props_.sync_token = trimmed(text);
    } else if (n.dav("sync-token") && parent && parent->dav("multistatus")) {
      result_.sync_token = trimmed(text);
    } else if (n.dav("propstat")) {
      in_propstat_ = false;
      // A propstat with status 404 lists the properties the server does not have, as empty
      // elements. Merging it would, for instance, set has_privileges for a server that told of no
      // rights.
      if (propstat_status_ >= 200 && propstat_status_ < 300) merge();
    } else if (n.dav("response")) {
      in_response_ = false;
      response_.unreadable = take_bad(response_at_, at);
      result_.responses.push_back(std::move(response_));
    }
  }

  void characters(const char* s, int len) { text_.append(s, static_cast<std::size_t>(len)); }

  Multistatus take() {
    if (!seen_multistatus_) throw XmlError{"the answer is no WebDAV multistatus"};
    // Bad bytes still uncounted here lie after the last response. Together with outside_ they mean
    // damage that no single response can be blamed for.
    result_.damaged = outside_ || next_bad_ < bad_.size();
    return std::move(result_);
  }

 private:
  bool parent_is(std::string_view dav_local) const {
    return stack_.size() >= 2 && stack_[stack_.size() - 2].dav(dav_local);
  }
  bool within(std::string_view dav_local) const {
    for (const Name& n : stack_)
      if (n.dav(dav_local)) return true;
    return false;
  }
  // A response may hold several successful propstats. Values are replaced only by non-empty ones
  // and flags are only ever added, so a later propstat does not wipe out what an earlier one gave.
  void merge() {
    DavResponse& r = response_;
    if (!props_.etag.empty()) r.etag = props_.etag;
    if (!props_.calendar_data.empty()) r.calendar_data = std::move(props_.calendar_data);
    if (!props_.address_data.empty()) r.address_data = std::move(props_.address_data);
    if (!props_.display_name.empty()) r.display_name = props_.display_name;
    r.is_collection |= props_.is_collection;
    r.is_calendar |= props_.is_calendar;
    r.is_address_book |= props_.is_address_book;
    r.has_privileges |= props_.has_privileges;
    r.may_write |= props_.may_write;
    r.has_components |= props_.has_components;
    r.supports_vevent |= props_.supports_vevent;
    r.supports_sync |= props_.supports_sync;
    if (!props_.sync_token.empty()) r.sync_token = props_.sync_token;
    if (!props_.current_user_principal.empty())
      r.current_user_principal = props_.current_user_principal;
    if (!props_.calendar_home_set.empty()) r.calendar_home_set = props_.calendar_home_set;
    if (!props_.addressbook_home_set.empty()) r.addressbook_home_set = props_.addressbook_home_set;
  }

  // Whether a bad byte lies in [from, to); the bad bytes before `from` lie outside every
  // response, and stay counted.
  bool take_bad(std::size_t from, std::size_t to) {
    bool found = false;
    // With bad bytes at 50, 120 and 400 and a response over [100, 300), 50 sets outside_, 120
    // marks the response and 400 waits for the next call. next_bad_ never goes back, so the
    // responses must be asked about in document order.
    while (next_bad_ < bad_.size() && bad_[next_bad_] < to) {
      if (bad_[next_bad_] >= from) {
        found = true;
      } else {
        outside_ = true;
      }
      ++next_bad_;
    }
    return found;
  }

  std::span<const std::size_t> bad_;
  std::size_t next_bad_ = 0;
  bool outside_ = false;
  std::size_t response_at_ = 0;
  std::vector<Name> stack_;
  std::string text_;
  bool in_response_ = false;
  bool in_propstat_ = false;
  bool seen_multistatus_ = false;
  int propstat_status_ = 0;
  DavResponse response_;
  DavResponse props_;
  Multistatus result_;
};

// Feeds the whole text to a new parser, with `reader` getting the events. Throws XmlError on the
// first fault; the reader then holds whatever came before it and should not be used as a full
// result.
template <typename Reader>
void parse(std::string_view xml, Reader& reader) {
  std::unique_ptr<XML_ParserStruct, decltype(&XML_ParserFree)> parser(
      XML_ParserCreateNS(nullptr, kSep), XML_ParserFree);
  if (!parser) throw XmlError{"out of memory"};
  // No entity of a DTD is expanded: an answer has no business declaring any.
  XML_SetEntityDeclHandler(
      parser.get(),
      [](void* p, const XML_Char*, int, const XML_Char*, int, const XML_Char*, const XML_Char*,
         const XML_Char*, const XML_Char*) { XML_StopParser(static_cast<XML_Parser>(p), 0); });
  // Every handler gets the parser, and finds the reader through it.
  XML_UseParserAsHandlerArg(parser.get());
  XML_SetUserData(parser.get(), &reader);
  XML_SetElementHandler(
      parser.get(),
      [](void* p, const XML_Char* name, const XML_Char** attributes) {
        auto* reader = static_cast<Reader*>(XML_GetUserData(static_cast<XML_Parser>(p)));
        reader->at = static_cast<std::size_t>(XML_GetCurrentByteIndex(static_cast<XML_Parser>(p)));
        reader->start(name, attributes);
      },
      [](void* p, const XML_Char*) {
        auto* reader = static_cast<Reader*>(XML_GetUserData(static_cast<XML_Parser>(p)));
        reader->at = static_cast<std::size_t>(XML_GetCurrentByteIndex(static_cast<XML_Parser>(p)));
        reader->end();
      });
  XML_SetCharacterDataHandler(parser.get(), [](void* p, const XML_Char* s, int len) {
    static_cast<Reader*>(XML_GetUserData(static_cast<XML_Parser>(p)))->characters(s, len);
  });
  // XML_Parse takes its length as an int, so a longer text goes in pieces: 2.5 GiB as 1, 1 and
  // 0.5. The byte offsets run on across pieces. An empty text makes one final call of length 0,
  // which expat reports as an error.
  constexpr std::size_t kPiece = 1 << 30;
  do {
    const std::size_t n = std::min(kPiece, xml.size());
    const bool last = n == xml.size();
    if (XML_Parse(parser.get(), xml.data(), static_cast<int>(n), last) != XML_STATUS_OK) {
      // Stopping the parser in the entity handler shows up here as XML_ERROR_ABORTED, which gets a
      // message of its own.
      const XML_Error code = XML_GetErrorCode(parser.get());
      throw XmlError{std::string("the answer is not XML: ") +
                     (code == XML_ERROR_ABORTED ? "it declares entities" : XML_ErrorString(code)) +
                     " at line " + std::to_string(XML_GetCurrentLineNumber(parser.get()))};
    }
    xml.remove_prefix(n);
    if (last) break;
  } while (true);
}

// The offsets of the bytes that are no XML text: those that are no UTF-8 (as iconv decodes
// it) and the control characters XML does not allow.
std::vector<std::size_t> bad_bytes(std::string_view xml) {
  // If the converter cannot be opened the list is empty, and parse_multistatus then passes on its
  // first error.
  std::vector<std::size_t> bad;
  iconv_t cd = ::iconv_open("UTF-32LE", "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) return bad;
  char* in = const_cast<char*>(xml.data());
  std::size_t in_left = xml.size();
  char out[4096];
  while (in_left > 0) {
    char* o = out;
    std::size_t out_left = sizeof out;
    if (::iconv(cd, &in, &in_left, &o, &out_left) != static_cast<std::size_t>(-1)) break;
    // E2BIG only means that `out` is full. The decoded text is not needed, so the next round
    // writes over it.
    if (errno == E2BIG) continue;
    // EILSEQ, or EINVAL for a sequence cut at the end: that byte, and on after it.
    bad.push_back(static_cast<std::size_t>(in - xml.data()));
    ++in;
    --in_left;
  }
  ::iconv_close(cd);
  for (std::size_t i = 0; i < xml.size(); ++i) {
    const auto c = static_cast<unsigned char>(xml[i]);
    if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') bad.push_back(i);
  }
  // The two passes each add offsets in their own order, while take_bad needs a single ascending
  // one.
  std::sort(bad.begin(), bad.end());
  return bad;
}

// The first DAV:error, at the root or within a response of a multistatus.
class ErrorReader {
 public:
  std::size_t at = 0;
  void start(const char* name, const char**) {
    const Name n = split(name);
    ++depth_;
    // Looked for at any depth inside the error, so it is found even where another condition comes
    // first and gives the error its name.
    if (error_depth_ && n.dav("need-privileges")) need_privileges_ = true;
    if (error_depth_ == 0 && !error_ && n.dav("error")) {
      error_depth_ = depth_;
    } else if (error_depth_ && depth_ == error_depth_ + 1 && !error_) {
      // The first direct child of DAV:error is the condition that names it. An error without
      // children leaves error_ unset, and a later DAV:error may still fill it.
      error_ = DavError{n.ns, n.local, {}};
    } else if (error_ && error_depth_ && n.dav("href") && error_->href.empty()) {
      in_href_ = true;
      text_.clear();
    }
  }
  void end() {
    if (in_href_) error_->href = trimmed(text_);
    in_href_ = false;
    // Leaving the DAV:error closes it to further elements. depth_ is at least 1 here, so an
    // error_depth_ of 0 never matches by accident.
    if (depth_ == error_depth_) error_depth_ = 0;
    --depth_;
  }
  void characters(const char* s, int len) {
    if (in_href_) text_.append(s, static_cast<std::size_t>(len));
  }
  std::optional<DavError> error() const {
    std::optional<DavError> e = error_;
    if (e) e->need_privileges = need_privileges_;
    return e;
  }

 private:
  int depth_ = 0;
  int error_depth_ = 0;  // the DAV:error being read, while it is
  bool in_href_ = false;
  bool need_privileges_ = false;
  std::string text_;
  std::optional<DavError> error_;
};

}  // namespace

Multistatus parse_multistatus(std::string_view xml) {
  try {
    MultistatusReader reader;
    parse(xml, reader);
    return reader.take();
  } catch (const XmlError&) {
    // Bytes that are no XML text fail the whole answer: read again without them, and mark
    // the responses that held them.
    const std::vector<std::size_t> bad = bad_bytes(xml);
    // With no bad byte to blame, the first error stands. This also covers well-formed XML that is
    // no multistatus, as take() throws the same type.
    if (bad.empty()) throw;
    std::string mended(xml);
    // One byte is put in for one byte, so the offsets in `bad` still fit the positions the second
    // parse reports. Removing the bytes would shift each later response.
    for (const std::size_t i : bad) mended[i] = '?';
    // A new reader, because the failed parse may have left the first one half filled.
    MultistatusReader reader(bad);
    parse(mended, reader);
    return reader.take();
  }
}

// An error answer may have any body, so one that is not XML gives nothing instead of throwing.
// That holds even where a DAV:error was read before the fault.
std::optional<DavError> parse_dav_error(std::string_view xml) {
  ErrorReader reader;
  try {
    parse(xml, reader);
  } catch (const XmlError&) {
    return std::nullopt;
  }
  return reader.error();
}

// Compares only the condition that names the error, and only in the DAV: namespace: a CalDAV
// condition of the same local name gives false.
bool is_dav_error(std::string_view xml, std::string_view name) {
  const std::optional<DavError> e = parse_dav_error(xml);
  return e && e->ns == kDav && e->name == name;
}

// Quotes are escaped too, so the result fits an attribute value as well as element text. Each
// input character is looked at once, so the ampersands added here are not escaped again.
std::string xml_escaped(std::string_view text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace ev
