/*
 * Tests the address parser and writer: a list's SetAddressText splits typed recipient text into
 * items with Address and Name, an item's SetText parses one address, and Text writes an item back
 * in header form. The list tables run through ExpectList, which first puts a leftover item in the
 * list, so each row also shows that parsing replaces earlier content and that every parsed item
 * can be written again. The last tests cover User and Domain, From() creating the sender on
 * demand, and AddItems copying items.
 */
#include "mail/email_address.h"

#include <gtest/gtest.h>

#include "mail/message.h"

namespace ridola {
namespace {

// The expected items are listed in order as (address, name) pairs; an empty vector means the text
// gives no item at all.
struct ListCase {
  const char* text;
  std::vector<std::pair<std::string, std::string>> items;  // address, name
};

// SCOPED_TRACE puts the input text in any failure message, since every test loops over many rows.
void ExpectList(const ListCase& c) {
  SCOPED_TRACE(c.text);
  TNetEMailAddressList list;
  list.Add().Address = "left@over.nl";  // assigning always starts from an empty list
  list.SetAddressText(c.text);
  // ASSERT ends the row when the counts differ, so list[i] is never read past the end.
  ASSERT_EQ(list.Count(), c.items.size());
  for (std::size_t i = 0; i < c.items.size(); ++i) {
    EXPECT_EQ(list[i].Address, c.items[i].first);
    EXPECT_EQ(list[i].Name, c.items[i].second);
    (void)list[i].Text();  // and it can be written back
  }
}

// Both ';' and ',' split the text, and empty pieces are dropped. A comma splits an unquoted name
// but not a quoted one. A group label and a trailing comment are dropped, and two addresses with
// only a blank between them join into one address.
TEST(AddressListParser, SplitsTypedRecipientFields) {
  const ListCase cases[] = {
      {"a@x.nl; b@y.nl", {{"a@x.nl", ""}, {"b@y.nl", ""}}},
      {"a@x.nl, b@y.nl", {{"a@x.nl", ""}, {"b@y.nl", ""}}},
      {"a@x.nl;b@y.nl", {{"a@x.nl", ""}, {"b@y.nl", ""}}},
      {"a@x.nl;;b@y.nl", {{"a@x.nl", ""}, {"b@y.nl", ""}}},
      {"a@x.nl,,b@y.nl", {{"a@x.nl", ""}, {"b@y.nl", ""}}},
      {"a@x.nl;", {{"a@x.nl", ""}}},
      {"Night Shift <a@x.nl>", {{"a@x.nl", "Night Shift"}}},
      {"\"Doe, John\" <a@x.nl>", {{"a@x.nl", "Doe, John"}}},
      {"Doe, John <a@x.nl>", {{"Doe", ""}, {"a@x.nl", "John"}}},
      {"a@x.nl (night shift)", {{"a@x.nl", ""}}},
      {"Team: a@x.nl, b@y.nl;", {{"a@x.nl", ""}, {"b@y.nl", ""}}},
      {"a@x.nl b@y.nl",
       {{"a@x.nl"
         "b@y.nl",
         ""}}},
      {"   ", {}},
      {"", {}},
      {"<>, a@x.nl", {{"a@x.nl", ""}}},
      {"\"Jan \\\"de\\\"\" <jan@x.nl>", {{"jan@x.nl", "Jan \"de\""}}},
      {"Jos\xC3\xA9 <jose@x.nl>; b@y.nl", {{"jose@x.nl", "Jos\xC3\xA9"}, {"b@y.nl", ""}}},
      {"  a@x.nl", {{"a@x.nl", ""}}},
      {"Beheer <beheer@klant.nl", {{"beheer@klant.nl", "Beheer"}}},  // the closing ">" forgotten
  };
  for (const ListCase& c : cases) ExpectList(c);
}

// An unterminated quote or parenthesis takes the rest of the text, so "((( a@b" yields no item.
TEST(AddressListParser, BadInputNeverHangsOrCrashes) {
  const ListCase cases[] = {
      {"\"unterminated", {}},
      {"((( a@b", {}},  // all comment
      {"\\", {{"\\", ""}}},
      {"a\\", {{"a\\", ""}}},
      {":::;;;,,,", {}},
      {"<<<>>>@@@", {{"<<", ">>@@@"}}},
      {"\"a\\", {{"", "a"}}},
      {"(\\", {}},
      {"@", {{"@", ""}}},
      {"a@", {{"a@", ""}}},
      {"@b", {{"@b", ""}}},
      {"<a@b", {{"a@b", ""}}},
      {"a@b.>", {{"a@b.>", ""}}},
      {"\t\t,\t", {}},
      {"\"\" <>", {}},
  };
  for (const ListCase& c : cases) ExpectList(c);
}

struct ItemCase {
  const char* text;
  const char* address;
  const char* name;
};

// The item starts out with a name, so rows that expect an empty name show that SetText clears it.
// Blanks inside a name collapse to one, and comments are dropped.
TEST(AddressItemParser, ParsesOneAddress) {
  const ItemCase cases[] = {
      {"a@x.nl", "a@x.nl", ""},
      {"  a@x.nl  ", "a@x.nl", ""},
      {"<a@x.nl>", "a@x.nl", ""},
      {"Night  Shift <a@x.nl>", "a@x.nl", "Night Shift"},
      {"\"Kovat Ridola\" <info@ridola.nl>", "info@ridola.nl", "Kovat Ridola"},
      {"(comment) a@x.nl", "a@x.nl", ""},
      {"a@x.nl (comment)", "a@x.nl", ""},
      {"<a@x . nl>", "a@x.nl", ""},
      {"<\"john doe\"@x.nl>", "john doe@x.nl", ""},
      {"plain", "plain", ""},
      {"", "", ""},
  };
  for (const ItemCase& c : cases) {
    SCOPED_TRACE(c.text);
    TNetEMailAddressItem item;
    item.Name = "stale";
    item.SetText(c.text);
    EXPECT_EQ(item.Address, c.address);
    EXPECT_EQ(item.Name, c.name);
  }
}

// A name is quoted only when it holds a character such as ',' or '^'. It is left out when it
// equals the address apart from case. CR and LF are removed from both the name and the address.
TEST(AddressItemText, QuotesOnlyWhatNeedsIt) {
  struct {
    const char* address;
    const char* name;
    const char* text;
  } cases[] = {
      {"a@x.nl", "", "a@x.nl"},
      {"a@x.nl", "A@X.NL", "<a@x.nl>"},
      {"a@x.nl", "Night Shift", "Night Shift <a@x.nl>"},
      {"a@x.nl", "Doe, John", "\"Doe, John\" <a@x.nl>"},
      {"a@x.nl", "Caret^", "\"Caret^\" <a@x.nl>"},
      {"a@x.nl", "say \"hi\"", "\"say \\\"hi\\\"\" <a@x.nl>"},
      {"john.doe@x.nl", "", "john.doe@x.nl"},
      {"john doe@x.nl", "", "<\"john doe\"@x.nl>"},
      {"", "Nobody", "Nobody <>"},
      {"", "", ""},
      {"a@x.nl\r\nRCPT TO:<evil@y.nl>", "Na\r\nme", "Name <\"a@x.nlRCPT TO:<evil\"@y.nl>>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    TNetEMailAddressItem item;
    item.Address = c.address;
    item.Name = c.name;
    EXPECT_EQ(item.Text(), c.text);
  }
  TNetEMailAddressItem item;
  item.Address = "info@ridola.nl";
  EXPECT_EQ(item.User(), "info");
  EXPECT_EQ(item.Domain(), "ridola.nl");
}

// From() adds one item on its first call and returns that same item afterwards. A Name set after
// SetText replaces the name that was parsed.
TEST(MessageFrom, IsCreatedOnDemandAndNameOverridesParsedName) {
  TNetMessage message;
  EXPECT_EQ(message.FromList.Count(), 0u);
  EXPECT_EQ(message.From().Address, "");
  EXPECT_EQ(message.FromList.Count(), 1u);

  message.From().SetText("Someone Else <backup@klant.nl>");
  message.From().Name = "Kovat Ridola Backup Manager";
  EXPECT_EQ(message.FromList.Count(), 1u);
  EXPECT_EQ(message.From().Address, "backup@klant.nl");
  EXPECT_EQ(message.From().Name, "Kovat Ridola Backup Manager");
}

// A null source list is ignored, and clearing the source afterwards leaves the copies intact.
TEST(AddressList, CopiesItemsOfAnotherList) {
  TNetEMailAddressList a, b;
  a.SetAddressText("a@x.nl, b@x.nl");
  b.SetAddressText("c@x.nl");
  b.AddItems(&a);
  b.AddItems(nullptr);
  ASSERT_EQ(b.Count(), 3u);
  EXPECT_EQ(b[2].Address, "b@x.nl");
  a.Clear();
  EXPECT_EQ(b[1].Address, "a@x.nl");  // copies, not shared items
}

}  // namespace
}  // namespace ridola
