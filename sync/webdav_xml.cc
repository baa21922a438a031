#include "sync/webdav_xml.h"

#include <expat.h>

#include <memory>

namespace ev {

namespace {

constexpr char kSep = '|';
constexpr std::string_view kDav = "DAV:";
constexpr std::string_view kCaldav = "urn:ietf:params:xml:ns:caldav";

struct Name {
  std::string ns;
  std::string local;
  bool is(std::string_view n, std::string_view l) const { return ns == n && local == l; }
  bool dav(std::string_view l) const { return is(kDav, l); }
  bool caldav(std::string_view l) const { return is(kCaldav, l); }
};

Name split(const char* expat_name) {
  const std::string_view s(expat_name);
  const std::size_t bar = s.rfind(kSep);
  if (bar == std::string_view::npos) return {"", std::string(s)};
  return {std::string(s.substr(0, bar)), std::string(s.substr(bar + 1))};
}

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

class MultistatusReader {
 public:
  void start(const char* name, const char** attributes) {
    stack_.push_back(split(name));
    text_.clear();
    const Name& n = stack_.back();
    if (n.dav("response")) {
      response_ = DavResponse{};
      in_response_ = true;
    } else if (n.dav("propstat")) {
      props_ = DavResponse{};
      propstat_status_ = 0;
      in_propstat_ = true;
    } else if (in_propstat_ && n.dav("collection") && parent_is("resourcetype")) {
      props_.is_collection = true;
    } else if (in_propstat_ && n.caldav("calendar") && parent_is("resourcetype")) {
      props_.is_calendar = true;
    } else if (in_propstat_ && n.caldav("comp")) {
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
      if (parent->dav("response") && in_response_ && response_.href.empty()) {
        response_.href = trimmed(text);
      } else if (in_propstat_ && parent->dav("current-user-principal")) {
        props_.current_user_principal = trimmed(text);
      } else if (in_propstat_ && parent->caldav("calendar-home-set") &&
                 props_.calendar_home_set.empty()) {
        props_.calendar_home_set = trimmed(text);
      }
    } else if (n.dav("status") && parent) {
      if (parent->dav("propstat")) propstat_status_ = status_code(trimmed(text));
      if (parent->dav("response")) response_.status = status_code(trimmed(text));
    } else if (in_propstat_ && n.dav("getetag")) {
      props_.etag = trimmed(text);
    } else if (in_propstat_ && n.caldav("calendar-data")) {
      props_.calendar_data = text;
    } else if (in_propstat_ && n.dav("displayname")) {
      props_.display_name = trimmed(text);
    } else if (in_propstat_ && n.dav("sync-token")) {
      props_.sync_token = trimmed(text);
    } else if (n.dav("sync-token") && parent && parent->dav("multistatus")) {
      result_.sync_token = trimmed(text);
    } else if (n.dav("propstat")) {
      in_propstat_ = false;
      if (propstat_status_ >= 200 && propstat_status_ < 300) merge();
    } else if (n.dav("response")) {
      in_response_ = false;
      result_.responses.push_back(std::move(response_));
    }
  }

  void characters(const char* s, int len) { text_.append(s, static_cast<std::size_t>(len)); }

  Multistatus take() {
    if (!seen_multistatus_) throw XmlError{"the answer is no WebDAV multistatus"};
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
  void merge() {
    DavResponse& r = response_;
    if (!props_.etag.empty()) r.etag = props_.etag;
    if (!props_.calendar_data.empty()) r.calendar_data = std::move(props_.calendar_data);
    if (!props_.display_name.empty()) r.display_name = props_.display_name;
    r.is_collection |= props_.is_collection;
    r.is_calendar |= props_.is_calendar;
    r.has_components |= props_.has_components;
    r.supports_vevent |= props_.supports_vevent;
    r.supports_sync |= props_.supports_sync;
    if (!props_.sync_token.empty()) r.sync_token = props_.sync_token;
    if (!props_.current_user_principal.empty())
      r.current_user_principal = props_.current_user_principal;
    if (!props_.calendar_home_set.empty()) r.calendar_home_set = props_.calendar_home_set;
  }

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
        static_cast<Reader*>(XML_GetUserData(static_cast<XML_Parser>(p)))->start(name, attributes);
      },
      [](void* p, const XML_Char*) {
        static_cast<Reader*>(XML_GetUserData(static_cast<XML_Parser>(p)))->end();
      });
  XML_SetCharacterDataHandler(parser.get(), [](void* p, const XML_Char* s, int len) {
    static_cast<Reader*>(XML_GetUserData(static_cast<XML_Parser>(p)))->characters(s, len);
  });
  constexpr std::size_t kPiece = 1 << 30;
  do {
    const std::size_t n = std::min(kPiece, xml.size());
    const bool last = n == xml.size();
    if (XML_Parse(parser.get(), xml.data(), static_cast<int>(n), last) != XML_STATUS_OK) {
      const XML_Error code = XML_GetErrorCode(parser.get());
      throw XmlError{std::string("the answer is not XML: ") +
                     (code == XML_ERROR_ABORTED ? "it declares entities" : XML_ErrorString(code)) +
                     " at line " + std::to_string(XML_GetCurrentLineNumber(parser.get()))};
    }
    xml.remove_prefix(n);
    if (last) break;
  } while (true);
}

class ErrorReader {
 public:
  explicit ErrorReader(std::string_view name) : name_(name) {}
  void start(const char* name, const char**) {
    const Name n = split(name);
    if (depth_ == 0) root_error_ = n.dav("error");
    if (depth_ == 1 && root_error_ && n.dav(name_)) found_ = true;
    ++depth_;
  }
  void end() { --depth_; }
  void characters(const char*, int) {}
  bool found() const { return found_; }

 private:
  std::string_view name_;
  int depth_ = 0;
  bool root_error_ = false;
  bool found_ = false;
};

}  // namespace

Multistatus parse_multistatus(std::string_view xml) {
  MultistatusReader reader;
  parse(xml, reader);
  return reader.take();
}

bool is_dav_error(std::string_view xml, std::string_view name) {
  ErrorReader reader(name);
  try {
    parse(xml, reader);
  } catch (const XmlError&) {
    return false;
  }
  return reader.found();
}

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
