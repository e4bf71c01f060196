/*
 * Tests header building: TNetHeaderList stores the lines, and SetValue replaces, removes or
 * appends a field, strips stray line breaks and folds the value, while GetValue unfolds it again.
 * FoldHeaderLine does the cutting at a given width. EncodeHeaderText turns the words that need it
 * into RFC 2047 encoded words. FormatAddressList writes an address list as one value, and
 * HeaderCodingForLocale picks a charset and encoding from a locale name.
 */
#include "mail/header_encoding.h"

#include <gtest/gtest.h>

#include "mail/header_list.h"

namespace ridola {
namespace {

// Field names match without regard to case. A replaced field takes the name as given in the call
// and loses its continuation lines, and an empty value removes the field.
TEST(HeaderList, SetValueReplacesFoldsAndRemoves) {
  TNetHeaderList h;
  h.Add("Subject: old");
  h.Add(" continued");
  h.Add("X-Other: keep");
  h.SetValue("subject", "new");
  EXPECT_EQ(h.Lines(), (std::vector<std::string>{"subject: new", "X-Other: keep"}));
  h.SetValue("X-Added", "value");
  EXPECT_EQ(h.GetValue("x-added"), "value");
  h.SetValue("SUBJECT", "");
  EXPECT_EQ(h.Lines(), (std::vector<std::string>{"X-Other: keep", "X-Added: value"}));
  EXPECT_EQ(h.GetValue("Subject"), "");
}

// A CR LF followed by a blank or tab stays a fold unless only whitespace follows it. Every other
// CR or LF is removed, so the To line added next stays a field of its own.
TEST(HeaderList, LineBreaksInAValueNeverStartAFieldOrEndTheBlock) {
  const struct {
    const char* value;
    std::vector<std::string> lines;
  } cases[] = {
      {"Ridola\r\nBcc: evil@x.nl", {"X-Mailer: RidolaBcc: evil@x.nl"}},
      {"a\rb\nc\n\rd", {"X-Mailer: abcd"}},
      {"a\r\n\r\nX: y", {"X-Mailer: aX: y"}},
      // Folds a value brings along stay folds; blank continuations go.
      {"=?ISO-8859-1?Q?a?=\r\n =?ISO-8859-1?Q?b?=", {"X-Mailer: =?ISO-8859-1?Q?a?=", " =?ISO-8859-1?Q?b?="}},
      {"text/plain;\r\n\tcharset=\"x\"", {"X-Mailer: text/plain;", "\tcharset=\"x\""}},
      {"a\r\n \r\n\t\r\n b", {"X-Mailer: a", " b"}},
      {"a\r\n ", {"X-Mailer: a"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    TNetHeaderList h;
    h.SetValue("X-Mailer", c.value);
    h.Add("To: a@x.nl");
    std::vector<std::string> expected = c.lines;
    expected.push_back("To: a@x.nl");
    EXPECT_EQ(h.Lines(), expected);
  }
}

// The leading tab of a continuation line becomes one blank, and trailing blanks are dropped.
TEST(HeaderList, GetValueUnfoldsContinuationLines) {
  TNetHeaderList h;
  h.Add("Content-Type: multipart/mixed;");
  h.Add("\tcharset=\"ISO-8859-1\"  ");
  h.Add("To: a@x.nl");
  EXPECT_EQ(h.GetValue("content-type"), "multipart/mixed; charset=\"ISO-8859-1\"");
}

// Two addresses, with "To: " and the trailing comma, fit within 78 characters, but a third would
// not. So the lines hold two, two and one address, and GetValue gives back the exact original
// text.
TEST(HeaderFolding, CutsAfterLastBreakBeforeColumn79) {
  std::string to;
  std::vector<std::string> addresses;
  for (char c : std::string("abcde")) addresses.push_back(std::string(20, c) + "@example.nl");  // 30 characters
  for (std::size_t i = 0; i < addresses.size(); ++i) to += (i ? ", " : "") + addresses[i];
  TNetHeaderList h;
  h.SetValue("To", to);
  ASSERT_EQ(h.Count(), 3u);
  EXPECT_EQ(h[0], "To: " + addresses[0] + ", " + addresses[1] + ",");
  EXPECT_EQ(h[1], " " + addresses[2] + ", " + addresses[3] + ",");
  EXPECT_EQ(h[2], " " + addresses[4]);
  for (std::size_t i = 0; i < h.Count(); ++i) EXPECT_LE(h[i].size(), 78u);
  EXPECT_EQ(h.GetValue("To"), to);
}

TEST(HeaderFolding, KeepsQuotedStretchesAndExistingBreaksAndUnbreakableLines) {
  // No cut inside double quotes: the blank inside stays, the line is cut
  // at the last blank before the quoted stretch.
  const std::string quoted = "\"" + std::string(40, 'x') + " " + std::string(40, 'y') + "\"";
  // No cut is allowed inside quotes, so the only break before the name is after "From:", and the
  // address moves to a line of its own.
  EXPECT_EQ(FoldHeaderLine("From: " + quoted + " <a@x.nl>", 78),
            (std::vector<std::string>{"From:", " " + quoted, " <a@x.nl>"}));
  // An existing CR LF + space break is kept and not doubled.
  EXPECT_EQ(FoldHeaderLine("Subject: =?ISO-8859-1?Q?a?=\r\n =?ISO-8859-1?Q?b?=", 78),
            (std::vector<std::string>{"Subject: =?ISO-8859-1?Q?a?=", " =?ISO-8859-1?Q?b?="}));
  // Nothing to cut at: the line stays whole.
  const std::string longWord = "X-Long:" + std::string(120, 'z');
  // With no blank to cut at, the line stays whole even past the width; the next check shows that
  // trailing blanks are still trimmed.
  EXPECT_EQ(FoldHeaderLine(longWord, 78), std::vector<std::string>{longWord});
  EXPECT_EQ(FoldHeaderLine("Short: line  ", 78), std::vector<std::string>{"Short: line"});
}

// specials lists extra characters that force encoding; it is empty for plain text.
struct EncodeCase {
  const char* text;
  const char* specials;
  const char* encoding;
  const char* charset;
  const char* expected;
};

// Adjacent words that need encoding share one encoded word, with '_' for the blanks between them,
// and plain words around them stay as they are. With ISO-8859-1 the UTF-8 bytes C3 A9 become the
// single byte E9, UTF-8 keeps both bytes, and encoding "8" leaves the text untouched.
TEST(EncodeHeaderText, EncodesOnlyRunsOfWordsThatNeedIt) {
  const EncodeCase cases[] = {
      {"Back-up Kovat Ridola Business Suite", "", "Q", "ISO-8859-1", "Back-up Kovat Ridola Business Suite"},
      {"Jos\xC3\xA9", "", "Q", "ISO-8859-1", "=?ISO-8859-1?Q?Jos=E9?="},
      {"Caf\xC3\xA9 cr\xC3\xA8me br\xC3\xBBl\xC3\xA9"
       " voor u",
       "", "Q", "ISO-8859-1", "=?ISO-8859-1?Q?Caf=E9_cr=E8me_br=FBl=E9?= voor u"},
      {"Dag Jos\xC3\xA9", "", "Q", "ISO-8859-1", "Dag =?ISO-8859-1?Q?Jos=E9?="},
      {"a?b=c_d \xC3\xA9", "", "Q", "ISO-8859-1", "a?b=c_d =?ISO-8859-1?Q?=E9?="},
      {"Doe, John", kAddressSpecials.data(), "Q", "ISO-8859-1", "=?ISO-8859-1?Q?Doe=2C?= John"},
      {"Jos\xC3\xA9", "", "B", "ISO-8859-1", "=?ISO-8859-1?B?Sm9z6Q==?="},
      {"Jos\xC3\xA9", "", "Q", "UTF-8", "=?UTF-8?Q?Jos=C3=A9?="},
      {"Jos\xC3\xA9", "", "8", "ISO-8859-1", "Jos\xC3\xA9"},
      // Text that would decode as an encoded word keeps its "=" literal.
      {"=?x?Q?y?=", "", "Q", "ISO-8859-1", "=?ISO-8859-1?Q?=3D=3Fx=3FQ=3Fy=3F=3D?="},
      // A line break is never a separator left raw.
      {"Hallo\r\nBcc: evil@x.nl", "", "Q", "ISO-8859-1", "=?ISO-8859-1?Q?Hallo=0D=0ABcc:?= evil@x.nl"},
  };
  for (const EncodeCase& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(EncodeHeaderText(c.text, c.specials, c.encoding, c.charset), c.expected);
  }
}

// Eighty characters are too many bytes for one encoded word in either Q or B, so the output is
// several words joined by CR LF and a blank.
TEST(EncodeHeaderText, SplitsEncodedWordsAt75Characters) {
  std::string text;
  for (int i = 0; i < 80; ++i) text += "\xC3\xA9";
  for (const char* encoding : {"Q", "B"}) {
    SCOPED_TRACE(encoding);
    const std::string out = EncodeHeaderText(text, "", encoding, "ISO-8859-1");
    std::vector<std::string> words;
    std::size_t start = 0;
    for (std::size_t p; (p = out.find("\r\n ", start)) != std::string::npos; start = p + 3)
      words.push_back(out.substr(start, p - start));
    words.push_back(out.substr(start));
    ASSERT_GT(words.size(), 1u);
    std::string decodedBytes;
    for (const std::string& w : words) {
      // Each word stays within 75 characters, starts with its charset and encoding marker, and
      // ends with "?=".
      EXPECT_LE(w.size(), 75u) << w;
      EXPECT_EQ(w.rfind(std::string("=?ISO-8859-1?") + encoding + "?", 0), 0u) << w;
      EXPECT_EQ(w.substr(w.size() - 2), "?=");
    }
    // Counting "=E9" shows that no character was lost or split between two words; B output has
    // nothing comparable to count.
    if (std::string(encoding) == "Q") {
      std::size_t count = 0;
      for (std::size_t p = 0; (p = out.find("=E9", p)) != std::string::npos; ++p) ++count;
      EXPECT_EQ(count, 80u);
    }
  }
}

// When the last argument is true, an item without a name first gets its address as its name, which
// changes the item in the list.
TEST(FormatAddressList, QuotesPlainNamesAndEncodesOthers) {
  TNetEMailAddressList list;
  list.SetAddressText("a@x.nl; Kovat Ridola Backup Manager <kr@x.nl>; Jos\xC3\xA9 <jose@x.nl>");
  EXPECT_EQ(FormatAddressList(list, "Q", "ISO-8859-1", false),
            "a@x.nl, \"Kovat Ridola Backup Manager\" <kr@x.nl>, =?ISO-8859-1?Q?Jos=E9?= <jose@x.nl>");
  EXPECT_EQ(list[0].Name, "");
  EXPECT_EQ(FormatAddressList(list, "Q", "ISO-8859-1", true).substr(0, 18), "\"a@x.nl\" <a@x.nl>,");
  EXPECT_EQ(list[0].Name, "a@x.nl");  // the item itself was changed
  TNetEMailAddressList empty;
  EXPECT_EQ(FormatAddressList(empty, "Q", "ISO-8859-1", true), "");

  // CR and LF in a name or an address must not survive into the written value.
  TNetEMailAddressList hostile;
  hostile.Add().Address = "a@x.nl>\r\nBcc: <evil@y.nl";
  hostile[0].Name = "Evil\r\nX-Injected: yes";
  const std::string value = FormatAddressList(hostile, "Q", "ISO-8859-1", false);
  EXPECT_EQ(value.find_first_of("\r\n"), std::string::npos) << value;
}

// nl and C give ISO-8859-1 with Q, while the others give B; for zh, the country decides the
// charset.
TEST(HeaderCoding, FollowsThePrimaryLanguageOfTheLocale) {
  const std::pair<const char*, THeaderCoding> cases[] = {
      {"nl_NL.UTF-8", {"ISO-8859-1", "Q"}},  {"C", {"ISO-8859-1", "Q"}},
      {"zh_CN.GB2312", {"GB2312", "B"}},     {"zh_TW.UTF-8", {"Big5", "B"}},
      {"ja_JP.UTF-8", {"ISO-2022-JP", "B"}}, {"ko_KR", {"csEUCKR", "B"}},
      {"ru_RU.KOI8-R", {"KOI8-R", "B"}},     {"uk_UA", {"windows-1251", "B"}},
  };
  for (const auto& [locale, coding] : cases) {
    SCOPED_TRACE(locale);
    const THeaderCoding got = HeaderCodingForLocale(locale);
    EXPECT_EQ(got.CharSet, coding.CharSet);
    EXPECT_EQ(got.Encoding, coding.Encoding);
  }
}

}  // namespace
}  // namespace ridola
