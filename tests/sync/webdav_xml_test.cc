/*
 * Feeds whole server answers, written inline, to the WebDAV parsers and checks the plain fields
 * they yield. A multistatus becomes a list of responses in document order plus a sync token, and
 * malformed XML or another root element throws XmlError. Error bodies go through a more lenient
 * path: one that names no precondition gives an empty result instead of an exception. The samples
 * differ in prefixes, nesting and damaged bytes, because servers word the same answer differently.
 */
#include "sync/webdav_xml.h"

#include <gtest/gtest.h>

namespace ev {
namespace {

// The carriage returns are written as &#13; because an XML parser turns a literal CR LF into a
// single LF; only the character reference brings the CR through to the calendar data.
TEST(WebdavXml, ReadsElementsByNamespaceWhateverTheirPrefix) {
  // Xandikos's style (ns0 for DAV:, default namespace for CalDAV), a 404 propstat whose
  // properties do not count, and a removed member in a sync-collection answer.
  const Multistatus m = parse_multistatus(R"(<?xml version="1.0"?>
<ns0:multistatus xmlns:ns0="DAV:">
 <ns0:response><ns0:href>/cal/a%20b.ics</ns0:href>
  <ns0:propstat><ns0:prop><ns0:getetag>"e1"</ns0:getetag>
   <calendar-data xmlns="urn:ietf:params:xml:ns:caldav">BEGIN:VCALENDAR&#13;
END:VCALENDAR&#13;
</calendar-data></ns0:prop><ns0:status>HTTP/1.1 200 OK</ns0:status></ns0:propstat>
  <ns0:propstat><ns0:prop><ns0:displayname>not found</ns0:displayname></ns0:prop>
   <ns0:status>HTTP/1.1 404 Not Found</ns0:status></ns0:propstat>
 </ns0:response>
 <ns0:response><ns0:href>/cal/gone.ics</ns0:href><ns0:status>HTTP/1.1 404 Not Found</ns0:status></ns0:response>
 <ns0:sync-token>tok-2</ns0:sync-token>
</ns0:multistatus>)");
  ASSERT_EQ(m.responses.size(), 2u);
  // The href stays percent-encoded and the ETag keeps its quotes: both are handed on as the server
  // wrote them.
  EXPECT_EQ(m.responses[0].href, "/cal/a%20b.ics");
  EXPECT_EQ(m.responses[0].etag, "\"e1\"");
  EXPECT_EQ(m.responses[0].calendar_data, "BEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n");
  // The name "not found" stood in the 404 propstat, so the field stays empty.
  EXPECT_EQ(m.responses[0].display_name, "");
  // Zero means that the response had no status of its own. The 200 inside its propstat is not
  // copied here, whereas the removed member below carries its 404 directly.
  EXPECT_EQ(m.responses[0].status, 0);
  EXPECT_EQ(m.responses[1].status, 404);
  EXPECT_EQ(m.sync_token, "tok-2");
}

TEST(WebdavXml, ReadsTheCollectionAndDiscoveryProperties) {
  const Multistatus m = parse_multistatus(R"(<multistatus xmlns="DAV:"
    xmlns:C="urn:ietf:params:xml:ns:caldav"><response><href>/alice/cal/</href><propstat><prop>
    <resourcetype><collection/><C:calendar/></resourcetype><displayname>Birthdays</displayname>
    <C:supported-calendar-component-set><C:comp name="VEVENT"/></C:supported-calendar-component-set>
    <supported-report-set><supported-report><report><sync-collection/></report></supported-report>
    </supported-report-set>
    <current-user-principal><href>/alice/</href></current-user-principal>
    <C:calendar-home-set><href>/alice/home/</href></C:calendar-home-set>
    </prop><status>HTTP/1.1 200 OK</status></propstat></response></multistatus>)");
  ASSERT_EQ(m.responses.size(), 1u);
  const DavResponse& r = m.responses[0];
  // Three href elements occur in this response, and each must land in its own field: the nested
  // ones of the principal and the home set must not replace the response's.
  EXPECT_EQ(r.href, "/alice/cal/");
  // The flags come from different depths: the resource types are direct children, VEVENT is an
  // attribute value, and sync-collection lies inside supported-report and report.
  EXPECT_TRUE(r.is_collection && r.is_calendar && r.supports_vevent && r.supports_sync);
  EXPECT_EQ(r.display_name, "Birthdays");
  EXPECT_EQ(r.current_user_principal, "/alice/");
  EXPECT_EQ(r.calendar_home_set, "/alice/home/");
}

// CardDAV's address book, its data and home, and the user's rights (RFC 3744): a right to
// change the members is DAV:all, write, write-content or bind; read alone is none.
TEST(WebdavXml, ReadsAddressBooksAndTheUsersRights) {
  const Multistatus m = parse_multistatus(R"(<d:multistatus xmlns:d="DAV:"
    xmlns:card="urn:ietf:params:xml:ns:carddav"><d:response><d:href>/alice/book/</d:href>
    <d:propstat><d:prop><d:resourcetype><d:collection/><card:addressbook/></d:resourcetype>
    <card:addressbook-home-set><d:href>/alice/</d:href></card:addressbook-home-set>
    <d:current-user-privilege-set><d:privilege><d:read/></d:privilege>
    </d:current-user-privilege-set></d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat>
    </d:response><d:response><d:href>/alice/book/ana.vcf</d:href><d:propstat><d:prop>
    <card:address-data>BEGIN:VCARD&#13;
END:VCARD&#13;
</card:address-data><d:current-user-privilege-set><d:privilege><d:read/></d:privilege>
    <d:privilege><d:write-content/></d:privilege></d:current-user-privilege-set></d:prop>
    <d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response></d:multistatus>)");
  ASSERT_EQ(m.responses.size(), 2u);
  const DavResponse& book = m.responses[0];
  EXPECT_TRUE(book.is_address_book && !book.is_calendar);
  EXPECT_EQ(book.addressbook_home_set, "/alice/");
  // Tells "the server listed rights, and none allows a change" from "the server listed no rights";
  // may_write alone would be false in both cases.
  EXPECT_TRUE(book.has_privileges);
  EXPECT_FALSE(book.may_write);
  EXPECT_EQ(m.responses[1].address_data, "BEGIN:VCARD\r\nEND:VCARD\r\n");
  // One right that allows a change is enough, also when read is listed beside it.
  EXPECT_TRUE(m.responses[1].may_write);
  // Nextcloud's refusal names Sabre's exception first, and need-privileges after it.
  const auto sabre = parse_dav_error(
      R"(<d:error xmlns:d="DAV:" xmlns:s="http://sabredav.org/ns"><s:exception>NeedPrivileges
      </s:exception><d:need-privileges><d:resource><d:href>/c/a.ics</d:href><d:privilege>
      <d:write-content/></d:privilege></d:resource></d:need-privileges></d:error>)");
  ASSERT_TRUE(sabre);
  // The name is that of the first child, here Sabre's exception, so a caller looking for missing
  // rights has to ask need_privileges, which is found behind it.
  EXPECT_EQ(sabre->name, "exception");
  EXPECT_TRUE(sabre->need_privileges);
}

TEST(WebdavXml, RefusesWhatIsNoMultistatusAndEntityDeclarations) {
  // An empty body and a root that is never closed are refused like a foreign document, so a
  // truncated answer is not taken for a short listing.
  for (const char* bad : {"", "<html>no</html>", "<D:multistatus xmlns:D=\"DAV:\">",
                          "<?xml version=\"1.0\"?><!DOCTYPE m [<!ENTITY a \"aaaa\">]>"
                          "<m xmlns=\"DAV:\">&a;</m>"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(parse_multistatus(bad), XmlError);
  }
}

TEST(WebdavXml, TellsAPreconditionOfAnError) {
  EXPECT_TRUE(is_dav_error("<D:error xmlns:D=\"DAV:\"><D:valid-sync-token/></D:error>",
                           "valid-sync-token"));
  EXPECT_FALSE(is_dav_error("<D:error xmlns:D=\"DAV:\"><D:other/></D:error>", "valid-sync-token"));
  // A body that is no XML at all gives false and does not throw, so callers can ask this of any
  // error text.
  EXPECT_FALSE(is_dav_error("Bad request", "valid-sync-token"));
  // Each character is replaced once: the & of the new &lt; is not escaped again.
  EXPECT_EQ(xml_escaped("a<&>\"'b"), "a&lt;&amp;&gt;&quot;&apos;b");
  // As Cyrus answers (the holder's href inside the precondition), as Xandikos does (within a
  // response of a multistatus), and nothing for what names none.
  const auto cyrus = parse_dav_error(
      R"(<D:error xmlns:D="DAV:" xmlns:C="urn:ietf:params:xml:ns:caldav">
      <C:unique-scheduling-object-resource><D:href>/dav/cal/one.ics</D:href>
      </C:unique-scheduling-object-resource></D:error>)");
  ASSERT_TRUE(cyrus);
  // Namespace and local name are kept apart, so the prefix C, which the server chose, appears in
  // neither.
  EXPECT_EQ(cyrus->ns, "urn:ietf:params:xml:ns:caldav");
  EXPECT_EQ(cyrus->name, "unique-scheduling-object-resource");
  EXPECT_EQ(cyrus->href, "/dav/cal/one.ics");
  const auto xandikos = parse_dav_error(
      R"(<ns0:multistatus xmlns:ns0="DAV:" xmlns:ns1="urn:ietf:params:xml:ns:caldav">
      <ns0:response><ns0:href>/cal/two.ics</ns0:href><ns0:status>HTTP/1.1 412 x</ns0:status>
      <ns0:error><ns1:no-uid-conflict/></ns0:error></ns0:response></ns0:multistatus>)");
  ASSERT_TRUE(xandikos);
  EXPECT_EQ(xandikos->name, "no-uid-conflict");
  // The response's own href, /cal/two.ics, lies outside the precondition and is not reported as
  // the holder of the UID.
  EXPECT_EQ(xandikos->href, "");
  for (const char* none : {"", "<D:error xmlns:D=\"DAV:\"/>", "<html>Forbidden</html>"})
    EXPECT_FALSE(parse_dav_error(none)) << none;
}

TEST(WebdavXml, MarksTheResponsesThatHoldBytesThatAreNoText) {
  // Invalid UTF-8 in one event's data, a control character in another's: those two are
  // marked, the one between them is read whole, and a bad byte outside every response
  // marks the answer.
  auto answer = [](const std::string& outside) {
    std::string xml = "<multistatus xmlns=\"DAV:\" xmlns:C=\"urn:ietf:params:xml:ns:caldav\">";
    // The first letter of the data names the resource, giving /c/A.ics to /c/C.ics, so the bad
    // bytes stay inside calendar-data. 0xFF cannot occur in UTF-8; 0x01 is valid UTF-8, but XML
    // 1.0 forbids it.
    for (const std::string data : {"A\xff\xfe", "B \xc3\xab", "C\x01"})
      xml += "<response><href>/c/" + data.substr(0, 1) +
             ".ics</href><propstat><prop><C:calendar-data>" + data +
             "</C:calendar-data></prop><status>HTTP/1.1 200 OK</status></propstat></response>";
    // The extra bytes go into the sync token, which follows the last response and belongs to none
    // of them.
    return xml + "<sync-token>t" + outside + "</sync-token></multistatus>";
  };
  const Multistatus m = parse_multistatus(answer(""));
  ASSERT_EQ(m.responses.size(), 3u);
  EXPECT_TRUE(m.responses[0].unreadable);
  EXPECT_FALSE(m.responses[1].unreadable);
  // The two-byte character arrives unchanged, so handling the bad bytes on either side does not
  // alter valid text between them.
  EXPECT_EQ(m.responses[1].calendar_data, "B \xc3\xab");
  EXPECT_TRUE(m.responses[2].unreadable);
  // Bad bytes within a response condemn that response alone; the rest of the answer remains
  // usable.
  EXPECT_FALSE(m.damaged);
  // 0x80 is a continuation byte with no lead byte before it. In the token it can be pinned on no
  // response, so the whole answer is marked.
  EXPECT_TRUE(parse_multistatus(answer("\x80")).damaged);
  // Bytes that are no text do not mend what is not well-formed anyway.
  EXPECT_THROW(parse_multistatus("<multistatus xmlns=\"DAV:\">\xff<response>"), XmlError);
}

TEST(WebdavXml, ReadsTheStatusOfACollectionCutShort) {
  // RFC 6578 3.6: a 507 for the collection itself, and a token to go on from.
  const Multistatus m = parse_multistatus(R"(<D:multistatus xmlns:D="DAV:">
    <D:response><D:href>/cal/a.ics</D:href><D:propstat><D:prop><D:getetag>"1"</D:getetag>
    </D:prop><D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response>
    <D:response><D:href>/cal/</D:href><D:status>HTTP/1.1 507 Insufficient Storage</D:status>
    </D:response><D:sync-token>page-2</D:sync-token></D:multistatus>)");
  // The collection's own entry is listed among the members and is not filtered out here.
  ASSERT_EQ(m.responses.size(), 2u);
  // The parser reports the 507 as data and does not throw. Whoever reads the listing must look for
  // it, or a first page would pass for the whole collection and the members still to come would
  // seem absent.
  EXPECT_EQ(m.responses[1].status, 507);
  EXPECT_EQ(m.sync_token, "page-2");
}

}  // namespace
}  // namespace ev
