#include "sync/sync_vcard.h"

#include <gtest/gtest.h>

#include "tests/support/harness.h"

namespace ev {
namespace {

std::string card(const std::string& lines) {
  return "BEGIN:VCARD\r\nVERSION:3.0\r\n" + lines + "END:VCARD\r\n";
}

const std::string kAna = card(
    "FN:Ana Kovač\r\nBDAY:1985-04-12\r\nX-ANNIVERSARY:2005-05-21\r\n"
    "item1.X-ABDATE:2012-09-08\r\nitem1.X-ABLabel:_$!<Anniversary>!$_\r\n"
    "BDAY;VALUE=date:--0413\r\n");

// A contact's dates: each known by its kind and place among its kind; what each gives made
// of the kind, day, month and name, so that other templates give the same.
TEST(SyncVcard, AContactsDatesAreKnownByTheirKind) {
  const Contact c = read_contact(kAna, "/book/ana.vcf", VcardTexts{});
  ASSERT_TRUE(c.readable);
  ASSERT_EQ(c.dates.size(), 4u);
  std::vector<std::string> keys;
  for (const CardDate& d : c.dates) keys.push_back(d.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"bday", "anniversary", "anniversary-2", "bday-2"}));
  EXPECT_EQ(c.dates[0].record, test::make_record({12, 4, "Rodjendan - Ana Kovac"}));
  EXPECT_EQ(c.dates[1].record, test::make_record({21, 5, "Godisnjica - Ana Kovac"}));
  EXPECT_EQ(c.dates[3].record, test::make_record({13, 4, "Rodjendan - Ana Kovac"}));

  const Contact other_texts = read_contact(kAna, "/book/ana.vcf", VcardTexts{"{name}", "{name}"});
  const Contact renamed =
      read_contact(card("FN:Ana Horvat\r\nBDAY:1985-04-12\r\n"), "/book/ana.vcf", VcardTexts{});
  const Contact moved =
      read_contact(card("FN:Ana Kovač\r\nBDAY:1985-04-14\r\n"), "/book/ana.vcf", VcardTexts{});
  EXPECT_EQ(other_texts.dates[0].gives, c.dates[0].gives);
  EXPECT_EQ(other_texts.dates[0].record, test::make_record({12, 4, "Ana Kovac"}));
  EXPECT_NE(renamed.dates[0].gives, c.dates[0].gives);
  EXPECT_NE(moved.dates[0].gives, c.dates[0].gives);
  EXPECT_NE(c.dates[1].gives, c.dates[2].gives);

  // A contact without a date is one entry that gives nothing; a note of the import stays
  // with it. A resource that is no vCard at all is not to be trusted.
  const Contact none =
      read_contact(card("FN:Bob\r\nBDAY;VALUE=text:circa 1970\r\n"), "/b.vcf", VcardTexts{});
  ASSERT_EQ(none.dates.size(), 1u);
  EXPECT_EQ(none.dates[0].key, "");
  EXPECT_FALSE(none.dates[0].record);
  EXPECT_NE(none.notes.find("/b.vcf:4: BDAY \"circa 1970\" is text"), std::string::npos)
      << none.notes;
  const Contact garbage = read_contact("<html>no</html>", "/x.vcf", VcardTexts{});
  EXPECT_FALSE(garbage.readable);
  EXPECT_NE(garbage.notes.find("/x.vcf:1: no BEGIN:VCARD"), std::string::npos) << garbage.notes;
  EXPECT_EQ(contact_href(date_href("/book/a#b.vcf", "bday-2")), "/book/a#b.vcf");
}

// The address book as the plan sees it: each card read as its dates; a card listed with the
// state's ETag, or one that cannot be read, as the state has it; a date a card no longer has,
// and every date of a card removed, gone.
TEST(SyncVcard, TheAddressBookAsThePlanSeesIt) {
  SyncState s;
  const auto known = [&](const std::string& href, const std::string& etag) {
    s.entries.push_back(StateEntry{href, etag, "", std::nullopt, 1, std::nullopt});
  };
  known("/b/ana.vcf#bday", "a1");
  known("/b/ana.vcf#anniversary", "a1");
  known("/b/bob.vcf#", "b1");
  known("/b/cara.vcf#bday", "c1");
  known("/b/dora.vcf#bday", "d1");
  known("/b/eve.vcf#bday", "e1");
  Changes listing;  // a listing of changes: Ana changed, Cara unreadable, Dora removed
  listing.members = {{"/b/ana.vcf", "a2"}, {"/b/cara.vcf", "c2"}, {"/b/fred.vcf", "f1"}};
  listing.removed = {"/b/dora.vcf"};
  listing.token = "t2";
  EXPECT_EQ(cards_to_read(&s, listing, false),
            (std::vector<std::string>{"/b/ana.vcf", "/b/cara.vcf", "/b/fred.vcf"}));
  listing.members["/b/bob.vcf"] = "b1";
  EXPECT_EQ(cards_to_read(&s, listing, false).size(), 3u) << "Bob's ETag is the state's";
  EXPECT_EQ(cards_to_read(&s, listing, true).size(), 4u);
  Fetched fetched;
  fetched.resources.push_back({"/b/ana.vcf", "a2", card("FN:Ana\r\nBDAY:1985-04-12\r\n")});
  fetched.resources.push_back({"/b/fred.vcf", "f1", card("FN:Fred\r\nBDAY:--0101\r\n")});
  fetched.unreadable.push_back("/b/cara.vcf");
  std::vector<std::string> notes;
  const ServerView v = contacts_view(&s, listing, fetched, VcardTexts{}, notes);
  EXPECT_FALSE(v.complete);
  EXPECT_EQ(v.members, (std::map<std::string, std::string>{{"/b/ana.vcf#bday", "a2"},
                                                           {"/b/bob.vcf#", "b1"},
                                                           {"/b/cara.vcf#bday", "c1"},
                                                           {"/b/fred.vcf#bday", "f1"}}));
  EXPECT_EQ(v.removed, (std::set<std::string>{"/b/ana.vcf#anniversary", "/b/dora.vcf#bday"}));
  ASSERT_EQ(v.fetched.size(), 2u);
  EXPECT_EQ(v.fetched.at("/b/fred.vcf#bday").event.record,
            test::make_record({1, 1, "Rodjendan - Fred"}));
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_NE(notes[0].find("/b/cara.vcf: cannot be read"), std::string::npos) << notes[0];
}

}  // namespace
}  // namespace ev
