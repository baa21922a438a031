#include "sync/webdav_xml.h"

#include <gtest/gtest.h>

namespace ev {
namespace {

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
  EXPECT_EQ(m.responses[0].href, "/cal/a%20b.ics");
  EXPECT_EQ(m.responses[0].etag, "\"e1\"");
  EXPECT_EQ(m.responses[0].calendar_data, "BEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n");
  EXPECT_EQ(m.responses[0].display_name, "");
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
  EXPECT_EQ(r.href, "/alice/cal/");
  EXPECT_TRUE(r.is_collection && r.is_calendar && r.supports_vevent && r.supports_sync);
  EXPECT_EQ(r.display_name, "Birthdays");
  EXPECT_EQ(r.current_user_principal, "/alice/");
  EXPECT_EQ(r.calendar_home_set, "/alice/home/");
}

TEST(WebdavXml, RefusesWhatIsNoMultistatusAndEntityDeclarations) {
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
  EXPECT_FALSE(is_dav_error("Bad request", "valid-sync-token"));
  EXPECT_EQ(xml_escaped("a<&>\"'b"), "a&lt;&amp;&gt;&quot;&apos;b");
}

}  // namespace
}  // namespace ev
